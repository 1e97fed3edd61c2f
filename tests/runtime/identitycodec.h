// Two small codecs on the byte-stream skeleton, for the skeleton's tests and
// the benchmarks: `identitycodec` hands its input on unchanged (records as
// records), `linecodec` makes a record of its own (type 13) of every input line.
#pragma once
#include "runtime/streamcodec.h"

namespace tw8test {

tw8::u32 identitycodec_concb(void* m, unsigned command, int a, int b, const void* ptr);
tw8::u32 linecodec_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct identitycodec : tw8::streamcodec<identitycodec> {
    bool closed;  // close was called: pushed input has ended

    identitycodec() { init(nullptr); }
    ~identitycodec() { exit(true); }
    void init(tw8::mem* m) { streaminit(m, "identitycodec", identitycodec_concb); }
    void mclose() { closed = true; }

    bool proc(unsigned hint) {
        tw8::data* in = nullptr;
        tw8::u32 n = mread(&in, hint ? hint : inpiece, 0);
        if (n && in) {
            if (in->type == tw8::type_bytestream) {
                tw8::memcpy(mgetmem(n), in->payload, n);
            } else {
                type = in->type;
                u = in->u;
                len = in->len;
                payload = in->payload;
                sflags |= tw8::sflag_ready;
            }
            return true;
        }
        if (!(flags & tw8::flag_end) && !closed) return false;  // more may come
        if (outavail || pending || (sflags & tw8::sflag_ready)) {
            // The source has ended but output still waits: the end shows only
            // once that is out.
            flags &= (tw8::u16)~tw8::flag_end;
            sflags &= (tw8::u8)~tw8::sflag_inputended;
            return false;
        }
        flags |= tw8::flag_end;
        sflags |= tw8::sflag_inputended;
        return false;
    }
};
TW8_MODULE_LAYOUT(identitycodec)

struct linecodec : tw8::streamcodec<linecodec> {
    bool closed;
    bool emitted;  // the head holds a record made from linebuf
    tw8::u32 lineno;
    tw8::u32 linecap;
    tw8::u32 linelen;
    char* linebuf;

    linecodec() { init(nullptr); }
    ~linecodec() { exit(true); }
    void init(tw8::mem* m) { streaminit(m, "linecodec", linecodec_concb); }
    void mclose() { closed = true; }
    void mexit() {
        if (linebuf) mm->freemem(linebuf);
        linebuf = nullptr;
    }

    void addtoline(const unsigned char* p, tw8::u32 n) {
        if ((tw8::u64)linelen + n > linecap) {
            linecap = tw8::streamgrow(linecap, (tw8::u64)linelen + n + 64);
            linebuf = (char*)mm->resize(linebuf, linecap);
        }
        if (n) tw8::memcpy(linebuf + linelen, p, n);
        linelen += n;
    }

    void emit() {
        tw8::memset0(&u, sizeof u);
        type = tw8::type_scanline;
        u.scan.ln = (tw8::i32)lineno++;
        u.scan.xs = linelen;
        len = linelen;
        payload = linebuf;
        sflags |= tw8::sflag_ready;
        emitted = true;
    }

    bool proc(unsigned) {
        if (emitted) {  // the last record is out: its line buffer is free again
            linelen = 0;
            emitted = false;
        }
        unsigned char* in = nullptr;
        tw8::u32 n = mread(&in, inpiece, 0);
        if (n) {
            tw8::u32 i = 0;
            while (i < n && in[i] != '\n') i++;
            addtoline(in, i);
            if (i == n) return true;
            if (n - i - 1) mrewind(n - i - 1);
            emit();
            return true;
        }
        if (!(flags & tw8::flag_end) && !closed) return false;
        if (linelen) {  // a last line without line end
            flags &= (tw8::u16)~tw8::flag_end;
            sflags &= (tw8::u8)~tw8::sflag_inputended;
            emit();
            return true;
        }
        mfinished();
        return false;
    }
};
TW8_MODULE_LAYOUT(linecodec)

inline tw8::u32 identitycodec_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return tw8::streamcodec_concb<identitycodec>(m, command, a, b, ptr);
}

inline tw8::u32 linecodec_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return tw8::streamcodec_concb<linecodec>(m, command, a, b, ptr);
}

}  // namespace tw8test
