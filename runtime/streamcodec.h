// The byte-stream skeleton of the codec modules: the fields that follow the
// module head, and the read, give-back, line, push and close operations built
// around the one processing step `proc` that each class supplies.
//
// A class declares itself as
//     struct X : streamcodec<X> { own fields; void init(mem*); bool proc(unsigned); };
//     u32 X_concb(void* m, unsigned c, int a, int b, const void* p);  // may forward
//                                                // to streamcodec_concb<X>
// and may hide the hooks of streamfields (mclosefirst, mclose, mexit) with its
// own. Everything is resolved at compile time; there is no virtual call.
#pragma once
#include "module.h"
#include "printf.h"
#include "str.h"
#include "types.h"

namespace tw8 {

// Marks in streamfields::sflags.
enum : u8 {
    sflag_ready = 0x01,       // a record of the module's own waits in its head
    sflag_delivered = 0x02,   // that record went out through read; rewind readies it again
    sflag_inputended = 0x04,  // the source ended, or the class finished its stream
    sflag_givenback = 0x08,   // bytes were given back: a short read runs the step once more
};

// States of the input side, streamfields::instate.
enum : u32 {
    instate_pull = 0,     // mread asks the input peer with 'D'
    instate_record = 3,   // a pushed record that is no byte stream waits
    instate_copy = 4,     // pushed bytes are handed out from the copy buffer
    instate_taken = 5,    // the pushed record was handed out
    instate_closed = 7,   // closed while an input peer was connected
    instate_again = 8,    // the record last pulled goes out once more
    instate_gather = 10,  // collecting a minimum number of bytes from the input peer
    instate_line = 11,    // a line from putline waits in putlinetext
};

// Size hints that the skeleton hands to the step.
enum : u32 { streamhint_line = 1024, streamhint_push = 16384 };

// A buffer of the skeleton grows at least by half again, so that a long
// stream of small pieces costs linear time; its size is computed in 64 bits.
inline u32 streamgrow(u32 cap, u64 wanted) {
    u64 g = (u64)cap + cap / 2;
    if (g > maxmemsize) g = maxmemsize;
    return checkedsize(wanted > g ? wanted : g);
}

// Pin arguments are ints: counts beyond that range go as the largest int.
inline int streamcount(u32 n) { return n > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)n; }

// The skeleton's fields, in their place right behind the module head, and the
// operations that do not depend on the class.
struct streamfields : module {
    u8 sflags;
    u32 instate;
    u32 inpiece;    // input piece of the class; the hint given to the step by close
    u32 linestate;  // getline: 0 none, 1 the last line ended with CR, 2 with LF
    u32 inmime;     // of the last byte record taken by the byte form of mread
    u32 incharset;
    char lineend[3];  // putline's line end after the first line; empty means LF
    u32 outcap;
    u32 outend;
    u32 outpos;
    u32 outavail;  // outend - outpos
    unsigned char* outbuf;
    u32 pendpos;  // pending block: bytes of the class's own, delivered before outbuf
    u32 pendsize;
    u32 pending;
    const unsigned char* pendbuf;
    u32 packetcap;
    unsigned char* packetbuf;  // payload room for records that the class hands out
    u32 gathersize;
    u32 gathered;
    unsigned char* gatherbuf;
    u32 copycap;  // copy buffer: the pushed bytes
    u32 copylen;
    u32 copypos;  // bytes already taken by mread
    unsigned char* copybuf;
    data* inrecord;     // the input record that mread handed out last
    data copyrecord;    // hands out bytes of the copy buffer
    const char* putlinetext;
    pin sidepin;
    u32 linescanned;  // bytes from outpos on that getline knows hold no line end
    u8 lastblock;     // where read took its last bytes from: 1 pending block, 2 output buffer

    // Hooks; a class hides them with its own.
    void mclosefirst() {}  // first thing in close
    void mclose() {}       // in close, after pending output was pushed
    void mexit() {}        // in exit, before the skeleton frees its buffers

