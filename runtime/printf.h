// The own formatted output: one engine (`vprinter_int` over typed arguments
// with `vprinter_value` per argument kind) and thin front ends that decide
// where the text goes.
#pragma once
#include "os.h"
#include "types.h"

namespace tw8 {

struct vprinterdata {
    u8 conv;          // conversion character in hand
    u32 outlen;       // characters written so far
    u32 cap;          // capacity; out holds cap + 1 bytes
    const char* fmt;  // format cursor
    char* out;
    char spec[8];     // flags, width and precision of the conversion, NUL-terminated
    bool stopped;     // an argument hit the capacity: the rest is tail copy
};

// One argument of each kind.
void vprinter_value(vprinterdata* d, int v);
void vprinter_value(vprinterdata* d, unsigned long long v);
void vprinter_value(vprinterdata* d, long long v);
void vprinter_value(vprinterdata* d, float v);
void vprinter_value(vprinterdata* d, const char* s);
void vprinter_value(vprinterdata* d, const unsigned short* s);
void vprinter_value_noinline(vprinterdata* d, int v);
// Pointers print as their address (64-bit value).
inline void vprinter_value(vprinterdata* d, const void* p) { vprinter_value(d, (unsigned long long)(uptr)p); }
inline void vprinter_value(vprinterdata* d, char* s) { vprinter_value(d, (const char*)s); }
inline void vprinter_value(vprinterdata* d, unsigned short* s) { vprinter_value(d, (const unsigned short*)s); }
inline void vprinter_value(vprinterdata* d, const char16_t* s) { vprinter_value(d, (const unsigned short*)s); }
inline void vprinter_value(vprinterdata* d, char v) { vprinter_value(d, (int)v); }
inline void vprinter_value(vprinterdata* d, signed char v) { vprinter_value(d, (int)v); }
inline void vprinter_value(vprinterdata* d, unsigned char v) { vprinter_value(d, (int)v); }
inline void vprinter_value(vprinterdata* d, short v) { vprinter_value(d, (int)v); }
inline void vprinter_value(vprinterdata* d, unsigned short v) { vprinter_value(d, (int)v); }
inline void vprinter_value(vprinterdata* d, bool v) { vprinter_value(d, (int)v); }
inline void vprinter_value(vprinterdata* d, unsigned v) { vprinter_value(d, (int)v); }
inline void vprinter_value(vprinterdata* d, long v) {
    if (sizeof(long) == 8) vprinter_value(d, (long long)v); else vprinter_value(d, (int)v);
}
inline void vprinter_value(vprinterdata* d, unsigned long v) {
    if (sizeof(long) == 8) vprinter_value(d, (unsigned long long)v); else vprinter_value(d, (int)v);
}
inline void vprinter_value(vprinterdata* d, double v) { vprinter_value(d, (float)v); }

// After the last argument: the rest of the format as literal text.
void vprinter_tail(vprinterdata* d);

// Reads the flags, width and precision after a '%' into spec and the
// conversion character into conv.
void vprinter_getfmt(vprinterdata* d);

// Conversions: each appends to out, never past cap, using spec for width.
void vprinter_pint(vprinterdata* d, int v);
void vprinter_pint64(vprinterdata* d, long long v);
void vprinter_puint(vprinterdata* d, unsigned v);
void vprinter_puint64(vprinterdata* d, unsigned long long v);
void vprinter_hex(vprinterdata* d, unsigned v, bool upper);
void vprinter_hex64(vprinterdata* d, unsigned long long v, bool upper);
void vprinter_char(vprinterdata* d, unsigned v);
void vprinter_str(vprinterdata* d, const char* s, unsigned n);
void vprinter_str(vprinterdata* d, const unsigned short* s);
void vprinter_float(vprinterdata* d, float v);
void vprinter_h(vprinterdata* d, int v);
void vprinter_memsize(vprinterdata* d, unsigned v);
void vprinter_memsize64(vprinterdata* d, unsigned long long v);
void vprinter_ip(vprinterdata* d, unsigned v);
void vprinter_IP(vprinterdata* d, unsigned v);
void vprinter_datetime(vprinterdata* d, unsigned seconds);
void vprinter_asterisk(vprinterdata* d, int v);

inline void vprinter_int(vprinterdata* d) { vprinter_tail(d); }
template <class T, class... R>
inline void vprinter_int(vprinterdata* d, T v, R... rest) {
    vprinter_value(d, v);
    vprinter_int(d, rest...);
}

void vprinter_start(vprinterdata* d, char* out, unsigned cap, const char* fmt);
// Terminates out and returns outlen.
unsigned vprinter_finish(vprinterdata* d);

// Formats into out (cap + 1 bytes); returns the length; 0 for a null out or fmt.
template <class... A>
unsigned vprinter(char* out, unsigned cap, const char* fmt, A... args) {
    if (!out || !fmt) return 0;
    vprinterdata d;
    vprinter_start(&d, out, cap, fmt);
    vprinter_int(&d, args...);
    return vprinter_finish(&d);
}

// To standard output, at most 500 characters per call.
void printf(const char* fmt);
template <class... A>
void printf(const char* fmt, A... args) {
    char buf[512];
    unsigned n = vprinter(buf, 500, fmt, args...);
    os_stdout(buf, n);
}

// Appends to the NUL-terminated text at dst, which has room for 1001 more bytes.
template <class... A>
void asprintf(char* dst, const char* fmt, A... args) {
    if (!dst) return;
    char* end = dst;
    while (*end) end++;
    vprinter(end, 1000, fmt, args...);
}

// Digit helpers: a NUL-terminated string, the length returned.
unsigned vprinter_int32tostring(int v, char* out);
unsigned vprinter_int64tostring(long long v, char* out);
unsigned vprinter_hex32tostring(unsigned v, char* out, bool upper);
unsigned vprinter_hex64tostring(unsigned long long v, char* out, bool upper);

}  // namespace tw8
