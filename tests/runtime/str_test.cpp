// Strings: comparison, search, bounded copies and numbers by table; UTF-8 and
// UTF-16 against Python's codecs and on truncated or malformed bytes; the
// wildcard match; the sort against std::sort; the line iterator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/mem.h"
#include "runtime/str.h"
#include "tests/testsupport.h"

namespace {

// unsigned short and char16_t are distinct types in C++, so a std::u16string would not give the
// unsigned short pointers that most of the wide calls below pass.
typedef std::basic_string<unsigned short> u16s;

// Takes raw unit values, so a lone surrogate, 0xFFFF or an embedded 0 can be written as a plain
// number. A value above 0xFFFF would lose its high bits in the cast.
u16s u16(std::initializer_list<unsigned> units) {
    u16s s;
    for (unsigned u : units) s.push_back((unsigned short)u);
    return s;
}

// A heap copy of exactly len + 1 bytes, so that AddressSanitizer sees any
// read behind the terminator.
struct exact {
    std::unique_ptr<char[]> p;
    // The bytes are copied by length, so a NUL inside s survives; the terminator then takes the
    // last byte of the allocation, and one byte further is already out of bounds.
    explicit exact(const std::string& s) : p(new char[s.size() + 1]) {
        memcpy(p.get(), s.data(), s.size());
        p[s.size()] = 0;
    }
    // The pointer lives as long as the object. A temporary such as exact(pat).get() lasts to the
    // end of the full expression, which covers the call it is passed to.
    char* get() { return p.get(); }
};


TEST(str, comparisons) {
    using tw8::streq;
    EXPECT_TRUE(streq("abc", "abc"));
    EXPECT_FALSE(streq("abc", "abd"));
    EXPECT_FALSE(streq("ab", "abc"));
    // A null string is not equal to an empty one here, whereas the prefix and suffix checks
    // further down treat a null text as empty.
    EXPECT_FALSE(streq((const char*)nullptr, ""));
    EXPECT_TRUE(streq("", ""));

    // n is the length of b, while a has to end exactly there: "ab" equals the first 2 characters
    // of "abc", but "abc" against "ab" with n 2 fails because a goes on. A null a fails even with
    // n 0.
    struct {
        const char *a, *b;
        unsigned n;
        bool eq;
    } sized[] = {
        {"ab", "abc", 2, true}, {"abc", "ab", 2, false}, {"", "x", 0, true},
        {"ab", "ab", 3, false}, {"ab", "ax", 2, false},  {nullptr, "a", 0, false},
    };
    for (auto& c : sized) EXPECT_EQ(streq(c.a, c.b, c.n), c.eq) << c.a << " " << c.b << " " << c.n;

    // Here n limits both sides and is signed: 0 or a negative count compares nothing and yields
    // true. "a" against "ab" with n 2 is false, since the terminator of the first meets the 'b' of
    // the second.
    struct {
        const char *a, *b;
        int n;
        bool eq;
    } prefix[] = {
        {"abc", "abd", 2, true}, {"abc", "abd", 3, false}, {"a", "ab", 2, false},
        {"x", "y", 0, true},     {"x", "y", -4, true},     {nullptr, "y", 1, false},
    };
    for (auto& c : prefix) EXPECT_EQ(tw8::strneq(c.a, c.b, c.n), c.eq) << c.a << " " << c.n;

    // An empty affix matches any text in the table, a null one included, and an affix longer than
    // the text fails. Only casebegin ignores case, so "Main.CPP" begins with "main" in that column
    // alone.
    struct {
        const char *a, *p;
        bool begin, end, casebegin;
    } affix[] = {
        {"main.cpp", "main", true, false, true},   {"main.cpp", ".cpp", false, true, false},
        {"Main.CPP", "main", false, false, true},  {"abc", "", true, true, true},
        {"ab", "abc", false, false, false},        {"", "", true, true, true},
        {"abc", "abc", true, true, true},          {nullptr, "", true, true, true},
    };
    for (auto& c : affix) {
        EXPECT_EQ(tw8::streqbegin(c.a, c.p), c.begin) << c.p;
        EXPECT_EQ(tw8::streqend(c.a, c.p), c.end) << c.p;
        EXPECT_EQ(tw8::strcaseeqbegin(c.a, c.p), c.casebegin) << c.p;
    }
    // A null affix counts as empty too, so null ends with null, but null does not end with "a".
    EXPECT_TRUE(tw8::streqend(nullptr, nullptr));
    EXPECT_FALSE(tw8::streqend(nullptr, "a"));

    // a and b differ only in the case of their ASCII letters. c has 0xE4 where they have 0xC4, a
    // pair that a full Unicode fold would make equal.
    u16s a = u16({'A', 0xC4, 'b'}), b = u16({'a', 0xC4, 'B'}), c = u16({'a', 0xE4, 'b'});
    EXPECT_TRUE(tw8::strcaseeq(a.c_str(), (const char16_t*)b.c_str()));
    EXPECT_FALSE(tw8::strcaseeq(a.c_str(), (const char16_t*)c.c_str()));  // only A-Z fold
    EXPECT_FALSE(tw8::strcaseeq(a.c_str(), u"Ab"));
    EXPECT_FALSE(tw8::strcaseeq(nullptr, u""));
    EXPECT_TRUE(tw8::streq(a.c_str(), a.c_str()));
    EXPECT_FALSE(tw8::streq(a.c_str(), b.c_str()));
    EXPECT_TRUE(tw8::streqbegin(u"Ab", u16({'A'}).c_str()));
    EXPECT_FALSE(tw8::streqbegin(u"Ab", u16({'A', 'b', 'c'}).c_str()));
    EXPECT_TRUE(tw8::streqbegin(a.c_str(), u16({'A', 0xC4}).c_str()));

    // The order is strict, folds to lower case and compares signed bytes. '_' (0x5F) is below "Z"
    // because Z folds to 0x7A, and "a" is above "\x80" because that byte is -128. A text that goes
    // on is greater than its own prefix even when the next byte is negative, so the terminator
    // must not be compared as a plain 0. A null on either side gives false.
    struct {
        const char *a, *b;
        bool greater;
    } order[] = {
        {"b", "A", true},      {"ab", "a", true},       {"a", "ab", false},
        {"ABC", "abc", false}, {"abc", "ABC", false},   {"a", "\x80", true},
        {"\xC3\xA4", "z", false}, {"a", "a\x80", false}, {"a\x80", "a", true},
        {"_", "Z", false},     {"Z", "_", true},        {"[", "a", false},       {"", "", false},
        {nullptr, "a", false}, {"a", nullptr, false},
    };
    for (auto& c : order)
        EXPECT_EQ(tw8::strcasegreater(c.a, c.b), c.greater)
            << tw8test::hex(c.a ? c.a : "(null)") << " vs " << tw8test::hex(c.b ? c.b : "(null)");

    EXPECT_TRUE(tw8::memeq("abc", "abd", 2));
    EXPECT_FALSE(tw8::memeq("abc", "abd", 3));
    // With length 0 neither pointer may be read, so two nulls are equal.
    EXPECT_TRUE(tw8::memeq(nullptr, nullptr, 0));
}

TEST(str, searching) {
    // A writable array, so that the results can be compared with pointers into it.
    char s[] = "a.b.c";
    EXPECT_EQ(tw8::strchr(s, '.'), s + 1);
    EXPECT_EQ(tw8::strrchr(s, '.'), s + 3);
    EXPECT_EQ(tw8::strchr(s, 'x'), nullptr);
    // Unlike the C library's functions, a search for 0 does not return the terminator.
    EXPECT_EQ(tw8::strchr(s, 0), nullptr);
    EXPECT_EQ(tw8::strrchr(s, 0), nullptr);
    EXPECT_EQ(tw8::strchr((const char*)s, 'c'), s + 4);

    u16s w = u16({'x', 0xE9, 'y', 'x'});
    EXPECT_EQ(tw8::strchr(&w[0], 'y'), &w[2]);
    EXPECT_EQ(tw8::strchr(&w[0], (char)0xE9), nullptr);  // no character from 0x80 up

    // Expected offsets for strstr, strcasestr and strrstr. An empty needle is never found, where
    // the C library would return the text itself. In "aaab" the match for "aab" begins at 1,
    // inside the failed attempt from 0, so the search has to resume one character on and not
    // behind the mismatch. strrstr reports nothing for "abc" in "abc", and 2 for "aa" in "aaaa",
    // the last of the overlapping matches.
    struct {
        const char *s, *t;
        int at, caseat, lastat;  // -1: not found
    } find[] = {
        {"hello world", "o", 4, 4, 7},    {"hello world", "World", -1, 6, -1},
        {"abcabc", "abc", 0, 0, 3},       {"abc", "abc", 0, 0, -1},
        {"abc", "", -1, -1, -1},          {"", "a", -1, -1, -1},
        {"aaab", "aab", 1, 1, 1},         {"ab", "abc", -1, -1, -1},
        {"xAbAB", "ab", -1, 1, -1},       {"aaaa", "aa", 0, 0, 2},
    };
    for (auto& c : find) {
        // The search runs on a writable copy, and subtracting its start turns the returned pointer
        // into an offset that can be compared with the table.
        std::string buf = c.s;
        char* p = &buf[0];
        char* r = tw8::strstr(p, c.t);
        EXPECT_EQ(r ? (int)(r - p) : -1, c.at) << c.s << " / " << c.t;
        r = tw8::strcasestr(p, c.t);
        EXPECT_EQ(r ? (int)(r - p) : -1, c.caseat) << c.s << " / " << c.t;
        r = tw8::strrstr(p, c.t);
        EXPECT_EQ(r ? (int)(r - p) : -1, c.lastat) << c.s << " / " << c.t;
    }

    // The low byte of 0x100 is 0, so a search that looked at bytes would take it for the end. The
    // first 0x100 is followed by 2, not 3, so only the one at index 3 matches.
    u16s hay = u16({1, 0x100, 2, 0x100, 3, 0}), needle = u16({0x100, 3});
    EXPECT_EQ(tw8::strstr(&hay[0], needle.c_str()), &hay[3]);
    EXPECT_EQ(tw8::strstr(&hay[0], u16({0x101}).c_str()), nullptr);

    // memstr: start positions 0 .. n - len(t) - 1; no match across a NUL; a
    // t beginning with a byte from 0x80 up is never found.
    struct {
        std::string buf;
        const char* t;
        // For "xxxxab" and n 6 the last start tried is 6 - 2 - 1 = 3, which misses the match at 4;
        // n 7 raises the last start to 4 and finds it.
        int n, at;
    } mem[] = {
        {std::string("xxabyy"), "ab", 6, 2}, {std::string("xxxxab"), "ab", 6, -1},
        {std::string("xxxxab"), "ab", 7, 4}, {std::string("ab"), "ab", 2, -1},
        {std::string("a\0b", 3), "ab", 3, -1}, {std::string("x\xC3\xA4y"), "\xC3\xA4", 4, -1},
        {std::string("x\xC3\xA4y"), "x\xC3", 4, 0}, {std::string("abc"), "", 3, -1},
    };
    for (auto& c : mem) {
        std::vector<unsigned char> b(c.buf.begin(), c.buf.end());
        // Pads with zeros to n + 1 bytes, because n may exceed the text, as in the row with 6
        // characters and n 7.
        b.resize(std::max<size_t>(b.size(), (size_t)c.n + 1));
        unsigned char* r = tw8::memstr(b.data(), c.t, c.n);
        EXPECT_EQ(r ? (int)(r - b.data()) : -1, c.at) << tw8test::hex(c.buf) << " / " << c.t;
    }
}

TEST(str, bounded_copies) {
    char d[16];
    // The '#' filling shows writes that go too far: after copying 3 characters the terminator is
    // at d[3] and d[4] must be unchanged.
    memset(d, '#', sizeof d);
    EXPECT_EQ(tw8::strcpy(d, "abcdef", 3), 3u);
    EXPECT_STREQ(d, "abc");
    EXPECT_EQ(d[4], '#');
    EXPECT_EQ(tw8::strcpy(d, "abcdef", 0), 1u);  // 0 counts as 1
    EXPECT_STREQ(d, "a");
    EXPECT_EQ(tw8::strcpy(d, "ab", 10), 2u);
    // A null source returns 0 and leaves the destination alone, so d still holds "ab" from the
    // call before.
    EXPECT_EQ(tw8::strcpy(d, nullptr, 10), 0u);
    EXPECT_STREQ(d, "ab");

    unsigned short w[16];
    std::fill(std::begin(w), std::end(w), 0x2323);
    u16s src = u16({'a', 0x20AC, 'c', 'd'});
    // The bound and the result count units without the terminator: two units go to w[0] and w[1],
    // the 0 to w[2], and w[3] keeps the filling.
    EXPECT_EQ(tw8::strcpy(w, src.c_str(), 2), 2u);
    EXPECT_EQ(u16s(w), u16({'a', 0x20AC}));
    EXPECT_EQ(w[3], 0x2323);

    // The UTF-8 source copy honours its bound.
    std::fill(std::begin(w), std::end(w), 0x2323);
    // The bound counts units written, not bytes read: h, the two-byte 0xE4 and two l make 4 units
    // out of 5 bytes. The terminator lands in w[4].
    EXPECT_EQ(tw8::strcpy(w, "h\xC3\xA4llo world", 4), 4u);
    EXPECT_EQ(u16s(w), u16({'h', 0xE4, 'l', 'l'}));
    EXPECT_EQ(w[5], 0x2323);

    memset(d, '#', sizeof d);
    tw8::strncpyaddzero(d, "abcdef", 3);
    EXPECT_STREQ(d, "abc");
    memset(d, '#', sizeof d);
    // Two zeros are written here: the copied NUL at d[2] and a fixed one at d[n], here d[5], with
    // d[3] and d[4] untouched between them. The destination therefore needs n + 1 bytes however
    // short the source is.
    tw8::strncpyaddzero(d, "ab", 5);
    EXPECT_STREQ(d, "ab");
    EXPECT_EQ(d[3], '#');  // stops after the copied NUL
    EXPECT_EQ(d[5], 0);

    // n limits the total length of the result, not the part added: "abc" plus "xyz" with n 5
    // leaves room for 2 characters. A destination already longer than n is cut, so "abcdef" with n
    // 4 becomes "abcd".
    struct {
        const char *d, *s;
        unsigned n;
        const char* result;
    } cat[] = {
        {"abc", "xyz", 5, "abcxy"}, {"abc", "xyz", 10, "abcxyz"}, {"abcdef", "xyz", 4, "abcd"},
        {"abc", "xyz", 3, "abc"},   {"", "xyz", 2, "xy"},          {"abc", "", 9, "abc"},
    };
    for (auto& c : cat) {
        memset(d, '#', sizeof d);
        strcpy(d, c.d);
        tw8::strcat(d, c.s, c.n);
        EXPECT_STREQ(d, c.result) << c.d << " + " << c.s << " / " << c.n;
    }
    strcpy(d, "ab");
    tw8::strcat(d, 'c');
    EXPECT_STREQ(d, "abc");

    // The zeros reserve room inside the string's own storage, since the appends write through a
    // raw pointer. w2.size() stays 8, which is why the check below rebuilds a string from c_str().
    u16s w2 = u16({'a', 0, 0, 0, 0, 0, 0, 0});
    tw8::strcat(&w2[0], u16({'b', 0x100}).c_str());
    // A char source is decoded from UTF-8 while appending, so these three bytes become the single
    // unit 0x20AC.
    tw8::strcat(&w2[0], "\xE2\x82\xAC");
    EXPECT_EQ(u16s(w2.c_str()), u16({'a', 'b', 0x100, 0x20AC}));

    // Overwrites the destination instead of appending to it; d still held "abc".
    tw8::str_combine(d, "ab", "cd");
    EXPECT_STREQ(d, "abcd");
    tw8::str_combine(d, "a", "", "xyz");
    EXPECT_STREQ(d, "axyz");

    // The two functions work from opposite ends. str_removetrailing strips the run of blanks and
    // breaks at the end and keeps a break in the middle, while str_removelinebreak cuts at the
    // first CR or LF, so "a\nb " becomes "a" and the blanks in "ab \t\r\n" stay.
    struct {
        const char* in;
        const char *trailing, *linebreak;
    } cut[] = {
        {"ab \t\r\n", "ab", "ab \t"}, {"a\nb ", "a\nb", "a"}, {"   ", "", "   "},
        {"", "", ""},                 {"x\ry\n", "x\ry", "x"},
    };
    for (auto& c : cut) {
        strcpy(d, c.in);
        tw8::str_removetrailing(d);
        EXPECT_STREQ(d, c.trailing);
        strcpy(d, c.in);
        tw8::str_removelinebreak(d);
        EXPECT_STREQ(d, c.linebreak);
    }

    strcpy(d, "a/b/c");
    tw8::str_changechars(d, '/', '\\');
    EXPECT_STREQ(d, "a\\b\\c");
    // '@' and '[' are the neighbours of 'A' and 'Z' in ASCII, so a range that is off by one on
    // either side would change one of them.
    strcpy(d, "MiX\xC4[@Z");
    tw8::str_tolower(d);
    EXPECT_STREQ(d, "mix\xC4[@z");
    u16s low = u16({0xC4, 'B', 'Z', '@'});
    tw8::str_tolower(&low[0]);
    EXPECT_EQ(low, u16({0xC4, 'b', 'z', '@'}));
    EXPECT_EQ(tw8::str_chartolower_unicode(0xC4), 0xC4);
    EXPECT_EQ(tw8::str_chartolower('Q'), 'q');
    // A null string is accepted and nothing is written.
    tw8::str_tolower((char*)nullptr);
}

TEST(str, numbers) {
    // Leading spaces are skipped, but a tab or a plus sign ends the parse with 0. Overflow wraps
    // modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 comes out as INT32_MIN.
    struct {
        const char* in;
        int v;
    } ints[] = {
        {"  -12x", -12},       {"+5", 0},          {"42", 42},
        {"\t7", 0},            {"", 0},            {"-", 0},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN},  {"4294967297", 1}, {"99999999999999999999", 1661992959},
        {"007", 7},            {"--1", 0},
    };
    for (auto& c : ints) EXPECT_EQ(tw8::atoi(c.in), c.v) << c.in;
    EXPECT_EQ(tw8::atoi(nullptr), 0);