    u32 mread(data** out, unsigned max, unsigned min);
    u32 mread(unsigned char** out, unsigned max, unsigned min);
    void mrewind(unsigned n);
    unsigned char* mgetmem(unsigned n);
    // Drops the last n bytes of the space that mgetmem reserved last.
    void mungetmem(unsigned n) {
        n = tmin(n, outavail);
        outend -= n;
        outavail -= n;
    }
    u32 rewind(unsigned n);
    void writeout();

    // Helpers of the operations above and of the template.
    void freebuffers();
    void takeflags(const data* rec);
    u32 pullrecord(data** out, unsigned max, unsigned min);
    u32 gather(data** out);
    u32 copyout(data** out, unsigned max, unsigned min);
    void newcopy(const void* bytes, u32 n, bool addlf);
    void appendcopy(const void* bytes, u32 n, u64 wanted);
    void takeline();
    void putlineend(const char* line);
    void plainhead();
    bool heldinput() const {
        return instate == instate_record || instate == instate_line ||
               (instate == instate_copy && copypos < copylen);
    }
};

template <class C>
struct streamcodec : streamfields {
    C* self() { return static_cast<C*>(this); }

    // The skeleton's part of C::init: clears the whole record.
    void streaminit(mem* m, const char* nm, concbfunction cb);
    void exit(bool final);
    void mrestart();  // exit(false) keeping the peers of the three pins
    void mfinished();

    u32 read(data** out, unsigned n);
    u32 read(unsigned char** out, unsigned n);
    u32 getline(char** out);
    u32 write(data* rec, data** reply);
    u32 putline(const char* line);
    u32 close();
    void drain(unsigned hint);

private:
    u32 ended();
};

// ---- operations that do not depend on the class ----

inline void streamfields::freebuffers() {
    unsigned char** bufs[4] = {&outbuf, &packetbuf, &gatherbuf, &copybuf};
    for (unsigned char** b : bufs) {
        if (*b) mm->freemem(*b);
        *b = nullptr;
    }
    outcap = outend = outpos = outavail = 0;
    packetcap = gathersize = gathered = 0;
    copycap = copylen = copypos = 0;
    linescanned = 0;
}

// A source that answered 0: its end and error bits become the module's.
inline void streamfields::takeflags(const data* rec) {
    flags |= (u16)(rec->flags & (flag_end | flag_error));
    if (rec->flags & flag_end) sflags |= sflag_inputended;
}

inline void streamfields::plainhead() {
    memset0(&u, sizeof u);
    type = type_bytestream;
    checkdefaults();
}

inline u32 streamfields::mread(data** out, unsigned max, unsigned min) {
    switch (instate) {
    case instate_pull:
        return pullrecord(out, max, min);
    case instate_gather:
        return gather(out);
    case instate_line:
        takeline();
        return copyout(out, max, min);
    case instate_copy:
        return copyout(out, max, min);
    case instate_record:
        *out = inrecord;
        instate = instate_taken;
        return 1;
    case instate_again:
        *out = inrecord;
        instate = instate_pull;
        return 1;
    default:
        *out = nullptr;
        return 0;
    }
}

inline u32 streamfields::pullrecord(data** out, unsigned max, unsigned min) {
    if (!inpin.peer) return 0;
    if (gatherbuf) mm->freemem(gatherbuf);
    gatherbuf = nullptr;
    gathersize = gathered = 0;
    data* rec = nullptr;
    u32 r = inpin.call(cmd_readdata, streamcount(max), 0, &rec);
    *out = rec;
    if (!r || !rec) {
        if (rec)
            takeflags(rec);
        else
            flags |= flag_error;
        return 0;
    }
    inrecord = rec;
    if (rec->type != type_bytestream) return 1;
    // Only the bytes that the record really holds. A record larger than asked
    // is taken whole: a line filter answers a give-back with its whole line
    // again, so handing the surplus back would read that line for ever.
    u32 n = rec->payload ? tmin(r, rec->len) : 0;
    rec->len = n;
    if (!n) return 0;
    if (!min || n >= min) return n;
    instate = instate_gather;
    gathersize = min;
    gatherbuf = (unsigned char*)mm->getmem(min);
    memcpy(gatherbuf, rec->payload, n);
    gathered = n;
    return gather(out);
}

