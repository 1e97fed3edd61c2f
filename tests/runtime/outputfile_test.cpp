// Output files put in place when complete: the temporary file's name beside
// the final one, and the rename over an older file that keeps its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <regex>
#include <string>
#include <vector>
#include "runtime/file.h"
#include "runtime/outputfile.h"
#include "tests/testsupport.h"

namespace {

// The temporary file repeats the final name's extension (at most 16
// characters of it), so that an ODT or text output's temporary is not
// taken for a PDF.
TEST(outputfile, temporary_is_named_after_the_final_extension) {
    struct namecase {
        const char* final;
        const char* prefix;
    } cases[] = {
        {"doc.pdf", ".pdf."},
        {"doc.odt", ".odt."},
        {"doc.pdftxt", ".pdftxt."},
        {"x.pdf.txt", ".txt."},
        {"Makefile", "."},
        {".hidden", ".hidden."},
        {"a.averyveryverylongextension", ".averyveryverylo."},
    };
    tw8test::tempdir d;
    for (const namecase& c : cases) {
        std::string path = d.file(c.final);
        tw8::file f;
        tw8::outputfile o;
        ASSERT_TRUE(o.create(f, path.c_str())) << c.final;
        std::string temp = o.temp;
        ASSERT_EQ(d.path() + "/", temp.substr(0, d.path().size() + 1)) << temp;
        std::string base = temp.substr(d.path().size() + 1);
        EXPECT_TRUE(std::regex_match(base, std::regex(std::regex_replace(c.prefix, std::regex("\\."), "\\.") +
                                                      "[0-9]+\\.[0-9]+\\.tmp")))
            << c.final << " -> " << base;
        EXPECT_EQ(1u, f.write("x", 1));
        ASSERT_TRUE(o.commit(f)) << c.final;
        EXPECT_EQ("x", d.read(c.final));
        struct stat st;
        EXPECT_NE(0, stat(temp.c_str(), &st)) << "left behind: " << base;
    }
}

TEST(outputfile, commit_replaces_the_old_file_and_keeps_its_mode) {
    tw8test::tempdir d;
    d.write("old.odt", "old contents");
    std::string path = d.file("old.odt");
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    tw8::file f;
    tw8::outputfile o;
    ASSERT_TRUE(o.create(f, path.c_str()));
    EXPECT_EQ("old contents", d.read("old.odt"));
    EXPECT_EQ(3u, f.write("new", 3));
    ASSERT_TRUE(o.commit(f));
    EXPECT_EQ("new", d.read("old.odt"));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    EXPECT_EQ(std::vector<std::string>{}, tw8test::filesending(d.path(), ".tmp"));
}

}  // namespace
