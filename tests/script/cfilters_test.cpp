// The C line shaping filters: removeboundary, removecspaces, clines,
// cclines1, cclines2 and ccharconstants, with their example tables and the
// messages they print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/cfilters.h"
#include "scripttest.h"
#include "tests/testsupport.h"

using scripttest::lines;

namespace {

// Each call builds its own F, so no unfinished line, end flag or other state carries from one
// table row to the next. F must be default-constructible and work with scripttest::pulltext, which
// pulls the lines out of it.
template <class F>
lines through(const std::string& text) {
    F f;
    return scripttest::pulltext(f, text);
}

// Control bytes go from the ends of a line just as blanks and tabs do, and a line with nothing
// left is dropped, not passed on empty. Bytes from 0x80 up count as text: a comparison on signed
// char would take 0xc3 for a value below the blank and strip the start of a UTF-8 letter.
TEST(removeboundary, cases) {
    struct {
        std::string in;
        lines out;
    } cases[] = {
        {"\t\t\n", {}},
        {"  x  \n", {"x"}},
        {"\n\n", {}},
        {"\x01\x02 a\t\n", {"a"}},
        {"a  b \n", {"a  b"}},
        {"\xc3\xa9x\n", {"\xc3\xa9x"}},
        {" \xe2\x80\x83\n", {"\xe2\x80\x83"}},
        {"one\n\n two\n", {"one", "two"}},
    };
    for (auto& c : cases) EXPECT_EQ(through<tw8::removeboundary>(c.in), c.out) << c.in;
}

// Blanks go wherever the neighbours cannot run together, but the word before matters too: "return
// -1" and "case 'a'" keep theirs, while "return 'a'" loses it. Quoted text is copied with its
// blanks, and an escaped quote does not end it.
TEST(removecspaces, cases) {
    struct {
        const char* in;
        const char* out;
        // One "ch" line in hex for each byte dropped. The filter works on bytes, so a two-byte
        // UTF-8 letter gives two messages, c3 and a9.
        const char* messages;
    } cases[] = {
        {"x = a + 1 ;", "x=a+1;", ""},
        {"int  a ;", "int a;", ""},
        {"return -1;", "return -1;", ""},
        {"case 'a':", "case 'a':", ""},
        {"return 'a';", "return'a';", ""},
        {"case \"s\":", "case \"s\":", ""},
        {"a  b", "a b", ""},
        {"s = \"a  b\" ;", "s=\"a  b\";", ""},
        {"s = \"a \\\"  b\" ;", "s=\"a \\\"  b\";", ""},
        {"c = ' ' ;", "c=' ';", ""},
        {"  f ( x , y ) ;", "f(x,y);", ""},
        {"a ? b : c", "a?b:c", ""},
        {"x\\y", "xy", "ch 5c\n"},
        {"\xc3\xa9", "", "ch c3\nch a9\n"},
        {"a\x01 b", "a b", "ch 01\n"},
        {"   ", "", ""},
    };
    for (auto& c : cases) {
        // Made anew for each row, before the filter runs, so that text() holds the messages of
        // this row alone.
        tw8test::capture out;
        lines got = through<tw8::removecspaces>(std::string(c.in) + "\n");
        EXPECT_EQ(scripttest::joined(got), c.out) << c.in;
        EXPECT_EQ(out.text(), c.messages) << c.in;
    }
}

// A line ends after a control head, a label, a brace or a ";" outside parentheses, which is why
// the for head stays whole. The ":" of a conditional does not split: "y = p ? 1 : 2;" is one line,
// "label: x;" is two. Adjacent string literals merge into one, and a "#" line keeps its blanks as
// written.
TEST(clines, cases) {
    struct {
        const char* in;
        const char* out;  // lines separated by " / "
        // The message names the state in which the byte was met: 0 before a statement has begun,
        // OPERATOR after "=", AFTERWORD after a word and its blank. Scanning then goes on in the
        // same statement, so "a $ b;" still gives "a b;" with a single blank.
        const char* messages;
    } cases[] = {
        {"if (a < b) x = 1; else { y = 2; }", "if(a<b) / x=1; / else / { / y=2; / }", ""},
        {"for (i = 0; i < 3; i++) { x++; }", "for(i=0;i<3;i++) / { / x++; / }", ""},
        {"#define X 1\n", "#define X 1", ""},
        {"#  a    b\n", "#  a    b", ""},
        {"x = \"ab\" \"cd\";", "x=\"abcd\";", ""},
        {"x = \"a b\";", "x=\"a b\";", ""},
        {"f(\"a ( b\", 'x');", "f(\"a ( b\",'x');", ""},
        {"int a, b;", "int a,b;", ""},
        {"a.b = c;", "a.b=c;", ""},
        {"v = m[\"k 1\"] + n[i + 1];", "v=m[\"k 1\"]+n[i+1];", ""},
        {"label: x;", "label: / x;", ""},
        {"while (x) { }", "while(x) / { / }", ""},
        {"} ;", "} / ;", ""},
        {"f(x) ;", "f(x);", ""},
        {"elseif (c) y = 2;", "elseif(c) / y=2;", ""},
        {"else if (c) y;", "else / if(c) / y;", ""},
        {"{ { } }", "{ / { / } / }", ""},
        // What the issue asks to survive: remainder and conditional
        // operators, character constants, blanks inside string literals and
        // a last statement without ";".
        {"x = a % b;", "x=a%b;", ""},
        {"c = 'a';", "c='a';", ""},
        {"y = p ? 1 : 2;", "y=p?1:2;", ""},
        {"y = p ? f(x) : \"s\";", "y=p?f(x):\"s\";", ""},
        {"y = p ? 'a' : 'b';", "y=p?'a':'b';", ""},
        {"return 'a';", "return 'a';", ""},
        {"case 'a': x();", "case 'a': / x();", ""},
        {"c = '\\\\'; d = '\\'';", "c='\\\\'; / d='\\'';", ""},
        {"s = (\"a b\" + t);", "s=(\"a b\"+t);", ""},
        {"s = (' ');", "s=(' ');", ""},
        {"y = 2", "y=2", ""},
        {"x = \"ab\"", "x=\"ab\"", ""},
        {"x = \"open", "x=\"open", ""},
        {"#x", "#x", ""},
        // Dropped bytes.
        {"@x;", "x;", "clines state 0 @\n"},
        {"x = @1;", "x=1;", "clines OPERATOR @\n"},
        {"a $ b;", "a b;", "clines AFTERWORD $\n"},
    };
    for (auto& c : cases) {
        tw8test::capture out;
        // No line end is added here, unlike in the tables of the line filters, so most rows also
        // check that the end of the input releases the last statement, even one without ";" or
        // with an open string.
        lines got = through<tw8::clines>(c.in);
        EXPECT_EQ(scripttest::joined(got), c.out) << c.in;
        EXPECT_EQ(out.text(), c.messages) << c.in;
    }
}

TEST(clines, bytes_and_commands) {
    scripttest::piecesource src("a = 1; b = 2;");
    tw8::clines c;
    tw8::connect(&src, &c);
    tw8::data* d = nullptr;
    // The lines are also readable as one byte stream with "\n" after each: "a=1;\nb=2;\n" is 10
    // bytes. A read of 3 stops inside the first line, and the next one gets the other 7, starting
    // at the ";".
    EXPECT_EQ(c.command(tw8::cmd_readdata, 3, 0, &d), 3u);
    // The record handed out is the filter itself, so the next read changes the len and payload
    // seen through d. Use them before reading on.
    ASSERT_EQ(d, (tw8::data*)&c);
    EXPECT_EQ(std::string((char*)d->payload, d->len), "a=1");
    EXPECT_EQ(c.command(tw8::cmd_readdata, 100, 0, &d), 7u);
    EXPECT_EQ(std::string((char*)d->payload, d->len), ";\nb=2;\n");
    EXPECT_EQ(c.command(tw8::cmd_readdata, 100, 0, &d), 0u);
    EXPECT_TRUE(c.flags & tw8::flag_end);
    EXPECT_EQ(c.command(tw8::cmd_readpacket, 0, 0, &d), 0u);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(c.command(tw8::cmd_readbyte), tw8::nobyte);
    // 62, 87 and 94 are answered with 1 here, while define answers 0 to the same numbers in the
    // line filter tests.
    for (unsigned cmd : {62u, 83u, 87u, 94u}) EXPECT_EQ(c.command(cmd, 0, 0, "\n"), 1u);
    for (unsigned cmd : {73u, 74u, 75u, 77u, 64u}) EXPECT_EQ(c.command(cmd, 1, 0, "x"), 0u);
    EXPECT_EQ(c.command(tw8::cmd_restart), 1u);
    EXPECT_FALSE(c.flags & tw8::flag_end);
    scripttest::linesink sink;
    tw8::connect(&c, &sink);
    // The restart above has cleared the end flag; ending the input by command sets it again and
    // passes exactly one end on to the sink.
    EXPECT_EQ(c.command(tw8::cmd_endofinput), 1u);
    EXPECT_EQ(sink.ends, 1u);
    EXPECT_TRUE(c.flags & tw8::flag_end);
}

TEST(clines, many_statements_in_one_line) {
    std::string text;
    for (int i = 0; i < 3000; i++) text += "x" + std::to_string(i) + " = " + std::to_string(i) + "; ";
    // All 3000 statements come from a single input line without a line end. The blank after the
    // last ";" must not produce a line of its own, hence the exact count.
    lines got = through<tw8::clines>(text);
    ASSERT_EQ(got.size(), 3000u);
    EXPECT_EQ(got[0], "x0=0;");
    EXPECT_EQ(got[2999], "x2999=2999;");
}

// A "}" waits for the next line and takes it in if that is ";". The line looked at is not examined
// again: in "}", "}", ";" the second "}" is used up as the look-ahead of the first, so the ";"
// stays alone.
TEST(cclines1, cases) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"}\n;", "};"},
        {"}\nx", "} / x"},
        {"}", "}"},
        {"a\n}\n;\nb", "a / }; / b"},
        {"}\n}\n;", "} / } / ;"},
        {"};", "};"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(scripttest::joined(through<tw8::cclines1>(std::string(c.in) + "\n")), c.out) << c.in;
    }
}

