// The formatting engine behind printf, vprinter and asprintf: walks the
// format one argument at a time and converts each by its static type into a
// bounded buffer. Every conversion writes through put(), which never passes
// cap; literal text is bounded by the walk's own capacity checks.
#include "printf.h"

#include "calendar.h"
#include "str.h"

namespace tw8 {

namespace {

// The two characters of r stand at 2 * r and 2 * r + 1, so 42 is read from offsets 84 and 85. One
// division by 100 thus yields two digits.
const char digitpairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The one bounded write of the engine: whatever a conversion asks for, the
// text is cut at cap.
inline void put(vprinterdata* d, const char* s, u32 n) {
    // The comparison keeps the unsigned subtraction from wrapping. With cap 10 and outlen 8, a
    // request for 5 bytes copies 2. The cut is silent and does not set stopped.
    u32 room = d->cap > d->outlen ? d->cap - d->outlen : 0;
    if (n > room) n = room;
    char* o = d->out + d->outlen;
    for (u32 i = 0; i < n; i++) o[i] = s[i];
    d->outlen += n;
}

inline void putc(vprinterdata* d, char c) { put(d, &c, 1); }

void fill(vprinterdata* d, char c, u32 n) {
    char chunk[32];
    for (u32 i = 0; i < sizeof chunk; i++) chunk[i] = c;
    // The test on outlen ends the loop as soon as the buffer is full; without it a width such as
    // 9999999 would keep looping with nothing left to write.
    while (n && d->outlen < d->cap) {
        u32 k = n < sizeof chunk ? n : (u32)sizeof chunk;
        put(d, chunk, k);
        n -= k;
    }
}

// Decimal digits of v written backwards so that they end at end; returns the
// count.
u32 decimal(u64 v, char* end) {
    char* p = end;
    // Only the part above 32 bits needs 64-bit division; once v fits in 32 bits, the loop below
    // continues with narrower arithmetic. The caller must leave 20 bytes before end, the digit
    // count of the largest u64.
    while (v >= 0x100000000ull) {
        u32 r = (u32)(v % 100);
        v /= 100;
        p -= 2;
        p[0] = digitpairs[2 * r];
        p[1] = digitpairs[2 * r + 1];
    }
    u32 w = (u32)v;
    // For 12345 this writes 45, then 23, and leaves w at 1 for the single-digit branch. A value of
    // 0 skips both loops and still gives "0" there.
    while (w >= 100) {
        u32 r = w % 100;
        w /= 100;
        p -= 2;
        p[0] = digitpairs[2 * r];
        p[1] = digitpairs[2 * r + 1];
    }
    if (w >= 10) {
        p -= 2;
        p[0] = digitpairs[2 * w];
        p[1] = digitpairs[2 * w + 1];
    } else {
        *--p = (char)('0' + w);
    }
    return (u32)(end - p);
}

u32 hexadecimal(u64 v, char* end, bool upper) {
    const char* set = upper ? hexupper : hexlower;
    char* p = end;
    // The body runs before the test, so 0 gives one digit. A u64 needs at most 16.
    do {
        *--p = set[v & 15];
        v >>= 4;
    } while (v);
    return (u32)(end - p);
}

// The run of digits at the start of a spec (leading spaces skipped); 0 when
// it starts with anything else.
u32 readwidth(const char* s) {
    while (*s == ' ') s++;
    // Parsing stops at the first non-digit, so "8.3" gives 8 and "-10" gives 0, meaning no width.
    // Specs from vprinter_getfmt have at most seven characters, so this cannot overflow.
    u32 w = 0;
    while (*s >= '0' && *s <= '9') w = w * 10 + (u32)(*s++ - '0');
    return w;
}

// Pads a converted number to the width of spec: zeros when spec starts with
// '0' (behind a leading '-'), spaces otherwise.
void putnumber(vprinterdata* d, const char* s, u32 n, const char* spec) {
    bool zero = spec[0] == '0';
    u32 w = readwidth(zero ? spec + 1 : spec);
    // A number at least as wide as its field is written in full; unlike in vprinter_str, the width
    // never cuts it.
    if (n >= w) {
        put(d, s, n);
        return;
    }
    if (!zero) {
        fill(d, ' ', w - n);
        put(d, s, n);
        return;
    }
    // The sign has to come before the zeros. With "04" and -5, n is 2 and w is 4, so '-', two
    // zeros and '5' give "-005".
    if (s[0] == '-') {
        putc(d, '-');
        fill(d, '0', w - n);
        put(d, s + 1, n - 1);
        return;
    }
    fill(d, '0', w - n);
    put(d, s, n);
}

void signednumber(vprinterdata* d, i64 v, const char* spec) {
    char buf[24];
    char* end = buf + sizeof buf;
    // Negating in unsigned arithmetic also works for the most negative value, whose magnitude 2^63
    // does not fit in an i64.
    u64 u = v < 0 ? 0ull - (u64)v : (u64)v;
    u32 n = decimal(u, end);
    if (v < 0) {
        // The slot just before the first digit. The cast matters, because negating the unsigned n
        // would give a huge index. Nineteen digits and the sign fit in the 24 bytes.
        end[-(int)n - 1] = '-';
        n++;
    }
    putnumber(d, end - n, n, spec);
}

void unsignednumber(vprinterdata* d, u64 v, const char* spec) {
    char buf[24];
    char* end = buf + sizeof buf;
    u32 n = decimal(v, end);
    putnumber(d, end - n, n, spec);
}

// Copies literal text up to the next conversion for the argument in hand;
// true when conv and spec are ready. A stop by capacity ends the whole walk.
bool walk(vprinterdata* d, u64 need) {
    // Once stopped is set, every later argument returns here without output. A null format prints
    // nothing.
    if (d->stopped || !d->fmt) return false;
    const char* f = d->fmt;
    char* out = d->out;
    u32 len = d->outlen;
    for (;;) {
        char c = *f;
        if (!c) break;
        // need is the space the coming conversion should find free, and it is tested before each
        // literal character too. With cap 500 and need 16, the walk stops when len reaches 484.
        // The u64 sum cannot wrap for long strings.
        if ((u64)len + need >= (u64)d->cap) {
            d->stopped = true;
            break;
        }
        if (c == '%') {
            // For "%%" the first sign is skipped and the second is copied as plain text, without
            // using up the argument.
            if (f[1] != '%') {
                // The cursor and length must be stored before vprinter_getfmt, which reads d->fmt,
                // and before the conversion, which appends at d->outlen.
                d->fmt = f + 1;
                d->outlen = len;
                vprinter_getfmt(d);
                return true;
            }
            f++;
        }
        out[len++] = c;
        f++;
    }
    // When the format has run out, the cursor rests on its NUL, so surplus arguments print
    // nothing.
    d->fmt = f;
    d->outlen = len;
    return false;
}

// Float to integer without undefined conversions: non-finite values give 0,
// finite ones outside the range saturate.
i32 floattoi32(float v) {
    // Infinity minus infinity and NaN minus NaN are both NaN, which never equals 0, so only finite
    // values pass.
    if (!(v - v == 0.0f)) return 0;
    // The bound is 2^31 because a float holds it exactly, which it cannot do for 2147483647.
    if (v >= 2147483648.0f) return 0x7FFFFFFF;
    if (v <= -2147483648.0f) return (i32)0x80000000u;
    return (i32)v;
}

u64 floattou64bits(float v) {
    if (!(v - v == 0.0f)) return 0;
    if (v >= 18446744073709551616.0f) return ~0ull;
    if (v >= 9223372036854775808.0f) return (u64)v;
    if (v <= -9223372036854775808.0f) return 0x8000000000000000ull;
    // Negative values go through i64, since converting a negative float directly to an unsigned
    // type is undefined. The %u conversion then keeps the low 32 bits, so -1.0 prints as
    // 4294967295.
    return (u64)(i64)v;
}

// Length of the UTF-8 form of a UTF-16 string, and its unit count.
u64 utf8length(const unsigned short* s, u32& units) {
    u64 n = 0;
    u32 k = 0;
    for (; s[k]; k++) {
        unsigned short u = s[k];
        // Each unit is measured alone, so a surrogate pair counts as 3 + 3 bytes. The sum serves
        // as the space that walk has to find free.
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : u == 0xFFFF ? 0 : 3;
    }
    units = k;
    return n;
}

const u32 pow10[10] = {1,      10,      100,      1000,      10000,
                       100000, 1000000, 10000000, 100000000, 1000000000};

void intvalue(vprinterdata* d, int v) {
    // walk must succeed first, because it sets conv and spec. The 16 bytes cover the longest
    // unpadded decimal (11) and dotted address (15); a padded result can be longer and is then
    // bounded by put.
    if (!walk(d, 16)) return;
    switch (d->conv) {
    case 'd':
    case 'f': vprinter_pint(d, v); break;
    case 'u': vprinter_puint(d, (u32)v); break;
    case 'x': vprinter_hex(d, (u32)v, false); break;
    case 'X': vprinter_hex(d, (u32)v, true); break;
    case 'c': vprinter_char(d, (u32)v); break;
    case 'h': vprinter_h(d, v); break;
    case 'm': vprinter_memsize(d, (u32)v); break;
    case 'i': vprinter_ip(d, (u32)v); break;
    case 'I': vprinter_IP(d, (u32)v); break;
    case 'D': vprinter_datetime(d, (u32)v); break;
    case '*': vprinter_asterisk(d, v); break;
    // An unknown letter, or the conv of 0 left by an overlong spec, uses up the argument and
    // prints nothing.
    default: break;
    }
}

}  // namespace

// ---------------------------------------------------------------- walking

void vprinter_start(vprinterdata* d, char* out, unsigned cap, const char* fmt) {
    d->conv = 0;
    d->outlen = 0;
    d->cap = cap;
    d->fmt = fmt;
    d->out = out;
    d->spec[0] = 0;
    d->stopped = false;
}

unsigned vprinter_finish(vprinterdata* d) {
    // The NUL is written at outlen, which can equal cap, so out must have room for cap + 1 bytes.
    if (d->out) d->out[d->outlen] = 0;
    return d->outlen;
}

void vprinter_getfmt(vprinterdata* d) {
    const char* f = d->fmt;
    u32 n = 0;
    bool toolong = false;
    for (;; f++) {
        char c = *f;
        // Collects the spec characters in front of the letter: "%08.3x" leaves "08.3" in spec and
        // 'x' in conv. A space is not accepted, so in "% d" the space itself becomes conv.
        if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) break;
        if (n < 7)
            d->spec[n++] = c;
        else
            toolong = true;
    }
    d->spec[n] = 0;
    // A conversion with a spec of more than 7 characters is skipped whole; a
    // '%' at the very end of the format leaves the cursor on the NUL.
    d->conv = toolong ? 0 : (u8)*f;
    if (*f) f++;
    d->fmt = f;
}