    // Parsing stops at the first character that is no hex digit, so "0x10" yields only its leading
    // 0. Of more than eight digits the last eight remain: "123456789" gives 0x23456789.
    struct {
        const char* in;
        unsigned v;
    } hexes[] = {{"1fG", 31}, {"FFffFFff", 0xFFFFFFFF}, {"", 0}, {"0x10", 0}, {"123456789", 0x23456789}};
    for (auto& c : hexes) EXPECT_EQ(tw8::hexstring2int(c.in), c.v) << c.in;

    // readhex stops at max digits or the first other character and leaves
    // the pointer there.
    struct {
        const char* in;
        unsigned max;
        unsigned v;
        unsigned used;
    } bounded[] = {{"ff0000x", 6, 0xFF0000, 6}, {"1234567", 6, 0x123456, 6}, {"aBz", 8, 0xAB, 2},
                   {"g1", 8, 0, 0},            {"7", 0, 0, 0},              {"fffffffff", 9, 0xFFFFFFFF, 9}};
    for (auto& c : bounded) {
        // readhex advances the pointer it is given, so each row needs its own p, and p - c.in is
        // the number of digits consumed.
        const char* p = c.in;
        EXPECT_EQ(tw8::readhex(p, c.max), c.v) << c.in;
        EXPECT_EQ((unsigned)(p - c.in), c.used) << c.in;
    }
    // The same parse over unsigned bytes: 'C' and '0' are digits, 0xC3 is not, so q stops at index
    // 2.
    const unsigned char bytes[] = {'C', '0', 0xC3, 0};
    const unsigned char* q = bytes;
    EXPECT_EQ(tw8::readhex(q, 8), 0xC0u);
    EXPECT_EQ(q, bytes + 2);

