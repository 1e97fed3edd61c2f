// Random text through every filter and both script roads: nothing crashes or
// hangs (the sanitizer builds watch the memory), and the lines do not depend
// on the pieces the text comes in.
#include <gtest/gtest.h>

#include <random>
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

// Pieces of C-like text and of tagged text, glued at random, and now and
// then a byte of any value.
std::string randomtext(std::mt19937& rng, bool anybyte) {
    // The newline stands three times in the list, so it is drawn three times as often as any other
    // piece.
    static const char* atoms[] = {"{", "}", "(", ")", "[", "]", ";", ",", ".", ":", "?", "%", "=", "+", "-",
                                  "*", "/", "//", "/*", "*/", "\"", "'", "\\", "#", "#if 0", "#endif",
                                  "#define ", "#undef ", "#include ", "#includestring ", "<pre>", "</pre>",
                                  "http://", "else", "elseif", "if", "while", "return", "case", "x", "A",
                                  "B1", "_u", "12", " ", "  ", "\t", "\n", "\n", "\n", "___CB2_EOF___"};
    std::uniform_int_distribution<int> count(0, 120);
    std::uniform_int_distribution<int> pick(0, sizeof atoms / sizeof atoms[0] - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s;
    for (int n = count(rng); n > 0; n--) {
        // With anybyte, about one step in 16 (a draw below 16 out of 256) adds a raw byte, which
        // may be zero.
        if (anybyte && byte(rng) < 16) s += (char)byte(rng);
        else s += atoms[pick(rng)];
    }
    return s;
}

template <class F>
lines pulled(const std::string& text, size_t piece) {
    // A new filter for each run, so that no state left by one piece size reaches the next.
    F f;
    return scripttest::pulltext(f, text, piece);
}

template <class F>
lines pushed(const std::string& text, size_t piece) {
    F f;
    return scripttest::pushtext(f, text, piece);
}

template <class F>
void compare(const char* name, const std::string& text, bool pushable) {
    // The pull with the whole text at once is the reference. With pieces, a filter can be told
    // that nothing has come yet and has to keep its state until it is asked again.
    lines ref = pulled<F>(text, 0);
    EXPECT_EQ(pulled<F>(text, 1), ref) << name << ": " << text;
    EXPECT_EQ(pulled<F>(text, 5), ref) << name << ": " << text;
    // Filters passed with false are compared by pulling only.
    if (!pushable) return;
    EXPECT_EQ(pushed<F>(text, 1), ref) << name << ": " << text;
    EXPECT_EQ(pushed<F>(text, 3), ref) << name << ": " << text;
    EXPECT_EQ(pushed<F>(text, 0), ref) << name << ": " << text;
}

// The road without preprocessor and define. rs ends the first connect and starts the second, which
// joins the two parts into one chain.
lines bodyroad(const std::string& text) {
    tw8::textbuffer src;
    src.write(text.data(), (unsigned)text.size());
    tw8::removeboundary rb;
    tw8::removecspaces rs;
    tw8::cblocks cb;
    tw8::connect(&src, &rb, &rs);
    tw8::connect(&rs, &cb);
    return scripttest::pullall(&cb);
}

lines compilerroad(const std::string& text, size_t piece) {
    scripttest::piecesource src(text, piece);
    tw8::preprocessor pre;
    tw8::define def;
    tw8::removeboundary rb;
    tw8::cblocks cb;
    tw8::ccharconstants cc;
    // The last filter is pulled in place of a script engine, so the requests run back through the
    // whole chain to src.
    tw8::connect(&src, &pre, &def, &rb, &cb, &cc);
    return scripttest::pullall(&cc);
}

TEST(robustness, random_text_in_any_pieces) {
    tw8test::capture quiet;
    // A fixed seed gives the same texts on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 150; round++) {
        std::string text = randomtext(rng, false);
        compare<tw8::preprocessor>("preprocessor", text, true);
        compare<tw8::define>("define", text, true);
        compare<tw8::removeboundary>("removeboundary", text, true);
        compare<tw8::removecspaces>("removecspaces", text, true);
        compare<tw8::ccharconstants>("ccharconstants", text, true);
        compare<tw8::cclines1>("cclines1", text, true);
        compare<tw8::cclines2>("cclines2", text, true);
        compare<tw8::clines>("clines", text, false);
        compare<tw8::cblocks>("cblocks", text, false);
        lines ref = compilerroad(text, 0);
        EXPECT_EQ(compilerroad(text, 1), ref) << text;
        // Random includes may print messages; dropping them each round keeps the capture from
        // growing.
        quiet.clear();
    }
}

TEST(robustness, any_bytes) {
    tw8test::capture quiet;
    std::mt19937 rng(7);
    for (int round = 0; round < 300; round++) {
        std::string text = randomtext(rng, true);
        // The lines are thrown away, so these calls only have to finish; pushed also checks,
        // inside pushtext, that the end of input reaches the sink once.
        bodyroad(text);
        compilerroad(text, 0);
        compilerroad(text, 3);
        pushed<tw8::preprocessor>(text, 2);
        pushed<tw8::define>(text, 0);
        pushed<tw8::ccharconstants>(text, 1);
        quiet.clear();
    }
}

}  // namespace