void vprinter_tail(vprinterdata* d) {
    const char* f = d->fmt;
    if (!f) return;
    char* out = d->out;
    u32 len = d->outlen;
    while (len < d->cap) {
        char c = *f;
        if (!c) break;
        // No argument is left at this point, so a '%' is dropped and the character after it copied
        // as text: "%%" gives "%" and "%d" gives "d".
        if (c == '%') {
            c = *++f;
            if (!c) break;
        }
        out[len++] = c;
        f++;
    }
    d->fmt = f;
    d->outlen = len;
}

// ---------------------------------------------------------------- arguments

void vprinter_value(vprinterdata* d, int v) { intvalue(d, v); }

// intvalue reaches vprinter_datetime, which formats its six fields through this function and so
// enters intvalue again. The attribute keeps that inner call out of line.
__attribute__((noinline)) void vprinter_value_noinline(vprinterdata* d, int v) { intvalue(d, v); }

void vprinter_value(vprinterdata* d, unsigned long long v) {
    if (!walk(d, 16)) return;
    switch (d->conv) {
    case 'd': vprinter_pint64(d, (long long)v); break;
    case 'u': vprinter_puint64(d, v); break;
    case 'x': vprinter_hex64(d, v, false); break;
    case 'X': vprinter_hex64(d, v, true); break;
    // The character and address conversions use only the low 32 bits of the argument.
    case 'c': vprinter_char(d, (u32)v); break;
    case 'm': vprinter_memsize64(d, v); break;
    case 'i': vprinter_ip(d, (u32)v); break;
    case 'I': vprinter_IP(d, (u32)v); break;
    default: break;
    }
}