    // The character classes against the C library's in the "C" locale, for
    // every byte as the signed char the parsers read.
    for (int b = 0; b < 256; b++) {
        // On a platform with signed char, bytes from 128 up are negative here. The C functions
        // below get the int b instead, as they are defined only for unsigned char values and EOF.
        char c = (char)b;
        bool ascii = b < 128;
        EXPECT_EQ(tw8::isdigit(c), ascii && isdigit(b) != 0) << b;
        EXPECT_EQ(tw8::isletter(c), ascii && isalpha(b) != 0) << b;
        EXPECT_EQ(tw8::isidentchar(c), ascii && (isalnum(b) || b == '_')) << b;
        EXPECT_EQ(tw8::isidentstart(c), ascii && (isalpha(b) || b == '_')) << b;
        // -1 marks anything that is no hex digit. Letters of either case go through tolower, so
        // 'F' gives 'f' - 'a' + 10 = 15.
        int want = !ascii || !isxdigit(b) ? -1 : isdigit(b) ? b - '0' : tolower(b) - 'a' + 10;
        EXPECT_EQ(tw8::hexdigit(c), want) << b;
    }

    // 0 must still print one digit, 9 and 10 straddle a change in length, and the largest value
    // needs 10 decimal digits. The result is the length without the terminator.
    unsigned vals[] = {0, 9, 10, 255, 4096, 1000000, 0xFFFFFFFF};
    for (unsigned v : vals) {
        char out[16], ref[16];
        snprintf(ref, sizeof ref, "%u", v);
        EXPECT_EQ(tw8::uint32tostring(v, out), strlen(ref));
        EXPECT_STREQ(out, ref);
        snprintf(ref, sizeof ref, "%X", v);
        EXPECT_EQ(tw8::uint32tohexstring(v, out), strlen(ref));
        EXPECT_STREQ(out, ref);
    }
}