// A "{" directly followed by "};" vanishes together with it. The pair has the form cclines1
// produces: "{", "}", ";" becomes "{", "};" there and nothing here. As in cclines1, the look-ahead
// is not examined again, so "{", "{", "};" passes unchanged.
TEST(cclines2, cases) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"{\n};", ""},
        {"{", "{"},
        {"{\n};\nx", "x"},
        {"{\nx", "{ / x"},
        {"{\n{\n};", "{ / { / };"},
        {"a\n{\n};\n{\n};\nb", "a / b"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(scripttest::joined(through<tw8::cclines2>(std::string(c.in) + "\n")), c.out) << c.in;
    }
}

// A quoted single byte, or one of the escapes \n, \t and \r, becomes its decimal code, read as
// unsigned: 0xff gives 255, not -1. Other quoted text stays as written, including the two-byte
// UTF-8 letter, and double-quoted strings are skipped.
TEST(ccharconstants, cases) {
    struct {
        const char* in;
        const char* out;
        const char* verbose;
    } cases[] = {
        {"c='A';", "c=65;", ""},
        {"if(c=='\\n')", "if(c==10)", ""},
        {"s=\"it's\";", "s=\"it's\";", ""},
        {"x='\\t';", "x=9;", ""},
        {"x='\\r'+'\\n';", "x=13+10;", ""},
        {"x='ab';", "x='ab';", "ccharconstants ab\n"},
        {"x='\\\\';", "x='\\\\';", "ccharconstants \\\\\n"},
        {"q=''';", "q=39;", ""},
        {"q='';", "q='';", "ccharconstants \n"},
        {"x='a", "x='a", ""},
        {"s=\"a\\\"'b'\";c='b';", "s=\"a\\\"'b'\";c=98;", ""},
        {"x='\xff';", "x=255;", ""},
        {"x='\xc3\xa9';", "x='\xc3\xa9';", "ccharconstants \xc3\xa9\n"},
        {"no quotes here", "no quotes here", ""},
    };
    for (auto& c : cases) {
        tw8test::capture out;
        EXPECT_EQ(scripttest::joined(through<tw8::ccharconstants>(std::string(c.in) + "\n")), c.out) << c.in;
        // Checked before the verbose filter runs, because both write into the same capture.
        EXPECT_EQ(out.text(), "");
        tw8::ccharconstants v;
        // Verbose mode may add messages but must not change the lines, so the same c.out is
        // expected again.
        v.flags |= tw8::flag_verbose;
        EXPECT_EQ(scripttest::joined(scripttest::pulltext(v, std::string(c.in) + "\n")), c.out) << c.in;
        EXPECT_EQ(out.text(), c.verbose) << c.in;
    }
}

}  // namespace