inline u32 streamfields::gather(data** out) {
    // Asks again while the source keeps delivering, so that a source of small
    // pieces completes the minimum within one call when it can.
    for (;;) {
        if (!inpin.peer) return 0;
        u32 need = gathersize - gathered;
        data* rec = nullptr;
        u32 r = inpin.call(cmd_readdata, streamcount(need), 0, &rec);
        *out = rec;
        if (!r || !rec) {
            if (rec) takeflags(rec);
            return 0;
        }
        if (rec->type != type_bytestream) {
            // A record in the middle of bytes that belong together.
            flags |= flag_error;
            *out = nullptr;
            return 0;
        }
        u32 n = rec->payload ? tmin(r, rec->len) : 0;
        if (n > need) {
            inpin.call(cmd_giveback, streamcount(n - need));
            n = need;
        }
        if (!n) {
            *out = nullptr;
            return 0;
        }
        memcpy(gatherbuf + gathered, rec->payload, n);
        gathered += n;
        if (gathered == gathersize) {
            rec->payload = gatherbuf;
            rec->len = gathersize;
            inrecord = rec;
            instate = instate_pull;
            return gathersize;
        }
    }
}

inline u32 streamfields::copyout(data** out, unsigned max, unsigned min) {
    *out = &copyrecord;
    if (copypos >= copylen) return 0;
    u32 a = copylen - copypos;
    u32 k;
    if (a >= max)
        k = max;
    else if (!min)
        k = a;
    else if (a < min)
        return 0;
    else
        k = min;
    copyrecord.type = type_bytestream;
    copyrecord.len = k;
    copyrecord.payload = copybuf + copypos;
    copypos += k;
    return k;
}

inline u32 streamfields::mread(unsigned char** out, unsigned max, unsigned min) {
    data* rec = nullptr;
    u32 r = mread(&rec, max, min);
    if (!r || !rec || rec->type != type_bytestream) return 0;
    inmime = rec->u.bytes.mime;
    incharset = rec->u.bytes.charset;
    *out = (unsigned char*)rec->payload;
    return r;
}

inline void streamfields::mrewind(unsigned n) {
    switch (instate) {
    case instate_taken:
        instate = instate_record;
        break;
    case instate_copy:
        copypos -= tmin(n, copypos);
        break;
    case instate_pull:
        if (!inrecord) break;
        if (inrecord->type != type_bytestream)
            instate = instate_again;
        else if (n)  // 'G' with 0 would mean all of the last read to a file
            inpin.call(cmd_giveback, streamcount(n));
        break;
    default:
        break;
    }
}

inline unsigned char* streamfields::mgetmem(unsigned n) {
    if (!outavail) {
        outend = outpos = 0;
        linescanned = 0;
    }
    if (outcap - outend < n && outpos) {
        memcpy(outbuf, outbuf + outpos, outavail);
        outend = outavail;
        outpos = 0;
    }
    if (outcap - outend < n) {
        u32 cap = streamgrow(outcap, ((u64)n + outend + 255) & ~(u64)255);
        outbuf = (unsigned char*)mm->resize(outbuf, cap);
        outcap = cap;
    }
    unsigned char* p = outbuf + outend;
    outend += n;
    outavail += n;
    return p;
}

