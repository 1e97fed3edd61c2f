// Exact-width integer types of the runtime and a few compile-time helpers.
// The runtime includes no C library header; everything it needs is here.
#pragma once

namespace tw8 {

typedef unsigned char u8;
typedef signed char i8;
typedef unsigned short u16;
typedef short i16;
typedef unsigned int u32;
typedef int i32;
typedef unsigned long long u64;
typedef long long i64;
typedef decltype(sizeof 0) usize;
typedef __UINTPTR_TYPE__ uptr;
typedef __INTPTR_TYPE__ iptr;

static_assert(sizeof(u16) == 2 && sizeof(u32) == 4 && sizeof(u64) == 8, "integer widths");
static_assert(sizeof(uptr) == sizeof(void*), "pointer width");

template <class T> inline T tmin(T a, T b) { return a < b ? a : b; }
template <class T> inline T tmax(T a, T b) { return a > b ? a : b; }

}  // namespace tw8
