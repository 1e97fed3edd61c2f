// The formatting engine and its front ends: a table of conversions, widths
// and capacity cases (each formatted into an exactly sized heap buffer, so
// AddressSanitizer sees any write past cap + 1), differential checks against
// the C library's snprintf and gmtime, and printf through the output hook.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "runtime/printf.h"
#include "tests/testsupport.h"

namespace {

// Formats into a buffer of exactly cap + 1 bytes and checks the engine's own
// bookkeeping: the result is the length and the text ends with a NUL there.
template <class... A>
std::string fmt(unsigned cap, const char* f, A... args) {
    std::unique_ptr<char[]> buf(new char[cap + 1]);
    // The filler is not zero, so the NUL checked at buf[n] must have been written by the engine.
    memset(buf.get(), 0x55, cap + 1);
    unsigned n = tw8::vprinter(buf.get(), cap, f, args...);
    EXPECT_LE(n, cap);
    EXPECT_EQ(buf[n], 0) << f;
    // Built from the returned length and not from the first NUL, so a stray NUL inside the text
    // would show up as a difference.
    return std::string(buf.get(), n);
}

std::string rep(char c, size_t n) { return std::string(n, c); }

// One row of the table. form is the source text of the arguments and serves only to name a failing
// row; run puts off the formatting until the loop calls it.
struct fcase {
    const char* form;
    std::function<std::string()> run;
    std::string want;
};

// The lambda captures nothing, so arguments have to be constants or names at namespace scope,
// which is why the UTF-16 texts, inf and nan are defined outside the test. want stands before the
// variable part and is worked out when the table is built.
#define C(cap, want, ...) \
    fcase { #__VA_ARGS__, [] { return fmt(cap, __VA_ARGS__); }, want }

// These units take 1, 2 and 3 bytes in UTF-8. A string width counts units, not bytes: "%2s" keeps
// the first two units, which are three bytes, and "%5s" adds two blanks.
const unsigned short u16text[] = {'h', 0xE9, 0x20AC, 0};
// Four units make 12 bytes of UTF-8, and the room check goes by the bytes: the text is refused at
// capacity 20 and fits at 21.
const unsigned short u16euros[] = {0x20AC, 0x20AC, 0x20AC, 0x20AC, 0};
// 0xFFFF is dropped, while the lone surrogate 0xD800 comes out as the three bytes ED A0 80.
const unsigned short u16odd[] = {'a', 0xFFFF, 0xD800, 'b', 0};
// Infinity is not clamped as large finite values are: "%d" gives 2147483647 for 1e20f but 0 for
// inf, and "%f" gives 0.0.
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// What a width covers depends on the conversion. "%05d" of -42 counts the sign and gives "-0042".
// For floats the field is one wider than asked and a minus goes before the blanks: "%5f" gives "
// 1.5" and "-  1.5". "%4h" pads only the part before the point, "%4m" leaves the unit letter
// outside the width, and "%3i" pads each of the four numbers by itself. An argument of the wrong
// kind for its conversion prints nothing and is still used up.
TEST(printf, conversion_table) {
    // "%m" works differently for the two integer sizes. A 32-bit value changes unit at 9 of the
    // next one and cuts off the rest: 9215 stays "9215b", 9216 is "9k", and 9437183 is "9215k". A
    // 64-bit value changes at 1 and rounds: 1536 is "2k", and one byte under a gigabyte is
    // "1024m". In the capacity rows a conversion needs more than 16 characters left, so "%d" works
    // at capacity 17 and at 16 leaves just its letter. From there on the format is copied without
    // converting, though "%%" still gives one '%'.
    const fcase cases[] = {
        // decimal, hexadecimal and widths
        C(100, "-7 7 ff FF", "%d %u %x %X", -7, 7, 255, 255),
        C(100, "   42", "%5d", 42),
        C(100, "-0042", "%05d", -42),
        C(100, "00042", "%05d", 42),
        C(100, "42", "%-5d", 42),
        C(100, "42", "%+5d", 42),
        C(100, "42", "%.5d", 42),
        C(100, "123456", "%3d", 123456),
        C(100, "-2147483648", "%d", (int)0x80000000u),
        C(100, "-2147483648", "%05d", (int)0x80000000u),
        C(100, "4294967295 ffffffff FFFFFFFF", "%u %x %X", -1, -1, -1),
        C(100, "000000ff|      ff|00255|  255", "%08x|%8x|%05u|%5u", 255, 255, 255, 255),
        C(100, "4000000000 -294967296", "%u %d", 4000000000u, 4000000000u),
        C(100, "1 200 -3 65535", "%d %d %d %u", true, (unsigned char)200, (short)-3,
          (unsigned short)65535),
        C(100, "7", "%f", 7),
        // 64-bit values
        C(100, "-5000000000", "%d", -5000000000LL),
        C(100, " -5000000000", "%12d", -5000000000LL),
        C(100, "-05000000000", "%012d", -5000000000LL),
        C(100, "-9223372036854775808", "%d", (long long)INT64_MIN),
        C(100, "18446744073709551615", "%u", ~0ull),
        C(100, "deadbeefcafe DEADBEEFCAFE", "%x %X", 0xDEADBEEFCAFEull, 0xDEADBEEFCAFEull),
        C(100, "00000000deadbeefcafe", "%020x", 0xDEADBEEFCAFEull),
        C(100, "-5000000000", "%d", (long)-5000000000LL),
        C(100, "1234", "%x", (const void*)0x1234),
        C(100, "<><><>", "<%f><%h><%D>", 1ull, 1ull, 1ull),
        // characters
        C(100, " ", "%c", 0),
        C(100, "A", "%c", 'A'),
        C(100, "\xC3\xA9", "%c", 0xE9),
        C(100, "\xE2\x82\xAC", "%c", 0x20AC),
        C(100, "\xEF\xBF\xA9", "%c", (char)0xE9),
        C(100, "", "%c", 0xFFFF),
        C(100, "A", "%c", 0x10041),
        C(100, "A\xC3\xA9", "%c%c", 0x100000041ull, 0xE9ull),
        // strings
        C(100, "abc", "%3s", "abcdef"),
        C(100, "ab |", "%3s|", "ab"),
        C(100, "abcdef", "%s", "abcdef"),
        C(100, "abcdef", "%-3s", "abcdef"),
        C(100, "x", "%s", (char*)"x"),
        C(100, "ab", "a%sb", (const char*)nullptr),
        C(100, "5", "%5s%d", (const char*)nullptr, 5),
        C(100, "h\xC3\xA9\xE2\x82\xAC", "%s", u16text),
        C(100, "h\xC3\xA9", "%2s", u16text),
        C(100, "h\xC3\xA9\xE2\x82\xAC  |", "%5s|", u16text),
        C(100, "h\xC3\xA9\xE2\x82\xAC", "%s", (const char16_t*)u"h\u00e9\u20ac"),
        C(100, "a\xED\xA0\x80" "b", "%s", u16odd),
        C(100, "ab", "a%sb", (const unsigned short*)nullptr),
        C(100, "<>", "<%s>", 5),
        C(100, "<>", "<%d>", "abc"),
        C(100, "<>", "<%x>", 1.5f),
        // hundredths
        C(100, "12.34", "%h", 1234),
        C(100, "0.05", "%h", 5),
        C(100, "-0.05", "%h", -5),
        C(100, "-12.34", "%h", -1234),
        C(100, "  12.34", "%4h", 1234),
        C(100, "-21474836.48", "%h", (int)0x80000000u),
        // memory sizes, 32 and 64 bits
        C(100, "9215b 9k 9m 9215k", "%m %m %m %m", 9215, 9216, 9437184, 9437183),
        C(100, "  100b|00009k", "%5m|%05m", 100, 9216),
        C(100, "4095m", "%m", -1),
        C(100, "2k", "%m", 1536ull),
        C(100, "1.500k", "%.3m", 1536ull),
        C(100, "0.488k", "%.3m", 500ull),
        C(100, "500b 1023b 1k", "%m %m %m", 500ull, 1023ull, 1024ull),
        C(100, "4g 3.500g", "%m %.3m", (3ull << 30) + (1ull << 29), (3ull << 30) + (1ull << 29)),
        C(100, "5m 1024m 1023.999m", "%m %m %.3m", 5ull << 20, (1ull << 30) - 1,
          (1ull << 30) - 1),
        C(100, "   2k", "%4m", 1536ull),
        C(100, "17179869183.999g", "%.3m", ~0ull),
        // addresses, flag, date
        C(100, "192.168.1.10", "%i", 0xC0A8010A),
        C(100, "192.168.001.010", "%I", 0xC0A8010A),
        C(100, "192.168.001.010", "%0i", 0xC0A8010A),
        C(100, "192.168.  1. 10", "%3i", 0xC0A8010A),
        C(100, "127.000.000.001 127.0.0.1", "%I %i", 0x7F000001, 0x7F000001),
        C(100, "192.168.1.10", "%i", 0x1C0A8010Aull),
        C(100, "- *", "%* %*", 0, 5),
        C(100, "01.01.1970 00:00:00", "%D", 0),
        C(100, "[29.02.2000 12:34:56]", "[%D]", 951827696),
        C(100, "07.02.2106 06:28:15", "%D", -1),
        // floats
        C(100, "0.1", "%f", 0.1f),
        C(100, "3.00", "%.2f", 2.999f),
        C(100, "0.0", "%f", -0.000001f),
        C(100, "1.5 12.0 0.0 -2.5", "%f %f %f %f", 1.5f, 12.0f, 0.0f, -2.5f),
        C(100, "1.50000", "%.5f", 1.5f),
        C(100, "   1.5", "%5f", 1.5f),
        C(100, "-  1.5", "%5f", -1.5f),
        C(100, "     3.250000", "%12.6f", 3.25f),
        C(100, "1.0", "%.1f", 0.96f),
        C(100, "2.5", "%f", 2.5),
        C(100, "10000000000.0", "%f", 1e10f),
        C(100, "9223372036854775808.0", "%f", 9.2233720368547758e18f),
        C(100, "18446744073709551615.0", "%f", 3e38f),
        C(100, "-18446744073709551615.0", "%f", -3e38f),
        C(100, "0.0 0.0 0.0 0.00", "%f %f %f %.2f", inf, -inf, nan, nan),
        C(100, "0.0", "%f", 1e-40f),
        C(100, "3 -3 2147483647 -2147483648 0 0", "%d %d %d %d %d %d", 3.9f, -3.9f, 1e20f, -1e20f,
          nan, inf),
        C(100, "4294967295 705032704 0 4294967295", "%u %u %u %u", -1.5f, 5e9f, nan, 1e30f),
        // walking and the tail
        C(100, "100% done", "100%% done"),
        C(100, "100% 5", "100%% %d", 5),
        C(100, "3 d", "%d %d", 3),
        C(100, "1 s d", "%d %s %d", 1),
        C(100, "ab", "a%qb", 5),
        C(100, "ab", "ab%", 5),
        C(100, "ab", "ab%"),
        C(100, "[]", "[%12345678d]", 5),
        C(100, "[" + rep(' ', 99), "[%1234567d]", 5),
        C(100, "", "", 5),
        C(100, "5", "%d", 5, 6, 7),
        // capacity rules and the tail copy
        C(17, "5", "%d", 5),
        C(16, "d", "%d", 5),
        C(0, "", "abc%d", 5),
        C(10, "abcdefghij", "abcdefghijklmnop%d", 1),
        C(20, "abcdefghijk", "%s", "abcdefghijk"),
        C(20, "s d", "%s %d", "abcdefghijkl", 5),
        C(20, "s", "%s", u16euros),
        C(21, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "%s", u16euros),
        C(40, "0123456789ab01.01.1970 00|tail", "0123456789ab%D|tail", 0),
        C(20, "1234 c% d", "%d %c%% %d", 1234, 'Q', 5),
        C(21, "1234 c% d", "%d %c%% %d", 1234, 'Q', 5),
        C(22, "1234 Q% d", "%d %c%% %d", 1234, 'Q', 5),
        C(24, "1234 Q% d", "%d %c%% %d", 1234, 'Q', 5),
        C(25, "1234 Q% 5", "%d %c%% %d", 1234, 'Q', 5),
        // widths are bounded by cap whatever they ask for
        C(500, rep(' ', 500), "%900d", 5),
        C(500, rep(' ', 500), "%900d", 5LL),
        C(300, rep('0', 300), "%0900x", 5),
        C(300, "-" + rep('0', 299), "%0900d", -5),
        C(500, "ab" + rep(' ', 498), "%900s", "ab"),
        C(500, "h\xC3\xA9\xE2\x82\xAC" + rep(' ', 494), "%900s", u16text),
        C(100, rep(' ', 100), "%9999999f", 1.5f),
        C(100, rep(' ', 100), "%999h", 5),
        C(100, rep(' ', 100), "%999m", 5),
        C(100, rep(' ', 100), "%999m", 5ull),
        C(100, rep(' ', 100), "%999i", 5),
    };
    for (const fcase& c : cases) {
        EXPECT_EQ(c.run(), c.want) << c.form;
    }
}

// The C library's snprintf agrees on the forms both know (our '-' and '+'
// flags do not justify or sign, and a string width both cuts and pads).
TEST(printf, against_snprintf) {
    // The seed is fixed, so a failing case comes up again on the next run.
    std::mt19937_64 rng(20240611);
    auto value = [&]() -> uint64_t {
        // A plain 64-bit random number nearly always has 19 or 20 digits. The small values and the
        // random shifts bring in short numbers, where padding matters, and case 2 adds negative
        // ones.
        switch (rng() % 4) {
        case 0: return rng() % 100;
        case 1: return rng() >> (rng() % 64);
        case 2: return (uint64_t) - (int64_t)(rng() >> (rng() % 64));
        default: return rng();
        }
    };
    const char* convs[] = {"d", "u", "x", "X"};
    char want[200];
    char form[32];
    for (int i = 0; i < 20000; i++) {
        const char* conv = convs[rng() % 4];
        unsigned width = (unsigned)(rng() % 24);
        bool zero = rng() % 2;
        // Width 0 stands for no width at all, and the zero flag is then dropped with it.
        std::string spec = width ? std::string(zero ? "0" : "") + std::to_string(width) : "";
        uint64_t v = value();
        // "%%" leaves one '%', so spec "05" and conv "d" build the form "<%05d>".
        snprintf(form, sizeof form, "<%%%s%s>", spec.c_str(), conv);
        std::string got32 = fmt(100, form, (int)(uint32_t)v);
        // The same form serves both sizes because the engine goes by the type of the argument,
        // whereas the C library needs "ll". Whether the value is signed comes from the letter: 'd'
        // prints this unsigned argument as a signed one.
        std::string got64 = fmt(100, form, (unsigned long long)v);
        std::string c32 = std::string("<%") + spec + conv + ">";
        std::string c64 = std::string("<%") + spec + "ll" + conv + ">";
        if (*conv == 'd') {
            snprintf(want, sizeof want, c32.c_str(), (int)(uint32_t)v);
            ASSERT_EQ(got32, want) << form;
            snprintf(want, sizeof want, c64.c_str(), (long long)v);
            ASSERT_EQ(got64, want) << form;
        } else {
            snprintf(want, sizeof want, c32.c_str(), (unsigned)(uint32_t)v);
            ASSERT_EQ(got32, want) << form;
            snprintf(want, sizeof want, c64.c_str(), (unsigned long long)v);
            ASSERT_EQ(got64, want) << form;
        }
    }
    // Strings with a width against "%-w.ws"; several conversions in a row.
    for (int i = 0; i < 2000; i++) {
        std::string s(rng() % 30, 'a');
        // Printable ASCII from 32 to 126. A '%' may turn up here, and as argument text it must
        // come through unchanged.
        for (char& ch : s) ch = (char)(' ' + rng() % 95);
        unsigned width = (unsigned)(rng() % 40);
        int a = (int)rng();
        unsigned b = (unsigned)rng();
        std::string ours = width ? "[%" + std::to_string(width) + "s]" : "[%s]";
        // The precision cuts and the '-' pads on the right, which together is what our plain width
        // does: "[%5s]" against "[%-5.5s]".
        std::string theirs =
            width ? "[%-" + std::to_string(width) + "." + std::to_string(width) + "s]" : "[%s]";
        ours += " %7d|%08x|%X %%";
        theirs += " %7d|%08x|%X %%";
        snprintf(want, sizeof want, theirs.c_str(), s.c_str(), a, b, b);
        // The longest line is 73 characters, far enough below 200 that the capacity rule never
        // stops a conversion.
        ASSERT_EQ(fmt(200, ours.c_str(), s.c_str(), a, b, b), want) << ours << " " << s;
    }
}

// Floats: the digits come from the bits, so for values not within a hair of
// a rounding boundary they must equal the correctly rounded C output.
TEST(printf, floats_against_snprintf) {
    std::mt19937 rng(7);
    char buf[128];
    int compared = 0;
    for (int i = 0; i < 200000; i++) {
        uint32_t bits = rng();
        uint32_t e = (bits >> 23) & 0xFF;
        // Exponents from 191 up mean 2^64 or more, infinity or NaN, which the engine clamps or
        // prints as zero, unlike the C library. They are replaced by 100 to 189, which keeps sign
        // and fraction and gives sizes from 2^-27 to just under 2^63.
        if (e >= 127 + 64) bits = (bits & 0x807FFFFF) | ((uint32_t)(100 + rng() % 90) << 23);
        float f;
        memcpy(&f, &bits, 4);
        int p = (int)(rng() % 7);  // 0: no precision given
        int w = (int)(rng() % 3 == 0 ? rng() % 30 : 0);
        // Without a precision the engine works with five digits and then drops trailing zeros.
        int digits = p ? p : 5;
        double scaled = std::fabs((double)f) * std::pow(10.0, digits);
        double fracpart = scaled - std::floor(scaled);
        // Near a half the last digit could go either way, so a distance under 0.05 is skipped.
        // With two digits 0.125 scales to 12.5 and is left out.
        if (std::fabs(fracpart - 0.5) < 0.05 && scaled < 1e15) continue;
        // The scaled double has too few bits left for a fraction here, so the test above cannot
        // judge the distance to a half. A float of 1e15 or more is a whole number and has nothing
        // to round, so those are still compared.
        if (scaled >= 1e15 && std::fabs((double)f) < 1e15) continue;  // double too coarse here
        snprintf(buf, sizeof buf, "%.*f", digits, std::fabs((double)f));
        std::string body = buf;
        // "1.50000" becomes "1.5" and "12.00000" becomes "12.0": one digit always stays behind the
        // point.
        if (!p) {
            while (body.size() > 2 && body.back() == '0' && body[body.size() - 2] != '.') body.pop_back();
        }
        // A value that rounds to zero loses its minus sign: -0.000001 prints as "0.0".
        bool zero = body.find_first_not_of("0.") == std::string::npos;
        std::string sign = std::signbit(f) && !zero ? "-" : "";
        // The float field is one wider than the width given, and the blanks go between sign and
        // digits. For -1.5 and width 5 the field is 6, which leaves 2 blanks: "-  1.5".
        size_t field = w ? (size_t)w + 1 : 0;
        size_t pad = field > sign.size() + body.size() ? field - sign.size() - body.size() : 0;
        std::string want = sign + std::string(pad, ' ') + body;
        std::string form = "%" + (w ? std::to_string(w) : std::string()) +
                           (p ? "." + std::to_string(p) : std::string()) + "f";
        ASSERT_EQ(fmt(200, form.c_str(), f), want) << form << " of " << (double)f;
        compared++;
    }
    // Guards against the two skips above growing until the loop compares next to nothing.
    EXPECT_GT(compared, 150000);
}

// '%D' against the C library's own calendar (the engine's seconds are local
// seconds, so UTC decoding is the same arithmetic).
TEST(printf, date_against_gmtime) {
    std::mt19937 rng(1970);
    for (int i = 0; i < 20000; i++) {
        // The first ten values are 0 and then steps one second short of a day, which land just
        // before midnight: 86399 is 23:59:59 on the first day, 172798 is 23:59:58 on the second.
        // The others cover all 32 bits, up to the year 2106.
        uint32_t s = i < 10 ? (uint32_t)i * 86399u : rng();
        time_t t = (time_t)s;
        struct tm tm;
        gmtime_r(&t, &tm);
        char want[64];
        strftime(want, sizeof want, "%d.%m.%Y %H:%M:%S", &tm);
        // The cast makes large values negative; the engine reads the 32 bits as unsigned, so the
        // date still matches.
        ASSERT_EQ(fmt(100, "%D", (int)s), want) << s;
    }
}

// A printf whose expansion would pass 500 characters stops converting 16
// before the capacity and copies the rest of its format up to 500.
std::string model_long_line(const std::string& format, int value) {
    std::string out;
    size_t i = 0;
    std::string digits = std::to_string(value);
    while (i < format.size()) {
        // Checked before each plain character as well as each conversion. With "%d," and 12345 a
        // group takes 6 characters: at 480 the sum is 496 and the number is still converted, at
        // 485 it is 501 and the loop ends, leaving 15 characters for the tail.
        if (out.size() + 16 >= 500) break;
        // Reading one past a trailing '%' is allowed, since a std::string gives a NUL at its size.
        if (format[i] == '%' && format[i + 1] == 'd') {
            out += digits;
            i += 2;
        } else {
            out += format[i++];
        }
    }
    for (; i < format.size() && out.size() < 500; i++) {
        // Dropping every '%' is enough for the "%d," format used here. The engine keeps one of a
        // "%%" pair, so this model does not suit formats that contain one.
        if (format[i] == '%') continue;
        out += format[i];
    }
    return out;
}

TEST(printf, front_ends) {
    char buf[64];
    memset(buf, 'z', sizeof buf);
    // A null buffer or a null format gives 0, and the untouched 'z' shows that not even a NUL is
    // written.
    EXPECT_EQ(tw8::vprinter(nullptr, 10, "abc"), 0u);
    EXPECT_EQ(tw8::vprinter(buf, 10, nullptr, 5), 0u);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(tw8::vprinter(buf, 20, "ab%dc", 5), 4u);
    EXPECT_STREQ(buf, "ab5c");
    // With capacity 10 fewer than 16 characters are free from the start, so nothing is converted
    // and the '%' is dropped. At 20 the same format has 18 left when it reaches "%d".
    EXPECT_EQ(tw8::vprinter(buf, 10, "ab%dc", 5), 4u);
    EXPECT_STREQ(buf, "abdc");

    // asprintf appends, bounded to 1000 new characters.
    std::unique_ptr<char[]> dst(new char[3 + 1001]);
    strcpy(dst.get(), "abc");
    tw8::asprintf(dst.get(), "%d-%s", 5, "x");
    EXPECT_STREQ(dst.get(), "abc5-x");
    tw8::asprintf(dst.get(), "|%%");
    EXPECT_STREQ(dst.get(), "abc5-x|%");
    strcpy(dst.get(), "abc");
    // The width is held to the 1000 new characters allowed, so the text ends at 3 + 1000 and its
    // NUL takes the last byte of dst.
    tw8::asprintf(dst.get(), "%1200d", 7);
    EXPECT_EQ(strlen(dst.get()), 1003u);
    // A null destination must be accepted without a write.
    tw8::asprintf((char*)nullptr, "%d", 1);

    // printf goes through os_stdout, which the output hook captures.
    tw8test::capture cap;
    tw8::printf("%d %s %x\n", -7, "str", 255u);
    tw8::printf("100%% done\n");
    tw8::printf((const char*)nullptr);
    EXPECT_EQ(cap.text(), "-7 str ff\n100% done\n");
    cap.clear();

    std::string many;
    for (int i = 0; i < 100; i++) many += "%d,";
    // Only the first 81 arguments are converted before the line is too full; the others are passed
    // and ignored.
    tw8::printf(many.c_str(), 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345,
                12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345,
                12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345,
                12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345,
                12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345,
                12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345,
                12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345,
                12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345,
                12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345, 12345,
                12345, 12345, 12345);
    std::string want = model_long_line(many, 12345);
    // Makes sure the model really reaches the limit, as a shorter line would not test the cut.
    EXPECT_EQ(want.size(), 500u);
    EXPECT_EQ(cap.text(), want);
    cap.clear();

    std::string big(600, 'q');
    tw8::printf("<%s>", big.c_str());
    // A string that does not fit is left out whole and not cut. Conversion ends there and the
    // remaining format is copied, so its letter 's' stays.
    EXPECT_EQ(cap.text(), "<s>");
    cap.clear();
    std::string fits(480, 'q');
    // 480 characters plus 16 stay below 500, so the number after the string is still converted.
    tw8::printf("%s%d", fits.c_str(), 5);
    EXPECT_EQ(cap.text(), fits + "5");
}

TEST(printf, digit_helpers) {
    char buf[32];
    struct {
        unsigned (*run)(char*);
        const char* want;
    } cases[] = {
        {[](char* b) { return tw8::vprinter_int32tostring(0, b); }, "0"},
        {[](char* b) { return tw8::vprinter_int32tostring(-42, b); }, "-42"},
        {[](char* b) { return tw8::vprinter_int32tostring((int)0x80000000u, b); }, "-2147483648"},
        {[](char* b) { return tw8::vprinter_int32tostring(2147483647, b); }, "2147483647"},
        {[](char* b) { return tw8::vprinter_int64tostring(INT64_MIN, b); }, "-9223372036854775808"},
        {[](char* b) { return tw8::vprinter_int64tostring(-5000000000LL, b); }, "-5000000000"},
        {[](char* b) { return tw8::vprinter_hex32tostring(0, b, false); }, "0"},
        {[](char* b) { return tw8::vprinter_hex32tostring(0xABCDEF01u, b, false); }, "abcdef01"},
        {[](char* b) { return tw8::vprinter_hex32tostring(0xABCu, b, true); }, "ABC"},
        {[](char* b) { return tw8::vprinter_hex64tostring(~0ull, b, true); }, "FFFFFFFFFFFFFFFF"},
    };
    for (auto& c : cases) {
        // Filled again for each case, so the closing NUL has to come from the helper and not from
        // an earlier, longer result.
        memset(buf, 'z', sizeof buf);
        unsigned n = c.run(buf);
        EXPECT_STREQ(buf, c.want);
        // The returned count leaves out the NUL.
        EXPECT_EQ(n, strlen(c.want));
    }
}

}  // namespace