// The bits pass through unchanged and 'd' casts them back, so -1 prints as -1 with %d and as
// 18446744073709551615 with %u.
void vprinter_value(vprinterdata* d, long long v) { vprinter_value(d, (unsigned long long)v); }

void vprinter_value(vprinterdata* d, float v) {
    if (!walk(d, 16)) return;
    switch (d->conv) {
    case 'd': vprinter_pint(d, floattoi32(v)); break;
    case 'u': vprinter_puint(d, (u32)floattou64bits(v)); break;
    case 'f': vprinter_float(d, v); break;
    default: break;
    }
}

void vprinter_value(vprinterdata* d, const char* s) {
    u32 n = s ? strlen(s) : 0;
    // A null string still walks, so the literal text before it is printed and its conversion is
    // used up. The full length is requested even when a width would shorten the string.
    if (!walk(d, (u64)n + 8)) return;
    if (d->conv == 's' && s) vprinter_str(d, s, n);
}

void vprinter_value(vprinterdata* d, const unsigned short* s) {
    u32 units = 0;
    u64 n = s ? utf8length(s, units) : 0;
    if (!walk(d, n + 8)) return;
    if (d->conv == 's' && s) vprinter_str(d, s);
}

// ---------------------------------------------------------------- conversions

void vprinter_pint(vprinterdata* d, int v) { signednumber(d, v, d->spec); }