// Decodes bytes held in an exact-size heap copy.
u16s decode(const std::string& bytes, unsigned n = 999) {
    exact in(bytes);
    // Room for one unit per input byte plus the terminator, which suffices only because decoding
    // never yields more units than bytes.
    std::vector<unsigned short> out(bytes.size() + 1, 0x2323);
    unsigned k = tw8::str_utf82unicode(in.get(), out.data(), n);
    EXPECT_EQ(out[k], 0);
    // Built from the returned count and not up to the first 0, so a stray zero unit inside the
    // text shows up as a difference.
    return u16s(out.data(), k);
}

TEST(str, utf8_decoding_rules) {
    struct {
        // Some literals are split in two because a hex escape takes every hex digit that follows:
        // "\x80a" would be read as one escape.
        std::string in;
        // Followers are masked, not checked: 0xC3 and 'A' (0x41) give (3 << 6) | 1 = 0xC1.
        u16s out;
    } cases[] = {
        {"\xC3\xA4", u16({0xE4})},
        {"\xB0", u16({0xB0})},                        // lone degree byte kept
        {"a\xA9z", u16({'a', 'z'})},                  // lone continuation dropped
        {"\xE2\x82\xAC", u16({0x20AC})},
        {"\xF0\x9F\x98\x80", u16({0xFFFD})},          // beyond one unit
        {"\xF4\x8F\xBF\xBF", u16({0xFFFD})},
        {"\xF1\x80\x80\x80x", u16({0xFFFD, 'x'})},    // low 16 bits would be 0
        {"\xC0\x80" "a", u16({'a'})},                 // over-long NUL: lead only
        {"\xE0\x80\x80" "b", u16({'b'})},
        {"\xC3" "A", u16({0xC1})},                    // follower taken as it comes
        {"\xED\xA0\x80", u16({0xD800})},              // surrogate unit, unchecked
        // Cut short by the terminator: the text ends there.
        {"ab\xC3", u16({'a', 'b'})},
        {"ab\xE2\x82", u16({'a', 'b'})},
        {"\xF0\x9F\x98", u16({})},
        {"\xF0", u16({})},
        {"\xFF\xFF", u16({})},
    };
    for (auto& c : cases) EXPECT_EQ(decode(c.in), c.out) << tw8test::hex(c.in);

    // n counts the characters begun, dropped ones included.
    EXPECT_EQ(decode("\xC3\xA4\xC3\xB6xyz", 3), u16({0xE4, 0xF6, 'x'}));
    // The two dropped bytes use up two of the three characters allowed, so only the x is left.
    EXPECT_EQ(decode("\xA9\xA9xyz", 3), u16({'x'}));
    EXPECT_EQ(decode("abc", 0), u16({}));

    // extra receives the number of follower bytes, and -1 for an ASCII byte, for which the result
    // is 0 instead of the character. A lone continuation byte also returns 0 but sets extra to 0,
    // so a caller needs extra to tell the two apart. The 7 shows that the first call really stores
    // a value.
    int extra = 7;
    EXPECT_EQ(tw8::str_utf82unicode_ch('a', 0, 0, 0, extra), 0u);
    EXPECT_EQ(extra, -1);
    EXPECT_EQ(tw8::str_utf82unicode_ch(0x85, 0, 0, 0, extra), 0u);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(tw8::str_utf82unicode_ch(0xC3, 0xA4, 0, 0, extra), 0xE4u);
    EXPECT_EQ(extra, 1);
    EXPECT_EQ(tw8::str_utf82unicode_ch(0xE2, 0x82, 0xAC, 0, extra), 0x20ACu);
    EXPECT_EQ(extra, 2);
    EXPECT_EQ(tw8::str_utf82unicode_ch(0xF0, 0x9F, 0x98, 0x80, extra), 0xFFFDu);
    EXPECT_EQ(extra, 3);

    // Encoding side: 0xFFFF writes nothing, surrogates are single units, n
    // bounds the units read.
    char out[16];
    EXPECT_EQ(tw8::str_unicode2utf81byte(0x20AC, out), 3u);
    EXPECT_EQ(std::string(out), "\xE2\x82\xAC");
    // No bytes count as written, yet the buffer is terminated, so it reads as an empty string.
    EXPECT_EQ(tw8::str_unicode2utf81byte(0xFFFF, out), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(tw8::str_unicode2utf81byte(0x7F, out), 1u);
    u16s w = u16({'a', 0xFFFF, 0xD83D, 0x7FF, 'z'});
    // n 4 leaves out the z. The units before it take 1, 0, 3 and 2 bytes, 6 in all.
    EXPECT_EQ(tw8::str_unicode2utf8(w.c_str(), out, 4), 6u);
    EXPECT_EQ(std::string(out), "a\xED\xA0\xBD\xDF\xBF");
    // The shared encoder writes what it is given, 0, a lone half and 0xFFFF
    // included, and nothing behind.
    memset(out, 'x', sizeof out);
    // str_utf8put writes no terminator, so the checks compare a fixed number of bytes and include
    // one x of the filling to show that nothing follows.
    EXPECT_EQ(tw8::str_utf8put(0, out), 1u);
    EXPECT_EQ(std::string(out, 2), std::string("\0x", 2));
    EXPECT_EQ(tw8::str_utf8put(0xDC00, out), 3u);
    EXPECT_EQ(std::string(out, 4), "\xED\xB0\x80x");
    EXPECT_EQ(tw8::str_utf8put(0xFFFF, out), 3u);
    EXPECT_EQ(std::string(out, 3), "\xEF\xBF\xBF");
}

// Random code points through Python's UTF-8 codec: both directions agree with
// it, one character at a time and as a whole text.
TEST(str, utf8_against_python_codec) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(20240601);
    std::vector<unsigned> cps;
    for (int i = 0; i < 1500; i++) {
        // Cycles through the upper limits of the one- to four-byte encodings. A uniform draw over
        // the whole range would hardly ever hit the short forms.
        unsigned range = i % 4 == 0 ? 0x80 : i % 4 == 1 ? 0x800 : i % 4 == 2 ? 0x10000 : 0x110000;
        unsigned cp;
        // Draws 1 to range - 1. 0 is left out because it would end the text, surrogates because
        // Python refuses to encode them, and 0xFFFF because str_unicode2utf81byte writes nothing
        // for it.
        do cp = 1 + rng() % (range - 1);
        while ((cp >= 0xD800 && cp < 0xE000) || cp == 0xFFFF);
        cps.push_back(cp);
    }
    // The values on both sides of each change in encoded length are added by hand, as random draws
    // may miss them.
    cps.push_back(0x7F);
    cps.push_back(0x80);
    cps.push_back(0x7FF);
    cps.push_back(0x800);
    cps.push_back(0xFFFE);
    cps.push_back(0x10000);
    cps.push_back(0x10FFFF);
    std::ostringstream list;
    for (unsigned cp : cps) list << cp << ' ';
    // The numbers go to Python as one quoted argument, and each comes back as one line of hex
    // digits, in the same order as cps.
    std::string py =
        "/usr/bin/python3 -c \"import sys\n"
        "for t in sys.argv[1].split(): print(chr(int(t)).encode('utf-8').hex())\" '" +
        list.str() + "'";
    std::string out;
    ASSERT_EQ(tw8test::run(py, &out), 0);
    std::istringstream lines(out);
    std::string all;
    u16s allunits;
    for (unsigned cp : cps) {
        std::string h;
        ASSERT_TRUE(lines >> h);
        std::string bytes;
        // Two hex digits make one byte: "e282ac" becomes the three bytes E2 82 AC.
        for (size_t k = 0; k + 1 < h.size(); k += 2) bytes += (char)std::stoi(h.substr(k, 2), nullptr, 16);
        all += bytes;
        // One unit cannot hold a code point above 0xFFFF, so the decoder is expected to return the
        // replacement character for it.
        unsigned short unit = cp > 0xFFFF ? 0xFFFD : (unsigned short)cp;
        allunits.push_back(unit);
        EXPECT_EQ(decode(bytes), u16s(1, unit)) << "U+" << std::hex << cp;
        char put[4];
        unsigned k = tw8::str_utf8put(cp, put);
        EXPECT_EQ(std::string(put, k), bytes) << "U+" << std::hex << cp;
        EXPECT_EQ(tw8::str_utf8size(cp), k) << "U+" << std::hex << cp;
        // Above 0xFFFF unit is only the replacement character, and its encoding would differ from
        // Python's bytes.
        if (cp <= 0xFFFF) {
            char enc[8];
            unsigned n = tw8::str_unicode2utf81byte(unit, enc);
            EXPECT_EQ(std::string(enc, n), bytes) << "U+" << std::hex << cp;
        }
    }
    // n is passed because the text has more than 999 characters; its byte count is a sufficient
    // bound, as each character takes at least one byte.
    EXPECT_EQ(decode(all, (unsigned)all.size()), allunits);
    // One unit encodes to at most three bytes, plus one for the terminator.
    std::vector<char> back(allunits.size() * 3 + 1);
    // The round trip uses only the code points that fit one unit; the others were already replaced
    // while decoding and cannot be recovered.
    u16s bmp;
    for (size_t i = 0; i < cps.size(); i++) {
        if (cps[i] > 0xFFFF) continue;
        bmp.push_back((unsigned short)cps[i]);
    }
    unsigned n = tw8::str_unicode2utf8(bmp.c_str(), back.data(), (unsigned)bmp.size());
    EXPECT_EQ(decode(std::string(back.data(), n), n), bmp);
}

