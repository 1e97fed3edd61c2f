// The brace normaliser: the example table and edge cases as golden tests,
// brace styles that must give the same lines, normalising twice, restart and
// the commands it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/textbuffer.h"
#include "script/cblocks.h"
#include "scripttest.h"
#include "tests/testsupport.h"

using scripttest::lines;

namespace {

// Lines as clines and cclines1 give them, one per line of the text.
lines normalise(const lines& in) {
    tw8::cblocks c;
    return scripttest::pulltext(c, scripttest::textof(in));
}

// Script text through the chain of a script body in tagged text.
lines shape(const std::string& script) {
    tw8::textbuffer src;
    src.write(script.data(), (unsigned)script.size());
    tw8::removeboundary rb;
    tw8::removecspaces rs;
    tw8::cblocks cb;
    tw8::textbuffer out;
    tw8::connect(&src, &rb, &rs);
    tw8::connect(&rs, &cb, &out);
    out.run(0);
    lines got = scripttest::split(std::string(out.text ? out.text : "", out.textlen), "\n");
    if (!got.empty() && got.back().empty()) got.pop_back();
    return got;
}

TEST(cblocks, golden) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"if(a<b) / x=1; / elseif(c) / y=2; / else / { / z=3; / w=4; / } / v=5;",
         "if(a<b) / { / x=1; / } / else / { / if(c) / { / y=2; / } / else / { / z=3; / w=4; / } / } / v=5;"},
        {"while(i<3) / i++; / f(i);", "while(i<3) / { / i++; / } / f(i);"},
        {"if(a) / if(b) / x=1; / y=2;", "if(a) / { / if(b) / { / x=1; / } / } / y=2;"},
        // The brace inserted after if(a) closes right after the inner block;
        // the end marker never reaches the output.
        {"if(a) / if(b) / x=1;", "if(a) / { / if(b) / { / x=1; / } / }"},
        // The block added for the "elseif" closes when the marker arrives.
        {"if(a) / x=1; / elseif(b) / y=2;", "if(a) / { / x=1; / } / else / { / if(b) / { / y=2; / } / }"},
        {"x=1; / y=2;", "{ / x=1; / } / y=2;"},
        {"else", ""},
        {"x=1; / else", "{ / x=1; / }"},
        {"if(a) / { / { / x=1; / } / }", "if(a) / { / x=1; / }"},
        {"if(a) / { / x=1; / }", "if(a) / { / x=1; / }"},
        {"} / x=1;", "} / x=1;"},
        {"} / } / }", "} / } / }"},
        {"{ / x=1;", "{ / x=1;"},
        {"else / if(a) / x=1;", "else / { / if(a) / { / x=1; / } / }"},
        {"return / x;", "{ / return x; / }"},
        {"case / 1:", "case 1:"},
        {"f() / { / }; / g();", "f() / { / } / g();"},
        {"if(a) / x=1; / else / y=2; / z=3;", "if(a) / { / x=1; / } / else / { / y=2; / } / z=3;"},
        {"if(a) / x=1; / elseif(b) / y=2; / elseif(c) / z=3; / w=4;",
         "if(a) / { / x=1; / } / else / { / if(b) / { / y=2; / } / else / { / if(c) / { / z=3; / } / } / } / w=4;"},
        {"#define X 1 / if(a) / x=1;", "#define X 1 / if(a) / { / x=1; / }"},
    };
    for (auto& c : cases) {
        lines got = normalise(scripttest::split(c.in));
        EXPECT_EQ(scripttest::joined(got), c.out) << c.in;
        // Normalised lines stay as they are.
        EXPECT_EQ(normalise(got), got) << c.in;
    }
}

