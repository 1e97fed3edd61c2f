// Checked size arithmetic: a size that is a product of counts is computed in
// 64 bits here and refused past what a piece of a pool or an arena holds, so
// that no size wraps on its way to getmem or resize. Also the two ends of a
// run that memory cannot serve, which the pools and their indexes share.
#pragma once
#include "types.h"

namespace tw8 {

// The largest piece a computed size may ask for: an arena's int sizes and a
// pool's 32-bit sizes both hold it, with room for the rounding to 16.
const u32 maxmemsize = 0x7FFFF000u;

// Prints "out of memory" and ends the process with a failure status, after
// the failure hook.
[[noreturn]] void outofmemory();

// Prints "document too large" and ends the run with a failure status, after
// the failure hook (which keeps the old output file in place).
[[noreturn]] void toolarge();

// count x each + extra, ending the run with "document too large" past
// maxmemsize.
inline u32 checkedsize(u64 count, u64 each, u64 extra = 0) {
    u64 n;
    if (__builtin_mul_overflow(count, each, &n) || __builtin_add_overflow(n, extra, &n) || n > maxmemsize)
        toolarge();
    return (u32)n;
}

inline u32 checkedsize(u64 n) { return checkedsize(n, 1); }

}  // namespace tw8
