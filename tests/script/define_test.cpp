// The macro table: definitions, chains, "#undef", literals, record reuse,
// 999-character names and values and output lines of any length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/define.h"
#include "scripttest.h"
#include "tests/testsupport.h"

using scripttest::lines;

namespace {

lines substitute(const lines& in) {
    tw8::define d;
    return scripttest::pulltext(d, scripttest::textof(in));
}

TEST(define, cases) {
    struct {
        lines in;
        lines out;
    } cases[] = {
        // A value keeps what the macros in it stood for when it was defined.
        {{"#define A 1", "#define B A", "B", "#define A 2", "B", "A"}, {"1", "1", "2"}},
        // A value that is exactly another macro's name follows that macro.
        {{"#define B A", "#define A 1", "B"}, {"1"}},
        {{"#define B A", "#define A C", "#define C 5", "B A C"}, {"5 5 5"}},
        {{"#define X X", "X"}, {"X"}},
        {{"#define N 5", "s=\"N\"+N;", "c='N';", "t=\"a\\\"N\"+N"}, {"s=\"N\"+5;", "c='5';", "t=\"a\\\"N\"+5"}},
        {{"#define A 1", "#undef A", "A"}, {"A"}},
        {{"#undef NOTHING", "x"}, {"x"}},
        {{" #define Z 1", "Z"}, {" #define Z 1", "Z"}},
        {{"#define E", "aEb E c"}, {"aEb  c"}},
        {{"#define", "#define  ", "x"}, {"x"}},
        {{"#define x1F 7", "0x1F"}, {"07"}},
        {{"#define W1 a  b   ", "[W1]"}, {"[a  b]"}},
        {{"#define\tT\t\tv", "T"}, {"v"}},
        {{"#define S \"a b\"", "S"}, {"\"a b\""}},
        {{"#define _u9 ok", "_u9 _u9x u9"}, {"ok _u9x u9"}},
        {{"#define A 1", "#define A 1", "#define A 3", "A"}, {"3"}},
        // The directive word may run into further characters.
        {{"#defineX Y 1", "Y X"}, {"1 X"}},
        {{"#undefine Q", "#define Q 1", "#undefQ Q", "Q"}, {"Q"}},
        // An empty value leads nowhere, even with removed records around.
        {{"#define A 1", "#undef A", "#define E", "[E]"}, {"[]"}},
        {{"#define A B", "#undef A", "#define B A", "B", "A"}, {"A", "A"}},
        {{"\xc3\xa9t\xc3\xa9 A", "#define A 1", "\xc3\xa9t\xc3\xa9 A"}, {"\xc3\xa9t\xc3\xa9 A", "\xc3\xa9t\xc3\xa9 1"}},
        {{""}, {""}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(substitute(c.in), c.out) << scripttest::joined(c.in);
    }
}

TEST(define, removed_record_is_reused) {
    tw8::define d;
    lines got = scripttest::pulltext(d, "#define A 1\n#define B 2\n#undef A\n#define C 3\nA B C\n");
    EXPECT_EQ(got, (lines{"A 2 3"}));
    ASSERT_GE(d.slotcount, 2u);
    ASSERT_NE(d.slots[0], nullptr);
    EXPECT_STREQ(d.slots[0]->name, "C");
    EXPECT_EQ(d.slots[2], nullptr);
}

TEST(define, slot_table_grows) {
    std::string text;
    for (int i = 0; i < 200; i++) text += "#define M" + std::to_string(i) + " v" + std::to_string(i) + "\n";
    text += "M0 M63 M64 M199 M200\n";
    tw8::define d;
    EXPECT_EQ(scripttest::pulltext(d, text), (lines{"v0 v63 v64 v199 M200"}));
    EXPECT_EQ(d.slotcount, 256u);
}

TEST(define, long_names_and_values) {
    std::string name999(999, 'n');
    std::string value999(999, 'v');
    std::string name1500(1500, 'm');
    std::string value1500(1500, 'w');
    lines got = substitute({"#define " + name999 + " " + value999, name999, name999 + "x",
                            "#define " + name1500 + " " + value1500, name1500, name1500.substr(0, 999),
                            "#define L " + value1500, "L", "#undef " + name1500, name1500.substr(0, 999)});
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], value999);
    EXPECT_EQ(got[1], name999 + "x");
    EXPECT_EQ(got[2], name1500);                  // names are cut at 999 characters
    EXPECT_EQ(got[3], value1500.substr(0, 999));  // and so are values
    EXPECT_EQ(got[4], value1500.substr(0, 999));
    EXPECT_EQ(got[5], name1500.substr(0, 999));   // the cut name is removed
}

