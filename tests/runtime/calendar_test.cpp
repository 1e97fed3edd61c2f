// Calendar against Python's datetime and over every day of four millennia;
// fsincos against the C library's sine and cosine, also for huge, infinite
// and NaN angles; the f7d24 conversions; atof by table; the random sequence
// against an independent xorshift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "runtime/calendar.h"
#include "runtime/sysprocess.h"
#include "tests/testsupport.h"

namespace {

// The Gregorian rule with one exception more: 2000 is a leap year and 1900 is not, but 4000 fails
// both halves, as it divides by 100 and by 4000.
bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || (y % 400 == 0 && y % 4000 != 0); }

// The month counts from 1 to 12; a 0 would read in front of the table.
unsigned monthdays(unsigned y, unsigned m) {
    static const unsigned d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}

// Day 1 is 1 January of the year 1, whatever the 1900 in the function names suggests. The pairs
// around the end of February show the leap rule: 2000 has a day 730179 between 28 February and 1
// March, while in 1900 and 2100 the two numbers are adjacent.
TEST(calendar, fixed_dates) {
    struct {
        unsigned y, m, d, n;
    } dates[] = {
        {1970, 1, 1, 719163}, {1, 1, 1, 1},         {1, 12, 31, 365},
        {2000, 2, 29, 730179}, {2000, 3, 1, 730180}, {2100, 2, 28, 766703},
        {2100, 3, 1, 766704}, {1900, 3, 1, 693655}, {1900, 2, 28, 693654},
    };
    for (auto& c : dates) {
        EXPECT_EQ(tw8::time_datetoscalar1900(c.y, c.m, c.d), c.n) << c.y << "-" << c.m << "-" << c.d;
        unsigned d, m, y;
        tw8::time_decode1900(c.n, d, m, y);
        // Packing the date into one decimal number, such as 20000229, compares all three parts at
        // once and keeps a failure readable.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.n;
    }
    // 4000 is no leap year: 1 March follows 28 February.
    EXPECT_EQ(tw8::time_datetoscalar1900(4000, 3, 1), tw8::time_datetoscalar1900(4000, 2, 28) + 1);

    unsigned d, m, y, hh, mm, ss;
    tw8::time_decode1970(0, d, m, y, hh, mm, ss);
    EXPECT_EQ(std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y) + " " +
                  std::to_string(hh) + ":" + std::to_string(mm) + ":" + std::to_string(ss),
              "1.1.1970 0:0:0");
    EXPECT_EQ(tw8::time_encode1970(1, 1, 1970, 0, 0, 0), 0u);
    // 4294967295 seconds, the largest 32-bit value, end at this second.
    EXPECT_EQ(tw8::time_encode1970(7, 2, 2106, 6, 28, 15), 0xFFFFFFFFu);
    EXPECT_EQ(tw8::time_encode1970(7, 2, 2106, 6, 28, 16), 0u);  // wraps like the decode
}

// Every day from 0001-01-01 to 3999-12-31 decodes to the day after the
// previous one and encodes back to its number.
TEST(calendar, every_day_of_four_millennia) {
    // This date is advanced by leap and monthdays alone, so it checks the decoder without using
    // it. Both start at day 1 and must stay in step up to day 1460604. Five mismatches end the
    // loop, because one slip would otherwise report nearly every later day.
    unsigned y = 1, m = 1, d = 1;
    unsigned last = tw8::time_datetoscalar1900(3999, 12, 31);
    unsigned bad = 0;
    for (unsigned n = 1; n <= last && bad < 5; n++) {
        unsigned dd, mm, yy;
        tw8::time_decode1900(n, dd, mm, yy);
        if (dd != d || mm != m || yy != y || tw8::time_datetoscalar1900(y, m, d) != n) {
            ADD_FAILURE() << "day " << n << ": " << yy << "-" << mm << "-" << dd << " expected " << y
                          << "-" << m << "-" << d;
            bad++;
        }
        if (++d > monthdays(y, m)) {
            d = 1;
            if (++m > 12) m = 1, y++;
        }
    }
}

