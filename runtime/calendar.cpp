// Calendar conversions (day numbers from 0001-01-01 = 1, local seconds since
// 1970), sine and cosine by a fixed-point CORDIC, the own float parser and
// the xorshift pseudo-random generator kept in the process record.
#include "calendar.h"

#include "os.h"
#include "processfields.h"
#include "str.h"

namespace tw8 {

// ---------------------------------------------------------------- calendar

namespace {

bool leapyear(i64 y) {
    return (y % 4 == 0 && y % 100 != 0) || (y % 400 == 0 && y % 4000 != 0);
}

// Days of the years 1 to y (the 4000 rule is not known to this count).
i64 daysupto(i64 y) {
    // Floor divisions, so that year 0 and below stay consistent.
    auto fdiv = [](i64 a, i64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    return 365 * y + fdiv(y, 4) - fdiv(y, 100) + fdiv(y, 400);
}

// First day of a month in a year with a 30-day February, less one.
inline u32 monthbase(u32 month) { return (month * 3057u - 3007u) / 100u; }

}  // namespace

unsigned time_datetoscalar1900(unsigned year, unsigned month, unsigned day) {
    u32 n = day + monthbase(month);
    if (month >= 3) n -= leapyear(year) ? 1u : 2u;
    return n + (u32)daysupto((i64)year - 1);
}

void time_decode1900(unsigned daynumber, unsigned& day, unsigned& month, unsigned& year) {
    i64 n = daynumber;
    i64 y = (i64)((u64)daynumber * 400u / 146097u);
    while (daysupto(y) < n) y++;
    u32 h = (u32)(n - daysupto(y - 1));  // day of the year, from 1
    if (h >= 60) {
        if (!leapyear(y))
            h += 2;
        else if (h >= 61)
            h += 1;
    }
    month = (h * 100u + 3007u) / 3057u;
    day = h - monthbase(month);
    year = (u32)y;
}

u32 time_encode1970(unsigned day, unsigned month, unsigned year, unsigned hour,
                    unsigned minute, unsigned second) {
    u32 n = time_datetoscalar1900(year, month, day);
    return ((n * 1440u + hour * 60u + minute) * 60u + second) - 2006141056u;
}

void time_decode1970(unsigned seconds, unsigned& day, unsigned& month, unsigned& year,
                     unsigned& hour, unsigned& minute, unsigned& second) {
    u32 minutes = seconds / 60u;
    u32 m = minutes + 1035594720u;  // 719163 days of minutes: day 1 to 1970
    u32 daynumber = m / 1440u;
    u32 ofday = m % 1440u;
    hour = ofday / 60u;
    minute = ofday % 60u;
    second = seconds - minutes * 60u;
    time_decode1900(daynumber, day, month, year);
}

// ---------------------------------------------------------------- f7d24, CORDIC

namespace {

union floatbits {
    float f;
    u32 u;
};

const i32 cordicangles[16] = {13176792, 7778714, 4110058, 2086330, 1047213, 524117,
                              262122,   131069,  65535,   32767,   16383,   8191,
                              4095,     2047,    1024,    512};
const i32 cordicgain = 10188014;

// The reduction and the quadrants work in double, so that the angle keeps
// its precision for many turns.
const double twopi = 6.283185307179586;
const double halfpi = 1.5707963267948966;
const double pi = 3.141592653589793;
const double threehalfpi = 4.71238898038469;

// a - k * m for the k that puts the result into [0, m), exactly: every
// subtraction takes away a power-of-two multiple t of m with t <= a < 2t, which
// double arithmetic does without rounding. About 130 steps for the largest
// float.
double reduce(double a, double m) {
    bool neg = a < 0;
    if (neg) a = -a;
    if (a >= m) {
        double t = m;
        while (t * 2 <= a) t *= 2;
        while (a >= m) {
            while (t > a) t *= 0.5;
            a -= t;
        }
    }
    if (neg && a > 0) a = m - a;
    return a;
}

}  // namespace

void cordic_f7d24_zto0(int& x, int& y, int& z) {
    // Wrapping arithmetic: out-of-range input gives garbage, never undefined behaviour.
    u32 ux = (u32)x, uy = (u32)y, uz = (u32)z;
    for (int i = 0; i < 16; i++) {
        u32 xs = (u32)(x >> i), ys = (u32)(y >> i);
        if (z >= 0) {
            ux -= ys;
            uy += xs;
            uz -= (u32)cordicangles[i];
        } else {
            ux += ys;
            uy -= xs;
            uz += (u32)cordicangles[i];
        }
        x = (int)ux;
        y = (int)uy;
        z = (int)uz;
    }
}

int ftof7d24(float f) {
    floatbits b;
    b.f = f;
    u32 e = (b.u >> 23) & 0xFF;
    bool neg = (b.u >> 31) != 0;
    if (e == 0xFF && (b.u & 0x7FFFFF)) return 0;  // NaN
    if (e >= 134)  // magnitude 128 and more (infinity too): saturate
        return neg ? (int)0x80000000u : 0x7FFFFFFF;
    if (e == 0) return 0;  // zero and subnormals are far below 2^-24
    u32 m = (b.u & 0x7FFFFF) | 0x800000;
    u32 v;
    if (e >= 126)
        v = m << (e - 126);
    else if (126 - e >= 24)
        return 0;
    else
        v = m >> (126 - e);
    return neg ? (int)(0u - v) : (int)v;
}

float f7d24tof(int v) {
    if (v == 0) return 0.0f;
    u32 sign = v < 0 ? 0x80000000u : 0;
    u32 u = v < 0 ? 0u - (u32)v : (u32)v;
    u32 p = 31;
    while (!(u >> p)) p--;
    u32 m = p > 23 ? u >> (p - 23) : u << (23 - p);
    floatbits b;
    b.u = sign | (p + 103) << 23 | (m & 0x7FFFFF);  // value m * 2^(p - 23 - 24)
    return b.f;
}

void fsincos(float angle, float& sine, float& cosine) {
    floatbits b;
    b.f = angle;
    // Exactly 0, and the angles that have no sine (infinite, NaN), give 0 and 1.
    if (angle == 0.0f || ((b.u >> 23) & 0xFF) == 0xFF) {
        sine = 0.0f;
        cosine = 1.0f;
        return;
    }
    double r = reduce((double)angle, twopi);
    double a;
    bool negsin = false, negcos = false;
    if (r <= halfpi) {
        a = r;
    } else if (r <= pi) {
        a = pi - r;
        negcos = true;
    } else if (r <= threehalfpi) {
        a = r - pi;
        negsin = negcos = true;
    } else {
        a = twopi - r;
        negsin = true;
    }
    int x = cordicgain, y = 0, z = ftof7d24((float)a);
    cordic_f7d24_zto0(x, y, z);
    float s = f7d24tof(y), c = f7d24tof(x);
    sine = negsin ? -s : s;
    cosine = negcos ? -c : c;
}

// ---------------------------------------------------------------- atof

namespace {

// 10^e in double by squaring; e is kept within what a float can show.
double pow10(int e) {
    if (e > 80) e = 80;
    if (e < -80) e = -80;
    bool neg = e < 0;
    u32 k = neg ? (u32)-e : (u32)e;
    double r = 1.0, p = 10.0;
    while (k) {
        if (k & 1) r *= p;
        p *= p;
        k >>= 1;
    }
    return neg ? 1.0 / r : r;
}

}  // namespace

float atof(const char* text) {
    if (!text || !*text) return 0.0f;
    // Digits past this mantissa are below float precision: they are skipped,
    // but integer digits still count as powers of ten, and an exponent is read.
    const i32 mantissalimit = 200000001;
    enum { start, integer, fraction } state = start;
    bool neg = false;
    i32 mant = 0;
    i32 scale = 0;  // decimal exponent of the mantissa's last digit
    i32 exponent = 0;
    const char* p = text;
    for (;; p++) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            if (state == start) {
                if (c == '0') continue;
                state = integer;
            }
            if (mant >= mantissalimit) {
                if (state == integer && scale < 1000) scale++;
            } else {
                mant = mant * 10 + (c - '0');
                if (state == fraction) scale--;
            }
        } else if (c == '.') {
            if (state == fraction) break;
            state = fraction;
        } else if (c == 'e' || c == 'E') {
            if (state == start) continue;
            exponent = atoi(p + 1);
            break;
        } else if (c == '-' && state == start) {
            neg = true;
        } else {
            break;
        }
    }
    if (mant == 0) return 0.0f;
    i64 e10 = (i64)scale + exponent;
    if (e10 < -80) e10 = -80;
    if (e10 > 80) e10 = 80;
    double v = (double)mant * pow10((int)e10);
    float f;
    if (v > 3.4028234663852886e38) {
        floatbits b;
        b.u = 0x7F800000u;
        f = b.f;
    } else {
        f = (float)v;
    }
    return neg ? -f : f;
}

// ---------------------------------------------------------------- random

u32 random(unsigned n) {
    if (n == 0) return 0;
    u32* s = randomstate();
    u8& seeded = randomseeded();
    if (!seeded) {
        s[0] = os_getms32();
        s[1] = 362436069u;
        s[2] = calendarseconds();
        s[3] = s[0] * s[2];
        seeded = 1;
    }
    u32 x = s[0], w = s[3];
    u32 t = x ^ (x << 11);
    s[0] = s[1];
    s[1] = s[2];
    s[2] = w;
    u32 wshift = w >> 19 | ((w & 0x80000000u) ? 0xFFFFE000u : 0u);  // sign-propagating
    w = w ^ wshift ^ t ^ (t >> 8);
    s[3] = w;
    return n == 0xFFFFFFFFu ? w : w % (n + 1u);
}

void randominit(unsigned seed) {
    u32* s = randomstate();
    s[0] = seed;
    s[1] = 362436069u;
    s[2] = 12345u;
    s[3] = seed * 12345u;
    randomseeded() = 1;
}

}  // namespace tw8