void vprinter_pint64(vprinterdata* d, long long v) { signednumber(d, v, d->spec); }

void vprinter_puint(vprinterdata* d, unsigned v) { unsignednumber(d, v, d->spec); }

void vprinter_puint64(vprinterdata* d, unsigned long long v) { unsignednumber(d, v, d->spec); }

void vprinter_hex(vprinterdata* d, unsigned v, bool upper) { vprinter_hex64(d, v, upper); }

void vprinter_hex64(vprinterdata* d, unsigned long long v, bool upper) {
    char buf[20];
    char* end = buf + sizeof buf;
    u32 n = hexadecimal(v, end, upper);
    putnumber(d, end - n, n, d->spec);
}

void vprinter_char(vprinterdata* d, unsigned v) {
    // A zero character prints as a space, so no NUL gets into the output and ends it early.
    if (v == 0) {
        putc(d, ' ');
    } else if (v < 128) {
        putc(d, (char)v);
    } else {
        char buf[4];
        // Only the low 16 bits are encoded, so 0x1F600 is treated as 0xF600.
        u32 n = str_unicode2utf81byte((unsigned short)(v & 0xFFFF), buf);
        put(d, buf, n);
    }
}

void vprinter_str(vprinterdata* d, const char* s, unsigned n) {
    // For strings the width is both minimum and maximum: with 5, "ab" becomes "ab" and three
    // spaces, and "abcdefg" becomes "abcde". It counts bytes, not characters.
    u32 w = readwidth(d->spec);
    if (!w) {
        put(d, s, n);
    } else if (n >= w) {
        put(d, s, w);
    } else {
        put(d, s, n);
        fill(d, ' ', w - n);
    }
}

void vprinter_str(vprinterdata* d, const unsigned short* s) {
    if (!s) return;
    u32 w = readwidth(d->spec);
    u32 k = 0;
    char buf[4];
    // Here the width counts UTF-16 units, so an accented letter fills one column although it takes
    // two bytes.
    for (; s[k] && (!w || k < w) && d->outlen < d->cap; k++) {
        unsigned short u = s[k];
        if (u < 0x80) {
            putc(d, (char)u);
        } else {
            u32 n = str_unicode2utf81byte(u, buf);
            put(d, buf, n);
        }
    }
    // Pads only when the string itself ended; a stop at a full buffer leaves s[k] nonzero.
    if (k < w && !s[k]) fill(d, ' ', w - k);
}