// Random dates and time stamps, with Python's datetime as the reference.
TEST(calendar, against_python_datetime) {
    // The fixed seed repeats the same choice on each run. Year 4000 is left out because Python
    // counts it as a leap year; later years stay in and must still match Python's numbers. The
    // fixed stamps sit on the edges of a minute, a day and the signed and unsigned 32-bit ranges,
    // and 951782400 is midnight of 29 February 2000.
    const char* script =
        "import random, datetime\n"
        "random.seed(8)\n"
        "top = datetime.date(9999, 12, 31).toordinal()\n"
        "n = 0\n"
        "while n < 400:\n"
        "    o = random.randint(1, top)\n"
        "    d = datetime.date.fromordinal(o)\n"
        "    if d.year == 4000: continue\n"
        "    print('D', d.year, d.month, d.day, o); n += 1\n"
        "epoch = datetime.datetime(1970, 1, 1)\n"
        "for s in [0, 59, 60, 86399, 86400, 951782400, 2**31 - 1, 2**31, 2**32 - 1] + "
        "[random.randrange(2**32) for i in range(400)]:\n"
        "    t = epoch + datetime.timedelta(seconds=s)\n"
        "    print('S', s, t.year, t.month, t.day, t.hour, t.minute, t.second)\n";
    tw8test::tempdir dir;
    dir.write("dates.py", script);
    std::string out;
    ASSERT_EQ(tw8test::run("/usr/bin/python3 '" + dir.file("dates.py") + "'", &out), 0);
    std::istringstream in(out);
    std::string kind;
    int dates = 0, stamps = 0;
    while (in >> kind) {
        if (kind == "D") {
            unsigned y, m, d, o;
            in >> y >> m >> d >> o;
            EXPECT_EQ(tw8::time_datetoscalar1900(y, m, d), o) << y << "-" << m << "-" << d;
            unsigned dd, mm, yy;
            tw8::time_decode1900(o, dd, mm, yy);
            EXPECT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + d) << o;
            dates++;
        } else {
            unsigned s, y, m, d, hh, mi, ss;
            in >> s >> y >> m >> d >> hh >> mi >> ss;
            unsigned a[6];
            tw8::time_decode1970(s, a[0], a[1], a[2], a[3], a[4], a[5]);
            // The decoder fills day, month and year in that order, while the script prints the
            // year first.
            EXPECT_EQ(std::vector<unsigned>(a, a + 6), (std::vector<unsigned>{d, m, y, hh, mi, ss})) << s;
            EXPECT_EQ(tw8::time_encode1970(d, m, y, hh, mi, ss), s);
            stamps++;
        }
    }
    // Without these counts, empty or shortened output from the script would pass with little or
    // nothing compared. The 409 are nine fixed stamps and 400 random ones.
    EXPECT_EQ(dates, 400);
    EXPECT_EQ(stamps, 409);
}

TEST(calendar, fsincos) {
    // Neither 5 is a possible sine or cosine, so an output left unwritten is noticed.
    float s = 5, c = 5;
    tw8::fsincos(0.0f, s, c);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(c, 1.0f);

    const double tol = 1.0 / 16384;
    // The reference angle is passed separately because it must be the float really given to
    // fsincos, widened to double. Taking the unrounded angle would add the float's rounding error
    // to the one measured. Huge angles pass an already reduced reference instead.
    auto check = [&](float a, double refangle) {
        float si, co;
        tw8::fsincos(a, si, co);
        EXPECT_NEAR(si, std::sin(refangle), tol) << "angle " << a;
        EXPECT_NEAR(co, std::cos(refangle), tol) << "angle " << a;
    };
    // Every quadrant and its edges, both signs, several turns.
    for (int i = -8000; i <= 8000; i++) check(i * 0.0031f, (double)(i * 0.0031f));
    // Multiples of a quarter pi up to two turns each way, each also nudged to both sides. Near 4
    // pi a float step is about 9.5e-7, so even the nudge of 1e-6 still reaches a different float.
    for (int k = -16; k <= 16; k++) {
        for (double eps : {0.0, 1e-6, -1e-6, 1e-3}) {
            float a = (float)(k * M_PI / 4 + eps);
            check(a, (double)a);
        }
    }
    for (float a : {1.5707964f, 3.1415927f, 4.712389f, 6.2831855f, -6.2831855f, 1e-30f, -1e-40f,
                    123.456f, 1000.0f, -54321.5f, 1e6f, 16777216.0f})
        check(a, (double)a);

    // Huge angles are reduced exactly (the reference reduces by the same
    // double 2 pi with the C library's exact fmod); they neither hang nor
    // overflow.
    for (float a : {1e10f, -3e12f, 1e20f, 3.4e38f, -std::numeric_limits<float>::max()})
        check(a, std::fmod((double)a, 2 * M_PI));

    // No sine for infinite or NaN angles: 0 and 1, as for the angle 0.
    for (float a : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
        tw8::fsincos(a, s, c);
        EXPECT_EQ(s, 0.0f);
        EXPECT_EQ(c, 1.0f);
    }
}

