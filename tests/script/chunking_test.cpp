// Every filter gives the same lines, and prints the same messages, whatever
// the pieces its input comes in: pulled from a source whose text arrives 1 or
// 7 bytes at a time (answering "nothing now" in between) or all at once, and
// pushed in pieces of 1 byte, 7 bytes or whole. The same holds for the two
// chains that scripts pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/textbuffer.h"
#include "script/cblocks.h"
#include "script/cfilters.h"
#include "script/define.h"
#include "script/preprocessor.h"
#include "scripttest.h"
#include "tests/testsupport.h"

using scripttest::lines;

namespace {

const char* script =
    "// a script\n"
    "#define N 3\n"
    "#define GREETING \"hi  there\"\n"
    "#include sub/decl.txt\n"
    "f(x) {   /* head\n"
    "   still a comment */\n"
    "    if (x > N) { y = 'a'; } else if (x < 0) y = x % 2; else { z = p ? 1 : 2; }\n"
    "    while (i < N)\n"
    "        i++;\n"
    "\tc = '\\n';  s = GREETING;\n"
    "    for (i = 0; i < 3; i++) { t = \"a  b\"; }\n"
    "    }\n"
    "    ;\n"
    "#if 0\n"
    "    gone();\n"
    "#endif\n"
    "<pre>// kept</pre>\n"
    "    return y;\n"
    "}\n"
    "tail = 1";

struct outcome {
    lines got;
    std::string messages;
};

template <class F>
void setup(F&) {}

template <>
void setup(tw8::preprocessor& p) {
    p.includedir((tw8test::sourcedir() + "/tests/fixtures/script/include").c_str());
}

template <class F>
outcome pulled(const std::string& text, size_t piece) {
    tw8test::capture out;
    F f;
    setup(f);
    outcome o;
    o.got = scripttest::pulltext(f, text, piece);
    o.messages = out.text();
    return o;
}

template <class F>
outcome pushed(const std::string& text, size_t piece) {
    tw8test::capture out;
    F f;
    setup(f);
    outcome o;
    o.got = scripttest::pushtext(f, text, piece);
    o.messages = out.text();
    return o;
}

template <class F>
void check(const char* name, bool pushable) {
    SCOPED_TRACE(name);
    outcome ref = pulled<F>(script, 0);
    EXPECT_GT(ref.got.size(), 3u);
    for (size_t k : {(size_t)1, (size_t)7}) {
        outcome o = pulled<F>(script, k);
        EXPECT_EQ(o.got, ref.got) << "pulled in pieces of " << k;
        EXPECT_EQ(o.messages, ref.messages) << "pulled in pieces of " << k;
    }
    if (!pushable) return;
    for (size_t k : {(size_t)1, (size_t)7, (size_t)0}) {
        outcome o = pushed<F>(script, k);
        EXPECT_EQ(o.got, ref.got) << "pushed in pieces of " << k;
        EXPECT_EQ(o.messages, ref.messages) << "pushed in pieces of " << k;
    }
}

TEST(chunking, every_filter) {
    check<tw8::removeccomments>("removeccomments", true);
    check<tw8::preprocessor>("preprocessor", true);
    check<tw8::define>("define", true);
    check<tw8::removeboundary>("removeboundary", true);
    check<tw8::removecspaces>("removecspaces", true);
    check<tw8::ccharconstants>("ccharconstants", true);
    check<tw8::cclines1>("cclines1", true);
    check<tw8::cclines2>("cclines2", true);
    check<tw8::cblocks_l1>("cblocks_l1", true);
    check<tw8::cblocks_l2>("cblocks_l2", true);
    // Byte-level and composite: pulled only.
    check<tw8::clines>("clines", false);
    check<tw8::cblocks>("cblocks", false);
}

TEST(chunking, look_ahead_waits_for_the_next_line) {
    // Pushed line by line, the filters that look one line ahead see the
    // next line in the next push, not the end of their input.
    struct {
        const char* name;
        lines in;
        lines want;
    } cases[] = {
        {"cclines1", {"}", ";", "}", "x"}, {"};", "}", "x"}},
        {"cclines2", {"{", "};", "{", "x"}, {"{", "x"}},
        {"cblocks_l1", {"else", "if(a)", "return", "x;"}, {"elseif(a)", "{", "return x;", "}"}},
    };
    for (auto& c : cases) {
        scripttest::linesink sink;
        tw8::cclines1 a;
        tw8::cclines2 b;
        tw8::cblocks_l1 l;
        tw8::module* f = c.name[7] == '1' ? (tw8::module*)&a : c.name[7] == '2' ? (tw8::module*)&b : (tw8::module*)&l;
        tw8::connect(f, &sink);
        for (auto& line : c.in) f->command(tw8::cmd_writeline, 0, 0, line.c_str());
        f->command(tw8::cmd_endofinput);
        EXPECT_EQ(sink.got, c.want) << c.name;
    }
}

// src -> preprocessor -> define -> removeboundary -> cblocks -> ccharconstants
lines compilerroad(const std::string& text, size_t piece) {
    scripttest::piecesource src(text, piece);
    tw8::preprocessor pre;
    setup(pre);
    tw8::define def;
    tw8::removeboundary rb;
    tw8::cblocks cb;
    tw8::ccharconstants cc;
    tw8::connect(&src, &pre, &def, &rb, &cb, &cc);
    return scripttest::pullall(&cc);
}

TEST(chunking, script_compiler_road) {
    std::string text = script;
    size_t pre = text.find("<pre>");
    text.erase(pre, text.find('\n', pre) + 1 - pre);
    tw8test::capture out;
    lines ref = compilerroad(text, 0);
    std::string messages = out.text();
    // The first statement keeps its braces; the last line, which has no
    // ";", counts as a control head and opens a block.
    lines want = scripttest::split(
        "{ / included=1; / } / f(x) / { / if(x>3) / { / y=97; / } / else / { / if(x<0) / { / y=x%2; / } / "
        "else / { / z=p?1:2; / } / } / while(i<3) / { / i++; / } / c=10; / s=\"hi  there\"; / "
        "for(i=0;i<3;i++) / { / t=\"a  b\"; / } / } / ; / return y; / } / tail=1 / {");
    EXPECT_EQ(ref, want) << scripttest::joined(ref) << "\n" << messages;
    for (size_t k : {(size_t)1, (size_t)7}) {
        out.clear();
        EXPECT_EQ(compilerroad(text, k), ref) << "pieces of " << k;
        EXPECT_EQ(out.text(), messages);
    }
}

}  // namespace