// The value from its IEEE single-precision bits: a 64-bit integer part and
// the fraction in units of 1e-9, summed bit by bit below the binary point.
void vprinter_float(vprinterdata* d, float v) {
    u32 bits;
    __builtin_memcpy(&bits, &v, 4);
    u32 e8 = (bits >> 23) & 0xFF;
    u64 ipart = 0;
    u32 frac = 0;
    // Zero, infinities and NaN all print as 0.
    if ((bits & 0x7FFFFFFF) && e8 != 255) {
        // Restores the leading 1 bit that the format leaves implicit. Subnormals get it as well,
        // but their exponent is so low that both parts stay 0.
        u32 m = (bits & 0x7FFFFF) | 0x800000;
        int e = (int)e8 - 127;
        if (e >= 64)
            ipart = ~0ull;  // saturated: no 64-bit integer holds it
        else if (e >= 23)
            ipart = (u64)m << (e - 23);
        else if (e >= 0)
            ipart = m >> (23 - e);
        u32 place = 500000000;
        for (int k = 1; place; k++, place /= 2) {
            // pos is the mantissa bit worth 2^-k. For 2.5, e is 1 and the integer part is 2; k = 1
            // gives pos 21, which is set and adds 500000000. A pos above 23 lies beyond the
            // mantissa and counts as 0.
            int pos = 23 - e - k;
            if (pos < 0) break;
            if (pos <= 23 && ((m >> pos) & 1)) frac += place;
        }
    }

    const char* spec = d->spec;
    const char* dot = strchr(spec, '.');
    bool explicitp = dot != nullptr;
    // Without a '.' there are up to five decimals with trailing zeros trimmed. With one, the digit
    // after it fixes the count: 9 is lowered to 8, and 0 or no digit gives 1.
    u32 p = 5;
    if (dot) {
        char c = dot[1];
        p = c >= '1' && c <= '8' ? (u32)(c - '0') : c == '9' ? 8 : 1;
    }
    // Adds half a unit of the last printed digit. With two decimals, 0.999 plus 0.005 passes 1, so
    // the carry below raises the integer part and "1.00" is printed.
    u32 s = frac + 5 * pow10[8 - p];
    if (s >= 1000000000u) {
        s -= 1000000000u;
        if (ipart != ~0ull) ipart++;
    }
    u32 f = s / pow10[9 - p];
    // The sign is dropped when every printed digit is zero: -0.001 with two decimals prints
    // "0.00".
    bool neg = (bits >> 31) && (ipart || f);

    char buf[40];
    // The integer digits end at offset 24 and the point and decimals follow directly, so a single
    // put writes the whole number.
    char* end = buf + 24;
    u32 n = decimal(ipart, end);
    char* text = end - n;
    char* q = end;
    *q++ = '.';
    for (u32 i = p; i > 0; i--) {
        q[i - 1] = (char)('0' + f % 10);
        f /= 10;
    }
    u32 digits = p;
    // At least one decimal stays, so 3 prints as "3.0".
    if (!explicitp)
        while (digits > 1 && q[digits - 1] == '0') digits--;
    n += 1 + digits;

    u32 w = spec[0] >= '0' && spec[0] <= '9' ? readwidth(spec) : 0;
    if (neg) putc(d, '-');
    // The field is w + 1 columns, one of them for the sign. With width 6 and "2.50", a positive
    // value gets three spaces; a negative one gets '-' and two spaces, so the digits line up.
    if (w && n < w + (neg ? 0 : 1)) fill(d, ' ', w + (neg ? 0 : 1) - n);
    put(d, text, n);
}

void vprinter_h(vprinterdata* d, int v) {
    u32 u = (u32)v;
    if (v < 0) {
        putc(d, '-');
        u = 0u - u;
    }
    // The value is in hundredths: -1234 prints as "-12.34". The width applies to the whole part
    // only, after the sign.
    unsignednumber(d, u / 100, d->spec);
    u32 r = u % 100;
    char t[3] = {'.', digitpairs[2 * r], digitpairs[2 * r + 1]};
    put(d, t, 3);
}

void vprinter_memsize(vprinterdata* d, unsigned v) {
    char unit;
    // The limits are 9 * 1024 and 9 * 1024 * 1024, so a scaled number is at least 9. The shifts
    // round down: 9215 prints as "9215b", while 9216 and 10239 both print as "9k".
    if (v < 9216) {
        unit = 'b';
    } else if (v >= 9437184) {
        v >>= 20;
        unit = 'm';
    } else {
        v >>= 10;
        unit = 'k';
    }
    unsignednumber(d, v, d->spec);
    putc(d, unit);
}