// The fixed-point value is the number times 2^24 in a signed 32-bit integer, so 1.0 is 0x1000000
// and the range runs from -128 to just under 128. Values outside saturate, NaN becomes 0, and
// fractions are cut toward zero: -1.5 units give -1, not -2. Floats just below 128 are 2^-17
// apart, which is 128 units, hence 0x7FFFFF80 for 127.99999.
TEST(calendar, f7d24_conversions) {
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        float f;
        int v;
    } cases[] = {
        {1.0f, 0x1000000},       {-0.5f, -0x800000},      {1e-10f, 0},
        {0.0f, 0},               {-0.0f, 0},              {0x1p-24f, 1},
        {0x1p-25f, 0},           {0x1.8p-24f, 1},         {-0x1.8p-24f, -1},
        {127.99999f, 0x7FFFFF80}, {128.0f, INT32_MAX},    {-128.0f, INT32_MIN},
        {1e30f, INT32_MAX},      {-1e30f, INT32_MIN},     {inf, INT32_MAX},
        {-inf, INT32_MIN},       {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e-42f, 0},
    };
    for (auto& c : cases) EXPECT_EQ(tw8::ftof7d24(c.f), c.v) << c.f;

    EXPECT_EQ(tw8::f7d24tof(0x1000000), 1.0f);
    EXPECT_EQ(tw8::f7d24tof(0), 0.0f);
    EXPECT_EQ(tw8::f7d24tof(INT32_MIN), -128.0f);
    EXPECT_EQ(tw8::f7d24tof(INT32_MAX), 0x1.fffffep6f);  // truncated, not rounded up to 128
    EXPECT_EQ(tw8::f7d24tof(1), 0x1p-24f);

    std::mt19937 rng(3);
    for (int i = 0; i < 20000; i++) {
        // ftof7d24 truncates toward zero.
        float f = std::ldexp((float)(rng() % 0x1000000), (int)(rng() % 37) - 50) * (rng() & 1 ? -1 : 1);
        // The random values reach almost 1024. From 128 on the reference would not fit an int, and
        // that conversion is undefined, so the table above covers saturation.
        if (std::fabs(f) < 128) {
            double ref = std::trunc((double)f * 16777216.0);
            ASSERT_EQ(tw8::ftof7d24(f), (int)ref) << f;
        }
        // f7d24tof keeps the top 24 bits of the magnitude.
        int v = (int)rng();
        double d = v / 16777216.0;
        float r = (float)d;
        // The cast to float rounds to nearest, but the expected result is truncated. If rounding
        // enlarged the magnitude, one step back toward zero corrects it: INT32_MAX first becomes
        // 128 and then 0x1.fffffep6.
        if (std::fabs((double)r) > std::fabs(d)) r = std::nextafter(r, 0.0f);
        ASSERT_EQ(tw8::f7d24tof(v), r) << v;
    }

    int x = 10188014, y = 0, z = 0;
    tw8::cordic_f7d24_zto0(x, y, z);
    // The rotation also lengthens the vector: at angle 0, an x of 10188014 / 2^24, about 0.6073,
    // has to come out as 1.0.
    EXPECT_NEAR(x / 16777216.0, 1.0, 1e-4);
    EXPECT_NEAR(y / 16777216.0, 0.0, 1e-4);
    // Out-of-range input wraps and stays defined.
    x = INT32_MAX, y = INT32_MIN, z = INT32_MAX;
    tw8::cordic_f7d24_zto0(x, y, z);
}