inline u32 streamfields::rewind(unsigned n) {
    sflags |= sflag_givenback;
    if (sflags & sflag_delivered) {
        sflags = (u8)((sflags & ~sflag_delivered) | sflag_ready);
        return n;
    }
    // Bytes go back only into the block that delivered them last: a pending
    // block set up after the output buffer emptied must not hand the
    // buffer's old bytes out again.
    if (lastblock != 1 && outpos) {
        u32 k = tmin(n, outpos);
        outpos -= k;
        outavail += k;
        linescanned = 0;
        return k;
    }
    if (lastblock != 2 && pendpos) {
        u32 k = tmin(n, pendpos);
        pendpos -= k;
        pending += k;
        return k;
    }
    return 0;
}

// The counters drop what is being pushed before each push, so that a peer
// that calls back into the module (a close from inside its write) finds only
// what is still to go.
inline void streamfields::writeout() {
    if (!outpin.peer) return;
    if (sflags & sflag_ready) {
        sflags &= (u8)~(sflag_ready | sflag_delivered);
        outpin.call(cmd_writedata, 0, 0, (data*)this);
    }
    while (pending && outpin.peer) {
        u32 k = tmin(pending, 0x40000000u);
        const unsigned char* p = pendbuf + pendpos;
        pendpos += k;
        pending -= k;
        if (!pending) pendpos = pendsize = 0;
        outpin.call(cmd_write, (int)k, 0, p);
    }
    while (outavail && outpin.peer) {
        u32 k = tmin(outavail, 0x40000000u);
        const unsigned char* p = outbuf + outpos;
        outpos += k;
        outavail -= k;
        if (!outavail) outend = outpos = 0;
        linescanned = 0;
        outpin.call(cmd_write, (int)k, 0, p);
    }
}

inline void streamfields::newcopy(const void* bytes, u32 n, bool addlf) {
    if (copybuf) mm->freemem(copybuf);
    u32 cap = checkedsize(((u64)n & ~(u64)15) + 256);
    copybuf = (unsigned char*)mm->getmem(cap);
    copycap = cap;
    if (n) memcpy(copybuf, bytes, n);
    copylen = n;
    if (addlf) copybuf[copylen++] = '\n';
    copypos = 0;
    memset0(&copyrecord, sizeof copyrecord);
    copyrecord.type = type_bytestream;
    inrecord = &copyrecord;
    instate = instate_copy;
}

inline void streamfields::appendcopy(const void* bytes, u32 n, u64 wanted) {
    if ((u64)copylen + n > copycap) {
        u32 cap = streamgrow(copycap, wanted);
        copybuf = (unsigned char*)mm->resize(copybuf, cap);
        copycap = cap;
    }
    if (n) memcpy(copybuf + copylen, bytes, n);
    copylen += n;
}

inline void streamfields::takeline() {
    const char* line = putlinetext ? putlinetext : "";
    putlinetext = nullptr;
    newcopy(line, strlen(line), true);
}

inline void streamfields::putlineend(const char* line) {
    u32 n = strlen(line);
    char end[2];
    u32 k = 0;
    end[k++] = lineend[0] ? lineend[0] : '\n';
    if (lineend[0] && lineend[1]) end[k++] = lineend[1];
    appendcopy(line, n, ((u64)copylen + n + 1025) & ~(u64)15);
    appendcopy(end, k, ((u64)copylen + k + 1025) & ~(u64)15);
}

// ---- operations that run the class's step ----

template <class C>
void streamcodec<C>::streaminit(mem* m, const char* nm, concbfunction cb) {
    memset0(self(), sizeof(C));
    moduleinit(m, nm, cb);
    sidepin.owner = this;
    inpiece = 1024;
}

template <class C>
void streamcodec<C>::exit(bool final) {
    leavescheduler();
    self()->mexit();
    freebuffers();
    flags &= (u16)~(flag_error | flag_header | flag_open);
    if (!final) self()->init(mm);
}

template <class C>
void streamcodec<C>::mrestart() {
    pin* in = inpin.peer;
    pin* out = outpin.peer;
    pin* side = sidepin.peer;
    self()->exit(false);
    inpin.peer = in;
    outpin.peer = out;
    sidepin.peer = side;
}