TEST(define, output_grows_with_the_substitution) {
    std::string value(900, 'q');
    std::string line;
    for (int i = 0; i < 60; i++) line += "W ";
    lines got = substitute({"#define W " + value, line, "W", line + line});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 60u * 901);
    EXPECT_EQ(got[1], value);
    EXPECT_EQ(got[2].size(), 120u * 901);
    // A chain of definitions that doubles the length each time.
    lines in = {"#define D0 xxxxxxxx"};
    for (int i = 1; i < 8; i++) {
        std::string prev = "D" + std::to_string(i - 1);
        in.push_back("#define D" + std::to_string(i) + " " + prev + " " + prev);
    }
    in.push_back("D6");
    std::string uses;
    for (int i = 0; i < 20; i++) uses += i ? " D7" : "D7";
    in.push_back(uses);
    got = substitute(in);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 575u);
    // D7 (1151 characters) was cut at 999.
    EXPECT_EQ(got[1].size(), 20u * 999 + 19);
}

// Text that multiplies itself stops growing: a line past 1 MiB keeps its
// further names as written, and once the lines together have grown by 8 MiB
// no name is replaced any more; each with one message.
TEST(define, growth_is_bounded) {
    std::string value(999, 'v');
    std::string uses;
    for (int i = 0; i < 2000; i++) uses += "M ";  // 2000 x 999 bytes: past 1 MiB
    tw8test::capture out;
    tw8::define d;
    lines got = scripttest::pulltext(d, "#define M " + value + "\n" + uses + "\nM\n");
    ASSERT_EQ(got.size(), 2u);
    size_t kept = tw8::define::linelimit / 1001;  // whole "M " replaced while the line fits
    EXPECT_LE(got[0].size(), (size_t)tw8::define::linelimit);
    EXPECT_GE(got[0].size(), kept * 1000);
    EXPECT_NE(std::string::npos, got[0].find(" M M "));
    EXPECT_EQ(value, got[1]);
    EXPECT_EQ("define: macros stopped in a line longer than 1 MiB\n", out.text());

    out.clear();
    tw8::define e;
    std::string doc = "#define M " + value + "\n";
    for (int i = 0; i < 10; i++) doc += uses.substr(0, 2 * 900) + "\n";  // 900 uses a line, below 1 MiB
    doc += "M\n";
    got = scripttest::pulltext(e, doc);
    ASSERT_EQ(got.size(), 11u);
    size_t total = 0;
    for (const std::string& l : got) total += l.size();
    EXPECT_LE(total, (size_t)tw8::define::documentlimit + doc.size());
    EXPECT_EQ("M", got[10]);
    EXPECT_EQ("define: macros stopped, the document grew by more than 8 MiB\n", out.text());
}

TEST(define, exit_empties_the_table) {
    tw8::define d;
    scripttest::piecesource src("#define A 1\nA\n");
    tw8::connect(&src, &d);
    EXPECT_EQ(scripttest::pullall(&d), (lines{"1"}));
    d.exit(false);
    EXPECT_EQ(d.slotcount, 0u);
    EXPECT_EQ(scripttest::pulltext(d, "A\n"), (lines{"A"}));
}

}  // namespace