TEST(calendar, atof) {
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        const char* text;
        float v;
    } cases[] = {
        {"12.5", 12.5f},
        {"-0.25", -0.25f},
        {".05", 0.05f},
        {"1.5e3", 1500.0f},
        {"15e2", 1500.0f},
        {"", 0.0f},
        {"0", 0.0f},
        {"007", 7.0f},
        {"2.23456789e5", 223456.789f},  // the exponent counts behind a long mantissa
        {"3.14159265358979", 3.14159265f},
        {"123456789012", 123456789012.0f},  // a long integer part keeps its size
        {"99999999999999999999", 1e20f},
        {"0.1234567890123e10", 1234567890.123f},
        {"200000000.5", 200000000.5f},
        {"-1.5e-3", -0.0015f},
        {"0.000000123", 1.23e-7f},
        {"1.0000001", 1.0000001f},
        {"1e+5", 1.0f},  // no '+' in exponents: exponent 0
        {"1.5e", 1.5f},
        {"12abc", 12.0f},
        {"1.2.3", 1.2f},
        {"1-2", 1.0f},
        {"-", 0.0f},
        {"e5", 5.0f},
        {"1e38", 1e38f},
        {"1e40", inf},
        {"-1e40", -inf},
        {"1e-50", 0.0f},
        {"0.0000000000000000000000000000000000000000000000000000001e60", 1e5f},
        {"1e4294967301", 100000.0f},  // the exponent wraps like atoi
    };
    for (auto& c : cases) {
        float r = tw8::atof(c.text);
        // Infinity minus infinity is NaN, so a distance cannot judge these cases, and zero would
        // give a tolerance of zero. The others get a relative tolerance, for example 0.0003 for
        // 1500, which leaves room for a float step of rounding.
        if (std::isinf(c.v) || c.v == 0)
            EXPECT_EQ(r, c.v) << c.text;
        else
            EXPECT_NEAR(r, c.v, std::fabs(c.v) * 2e-7) << c.text;
    }
    EXPECT_EQ(tw8::atof(nullptr), 0.0f);

    // Random number-like texts in exact-size copies: no read past the end, no
    // overflow, never NaN.
    std::mt19937 rng(17);
    const char chars[] = "0123456789999.-eE+ x";
    for (int i = 0; i < 5000; i++) {
        size_t len = rng() % 40;
        std::unique_ptr<char[]> t(new char[len + 1]);
        // The array's own closing zero is excluded, since drawing it would end the text early.
        for (size_t k = 0; k < len; k++) t[k] = chars[rng() % (sizeof chars - 1)];
        t[len] = 0;
        // Up to 39 digits can pass the largest float, about 3.4e38, and an infinite value times a
        // power that has sunk to 0 would be NaN.
        ASSERT_FALSE(std::isnan(tw8::atof(t.get()))) << t.get();
    }
}

struct xorshift {
    uint32_t x, y, z, w;
    uint32_t next() {
        uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        // w is shifted as a signed number, so its top bit is copied downwards; an unsigned shift
        // gives another sequence as soon as w reaches 0x80000000.
        w = w ^ (uint32_t)((int32_t)w >> 19) ^ t ^ (t >> 8);
        return w;
    }
};

// The reference is seeded by hand with the state expected for seed 7 and then steps once per call,
// so a single extra or missing step in random shows in the values after it.
TEST(calendar, random_sequence) {
    tw8::randominit(7);
    xorshift ref{7, 362436069, 12345, 7 * 12345};
    for (int i = 0; i < 2000; i++) {
        unsigned n = i % 4 == 0 ? 100 : i % 4 == 1 ? 0xFFFFFFFF : i % 4 == 2 ? 0xFFFFFFFE : 1;
        if (i % 50 == 0) { ASSERT_EQ(tw8::random(0), 0u); }  // takes no step
        uint32_t w = ref.next();
        // The result runs from 0 to n inclusive, so the divisor is n + 1. For 0xFFFFFFFF that sum
        // wraps to 0 and would divide by zero, so the whole word is returned; 0xFFFFFFFE is the
        // largest n that still divides.
        uint32_t want = n == 0xFFFFFFFF ? w : w % (n + 1);
        ASSERT_EQ(tw8::random(n), want) << "step " << i;
    }
    tw8::randominit(7);
    uint32_t a[20], b[20];
    for (auto& v : a) v = tw8::random(100);
    tw8::randominit(7);
    for (auto& v : b) v = tw8::random(100);
    EXPECT_EQ(0, memcmp(a, b, sizeof a));

    // First use without a seed: seeded from the clock and the calendar seconds.
    tw8::process->randomseeded = 0;
    EXPECT_LE(tw8::random(1), 1u);
    EXPECT_TRUE(tw8::process->randomseeded);
    // The call above has already taken one step, which moves the words down by one: the constant
    // that ref holds as y now stands first, and the calendar seconds second.
    EXPECT_EQ(tw8::process->randomstate[0], 362436069u);
    EXPECT_EQ(tw8::process->randomstate[1], tw8::process->calendarseconds);
}

}  // namespace