template <class C>
void streamcodec<C>::mfinished() {
    u8 t = type;
    mrestart();
    type = t;
    flags |= flag_end;
    sflags |= sflag_inputended;
}

template <class C>
u32 streamcodec<C>::ended() {
    sflags |= sflag_inputended;
    if (flags & flag_restartafterend) mrestart();
    return 0;
}

template <class C>
u32 streamcodec<C>::read(data** out, unsigned n) {
    C* c = self();
    *out = this;
    if (flags & flag_error) return 0;
    if (flags & flag_end) return ended();
    flags &= (u16)~flag_pause;
    if ((sflags & sflag_givenback) && outavail && outavail < n) c->proc(n);
    while (!outavail) {
        if ((sflags & sflag_ready) || pending || (flags & (flag_pause | flag_error))) break;
        if (!c->proc(n)) break;
    }
    sflags &= (u8)~sflag_givenback;
    if (flags & (flag_error | flag_pause)) return 0;
    if (sflags & sflag_ready) {
        sflags = (u8)((sflags & ~sflag_ready) | sflag_delivered);
        outavail = outend = outpos = pending = 0;
        linescanned = 0;
        return len ? len : 1;
    }
    if (pending) {
        plainhead();
        u32 k = tmin(pending, n);
        payload = (void*)(pendbuf + pendpos);
        len = k;
        pendpos += k;
        pending -= k;
        lastblock = 1;
        return k;
    }
    if (!outavail) return 0;
    plainhead();
    u32 k = tmin(outavail, n);
    payload = outbuf + outpos;
    len = k;
    outpos += k;
    outavail -= k;
    linescanned = 0;
    lastblock = 2;
    return k;
}

template <class C>
u32 streamcodec<C>::read(unsigned char** out, unsigned n) {
    data* rec = nullptr;
    if (!self()->read(&rec, n)) return 0;
    *out = (unsigned char*)rec->payload;
    return rec->len;
}

template <class C>
u32 streamcodec<C>::getline(char** out) {
    C* c = self();
    for (;;) {
        if (flags & flag_error) return 0;
        if (flags & flag_end) return ended();
        flags &= (u16)~flag_pause;
        if (!outavail) {
            linescanned = 0;
            while (!outavail) {
                if ((sflags & sflag_ready) || pending || (flags & (flag_pause | flag_error))) return 0;
                if (!c->proc(streamhint_line)) break;
            }
            if ((flags & (flag_error | flag_pause)) || !outavail) return 0;
        }
        unsigned char* p = outbuf + outpos;
        bool pair = (linestate == 1 && p[0] == '\n') || (linestate == 2 && p[0] == '\r');
        linestate = 0;
        if (pair) {
            outpos++;
            outavail--;
            linescanned = 0;
            continue;
        }
        // One long line arriving in many pieces is searched once: the scan
        // goes on where the last one stopped.
        u32 i = tmin(linescanned, outavail);
        while (i < outavail && p[i] != '\r' && p[i] != '\n' && p[i] != 0) i++;
        if (i < outavail) {
            linestate = p[i] == '\r' ? 1 : p[i] == '\n' ? 2 : 0;
            p[i] = 0;
            outpos += i + 1;
            outavail -= i + 1;
            linescanned = 0;
            *out = (char*)p;
            return i;
        }
        linescanned = outavail;
        u32 before = outavail;
        for (;;) {
            if ((sflags & sflag_ready) || pending || (flags & (flag_pause | flag_error))) break;
            if (!c->proc(streamhint_line) || outavail != before) break;
        }
        if (outavail <= before) return 0;
    }
}

template <class C>
void streamcodec<C>::drain(unsigned hint) {
    while (self()->proc(hint)) writeout();
    writeout();
}