void vprinter_memsize64(vprinterdata* d, unsigned long long v) {
    bool three = strstr(d->spec, ".3") != nullptr;
    u32 shift;
    float unitsize;
    char unit;
    if (v >= 1ull << 30) {
        shift = 30, unitsize = 1073741.824f, unit = 'g';
    } else if (v >= 1ull << 20) {
        shift = 20, unitsize = 1048.576f, unit = 'm';
    } else if (three || v >= 1024) {
        shift = 10, unitsize = 1.024f, unit = 'k';
    } else {
        unsignednumber(d, v, d->spec);
        putc(d, 'b');
        return;
    }
    // unitsize is a thousandth of the unit, so t is the remainder in thousandths. For 1536 the
    // remainder 512 / 1.024 gives 500, which prints as "1.500k" with ".3" and is rounded up to
    // "2k" without it.
    u32 t = (u32)((float)(u32)(v & ((1ull << shift) - 1)) / unitsize + 0.5f);
    // Rounding can reach 1000, for example with a remainder of 1048575 in the 'm' range; t / 100
    // would then be 10 and no longer a digit.
    if (t > 999) t = 999;
    u64 whole = v >> shift;
    if (three) {
        char buf[32];
        char* end = buf + 24;
        u32 n = decimal(whole, end);
        end[0] = '.';
        end[1] = (char)('0' + t / 100);
        end[2] = digitpairs[2 * (t % 100)];
        end[3] = digitpairs[2 * (t % 100) + 1];
        end[4] = unit;
        put(d, end - n, n + 5);
        return;
    }
    unsignednumber(d, whole + (t >= 500 ? 1 : 0), d->spec);
    putc(d, unit);
}

void vprinter_ip(vprinterdata* d, unsigned v) {
    // A leading '0' selects three zero-padded digits for each part; any other spec applies to each
    // of the four parts separately.
    const char* spec = d->spec[0] == '0' ? "03" : d->spec;
    for (int i = 3; i >= 0; i--) {
        unsignednumber(d, (v >> (8 * i)) & 0xFF, spec);
        if (i) putc(d, '.');
    }
}

void vprinter_IP(vprinterdata* d, unsigned v) {
    for (int i = 3; i >= 0; i--) {
        unsignednumber(d, (v >> (8 * i)) & 0xFF, "03");
        if (i) putc(d, '.');
    }
}

// Runs the date format in place of the caller's, so that it obeys the same
// capacity rules, then resumes the caller's format.
void vprinter_datetime(vprinterdata* d, unsigned seconds) {
    unsigned day, month, year, hour, minute, second;
    time_decode1970(seconds, day, month, year, hour, minute, second);
    // The nested calls move d->fmt to the end of the date format, so the caller's position has to
    // be put back. conv and spec need no saving, as the next walk sets them again. If the buffer
    // fills here, stopped stays set and ends the caller's walk too.
    const char* saved = d->fmt;
    d->fmt = "%02u.%02u.%04u %02u:%02u:%02u";
    vprinter_value_noinline(d, (int)day);
    vprinter_value_noinline(d, (int)month);
    vprinter_value_noinline(d, (int)year);
    vprinter_value_noinline(d, (int)hour);
    vprinter_value_noinline(d, (int)minute);
    vprinter_value_noinline(d, (int)second);
    d->fmt = saved;
}

void vprinter_asterisk(vprinterdata* d, int v) { putc(d, v ? '*' : '-'); }

// ---------------------------------------------------------------- digits

unsigned vprinter_int32tostring(int v, char* out) { return vprinter_int64tostring(v, out); }

// There is no capacity check: out needs 21 bytes for a sign, 19 digits and the NUL. The return
// value leaves the NUL out.
unsigned vprinter_int64tostring(long long v, char* out) {
    char buf[24];
    char* end = buf + sizeof buf;
    u64 u = v < 0 ? 0ull - (u64)v : (u64)v;
    u32 n = decimal(u, end);
    u32 k = 0;
    if (v < 0) out[k++] = '-';
    for (u32 i = 0; i < n; i++) out[k++] = end[(int)i - (int)n];
    out[k] = 0;
    return k;
}

unsigned vprinter_hex32tostring(unsigned v, char* out, bool upper) {
    return vprinter_hex64tostring(v, out, upper);
}

// out needs 17 bytes for the longest value, or 9 when called through vprinter_hex32tostring. No
// prefix and no leading zeros are written.
unsigned vprinter_hex64tostring(unsigned long long v, char* out, bool upper) {
    char buf[20];
    char* end = buf + sizeof buf;
    u32 n = hexadecimal(v, end, upper);
    for (u32 i = 0; i < n; i++) out[i] = end[(int)i - (int)n];
    out[n] = 0;
    return n;
}

// ---------------------------------------------------------------- front ends

void printf(const char* fmt) {
    // The cap of 500 leaves room in the buffer for the closing NUL. Longer text is cut, and the
    // result goes out in one os_stdout call with its length.
    char buf[512];
    unsigned n = vprinter(buf, 500, fmt);
    os_stdout(buf, n);
}

}  // namespace tw8
