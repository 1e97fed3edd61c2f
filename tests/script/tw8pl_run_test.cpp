// Scripts run end to end by the scriptrun tool (line filters, compiler,
// assembler, machine): each fixture's standard output against its expected
// text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/testsupport.h"

namespace {

// Runs the built scriptrun binary and judges it by its exit status and captured output alone. Both
// tests build a command line from this path: one sweeps the fixture directory, the other feeds it
// a script written on the spot.
std::string scriptrun() { return std::string(TW8_BINARY_DIR) + "/tests/scriptrun"; }

TEST(Scriptrun, FixturesPrintTheirExpectedOutput) {
    std::string dir = tw8test::sourcedir() + "/tests/fixtures/script/run";
    std::vector<std::string> names;
    for (const std::string& n : tw8test::filesending(dir, ".src")) names.push_back(n.substr(0, n.size() - 4));
    // A wrong directory would give an empty list and a loop that checks nothing, so a minimum
    // count comes first.
    ASSERT_GE(names.size(), 10u);
    for (const std::string& n : names) {
        std::string out;
        int status = tw8test::run(scriptrun() + " '" + dir + "/" + n + ".src'", &out);
        EXPECT_EQ(status, 0) << n;
        EXPECT_EQ(out, tw8test::readfile(dir + "/" + n + ".out")) << n;
    }
}

TEST(Scriptrun, ACompileErrorIsReportedWithStatus1) {
    tw8test::tempdir t;
    t.write("bad.src", "f(a\n{\n}\n");
    std::string out;
    int status = tw8test::run(scriptrun() + " " + t.file("bad.src"), &out);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("error script\n"), std::string::npos) << out;
    // A missing source answers 2, distinct from the 1 of a failed compile.
    EXPECT_EQ(tw8test::run(scriptrun() + " " + t.file("missing.src"), &out), 2);
}

}  // namespace