template <class C>
u32 streamcodec<C>::write(data* rec, data** reply) {
    if (instate == instate_line) {
        takeline();
        if (outpin.peer) drain(streamhint_push);
    }
    if (instate == instate_copy && copypos == copylen) {
        if (copybuf) mm->freemem(copybuf);
        copybuf = nullptr;
        copycap = copylen = copypos = 0;
        instate = instate_pull;
    }
    if (reply) *reply = this;
    // A record is not mixed into pushed bytes that are still waiting.
    if (instate == instate_copy && rec->type != type_bytestream) return 0;
    flags &= (u16)~flag_end;
    if (outpin.peer) writeout();
    u32 n = rec->payload ? rec->len : 0;
    if (instate == instate_copy) {
        if (rec->type != type_bytestream) return 0;  // a peer pushed bytes back during writeout
        appendcopy(rec->payload, n, (((u64)copylen + n) & ~(u64)15) + 1024);
    } else if (rec->type == type_bytestream) {
        newcopy(rec->payload, n, false);
    } else {
        inrecord = rec;
        instate = instate_record;
    }
    if (outpin.peer) drain(streamhint_push);
    return rec->len ? rec->len : 1;
}

template <class C>
u32 streamcodec<C>::putline(const char* line) {
    if (outpin.peer) drain(streamhint_push);
    if (instate == instate_line) takeline();
    // Pushed bytes that were all taken make room for the line: the copy
    // buffer does not grow with every line ever pushed.
    if (instate == instate_copy && copypos == copylen) copypos = copylen = 0;
    if (instate == instate_copy) {
        putlineend(line);
    } else {
        putlinetext = line;
        instate = instate_line;
    }
    if (outpin.peer) drain(streamhint_push);
    // The caller's line is not kept beyond the call.
    if (instate == instate_line) takeline();
    return 1;
}

template <class C>
u32 streamcodec<C>::close() {
    C* c = self();
    c->mclosefirst();
    if (outpin.peer) writeout();
    c->mclose();
    // Pulling stops; pushed input that is still held stays to be taken.
    if (inpin.peer && !heldinput()) instate = instate_closed;
    if (outpin.peer) {
        while (outpin.peer && c->proc(inpiece)) writeout();
        writeout();
    }
    return 1;
}

// The command callback that every class's own X_concb forwards to.
template <class C>
u32 streamcodec_concb(void* m, unsigned command, int a, int, const void* ptr) {
    C* t = static_cast<C*>(m);
    unsigned n = a > 0 ? (unsigned)a : 0;
    switch (command) {
    case cmd_connected:
        t->flags &= (u16)~flag_end;
        return 1;
    case cmd_getline:
        return ptr ? t->getline((char**)ptr) : 0;
    case cmd_read:
        return ptr ? t->read((unsigned char**)ptr, n) : 0;
    case cmd_readdata:
        return ptr ? t->read((data**)ptr, n) : 0;
    case cmd_readpacket: {
        if (!ptr) return 0;
        data* rec = nullptr;
        u32 k = t->read(&rec, 128);
        *(data**)ptr = k ? rec : nullptr;
        return k ? 1 : 0;
    }
    case cmd_readbyte:
        return nobyte;
    case cmd_giveback:
        return t->rewind(n);
    case cmd_restart:
        t->mrestart();
        return 1;
    case cmd_writestring:
    case cmd_write: {
        data rec;
        memset0(&rec, sizeof rec);
        rec.type = type_bytestream;
        if (ptr) rec.len = command == cmd_write ? n : strlen((const char*)ptr);
        rec.payload = (void*)ptr;
        return t->write(&rec, nullptr);
    }
    case cmd_writedata:
        return ptr ? t->write((data*)ptr, nullptr) : 0;
    case cmd_writeline:
        if (!ptr) return 0;
        t->putline((const char*)ptr);
        return 1;
    case cmd_endofinput:
        t->close();
        return 1;
    case cmd_seterror:
        t->flags |= flag_error;
        if (t->flags & flag_verbose) printf("%s error %u\n", t->name, (unsigned)a);
        return 1;
    default:
        return 0;
    }
}

}  // namespace tw8