// Truncations and random corruptions of valid text: the decoder reads nothing
// behind the terminator (checked by AddressSanitizer on exact-size copies),
// writes at most n units and never more units than bytes.
TEST(str, utf8_truncated_and_corrupted) {
    // Contains sequences of two, three and four bytes and a lone degree byte, so the cuts below
    // fall at every position inside each kind.
    std::string text = "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 \xB0 ok";
    for (size_t cut = 0; cut <= text.size(); cut++) {
        u16s r = decode(text.substr(0, cut));
        EXPECT_LE(r.size(), cut);
    }
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; round++) {
        std::string s = text;
        int flips = 1 + rng() % 4;
        for (int k = 0; k < flips; k++) s[rng() % s.size()] = (char)(rng() % 256);
        s.resize(rng() % (s.size() + 1));
        size_t nul = s.find('\0');
        // The decoder ends at the first NUL, so the text is cut there as well; otherwise s.size()
        // would count bytes it never reaches and weaken the bound checked below.
        if (nul != std::string::npos) s.resize(nul);
        unsigned n = rng() % 30;
        u16s r = decode(s, n);
        EXPECT_LE(r.size(), std::min<size_t>(n, s.size()));
    }
}

TEST(str, wildcards) {
    // A leading star with more pattern behind it has to take at least one character, so "*.txt"
    // rejects ".txt" and "*x" rejects "x". A star at the end may take none: "a*" accepts "a".
    // Letter case is ignored. "*ab" against "aab" needs a retry, because the first 'a' belongs to
    // the star.
    struct {
        const char *pattern, *name;
        bool match;
    } single[] = {
        {"*.txt", "a.txt", true},    {"*.txt", ".txt", false},  {"a*", "a", true},
        {"a*", "ab", true},          {"*", "", true},           {"*", "anything", true},
        {"*.TXT", "Readme.txt", true}, {"*.c*", "main.cpp", true}, {"*.c*", "main.h", false},
        {"?b", "ab", true},          {"?b", "b", false},        {"a?c", "abc", true},
        {"", "", true},              {"", "a", false},          {"abc", "ab", false},
        {"*a*b", "xaxb", true},      {"*.h", "x.hpp", false},   {"*.txt", "a.b.txt", true},
        {"a*c", "abbbc", true},      {"*x", "x", false},        {"*.tar.gz", "a.tar.gz", true},
        {"*ab", "aab", true},
    };
    for (auto& c : single)
        EXPECT_EQ(tw8::str_patterncaseeq_single(c.pattern, c.name), c.match)
            << c.pattern << " / " << c.name;

    // One matching item is enough. Empty items between commas do no harm, a CR behind a pattern is
    // ignored, and an empty list matches no name here, though a single empty pattern matches an
    // empty name.
    struct {
        const char *list, *name;
        bool match;
    } lists[] = {
        {"*.TXT,*.c*", "Main.CPP", true}, {"*.txt,*.h", "x.c", false}, {"", "x", false},
        {"*.h\r,*.c", "a.h", true},        {"a,b", "b", true},          {"a,,b", "b", true},
    };
    for (auto& c : lists)
        EXPECT_EQ(tw8::str_patterncaseeq(c.list, c.name), c.match) << c.list << " / " << c.name;

    // Many stars against a long name that almost matches: linear, not
    // exponential; texts past 511 characters are cut, never overrun.
    std::string pat;
    // The pattern has 402 characters and so stays below the cut, which keeps its final b; the
    // name, all a, can never satisfy it.
    for (int i = 0; i < 200; i++) pat += "*a";
    pat += "*b";
    std::string name(5000, 'a');
    EXPECT_FALSE(tw8::str_patterncaseeq_single(exact(pat).get(), exact(name).get()));
    // Both texts are cut to 511 characters: 600 question marks then match names of 511 and of 700
    // characters, but 510 leave one question mark without a character.
    std::string longpat(600, '?');
    EXPECT_TRUE(tw8::str_patterncaseeq_single(exact(longpat).get(), exact(std::string(511, 'x')).get()));
    EXPECT_TRUE(tw8::str_patterncaseeq_single(exact(longpat).get(), exact(std::string(700, 'x')).get()));
    EXPECT_FALSE(tw8::str_patterncaseeq_single(exact(longpat).get(), exact(std::string(510, 'x')).get()));
}