TEST(cblocks, brace_styles_give_the_same_lines) {
    const char* knr =
        "f(x) {\n"
        "    if (x > 0) {\n"
        "        y = 1;\n"
        "    } else if (x < 0) {\n"
        "        y = 2;\n"
        "    } else {\n"
        "        y = 3;\n"
        "    }\n"
        "    while (x) { x--; }\n"
        "    return y;\n"
        "}\n";
    const char* allman =
        "f(x)\n"
        "{\n"
        "    if (x > 0)\n"
        "    {\n"
        "        y = 1;\n"
        "    }\n"
        "    else if (x < 0)\n"
        "    {\n"
        "        y = 2;\n"
        "    }\n"
        "    else\n"
        "    {\n"
        "        y = 3;\n"
        "    }\n"
        "    while (x)\n"
        "    {\n"
        "        x--;\n"
        "    }\n"
        "    return y;\n"
        "}\n";
    const char* bare =
        "f(x) {\n"
        "  if (x > 0) y = 1;\n"
        "  else if (x < 0) y = 2;\n"
        "  else y = 3;\n"
        "  while (x) x--;\n"
        "  return y;\n"
        "}\n";
    const char* oneline = "f(x) { if (x > 0) { y = 1; } else if (x < 0) { y = 2; } else { y = 3; } while (x) { x--; } return y; }";
    lines want = {"f(x)", "{", "if(x>0)", "{", "y=1;", "}", "else", "{", "if(x<0)", "{", "y=2;", "}",
                  "else", "{", "y=3;", "}", "}", "while(x)", "{", "x--;", "}", "return y;", "}"};
    EXPECT_EQ(shape(knr), want);
    EXPECT_EQ(shape(allman), want);
    EXPECT_EQ(shape(bare), want);
    EXPECT_EQ(shape(oneline), want);
    EXPECT_EQ(shape(scripttest::textof(want)), want);
}

TEST(cblocks, restart_keeps_the_feeder) {
    tw8::textbuffer src;
    src.putline("if(a) x=1;");
    tw8::cblocks c;
    tw8::connect(&src, &c);
    lines want = {"if(a)", "{", "x=1;", "}"};
    EXPECT_EQ(scripttest::pullall(&c), want);
    EXPECT_TRUE(c.flags & tw8::flag_end);
    src.command(tw8::cmd_restart);
    EXPECT_EQ(c.command(tw8::cmd_restart), 1u);
    EXPECT_FALSE(c.flags & tw8::flag_end);
    EXPECT_EQ(scripttest::pullall(&c), want);
}

TEST(cblocks, needs_a_feeder_and_takes_no_pushes) {
    tw8::cblocks c;
    char* line;
    EXPECT_EQ(c.command(tw8::cmd_getline, 0, 0, &line), 0u);
    EXPECT_FALSE(c.flags & tw8::flag_end);
    EXPECT_EQ(c.command(tw8::cmd_write, 5, 0, "x=1;\n"), 0u);
    EXPECT_EQ(c.command(tw8::cmd_writestring, 0, 0, "x=1;\n"), 0u);
    EXPECT_EQ(c.command(tw8::cmd_writeline, 0, 0, "x=1;"), 0u);
    EXPECT_EQ(c.command(tw8::cmd_endofinput), 0u);
    EXPECT_EQ(c.command(tw8::cmd_getline, 0, 0, &line), 0u);
}

TEST(cblocks, deep_nesting_and_long_input) {
    std::string text;
    for (int i = 0; i < 300; i++) text += "if(a" + std::to_string(i) + ")\n";
    text += "x=1;\n";
    for (int i = 0; i < 300; i++) text += "}\n";
    for (int i = 0; i < 2000; i++) text += "v" + std::to_string(i) + "=1;\n";
    tw8::cblocks c;
    lines got = scripttest::pulltext(c, text);
    // 300 heads, each followed by a brace (299 inserted), the statement,
    // the 300 braces closing them, the 300 stray "}" and the 2000
    // statements, whose braces follow a "}" and are dropped.
    ASSERT_EQ(got.size(), 300u + 300 + 1 + 300 + 300 + 2000);
    EXPECT_EQ(got[0], "if(a0)");
    EXPECT_EQ(got.back(), "v1999=1;");
}

}  // namespace
