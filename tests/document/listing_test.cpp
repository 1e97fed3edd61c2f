// The source listing: the marked-up lines (colours, entities, tabs,
// characters above ASCII), the page set-up and header overlay that reach the
// text processor, the golden -pdftext file of the pdf program, and, once the
// text processor writes pages, the listing as PDF readers see it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtime/programinfo.h"
#include "tests/document/apptest.h"

using tw8test::appobject;
using tw8test::lines;

namespace {

// The words of a record dump joined, "_" marks (blank before) as blanks.
std::string wordsof(const std::string& dump) {
    std::string r;
    for (const std::string& l : lines(dump)) {
        size_t w = l.find("w\"");
        if (w == std::string::npos) continue;
        if (w > 0 && l[0] == '_') r += ' ';
        r += l.substr(w + 2, l.rfind('"') - w - 2);
    }
    return r;
}

// The part of a dump from the overlay's start to its end tag, both included;
// empty when the end tag is missing.
std::string overlayof(const std::string& dump) {
    size_t a = dump.find("<pagecode>");
    size_t b = dump.find("/<pagecode>");
    if (a == std::string::npos || b == std::string::npos) return "";
    return dump.substr(a, b - a + 11);
}

struct listing {
    tw8test::tempdir dir;
    appobject obj;
    bool ok = false;
    std::string output;  // printed during the run

