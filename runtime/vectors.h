// Sixteen-byte vectors of the compiler's vector extension for the few inner
// loops that gain from them. Where SSE2 is there (x86-64, and i386 built
// with -msse2) TW8_VECTORS is 1 and the kernels use these types; elsewhere
// the scalar loops beside them run, since the compiler would only split the
// vectors into elements again.
#pragma once
#include "types.h"

#if defined(__SSE2__)
#define TW8_VECTORS 1
#else
#define TW8_VECTORS 0
#endif

namespace tw8 {

typedef u32 u32x4 __attribute__((vector_size(16)));
typedef i32 i32x4 __attribute__((vector_size(16)));
typedef u64 u64x2 __attribute__((vector_size(16)));

// Loads and stores of any alignment: rows and records lie where they lie.
template <class V> inline V vload(const void* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class V> inline void vstore(void* p, V v) { __builtin_memcpy(p, &v, sizeof v); }

// True when some bit of the vector is set.
template <class V> inline bool vany(V v) {
    u64x2 w = (u64x2)v;
    return (w[0] | w[1]) != 0;
}

}  // namespace tw8
