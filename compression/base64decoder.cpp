// The base64 decoder's step: complete groups of four characters are decoded
// as they come; "=" ends the data; an unfinished last group is dropped.
#include "base64decoder.h"

namespace tw8 {

namespace {

const u32 piece = 8192;  // input bytes taken per step

enum : i8 { skipped = -1, padding = -2 };

// Value of each byte: 0 to 63, skipped (32 and below, 123 and above),
// padding ("="); every other byte from 33 to 122 counts as 0.
struct alphabet {
    i8 v[256];
    constexpr alphabet() : v() {
        for (int c = 0; c < 256; c++) v[c] = c <= 32 || c >= 123 ? skipped : 0;
        for (int c = 0; c < 26; c++) {
            v[(int)'A' + c] = (i8)c;
            v[(int)'a' + c] = (i8)(26 + c);
        }
        for (int c = 0; c < 10; c++) v[(int)'0' + c] = (i8)(52 + c);
        v[(int)'+'] = 62;
        v[(int)'/'] = 63;
        v[(int)'='] = padding;
    }
};
constexpr alphabet values;

}  // namespace

void base64decoder::init(mem* m) { streaminit(m, "base64decoder", base64decoder_concb); }

unsigned base64decoder::atob(const char* text, void* out, unsigned length) {
    u8* o = (u8*)out;
    u32 acc = 0, bits = 0, w = 0;
    for (unsigned i = 0; i < length; i++) {
        i8 v = values.v[(u8)text[i]];
        if (v == padding) break;
        if (v == skipped) continue;
        acc = (acc << 6) | (u32)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            o[w++] = (u8)(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    return w;
}

// The input is over: the end shows once the output is out.
bool base64decoder::finish() {
    if (outavail || pending || (sflags & sflag_ready)) {
        flags &= (u16)~flag_end;
        sflags &= (u8)~sflag_inputended;
        return false;
    }
    flags |= flag_end;
    sflags |= sflag_inputended;
    return false;
}

// Every byte taken is consumed: group characters collect in `group`, and
// each complete group is decoded at once; the characters of an unfinished
// group wait there for the next piece and are dropped when the input ends.
bool base64decoder::proc(unsigned) {
    if (stopped) return finish();
    unsigned char* p = nullptr;
    u32 n = mread(&p, piece, 0);
    if (!n || !p) {
        if (!closed && !(flags & (flag_end | flag_error))) return false;
        held = 0;
        stopped = 1;
        return finish();
    }
    u32 room = (n / 4 + 1) * 3;
    u8* out = mgetmem(room);
    u32 w = 0;
    for (u32 i = 0; i < n && !stopped; i++) {
        if (values.v[p[i]] == skipped) continue;
        group[held++] = (char)p[i];
        if (held < 4) continue;
        held = 0;
        w += atob(group, out + w, 4);
        for (char c : group)
            if (c == '=') stopped = 1;
    }
    mungetmem(room - w);
    return true;
}

u32 base64decoder_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return streamcodec_concb<base64decoder>(m, command, a, b, ptr);
}

}  // namespace tw8
