// What the fuzz targets share: their start-up with the console output
// dropped, a failed check that aborts, and a source module that hands out a
// byte array in pieces.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "runtime/module.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8fuzz {

inline void check(bool ok) {
    if (!ok) abort();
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
// once everything has been read.
struct source : tw8::module {
    const tw8::u8* p;
    size_t n;
    size_t pos;
    size_t piece;
};

inline tw8::u32 source_concb(void* m, unsigned command, int a, int, const void* ptr) {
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

}  // namespace tw8fuzz