// Folds just A to Z, as the library does, so that bytes from 0x80 up keep their place in the
// signed order.
std::string folded(const char* s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return r;
}

// The sort agrees with std::sort over the case-folded, signed-byte order, keeps
// every pointer, and takes back its stack from the root pool.
TEST(str, qsort_against_std_sort) {
    // Expects texts that are already folded. The signed comparison puts bytes from 0x80 up before
    // ASCII, and a prefix comes before the longer text, as in strcasegreater.
    auto less = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return (signed char)x < (signed char)y; });
    };
    std::mt19937 rng(4711);
    const char alphabet[] = "aAbBcC._\x80\xC3\xE4z";
    struct shape {
        // alphabet is how many characters are used from the front of the string above: 2 means
        // only a and A, so texts of equal length are ties, and 12 takes in the high bytes too.
        unsigned count, alphabet, maxlen;
        int order;  // 0 random, 1 ascending with ties, 2 descending, 3 all equal
    } shapes[] = {
        {2, 12, 3, 0},     {5, 12, 3, 0},    {17, 2, 2, 0},     {100, 12, 6, 0},
        {1000, 3, 2, 0},   {1000, 12, 8, 0}, {5000, 2, 1, 0},   {20000, 12, 3, 1},
        {20000, 12, 5, 2}, {50000, 2, 3, 3}, {100000, 4, 2, 0}, {3000, 12, 4, 1},
    };
    for (auto& sh : shapes) {
        std::vector<std::string> texts(sh.count);
        for (auto& t : texts) {
            // A length of 0 is possible, so empty texts are sorted too.
            unsigned len = rng() % (sh.maxlen + 1);
            for (unsigned k = 0; k < len; k++) t += alphabet[rng() % sh.alphabet];
            if (sh.order == 3) t = "Same";
        }
        if (sh.order == 1 || sh.order == 2) {
            std::vector<std::pair<std::string, std::string>> keyed;
            // Each text is kept beside its folded key, so that the order is made on the key while
            // the original letter case survives.
            for (auto& t : texts) keyed.push_back({folded(t.c_str()), t});
            std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
            if (sh.order == 2) std::reverse(keyed.begin(), keyed.end());
            for (size_t i = 0; i < texts.size(); i++) texts[i] = keyed[i].second;
        }
        std::vector<char*> v;
        // The pointers lead into the strings' own buffers, so texts may not be reordered or
        // resized from here on; this is why the presorting comes first.
        for (auto& t : texts) v.push_back(&t[0]);
        std::vector<char*> before = v;
        tw8::u64 used = tw8::rootmem()->getdynused();
        tw8::qsort(v.data(), (unsigned)v.size());
        EXPECT_EQ(tw8::rootmem()->getdynused(), used);

        std::vector<std::string> ref;
        for (auto& t : texts) ref.push_back(folded(t.c_str()));
        std::sort(ref.begin(), ref.end(), less);
        bool same = true;
        // Compares folded texts, not pointers, because the order among ties such as "A" and "a" is
        // left open.
        for (size_t i = 0; i < v.size() && same; i++) same = folded(v[i]) == ref[i];
        EXPECT_TRUE(same) << "count " << sh.count << " order " << sh.order;
        // Sorting both pointer lists by address shows that the result is a permutation: a pointer
        // lost or doubled would differ here even if the texts looked right.
        std::vector<char*> a = v, b = before;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
    }

    std::string b = "b", A = "A", c = "c", a = "a";
    // "A" and "a" are ties, so the first two places are checked only after folding.
    char* four[] = {&b[0], &A[0], &c[0], &a[0]};
    tw8::qsort(four, 4);
    EXPECT_EQ(folded(four[0]), "a");
    EXPECT_EQ(folded(four[1]), "a");
    EXPECT_STREQ(four[2], "b");
    EXPECT_STREQ(four[3], "c");

    // Already strictly ascending: left alone (and nothing is allocated).
    std::string x = "x", y = "Y", z = "z";
    char* sorted[] = {&x[0], &y[0], &z[0]};
    tw8::qsort(sorted, 3);
    EXPECT_EQ(sorted[0], &x[0]);
    EXPECT_EQ(sorted[2], &z[0]);
    // No elements with a null array, and a single element, are both valid input.
    tw8::qsort(nullptr, 0);
    tw8::qsort(sorted, 1);
}