    // Runs the listing of `source` (a file named `name`) with -pdftext.
    listing(const std::string& source, const std::string& name = "src.c", bool portrait = false,
            unsigned size = 8) {
        dir.write(name, source);
        std::string in = dir.file(name);
        std::string pdf = dir.file(name.substr(0, name.rfind('.')) + ".pdf");
        tw8test::capture c;
        ok = obj.app->gensrc(&in[0], &pdf[0], size, 0, 0, portrait, true);
        output = c.text();
    }
    std::string marked() { return dir.read("src.pdftxt"); }
    std::string records() const { return obj.records(); }
};

struct markupcase {
    const char* what;
    std::vector<std::string> in;
    std::vector<std::string> out;
};

TEST(listing, marks_up_each_source_line) {
    const markupcase cases[] = {
        {"system include", {"#include <stdio.h>"}, {"<color #00cccc>#include &lt;stdio.h&gt;</color>"}},
        {"include with a string", {"#include \"a.h\""},
         {"<color #00cccc>#include <color #00aa00>\"a.h\"</color></color>"}},
        {"entities", {"a & b > c"}, {"a &amp; b &gt; c"}},
        {"tab at column 0", {"\tx"}, {"    x"}},
        {"tab after three characters", {"abc\tx"}, {"abc x"}},
        {"tab after four characters", {"abcd\tx"}, {"abcd    x"}},
        {"two tabs", {"ab\t\tx"}, {"ab      x"}},
        {"tab after an entity counts one column", {"a<\tx"}, {"a&lt;  x"}},
        {"escaped quote", {"s = \"a\\\"b\";"}, {"s = <color #00aa00>\"a\\\"b\"</color>;"}},
        {"string left open", {"s = \"abc"}, {"s = <color #00aa00>\"abc</color>"}},
        {"line comment after code", {"x = 1; // note"}, {"x = 1; <color #cc00cc>// note</color>"}},
        {"line comment on a preprocessor line", {"#define X 1 // c"},
         {"<color #00cccc>#define X 1 </color><color #cc00cc>// c</color>"}},
        {"block comment on one line", {"/* a */ b"}, {"<color #cc00cc>/* a */</color> b"}},
        {"block comment over three lines",
         {"x; /* one", "two", "three */ y"},
         {"x; <color #cc00cc>/* one", "two", "three */</color> y"}},
        {"hash inside a block comment", {"/*", "#x */"}, {"<color #cc00cc>/*", "#x */</color>"}},
        {"empty lines", {"", "a", ""}, {"", "a", ""}},
        // What encloses a quote or a comment marker gives its colour.
        {"quotes inside comments", {"x; // say \"hi\"", "/* \"a */ b \"c\""},
         {"x; <color #cc00cc>// say \"hi\"</color>",
          "<color #cc00cc>/* \"a */</color> b <color #00aa00>\"c\"</color>"}},
        {"comment markers inside a string", {"u = \"http://x\"; /* c */", "s = \"/* no */\";"},
         {"u = <color #00aa00>\"http://x\"</color>; <color #cc00cc>/* c */</color>",
          "s = <color #00aa00>\"/* no */\"</color>;"}},
        {"a block comment inside a line comment", {"a; // x /* y", "b;"}, {"a; <color #cc00cc>// x /* y</color>", "b;"}},
        {"a block comment begun on a preprocessor line",
         {"#define X 1 /* one", "two */ int y;", "int z;"},
         {"<color #00cccc>#define X 1 <color #cc00cc>/* one", "two */</color></color> int y;", "int z;"}},
        {"a block comment ended on its preprocessor line", {"#if A /* c */ && B"},
         {"<color #00cccc>#if A <color #cc00cc>/* c */</color> &amp;&amp; B</color>"}},
        {"character constants", {"if (c == '\"' || c == '\\'') s = \"q\";"},
         {"if (c == '\"' || c == '\\'') s = <color #00aa00>\"q\"</color>;"}},
        {"an escaped backslash ends no string", {"p = \"a\\\\\"; q = 1;"},
         {"p = <color #00aa00>\"a\\\\\"</color>; q = 1;"}},
    };
    for (const markupcase& c : cases) {
        std::string src;
        for (const std::string& l : c.in) src += l + "\n";
        listing run(src);
        EXPECT_TRUE(run.ok) << c.what;
        std::string want;
        for (const std::string& l : c.out) want += l + "\n";
        EXPECT_EQ(want, run.marked()) << c.what;
    }
}

// Above ASCII: UTF-8 sequences are their characters, every other byte is
// Latin-1, and what cannot travel as one 16-bit unit is U+FFFD; a character
// takes one column.
TEST(listing, characters_above_ascii) {
    const std::string src =
        "s = \"\xc3\xa9\"; // \xe9t\xe9 \xe2\x82\xac\n"  // UTF-8 e-acute, Latin-1 "ete", euro sign
        "\xf0\x9f\x98\x80|\xff|\xc3|\xed\xa0\x80|\xe0\x80\xaf\n"  // 4-byte, 0xFF, lone lead, surrogate, over-long
        "\xc3\xa4\tx\n";
    listing run(src);
    ASSERT_TRUE(run.ok);
    std::vector<std::string> got = lines(run.marked());
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("s = <color #00aa00>\"\xc3\xa9\"</color>; <color #cc00cc>// \xc3\xa9t\xc3\xa9 \xe2\x82\xac</color>",
              got[0]);
    EXPECT_EQ("\xef\xbf\xbd|\xc3\xbf|\xc3\x83|\xc3\xad\xc2\xa0\xc2\x80|\xc3\xa0\xc2\x80\xc2\xaf", got[1]);
    EXPECT_EQ("\xc3\xa4   x", got[2]);
    // The text processor receives the characters themselves.
    std::string words = wordsof(run.records());
    EXPECT_NE(std::string::npos, words.find("\xc3\xa9t\xc3\xa9 \xe2\x82\xac")) << words;
    EXPECT_NE(std::string::npos, words.find("\xef\xbf\xbd|\xc3\xbf|")) << words;
}

// Any bytes at all: no crash, and the marked-up text is well-formed UTF-8
// (checked by Python's codec).
TEST(listing, hostile_bytes) {
    std::string src;
    unsigned x = 12345;
    for (int i = 0; i < 200000; i++) {
        x = x * 1103515245u + 12345u;
        unsigned r = x >> 16;
        const char* pieces[] = {"/*", "*/", "//", "\"", "\\", "\t", "&", "<", ">", "#", "\xe2\x82", "\xf0\x9f"};
        if (r % 8 == 0)
            src += pieces[(r >> 3) % 12];
        else
            src += (char)(r & 0xFF);
    }
    src += "\xe2\x82";  // a sequence cut by the end of the file
    listing run(src);
    EXPECT_TRUE(run.ok);
    std::string check;
    EXPECT_EQ(0, tw8test::run("/usr/bin/python3 -c \"open('" + run.dir.file("src.pdftxt") +
                                  "','rb').read().decode('utf-8')\" 2>&1",
                              &check))
        << check;
    EXPECT_GT(run.marked().size(), src.size() / 2);
}

TEST(listing, page_setup_and_font) {
    {
        listing run("int a;\n", "src.c", false, 12);
        std::string d = run.records();
        // Blanks pass on through the tags: a line end leaves one before each.
        EXPECT_EQ(0u, d.find("<mediaxs \"842\">\n<mediays \"595\">\nbr\n_<pageleft \"60\">\n_<pagetop \"70\">\n"
                             "_<pageright \"50\">\n_<pagebottom \"60\">\nbr\n_<pagecode>\n"))
            << d;
        EXPECT_NE(std::string::npos, d.find("/<pagecode>\nbr\n_<size \"12\">\n_<font \"courier\">\n_<pre>\n"
                                            "_w\"int a;\"\nbr\n"))
            << d;
    }
    {
        listing run("int a;\n", "src.c", true);
        std::string d = run.records();
        EXPECT_EQ(std::string::npos, d.find("<media")) << d;
        EXPECT_EQ(0u, d.find("<pageleft \"60\">")) << d;
        EXPECT_NE(std::string::npos, d.find("<size \"8\">\n_<font \"courier\">\n_<pre>\n")) << d;
    }
    {
        // No line: only the set-up.
        listing run("");
        EXPECT_TRUE(run.ok);
        std::string d = run.records();
        EXPECT_EQ(d.size() - 6, d.rfind("<pre>\n")) << d;
        EXPECT_EQ("", run.marked());
    }
}

TEST(listing, options_set_the_text_processor_flags) {
    const unsigned small = tw8::textprocessor::tpflag_small, pdf10 = tw8::textprocessor::tpflag_pdf10;
    struct {
        unsigned pdfversion1, fast, flags;
    } cases[] = {{0, 0, small}, {1, 0, small | pdf10}, {0, 1, 0}, {1, 1, pdf10}};
    for (const auto& c : cases) {
        tw8test::tempdir dir;
        dir.write("f.c", "int f;\n");
        appobject obj;
        std::string in = dir.file("f.c"), pdf = dir.file("f.pdf");
        tw8test::capture cap;
        EXPECT_TRUE(obj.app->gensrc(&in[0], &pdf[0], 8, c.pdfversion1, c.fast, false, false));
        EXPECT_EQ(c.flags, obj.app->tp.tpflags & (small | pdf10));
        EXPECT_FALSE(tw8test::exists(dir.file("f.pdftxt")));
    }
}

// The file name and the input's path are text of the overlay, however long
// and whatever they hold.
TEST(listing, header_names_are_escaped) {
    const std::string names[] = {"a&b<c>.c", std::string(200, 'd') + "&lt;.c"};
    for (const std::string& name : names) {
        listing run("int a;\n", name);
        std::string overlay = overlayof(run.records());
        ASSERT_NE("", overlay) << name;
        // The blanks before the tags go on to the names.
        std::string words = wordsof(overlay);
        EXPECT_EQ(0u, words.find(" " + name + " " + run.dir.file(name) + "Page/")) << words;
        EXPECT_EQ(std::string::npos, overlay.find("?\"")) << "no unknown tag: " << overlay;
        EXPECT_NE(std::string::npos, overlay.find("<pages>")) << overlay;
        EXPECT_EQ("", tw8test::withoutnl(run.output));
    }
}

// The header's path: the working directory joined with the name as given,
// cleaned; an absolute name stands alone.
TEST(listing, header_path) {
    const struct {
        const char* workdir;
        const char* input;
        const char* path;
    } cases[] = {
        {"/home/u/proj", "examples/hello.c", "/home/u/proj/examples/hello.c"},
        {"/home/u/proj", "./a.c", "/home/u/proj/a.c"},
        {"/home/u/proj/", "../b/./c.c", "/home/u/b/c.c"},
        {"/", "x.c", "/x.c"},
        {"/", "/etc//y.c", "/etc/y.c"},
        {"/home/u", "/abs/z.c", "/abs/z.c"},
        {"/a", "../../../w.c", "/w.c"},
    };
    for (const auto& c : cases) {
        char out[1280];
        EXPECT_TRUE(tw8::usermain::headerpath(c.workdir, c.input, out, sizeof out)) << c.input;
        EXPECT_STREQ(c.path, out) << c.workdir << " + " << c.input;
    }
    char small[8];
    EXPECT_FALSE(tw8::usermain::headerpath("/home/u", "abcdef.c", small, sizeof small));
}

// The marked-up file is a by-product: when it cannot be made, the listing
// still goes to the text processor.
TEST(listing, marked_up_file_failure_leaves_the_pdf_alone) {
    tw8test::tempdir dir;
    dir.write("src.c", "int a;\n");
    ASSERT_EQ(0, ::mkdir(dir.file("src.pdftxt").c_str(), 0755));
    appobject obj;
    std::string in = dir.file("src.c"), pdf = dir.file("src.pdf");
    tw8test::capture c;
    EXPECT_TRUE(obj.app->gensrc(&in[0], &pdf[0], 8, 0, 0, false, true));
    EXPECT_NE(std::string::npos, obj.records().find("w\"int a;\""));
}

// The acceptance fixture through the program: preprocessor lines, tabs to
// multiples of 4, an escaped quote, a block comment over three lines and a
// line comment after code.
TEST(listing, pdftext_golden_file) {
    tw8test::tempdir dir;
    std::string fixtures = tw8test::sourcedir() + "/tests/fixtures/document/app/";
    dir.write("listing.c", tw8test::readfile(fixtures + "listing.c"));
    std::string out;
    tw8test::runpdf(dir.path(), "listing.c -pdftext silent -nopreview", &out);
    EXPECT_EQ(tw8test::readfile(fixtures + "listing.pdftxt"), dir.read("listing.pdftxt")) << out;
}

// ---- the listing as PDF readers see it ----

std::string pdftotext(const std::string& pdf, std::string* err = nullptr) {
    std::string out;
    tw8test::run("pdftotext -layout '" + pdf + "' - 2>'" + pdf + ".err'", &out);
    if (err) *err = tw8test::readfile(pdf + ".err");
    return out;
}

std::string pagesize(const std::string& pdf) {
    std::string out;
    tw8test::run("pdfinfo '" + pdf + "' 2>&1", &out);
    for (const std::string& l : lines(out))
        if (l.compare(0, 10, "Page size:") == 0) return l;
    return out;
}

TEST(listing_pdf, readers_get_every_line_and_the_header) {
    tw8test::tempdir dir;
    std::string src;
    for (int i = 1; i <= 150; i++)
        src += "int line" + std::to_string(i) + " = " + std::to_string(i) + "; /* \xc3\xa9t\xc3\xa9 \xe2\x82\xac */\n";
    dir.write("a&b.c", src);
    std::string out;
    EXPECT_EQ(0, tw8test::runpdf(dir.path(), "'a&b.c' silent -nopreview", &out)) << out;
    std::string pdf = dir.file("a&b.pdf");
    std::string check;
    EXPECT_EQ(0, tw8test::run("qpdf --check '" + pdf + "' 2>&1", &check)) << check;
    EXPECT_EQ(0, tw8test::pypdfreads(pdf, &check)) << check;
    EXPECT_EQ(std::string::npos, check.find("WARNING")) << check;
    EXPECT_NE(std::string::npos, pagesize(pdf).find("842 x 595")) << pagesize(pdf);
    std::string err;
    std::string text = pdftotext(pdf, &err);
    EXPECT_EQ("", err);
    size_t at = 0;
    for (int i = 1; i <= 150; i++) {
        std::string want = "int line" + std::to_string(i) + " = " + std::to_string(i) + "; /* \xc3\xa9t\xc3\xa9 \xe2\x82\xac */";
        size_t p = text.find(want, at);
        ASSERT_NE(std::string::npos, p) << "line " << i;
        at = p + want.size();
    }
    EXPECT_NE(std::string::npos, text.find("a&b.c"));
    EXPECT_NE(std::string::npos, text.find("Page 1/"));
}

TEST(listing_pdf, portrait_pages) {
    tw8test::tempdir dir;
    dir.write("p.c", "int p;\n");
    std::string out;
    EXPECT_EQ(0, tw8test::runpdf(dir.path(), "p.c -portrait silent -nopreview", &out)) << out;
    EXPECT_NE(std::string::npos, pagesize(dir.file("p.pdf")).find("595 x 842"));
}

}  // namespace
