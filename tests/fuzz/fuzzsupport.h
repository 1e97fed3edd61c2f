// What the fuzz targets share: their start-up with the console output
// dropped, a failed check that aborts, and a source module that hands out a
// byte array in pieces.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "runtime/module.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8fuzz {

inline void check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (ok) return;
    fprintf(stderr, "check failed: %s:%d\n", file, line);
    abort();
}

// Takes every byte and writes none: diagnostics would flood the console.
inline tw8::u32 drop_concb(void*, unsigned, int a, int, const void*) { return a > 0 ? (tw8::u32)a : 1; }

// The process record and root pool, with the console output going to a
// module that drops it.
inline void startup(int* argc, char*** argv) {
    static tw8::startrecord start;
    static tw8::module quiet;
    start.argc = *argc;
    start.argv = *argv;
    tw8::tw8startup(&start, 0x80000, 0x80000);
    quiet.moduleinit(nullptr, "quiet", drop_concb);
    tw8::process->outputhook = &quiet;
}

// Hands out a byte array, at most piece bytes a read; sets the end flag
// once everything has been read. A seek moves the read position (to the end
// at most).
struct source : tw8::module {
    const tw8::u8* p;
    size_t n;
    size_t pos;
    size_t piece;
};

inline tw8::u32 source_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    source* s = (source*)m;
    if (command == tw8::cmd_readdata || command == tw8::cmd_read) {
        size_t k = s->n - s->pos;
        if (k > s->piece) k = s->piece;
        if (a >= 0 && k > (size_t)a) k = (size_t)a;
        s->len = (tw8::u32)k;
        s->payload = (void*)(s->p + s->pos);
        s->pos += k;
        if (!k && s->pos == s->n) s->flags |= tw8::flag_end;
        if (command == tw8::cmd_read)
            *(unsigned char**)ptr = (unsigned char*)s->payload;
        else
            *(tw8::data**)ptr = s;
        return (tw8::u32)k;
    }
    if (command == tw8::cmd_seek) {
        unsigned long long at = (unsigned long long)(tw8::u32)b << 32 | (tw8::u32)a;
        s->pos = at < s->n ? (size_t)at : s->n;
        s->flags &= (tw8::u16)~tw8::flag_end;
        return 1;
    }
    if (command == tw8::cmd_giveback) {
        if (a < 0 || (size_t)a > s->pos) return 0;
        s->pos -= (size_t)a;
        return (tw8::u32)a;
    }
    return 0;
}

// piece 0: everything at once.
inline void initsource(source& s, const tw8::u8* p, size_t n, size_t piece = 0) {
    tw8::memset0(&s, sizeof s);
    s.moduleinit(nullptr, "source", source_concb);
    s.p = p;
    s.n = n;
    s.piece = piece ? piece : (size_t)-1;
}

// Scripts in a document input: the words "script" and "over" (any case) in
// tagged text, records of the script and over kinds in a binary stream.
// Every script is compiled and runs in each phase: linear in their number,
// but slow under the sanitizers, so the document targets take inputs with a
// few only, and their scripts run a few thousand instructions a pass (an
// endless loop ends as it would after a million).
const size_t fewscripts = 2;
const tw8::u32 scriptsteps = 5000;

inline size_t countword(const uint8_t* p, size_t n, const char* word, size_t len) {
    size_t count = 0;
    for (size_t i = 0; i + len <= n; i++) {
        size_t k = 0;
        while (k < len && (p[i + k] | 0x20) == word[k]) k++;
        count += k == len;
    }
    return count;
}

// The stream's records from the start of p (the stream head left out).
inline size_t recordscripts(const uint8_t* p, size_t n) {
    size_t count = 0;
    for (size_t at = 0; at + 14 <= n;) {
        size_t length = (size_t)p[at + 8] | (size_t)p[at + 9] << 8 | (size_t)p[at + 10] << 16 |
                        (size_t)p[at + 11] << 24;
        count += p[at + 12] == 34 || p[at + 12] == 53;
        if (length < 14) break;
        at += length;
    }
    return count;
}

inline bool fewscriptsin(const uint8_t* p, size_t n) {
    return countword(p, n, "script", 6) + countword(p, n, "over", 4) <= fewscripts &&
           recordscripts(p, n) <= fewscripts;
}

}  // namespace tw8fuzz