TEST(str, lines_in_place) {
    // CR LF counts as one break, while two CR or two LF count as two. A break at the end opens no
    // further line, so "\n" yields nothing at all, but "\n\nx" has an empty line before the x.
    struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"one", {"one"}},
        {"", {}},
        {"\n", {}},
        {"\n\nx", {"", "x"}},
    };
    for (auto& c : cases) {
        tw8::getstringline g(c.text);
        // The limit of 10 in the loop ends a run in which the iterator fails to advance, so that
        // it shows as a wrong list and not as a hang.
        std::vector<std::string> got;
        const char* start;
        unsigned len;
        while (g.getline(&start, len) && got.size() < 10) got.push_back(std::string(start, len));
        // Lines are handed out as start and length, so each string above is built from the count
        // and not from a terminator.
        EXPECT_EQ(got, c.lines) << tw8test::hex(c.text);
    }
    // Without a text the iterator is at its end from the start.
    tw8::getstringline none;
    const char* start;
    unsigned len;
    EXPECT_FALSE(none.getline(&start, len));
}

TEST(str, lines_copied) {
    // lineend 0 splits at LF and drops each CR, which is why "a\r\rb" stays one item, unlike in
    // the iteration in place; another value replaces LF as the break. n limits the characters
    // copied per call and the rest follows in the next one: "abcdef" with n 4 gives "abcd" and
    // "ef". The terminator comes on top, so out needs n + 1 bytes.
    struct {
        const char* text;
        char lineend, separator;
        int n;
        std::vector<std::string> items;
    } cases[] = {
        {"ab\ncd\r\n\nx", 0, 0, 100, {"ab", "cd", "", "x"}},
        {"a,b,,c", ',', 0, 100, {"a", "b", "", "c"}},
        {"abcdef", 0, 0, 4, {"abcd", "ef"}},
        {"ab;cd", 0, ';', 100, {"ab", ";cd"}},          // the separator begins the next item
        {"ab;;cd", 0, ';', 100, {"ab;;cd"}},            // a doubled separator does not split
        {"a\r\rb", 0, 0, 100, {"ab"}},
        {"", 0, 0, 100, {}},
    };
    for (auto& c : cases) {
        tw8::getstringline g;
        g.lineend = (tw8::u8)c.lineend;
        std::vector<std::string> got;
        char out[128];
        while (g.getline(c.text, out, c.n, c.separator) && got.size() < 10) got.push_back(out);
        EXPECT_EQ(got, c.items) << c.text;
    }
    // A new text restarts the iterator; n <= 0 consumes nothing.
    tw8::getstringline g;
    char out[16];
    // Both strings stay alive together, so their addresses differ when the iterator is moved from
    // one to the other.
    std::string first = "a\nb", second = "c\nd";
    EXPECT_TRUE(g.getline(first.c_str(), out, 10, 0));
    EXPECT_TRUE(g.getline(second.c_str(), out, 10, 0));
    EXPECT_STREQ(out, "c");
    strcpy(out, "junk");
    // The call fails but still empties out, and the position stays: the next call with the same
    // text continues at "d" and does not start again at "c".
    EXPECT_FALSE(g.getline(second.c_str(), out, 0, 0));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(g.getline(second.c_str(), out, 10, 0));
    EXPECT_STREQ(out, "d");
    EXPECT_FALSE(g.getline(nullptr, out, 10, 0));
}

}  // namespace
