// Little- and big-endian fields read and written byte by byte: records and
// file formats lie unaligned in memory.
#pragma once
#include "types.h"

namespace tw8 {

inline u16 getle16(const u8* p) { return (u16)(p[0] | p[1] << 8); }
inline u32 getle32(const u8* p) {
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}
inline u64 getle64(const u8* p) { return (u64)getle32(p) | (u64)getle32(p + 4) << 32; }
inline void putle16(u8* p, u16 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}
inline void putle32(u8* p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}

// Big-endian fields: fonts, PNG chunks, JPEG segments, zlib trailers.
inline u16 getbe16(const u8* p) { return (u16)(p[0] << 8 | p[1]); }
inline i16 getbei16(const u8* p) { return (i16)getbe16(p); }
inline u32 getbe32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
inline void putbe32(u8* p, u32 v) {
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

// Runs of 16-bit units (the text of word records): one copy on a
// little-endian machine.
inline void putle16s(u8* p, const u16* v, u32 n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (n) __builtin_memcpy(p, v, 2 * (unsigned long)n);
#else
    for (u32 i = 0; i < n; i++) putle16(p + 2 * i, v[i]);
#endif
}
inline void getle16s(u16* out, const u8* p, u32 n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (n) __builtin_memcpy(out, p, 2 * (unsigned long)n);
#else
    for (u32 i = 0; i < n; i++) out[i] = getle16(p + 2 * i);
#endif
}

}  // namespace tw8
