// Comment removal and the include preprocessor: the comment rules, pre
// regions and "#if 0" blocks, nested includes and string includes from a
// fixture tree, the include depth limit, overlong names, the fed path.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "runtime/textbuffer.h"
#include "script/preprocessor.h"
#include "scripttest.h"
#include "tests/testsupport.h"

using scripttest::lines;

namespace {

std::string fixture(const std::string& name) {
    return tw8test::sourcedir() + "/tests/fixtures/script/include/" + name;
}

// Runs text through a fresh preprocessor that has no include directory and no opened file, so
// nothing carries over from one case to the next.
lines preprocess(const std::string& text) {
    tw8::preprocessor p;
    return scripttest::pulltext(p, text);
}

TEST(removeccomments, cases) {
    struct {
        const char* in;
        const char* out;  // lines separated by " / "; "" for no line at all
    } cases[] = {
        {"x/*a*/y", "xy"},
        {"/* only */", "<empty>"},
        {"// only", ""},
        {"   // only", ""},
        {"a = 1; // note", "a = 1; "},
        {"code /* open\nmiddle\nend */ tail\nnext", "code  /  tail / next"},
        {"/* a\n*/", "<empty>"},
        {"a /* x **/ b", "a  b"},
        {"a /* x */ b /* y */ c", "a  b  c"},
        {"   /* c */ x", " x"},
        {"x /* c */ // d", "x  "},
        {"#if 0\nhidden\n#if 1\nalso\n#endif\nshown", "shown"},
        {"#if 01\nx\n#endif\ny", "y"},
        {" #if 0\nz", " #if 0 / z"},
        {"/* a\n#if 0 */ b\nc", " b / c"},
        {"<pre>\na // kept\n/* kept */\n</pre>\nb // gone", "<pre> / a // kept / /* kept */ / </pre> / b "},
        {"<pre> // kept\n x </pre> y // gone", "<pre> // kept /  x </pre> y "},
        {"<PRE>\na // gone", "<PRE> / a "},
        {"\"<pre>\"\na // gone", "\"<pre>\" / a "},
        {"http://example.org/a", "http://example.org/a"},
        {"see https://x.org // c", "see https://x.org "},
        {"ftp://x", "ftp:"},
        {"case 1:// note", "case 1:"},
        {"label: // note", "label: "},
        {"see http:// there", "see http:"},
        {"s = \"a // b\"; // c", "s = \"a // b\"; "},
        {"s = \"/* not */\";", "s = \"/* not */\";"},
        {"s = \"q\\\" // in\"; x", "s = \"q\\\" // in\"; x"},
        {"c = '/'; // x", "c = '/'; "},
        {"c = '\\''; // x", "c = '\\''; "},
        {"x\\//y", "x\\//y"},
        {"a/b /c", "a/b /c"},
        {"/", "/"},
        {"\"open // string\nnext // c", "\"open // string / next "},
        {"", "<empty>"},
    };
    for (auto& c : cases) {
        lines want;
        for (auto& l : scripttest::split(c.out)) want.push_back(l == "<empty>" ? "" : l);
        // The newline is added here, so the last row's empty input is one empty line and not an
        // empty text.
        EXPECT_EQ(preprocess(std::string(c.in) + "\n"), want) << c.in;
    }
}

TEST(removeccomments, comment_removal_off_keeps_comments) {
    tw8::removeccomments r;
    // The flag switches off comment removal alone: the "#if 0" block below is still dropped, up to
    // and including its "#endif".
    r.modeflags |= tw8::removeccomments::keepcomments;
    lines got = scripttest::pulltext(r, "a // b\nx /* y */ z\n#if 0\nno\n#endif\n<pre>\n");
    EXPECT_EQ(got, (lines{"a // b", "x /* y */ z", "<pre>"}));
}

TEST(preprocessor, nested_includes_and_string_includes) {
    tw8::preprocessor p;
    ASSERT_TRUE(p.open(fixture("main.txt").c_str()));
    EXPECT_TRUE(p.flags & tw8::flag_open);
    // A string include turns a file into a C string constant: a head named after the file, one
    // quoted line per line of text with quotes and backslashes escaped, and a closing line. The
    // "//" in the third line stays because it is inside a string by then.
    lines notes = {"const char *notes=", "\"Hello\\n\"", "\"say \\\"hi\\\" // stays\\n\"", "\"\";"};
    lines want = {"before", "first 1 ", "second  line", "first 2"};
    want.insert(want.end(), notes.begin(), notes.end());
    want.push_back("middle");
    want.insert(want.end(), notes.begin(), notes.end());
    want.push_back("after");
    // Pulled as packets: the closing line of a string include is a constant
    // and must be copied, never written in place.
    lines got;
    unsigned char* bytes = nullptr;
    // A read hands out one line with its newline and returns 0 at the end. The newline is checked
    // and then left out of the copy, so the result compares with lines that have none.
    while (unsigned n = p.command(tw8::cmd_read, 0, 0, &bytes)) {
        ASSERT_EQ(bytes[n - 1], '\n');
        got.push_back(std::string((char*)bytes, n - 1));
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(p.flags & tw8::flag_end);

    // 'H' reads the file again from its first line.
    EXPECT_EQ(p.command(tw8::cmd_restart), 1u);
    EXPECT_EQ(scripttest::pullall(&p), want);
}

TEST(preprocessor, chain_member_with_include_directory) {
    tw8::preprocessor p;
    p.includedir((tw8test::sourcedir() + "/tests/fixtures/script/include/sub").c_str());
    // Adding the same directory a second time must not take another slot, which the null dirs[1]
    // below shows.
    p.includedir((tw8test::sourcedir() + "/tests/fixtures/script/include/sub").c_str());
    EXPECT_NE(p.dirs[0], nullptr);
    EXPECT_EQ(p.dirs[1], nullptr);
    // The name may stand in angle brackets, in quotes with no space before them, or bare; all
    // three reach the same file.
    lines got = scripttest::pulltext(p, "a\n#include <second.txt>\n#include\"second.txt\"\n#include second.txt\nb\n");
    EXPECT_EQ(got, (lines{"a", "second  line", "second  line", "second  line", "b"}));
}

TEST(preprocessor, missing_and_empty_includes_are_dropped) {
    tw8test::capture out;
    tw8::preprocessor p;
    lines got = scripttest::pulltext(p, "a\n#include nosuch.txt\n#include\n#include   \n#includestring \"\"\nb\n");
    EXPECT_EQ(got, (lines{"a", "b"}));
    EXPECT_EQ(out.text(), "");

    tw8::preprocessor v;
    // By default a file that is not found is passed over silently, as the empty output above
    // shows; the verbose flag adds the message.
    v.flags |= tw8::flag_verbose;
    got = scripttest::pulltext(v, "#include nosuch.txt\n");
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(out.text(), "include not found: nosuch.txt\n");
}

// A file already being read is not included again: the include is skipped
// with a message, at once, however the cycle runs.
TEST(preprocessor, include_cycles_are_skipped) {
    tw8test::capture out;
    tw8::preprocessor p;
    ASSERT_TRUE(p.open(fixture("self.txt").c_str()));
    EXPECT_EQ(scripttest::pullall(&p), (lines{"in", "out"}));
    EXPECT_EQ(out.text(), "include skipped, it is being read already: self.txt\n");

    tw8test::tempdir dir;
    dir.write("a.txt", "a1\n#include b.txt\na2\n#include b.txt\n");
    dir.write("b.txt", "b1\n#include a.txt\n#include b.txt\nb2\n");
    out.clear();
    tw8::preprocessor q;
    ASSERT_TRUE(q.open(dir.file("a.txt").c_str()));
    // Only files still being read are refused. While a.txt waits for b.txt, b.txt can include
    // neither a.txt nor itself, which gives two messages. By the second include in a.txt, b.txt is
    // finished, so it is read again and the same two messages follow.
    EXPECT_EQ(scripttest::pullall(&q), (lines{"a1", "b1", "b2", "a2", "b1", "b2"}));
    EXPECT_EQ(out.text(),
              "include skipped, it is being read already: a.txt\ninclude skipped, it is being read already: b.txt\n"
              "include skipped, it is being read already: a.txt\ninclude skipped, it is being read already: b.txt\n");

    // A chain member knows the file it reads only when it is told.
    dir.write("me.txt", "in\n#include " + dir.file("me.txt") + "\nout\n");
    out.clear();
    tw8::file in;
    ASSERT_TRUE(in.open(dir.file("me.txt").c_str()));
    tw8::preprocessor r;
    // Here me.txt was opened by the file module, not by the preprocessor, so its name has to be
    // passed on before the first line is pulled. The file includes itself by the path from
    // dir.file, as r has no include directory, and the message repeats that path as written.
    r.notesource(in);
    tw8::connect(&in, &r);
    EXPECT_EQ(scripttest::pullall(&r), (lines{"in", "out"}));
    EXPECT_EQ(out.text(), "include skipped, it is being read already: " + dir.file("me.txt") + "\n");
}

// The includes of one document read at most the budget: a file included
// over and over (no cycle) stops being included with a message.
TEST(preprocessor, the_include_budget) {
    tw8test::tempdir dir;
    std::string big(600 * 1024, 'x');
    dir.write("big.txt", big + "\n");
    std::string doc;
    // big.txt has 614,401 bytes with its newline, so 120 includes would read 73,728,120 bytes,
    // more than the 67,108,864 of 64 MiB even before the fixed cost of an include is added.
    for (int i = 0; i < 120; i++) doc += "#include big.txt\n";
    dir.write("doc.txt", doc);
    tw8test::capture out;
    tw8::preprocessor p;
    ASSERT_TRUE(p.open(dir.file("doc.txt").c_str()));
    lines got = scripttest::pullall(&p);
    // An include is charged its file's bytes plus a fixed cost. The division below rounds down
    // because an include that no longer fits is skipped whole, and each one that fits gives one
    // line.
    u_int64_t each = big.size() + 1 + tw8::preprocessor::includecost;
    EXPECT_EQ(got.size(), (size_t)(tw8::preprocessor::includebudget / each));
    EXPECT_NE(std::string::npos, out.text().find("include skipped, the includes of the document passed 64 MiB: big.txt\n"));
}

TEST(preprocessor, include_chain_deeper_than_the_limit) {
    tw8test::tempdir dir;
    // Forty files make sure that the depth limit ends the chain and not a missing file. The opened
    // f0 plus 32 nested includes give levels 0 to 32, which is 33 lines; f33 is refused, so later
    // files are never reached and there is one message.
    for (int i = 0; i < 40; i++) {
        dir.write("f" + std::to_string(i) + ".txt",
                  "level " + std::to_string(i) + "\n#include f" + std::to_string(i + 1) + ".txt\n");
    }
    tw8test::capture out;
    tw8::preprocessor p;
    ASSERT_TRUE(p.open(dir.file("f0.txt").c_str()));
    lines got = scripttest::pullall(&p);
    EXPECT_EQ(out.text(), "include nested too deep: f33.txt\n");
    ASSERT_EQ(got.size(), 33u);
    EXPECT_EQ(got.front(), "level 0");
    EXPECT_EQ(got.back(), "level 32");
}

TEST(preprocessor, overlong_names_and_paths) {
    tw8test::tempdir dir;
    // A directory path far beyond half a scratch buffer.
    std::string deep = dir.path();
    // Three parts of 200 characters make the path long while each part stays within the 255 bytes
    // that common file systems allow for one name.
    for (int i = 0; i < 3; i++) {
        deep += "/" + std::string(200, (char)('a' + i));
        ASSERT_EQ(tw8test::run("mkdir -p '" + deep + "'"), 0);
    }
    std::string longname(240, 'n');
    std::ofstream(deep + "/" + longname + ".txt") << "found\n";
    tw8::preprocessor p;
    p.includedir(deep.c_str());
    std::string text = "#include " + longname + ".txt\n";
    text += "#includestring <" + longname + ".txt>\n";
    text += "#include " + std::string(3000, 'z') + "\n";
    text += "#includestring " + std::string(3000, 'y') + "\n";
    // With its quotes this name takes exactly 1000 characters. Like the two names of 3000
    // characters, it matches no file and must leave no line behind.
    text += "#include \"" + std::string(998, 'x') + "\"\n";
    text += "end\n";
    lines got = scripttest::pulltext(p, text);
    lines want = {"found", "const char *" + longname + "=", "\"found\\n\"", "\"\";", "end"};
    EXPECT_EQ(got, want);

    // A relative name that is long, through the directory of the opened file.
    std::string rel = std::string(200, 'b') + "/" + std::string(200, 'c') + "/" + longname + ".txt";
    dir.write("top.txt", "#include " + std::string(200, 'a') + "/" + rel + "\n");
    tw8::preprocessor q;
    ASSERT_TRUE(q.open(dir.file("top.txt").c_str()));
    EXPECT_EQ(scripttest::pullall(&q), (lines{"found"}));
}

TEST(preprocessor, name_too_long_is_not_cut) {
    tw8test::tempdir dir;
    std::string rel;
    for (char c : {'a', 'b', 'c', 'd'}) rel += std::string(200, c) + "/";
    ASSERT_EQ(tw8test::run("mkdir -p '" + dir.file(rel) + "'"), 0);
    // The four directories with their slashes take 804 characters, so 191 times "f" plus ".txt"
    // brings the name to 999.
    rel += std::string(999 - rel.size() - 4, 'f') + ".txt";
    ASSERT_EQ(rel.size(), 999u);
    std::ofstream(dir.file(rel)) << "the 999\n";
    tw8test::capture out;
    tw8::preprocessor p;
    p.flags |= tw8::flag_verbose;
    p.includedir(dir.path().c_str());
    // The second name is the first plus four characters. If it were cut at 999 it would name the
    // existing file and "the 999" would come out twice; instead it counts as not found.
    lines got = scripttest::pulltext(p, "#include " + rel + "\n#include " + rel + "yyyy\nend\n");
    EXPECT_EQ(got, (lines{"the 999", "end"}));
    // One message (the name itself is too long for a printed line).
    EXPECT_EQ(out.text().rfind("include not found: ", 0), 0u);
    // The check above pins the message to the start of the output, so another "include" from
    // position 1 on would mean a second message.
    EXPECT_EQ(out.text().find("include", 1), std::string::npos);
}

TEST(preprocessor, open_failure) {
    tw8::preprocessor p;
    EXPECT_FALSE(p.open("/nonexistent/dir/file.txt"));
    EXPECT_TRUE(p.flags & tw8::flag_error);
    char* line;
    EXPECT_EQ(p.command(tw8::cmd_getline, 0, 0, &line), 0u);
}

TEST(preprocessor, fed_text_is_preprocessed_and_pushed) {
    // The pieces split comment marks and directives, and the block comment spans two lines, so
    // state has to last from push to push. "last" has no newline and still has to come out when
    // the input ends.
    std::string text = "a // c\n/* x\ny */ b\n#include sub/second.txt\n#if 0\nno\n#endif\nlast";
    lines want = {"a ", " b", "second  line", "last"};
    for (size_t k : {(size_t)0, (size_t)1, (size_t)7}) {
        tw8::preprocessor q;
        q.includedir((tw8test::sourcedir() + "/tests/fixtures/script/include").c_str());
        EXPECT_EQ(scripttest::pushtext(q, text, k), want) << "pieces of " << k;
    }
}

TEST(preprocessor, textbuffer_road_with_prelude) {
    // The script compiler's road: a text buffer holding a prelude and a
    // script, pulled through the preprocessor.
    tw8::textbuffer src;
    src.putline("start;");
    src.putline("//--------------------");
    src.putline("f() {}");
    src.putline("x = 1; /* set */");
    tw8::preprocessor p;
    tw8::connect(&src, &p);
    // The line of dashes is a "//" comment and disappears completely, while the last line keeps
    // the blank that stood before its comment.
    EXPECT_EQ(scripttest::pullall(&p), (lines{"start;", "f() {}", "x = 1; "}));
}

}  // namespace
