// The PDF writer and the page content: the number forms, the objects of a
// small document, the content of words, fonts, colours, rules, underlines and
// the typewriter mode, the shared encoding, the resources of every page, the
// buffer reserve of long words and rules, 32-bit object numbers, images and
// links; and the pdf program's output checked by qpdf, poppler and Python's
// zlib (tests/document/pdfcheck.py).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "document/textprocessor.h"
#include "tests/document/apptest.h"
#include "tests/document/bintexttest.h"
#include "tests/testsupport.h"

using tw8::textprocessor;
using tw8test::lines;
using tw8test::pdfobject;

namespace {

std::string fixture(const std::string& name) {
    return tw8test::sourcedir() + "/tests/fixtures/document/pdf/" + name;
}

// Tagged text through the codec into a text processor; its whole output.
struct pdfrun {
    std::string pdf;
    std::string printed;
    bool ended = false;
};

// The stream of `text` in a text processor, laid out; start() sets it to
// write its PDF.
struct laidout {
    std::string stream;
    tw8test::piecesource src;
    textprocessor tp;
    tw8test::capture c;
    laidout(const std::string& text, tw8::u8 flags) {
        // The codec sends a word when something follows it.
        stream = tw8test::encodepushed(text + "\n");
        src.init(&stream, 0);
        tp.tpflags |= flags;
        tw8::connect(&src, &tp);
        tp.getpagexs(1);  // the layout, without the writer
    }
    void start() {
        tp.mode = textprocessor::mode_pdf;
        tp.state = textprocessor::state_pdfhead;
    }
};

// The stream of `text`, laid out; `before` may change the layout before the
// writer starts.
template <class F>
pdfrun makepdf(const std::string& text, tw8::u8 flags, F before) {
    pdfrun r;
    laidout run(text, flags);
    textprocessor& tp = run.tp;
    tw8test::capture& c = run.c;
    before(tp);
    run.start();
    r.pdf = tw8test::drainoutput(tp);
    r.ended = (tp.flags & tw8::flag_end) != 0;
    r.printed = c.text();
    return r;
}

pdfrun makepdf(const std::string& text, tw8::u8 flags = textprocessor::tpflag_pdf10) {
    return makepdf(text, flags, [](textprocessor&) {});
}


// The content stream of an uncompressed one-page file.
std::string content(const std::string& pdf) {
    size_t a = pdf.find("stream\n");
    size_t b = pdf.find("\nendstream");
    if (a == std::string::npos || b == std::string::npos) return "";
    return pdf.substr(a + 7, b - a - 7);
}

struct checked {
    int status = -1;
    std::string report;
    std::string line(const std::string& key) const {
        for (const std::string& l : lines(report))
            if (l.compare(0, key.size() + 1, key + " ") == 0) return l.substr(key.size() + 1);
        return "";
    }
};

checked pdfcheck(const std::string& path, const std::string& extra = "") {
    checked c;
    c.status = tw8test::run("/usr/bin/python3 '" + tw8test::sourcedir() + "/tests/document/pdfcheck.py' '" + path +
                                "' " + extra + " 2>&1",
                            &c.report);
    return c;
}

checked pdfcheckbytes(const std::string& pdf) {
    tw8test::tempdir d;
    d.write("t.pdf", pdf);
    return pdfcheck(d.file("t.pdf"));
}

// Exit status of a reader, its stderr into err.
int reader(const std::string& command, std::string* out, std::string* err) {
    tw8test::tempdir d;
    int rc = tw8test::run(command + " 2>'" + d.file("err") + "'", out);
    *err = tw8test::readfile(d.file("err"));
    return rc;
}

// ---- numbers ----

TEST(pdfwriter, number_forms) {
    struct {
        const char* fmt;
        int a, b;
        const char* out;
    } cases[] = {
        {"%h", 3072, 0, "12"},
        {"%h", 3136, 0, "12.25"},
        {"%h", -128, 0, "-0.5"},
        {"%h", 1000 * 256 + 1, 0, "1000.0039"},
        {"%h", 3, 0, "0.01171"},
        {"%h", 255, 0, "0.99609"},
        {"%h", 0, 0, "0"},
        {"%h", (int)0x80000000u, 0, "-8388608"},
        {"%h", 0x7FFFFFFF, 0, "8388607.99609"},
        {"%d %d", -1, 999, "-1 999"},
        {"%d", (int)0x80000000u, 0, "-2147483648"},
        {"%u", -1, 0, "4294967295"},
        {"%u", 1000, 0, "1000"},
        {"%x", 1024, 0, "400"},
        {"%x", 0, 0, "0"},
        {"a%qb%uc", 7, 8, "ab8c"},  // an unknown form takes its argument
        {"end%", 1, 0, "end"},
        {"/F%x %h Tf ", 0x400, 2560, "/F400 10 Tf "},
    };
    for (const auto& c : cases) {
        textprocessor tp;
        tp.pdfoutstring(c.fmt, c.a, c.b);
        std::string got((const char*)tp.outbuf + tp.outread, tp.outunread);
        EXPECT_EQ(c.out, got) << c.fmt;
        EXPECT_EQ(got.size(), tp.fileoffset);
        EXPECT_EQ(got.size(), tp.streamlength);
    }
}

// Colour components are byte / 255, so that white is 1 and every byte comes
// back from a reader's x 255 as itself.
TEST(pdfwriter, colour_forms) {
    struct {
        unsigned colour;
        const char* out;
    } cases[] = {
        {0x000000, "0 0 0 "},
        {0xFFFFFF, "1 1 1 "},
        {0x33CC99, "0.2 0.8 0.6 "},
        {0x808080, "0.50196 0.50196 0.50196 "},
        {0x010203, "0.00392 0.00784 0.01176 "},
        {0xFF000000u | 0xFE0080, "0.99608 0 0.50196 "},  // the top byte is no component
    };
    for (const auto& c : cases) {
        textprocessor tp;
        tp.pdfoutrgb(c.colour);
        std::string got((const char*)tp.outbuf + tp.outread, tp.outunread);
        EXPECT_EQ(c.out, got) << std::hex << c.colour;
        EXPECT_EQ(got.size(), tp.streamlength);
    }
    for (unsigned v = 0; v < 256; v++) {
        textprocessor tp;
        tp.pdfoutrgb(v);
        std::string got((const char*)tp.outbuf + tp.outread, tp.outunread);
        double back = std::strtod(got.c_str() + got.rfind(' ', got.size() - 2) + 1, nullptr) * 255;
        EXPECT_NEAR(back, v, 0.002) << got;
    }
}

// ---- one small document, object by object ----

TEST(pdfwriter, one_page_objects) {
    pdfrun r = makepdf("Hello");
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(0u, r.pdf.find("%PDF-1.0\n1 0 obj << /Type /Catalog /Pages 3 0 R /Outlines 2 0 R >> endobj\n"
                             "2 0 obj << /Type /Outlines /Count 0 >> endobj\n"
                             "5 0 obj << /Type /Font /Subtype /Type1 /Name /F1 /BaseFont /Helvetica "
                             "/Encoding 4 0 R >> endobj\n"
                             "6 0 obj << /Type /Page /Parent 3 0 R /Resources << "
                             "/ProcSet[/PDF /ImageB /ImageC /Text]\n/Font << /F1 5 0 R >>\n>>\n"
                             "/MediaBox [0 0 595 842]\n/Contents 7 0 R >> endobj\n"
                             "7 0 obj << /Length 8 0 R >> stream\n"))
        << r.pdf;
    std::string c = content(r.pdf);
    EXPECT_EQ("BT\n/F1 12 Tf 0 0 0 rg 0 0 0 RG 1 0 0 1 50 780 Tm <48656C6C6F> Tj\nET", c);
    EXPECT_EQ("8 0 obj " + std::to_string(c.size()) + " endobj", pdfobject(r.pdf, 8));
    EXPECT_EQ("4 0 obj << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [ ] >> endobj",
              pdfobject(r.pdf, 4));
    EXPECT_EQ("3 0 obj << /Type /Pages /Count 1 /Kids [\n6 0 R\n] >> endobj", pdfobject(r.pdf, 3));
    // The cross-reference table: nine entries, each the offset of its object.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.pdf, m, std::regex("xref 0 9\n0000000000 65535 f \n((\\d{10}) 00000 n \n){8}"
                                                      "trailer << /Size 9 /Root 1 0 R >>\nstartxref\n(\\d+)\n%%EOF\n$")));
    EXPECT_EQ((size_t)std::stoul(m[3].str()), r.pdf.find("xref 0 9"));
    size_t at = r.pdf.find("0000000000 65535 f \n") + 20;
    for (unsigned n = 1; n <= 8; n++, at += 20) {
        size_t off = std::stoul(r.pdf.substr(at, 10));
        EXPECT_EQ(std::to_string(n) + " 0 obj", r.pdf.substr(off, std::to_string(n).size() + 6)) << n;
    }
    EXPECT_EQ(0, pdfcheckbytes(r.pdf).status);
}

TEST(pdfwriter, flate_head_and_streams) {
    pdfrun r = makepdf("Hello", textprocessor::tpflag_small);
    EXPECT_EQ(0u, r.pdf.find("%PDF-1.2\n%\xE2\xE3\xCF\xD3\n1 0 obj"));
    EXPECT_NE(std::string::npos, r.pdf.find("7 0 obj << /Filter[/FlateDecode] /Length 8 0 R >> stream\n"));
    checked c = pdfcheckbytes(r.pdf);
    EXPECT_EQ(0, c.status) << c.report;
    EXPECT_EQ("1", c.line("flate"));
}

// ---- fonts and resources ----

// Every page names the fonts its content selects, whatever the layout's
// font-use bits say; the fonts come in the order F1 to Fc.
TEST(pdfwriter, page_resources_name_every_selected_font) {
    struct {
        const char* what;
        const char* text;
        std::vector<std::string> selected;  // of each page
        const char* firstfont;
    } cases[] = {
        {"text before any font change", "plain", {"F1"}, "F1 /BaseFont /Helvetica"},
        {"fonts 38 and 45", "Helvetica <font times><b><i>x</i></b></font>", {"F1,F8"}, "F1 /BaseFont /Helvetica"},
        {"a page after newpage in an unchanged font", "<font courier>a<newpage>b", {"F9", "F9"},
         "F1 /BaseFont /Helvetica"},
        {"fixed1x1", "<font fixed1x1>abc", {"F9"}, "F1 /BaseFont /Helvetica"},
        {"the overlay's fonts on every page", "<pagecode><b>H</b></pagecode>text<newpage>more",
         {"F1,F2", "F1,F2"}, "F1 /BaseFont /Helvetica"},
    };
    for (const auto& k : cases) {
        for (tw8::u8 flags : {(tw8::u8)textprocessor::tpflag_pdf10, (tw8::u8)0}) {
            pdfrun r = makepdf(k.text, flags);
            tw8test::tempdir d;
            d.write("t.pdf", r.pdf);
            checked c = pdfcheck(d.file("t.pdf"));
            EXPECT_EQ(0, c.status) << k.what << "\n" << c.report;
            EXPECT_EQ(std::to_string(k.selected.size()), c.line("pages")) << k.what;
            for (size_t i = 0; i < k.selected.size(); i++) {
                std::string l = c.line("page " + std::to_string(i + 1));
                EXPECT_NE(std::string::npos, l.find(" selected " + k.selected[i] + " size")) << k.what << ": " << l;
            }
            // The first font object is the first in resource order.
            EXPECT_NE(std::string::npos, r.pdf.find("5 0 obj << /Type /Font /Subtype /Type1 /Name /" +
                                                    std::string(k.firstfont)))
                << k.what;
            std::string out, err;
            reader("pdftotext '" + d.file("t.pdf") + "' -", &out, &err);
            EXPECT_EQ("", err) << k.what;
            reader("pdffonts '" + d.file("t.pdf") + "'", &out, &err);
            EXPECT_EQ("", err) << k.what;
        }
    }
}

TEST(pdfwriter, font_and_colour_changes) {
    pdfrun r = makepdf("a <b>b</b> <color #ff8000>c</color> <size 10>d</size> e");
    // Font and size first, then the colour; only what changes.
    EXPECT_EQ("BT\n/F1 12 Tf 0 0 0 rg 0 0 0 RG 1 0 0 1 50 780 Tm <61> Tj\n"
              "/F2 12 Tf 1 0 0 1 60.0039 780 Tm <62> Tj\n"
              "/F1 12 Tf 1 0.50196 0 rg 1 0.50196 0 RG 1 0 0 1 70.67187 780 Tm <63> Tj\n"
              "/F1 10 Tf 0 0 0 rg 0 0 0 RG 1 0 0 1 79.44921 780 Tm <64> Tj\n"
              "/F1 12 Tf 1 0 0 1 88.34375 780 Tm <65> Tj\nET",
              content(r.pdf));
}

// ---- characters ----

TEST(pdfwriter, encoding_of_characters_above_ascii) {
    // a-dieresis first, then the euro sign, e-acute, a bullet, a character
    // without an AGL name, half a surrogate pair, a no-break space, a control.
    pdfrun r = makepdf(
        "\xc3\xa4 \xe2\x82\xac\xc3\xa9\xc3\xa4 <item>x</item> \xcd\xb8 \xc2\xa0z\x01");
    std::string enc = pdfobject(r.pdf, 4);
    EXPECT_EQ("4 0 obj << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [ 128 /adieresis 129 /Euro "
              "130 /eacute 131 /bullet 132 /uni0378 ] >> endobj",
              enc);
    std::string c = content(r.pdf);
    EXPECT_NE(std::string::npos, c.find("<80> Tj")) << c;
    EXPECT_NE(std::string::npos, c.find("<818280> Tj")) << c;
    // A character that cannot be named is drawn as something that names
    // itself, never as the WinAnsi glyph of its code.
    char name[64];
    textprocessor::pdfglyphname(0x25C8, name);  // the longest name
    EXPECT_STREQ("whitediamondcontainingblacksmalldiamond", name);
    textprocessor::pdfglyphname(0xD800, name);
    EXPECT_STREQ("question", name);
    textprocessor::pdfglyphname(0x00A0, name);
    EXPECT_STREQ("nonbreakingspace", name);
    textprocessor::pdfglyphname(0x007F, name);
    EXPECT_STREQ("controlDEL", name);
    textprocessor::pdfglyphname(0xFFFD, name);
    EXPECT_STREQ("uniFFFD", name);
    // Readers give the characters back.
    tw8test::tempdir d;
    d.write("t.pdf", r.pdf);
    std::string out, err;
    reader("pdftotext '" + d.file("t.pdf") + "' -", &out, &err);
    EXPECT_EQ("", err);
    EXPECT_NE(std::string::npos, out.find("\xc3\xa4 \xe2\x82\xac\xc3\xa9\xc3\xa4")) << out;
    EXPECT_NE(std::string::npos, out.find("\xcd\xb8")) << out;
}

// The glyph name table is what tools/glyphnames.py makes of the Adobe Glyph
// List that Debian's aglfn installs.
TEST(pdfwriter, glyph_names_are_generated_from_the_glyph_list) {
    ASSERT_TRUE(tw8test::exists("/usr/share/aglfn/glyphlist.txt")) << "Debian's aglfn (packages.txt) not installed";
    tw8test::tempdir d;
    std::string out;
    ASSERT_EQ(0, tw8test::run("/usr/bin/python3 '" + tw8test::sourcedir() + "/tools/glyphnames.py' --out '" +
                                  d.path() + "' 2>&1",
                              &out))
        << out;
    for (const char* f : {"glyphnames.h", "glyphnames.cpp"})
        EXPECT_TRUE(d.read(f) == tw8test::readfile(tw8test::sourcedir() + "/document/" + f)) << f;
}

// Past 128 characters above ASCII a second code table begins: where a
// word's characters lie there the page selects the font's dictionary for it
// (F1.1, which its resources name), with the table's own encoding, and the
// letters after the table change come back as written. Cyrillic, which the
// standard metrics lack, makes the fonts give their widths.
TEST(pdfwriter, characters_beyond_one_code_table) {
    std::string text;
    for (unsigned c = 0x410; c < 0x410 + 130; c++) {  // Cyrillic and beyond
        char buf[4] = {(char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 63)), 0, 0};
        text += buf;
        text += " ";
    }
    pdfrun r = makepdf(text + "caf\xc3\xa9 \xd0\x90 \xd0\x90" "caf\xc3\xa9");
    std::string c = content(r.pdf);
    EXPECT_EQ(std::string::npos, c.find("<20> Tj")) << c;
    // The 129th character opens table 1; the e with acute is its third code;
    // the A of the first table switches back.
    EXPECT_NE(std::string::npos, c.find("/F1.1 12 Tf 1 0 0 1 ")) << c;
    EXPECT_NE(std::string::npos, c.find("<63616682> Tj\n/F1 12 Tf 1 0 0 1 ")) << c;
    // A word of both tables: the string goes on in the second.
    EXPECT_NE(std::string::npos, c.find("<80636166> Tj /F1.1 12 Tf <82> Tj")) << c;
    EXPECT_NE(std::string::npos, pdfobject(r.pdf, 4).find(" 128 /afii10017 "));
    EXPECT_NE(std::string::npos, pdfobject(r.pdf, 4).find(" 255 /"));
    EXPECT_EQ(std::string::npos, pdfobject(r.pdf, 4).find(" 256 /"));
    std::smatch m;
    std::regex dict("(\\d+) 0 obj << /Type /Font /Subtype /Type1 /Name /F1.1 /BaseFont /Helvetica /Encoding (\\d+) 0 R "
                    "/FirstChar 32 /LastChar 130 /Widths \\[278 278 355 ");
    ASSERT_TRUE(std::regex_search(r.pdf, m, dict)) << r.pdf.substr(0, 2000);
    std::string encoding = pdfobject(r.pdf, (unsigned)std::stoul(m[2]));
    EXPECT_EQ("Differences [ 128 /afii10050 129 /afii10098 130 /eacute ]", encoding.substr(encoding.find("Diff"), 57));
    EXPECT_NE(std::string::npos, r.pdf.find("/F1 5 0 R /F1.1 " + m[1].str() + " 0 R >>")) << r.pdf.substr(0, 2000);
    // The first table's dictionary gives its widths too: A (667), and the
    // stand-in Zhe (923) at code 134.
    EXPECT_NE(std::string::npos,
              pdfobject(r.pdf, 5).find("/Encoding 4 0 R /FirstChar 32 /LastChar 255 /Widths 6 0 R >>"));
    std::string widths = pdfobject(r.pdf, 6);
    std::vector<std::string> w;
    std::regex num("(\\d+) ");
    for (std::sregex_iterator it(widths.begin() + widths.find('['), widths.end(), num), end; it != end; ++it)
        w.push_back((*it)[1]);
    ASSERT_EQ(224u, w.size());
    EXPECT_EQ("667", w['A' - 32]);
    EXPECT_EQ("923", w[134 - 32]);
    EXPECT_EQ(0, pdfcheckbytes(r.pdf).status) << pdfcheckbytes(r.pdf).report;
    tw8test::tempdir d;
    d.write("t.pdf", r.pdf);
    std::string out, err;
    reader("pdftotext '" + d.file("t.pdf") + "' -", &out, &err);
    EXPECT_NE(std::string::npos, out.find("\xd2\x90 \xd2\x91 caf\xc3\xa9 \xd0\x90 \xd0\x90" "caf\xc3\xa9")) << out;
}

// ---- lines, rules, fills ----

TEST(pdfwriter, underline_runs_break_at_line_ends) {
    std::string words;
    for (int i = 0; i < 14; i++) words += " underlined" + std::to_string(i);
    pdfrun r = makepdf("x <u>" + words + "</u> y");
    std::string c = content(r.pdf);
    std::regex rule("0\\.25 w ([\\d.]+) ([\\d.]+) m ([\\d.]+) ([\\d.]+) l S");
    std::vector<std::smatch> runs;
    for (std::sregex_iterator it(c.begin(), c.end(), rule), end; it != end; ++it) runs.push_back(*it);
    ASSERT_EQ(2u, runs.size()) << c;
    // Each run lies one point under its line's baseline and spans the
    // underlined words of that line.
    EXPECT_EQ(runs[0][2].str(), runs[0][4].str());
    EXPECT_EQ("779", runs[0][2].str());
    EXPECT_EQ(runs[1][2].str(), runs[1][4].str());
    EXPECT_EQ("761", runs[1][2].str());
    EXPECT_EQ("50", runs[1][1].str());
    EXPECT_NE(std::string::npos, c.find("1 0 0 1 " + runs[0][1].str() + " 780 Tm <756E6465726C696E656430> Tj"));
}

// Text that readers must get back whole: Latin-1 bytes, blanks before
// tags, "<" and ">" that begin no tag, a bad byte before a tag.
TEST(pdfwriter, text_is_kept) {
    const struct {
        const char* doc;
        const char* text;  // pdftotext's words, blanks collapsed
    } cases[] = {
        {"K\xf6ln, Stra\xdf" "e, \xabquote\xbb \xfc" "ber\n", "K\xc3\xb6ln, Stra\xc3\x9f" "e, \xc2\xabquote\xc2\xbb \xc3\xbc" "ber"},
        {"plain <u>under</u> and <b>bold</b> <size 14>big</size> <font times>serif</font> x\n",
         "plain under and bold big serif x"},
        {"3 > 2 and x < y, a <= b, <3\n", "3 > 2 and x < y, a <= b, <3"},
        {"page <page> of <pages> pages\n", "page 1 of 1 pages"},
        {"word\xf0<b>bold</b> <i>italic</i> end\n", "word\xc3\xb0" "bold italic end"},
    };
    for (const auto& c : cases) {
        pdfrun r = makepdf(c.doc);
        tw8test::tempdir d;
        d.write("t.pdf", r.pdf);
        std::string out, err;
        EXPECT_EQ(0, reader("pdftotext '" + d.file("t.pdf") + "' -", &out, &err)) << c.doc;
        EXPECT_EQ("", err) << c.doc;
        std::string words = std::regex_replace(out, std::regex("\\s+"), " ");
        words = std::regex_replace(words, std::regex("^ | $"), "");
        EXPECT_EQ(c.text, words) << c.doc << "\n" << content(r.pdf);
    }
}

// Content fragments of pages that were drawn wrong: what must stand in the
// page's content, and what must not.
TEST(pdfwriter, pages_are_drawn_right) {
    const struct {
        const char* what;
        const char* doc;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"an underline before typewriter text is a stroke", "<u>under</u> x <typewriter>y<br>z</typewriter>",
         {"0.25 w ", " l S "}, {"(-"}},
        {"typewriter text keeps its hyphens", "x <typewriter><u>under</u></typewriter>", {"Tm (-"}, {" l S "}},
        {"underlinewidth on its own page", "<underlinewidth 2><u>thick</u></underlinewidth> <u>thin</u>",
         {"2 w ", "0.25 w "}, {}},
        {"overlinewidth on its own page", "<overlinewidth 3><overline>over</overline>", {"3 w "}, {"0.75 w "}},
        {"raw PDF ends its line", "<rawpdfvector>q Q</rawpdfvector>tail", {"q Q\nBT\n"}, {"q QBT"}},
        {"raw PDF that ends its own line", "<rawpdfvector>\n0 0 m\n</rawpdfvector>tail", {"0 0 m\nBT\n"}, {"m\n\nBT"}},
        {"a table before typewriter text is stroked",
         "<table><column 50><cell>a</table><typewriter>x</typewriter>", {" l h S\n"}, {"(|)", "(-"}},
    };
    for (const auto& c : cases) {
        pdfrun r = makepdf(c.doc);
        std::string body = content(r.pdf);
        for (const std::string& f : c.present) EXPECT_NE(std::string::npos, body.find(f)) << c.what << "\n" << body;
        for (const std::string& f : c.absent) EXPECT_EQ(std::string::npos, body.find(f)) << c.what << "\n" << body;
        EXPECT_EQ(0, pdfcheckbytes(r.pdf).status) << c.what;
    }
}

TEST(pdfwriter, typewriter_substitutes) {
    // Courier 10 has a space width of 6 points: a rule of 20 points is
    // four hyphens, and a list item starts with "*".
    pdfrun r = makepdf("<typewriter><font courier><size 10><item>x</item>\n<drawline 50,100,70,100,1>\n");
    std::string c = content(r.pdf);
    EXPECT_NE(std::string::npos, c.find("Tm (----) Tj\n")) << c;
    EXPECT_NE(std::string::npos, c.find("Tm <2A> Tj\n")) << c;
    EXPECT_EQ(std::string::npos, c.find(" l S")) << c;
    EXPECT_EQ(0, pdfcheckbytes(r.pdf).status);
    std::string out, err;
    tw8test::tempdir d;
    d.write("t.pdf", r.pdf);
    reader("pdftotext '" + d.file("t.pdf") + "' -", &out, &err);
    EXPECT_EQ("", err);  // a rule before any word still has a font
}

// Typewriter rules and table lines are characters counted in the font of
// the place where they were made and shown in it: pdftotext -bbox finds no
// hyphen right of the table's right border or of the text area, whatever
// font and size the page's text goes on in.
TEST(pdfwriter, typewriter_rules_end_where_they_end) {
    const std::string table = "<table><column 50><column><cell>left<cell>right</table>\n";
    const struct {
        const char* what;
        std::string doc;
        unsigned bars;  // of the table's right border
    } cases[] = {
        {"a text line before the table",
         "<size 12><typewriter><font courier>Typewriter: a table and a rule in ASCII <b>bold</b>.\n" + table +
             "<hr></typewriter>\n",
         1},
        {"smaller Helvetica after it", "<size 12><typewriter><font courier>Text.\n" + table +
                                           "<hr></typewriter><size 8><font helvetica>after\n", 1},
        {"a larger size after it", "<size 12><typewriter><font courier>Text.\n" + table +
                                       "<hr></typewriter><size 20>after\n", 1},
        {"two rows", "<typewriter><font courier><table><column 50><column><cell>a<cell>b<cell>c<cell>d</table>"
                     "</typewriter><size 30>big\n", 2},
        {"a rule after a larger size", "<typewriter><font courier><size 20>Big</size>\n<hr></typewriter>\n", 0},
    };
    for (const auto& c : cases) {
        pdfrun r = makepdf(c.doc);
        tw8test::tempdir d;
        d.write("t.pdf", r.pdf);
        std::string out, err;
        ASSERT_EQ(0, reader("pdftotext -bbox '" + d.file("t.pdf") + "' -", &out, &err)) << c.what;
        std::regex word("<word xMin=\"[\\d.]+\" yMin=\"[\\d.]+\" xMax=\"([\\d.]+)\" yMax=\"[\\d.]+\">([^<]*)</word>");
        double border = 0, hyphens = 0;
        unsigned rightbars = 0;
        std::vector<double> bars;
        for (std::sregex_iterator it(out.begin(), out.end(), word), end; it != end; ++it) {
            double x1 = std::stod((*it)[1]);
            std::string w = (*it)[2];
            if (w == "|") bars.push_back(x1);
            if (w.find_first_not_of('-') == std::string::npos) hyphens = std::max(hyphens, x1);
        }
        for (double b : bars) border = std::max(border, b);
        for (double b : bars) rightbars += b == border;
        // The text area ends at 545 points (A4, margins of 50); a rule has one
        // hyphen more than the spaces it spans (Courier 12: 7.2 points).
        double edge = bars.empty() ? 552.5 : border;
        EXPECT_GT(hyphens, 0) << c.what << "\n" << out;
        EXPECT_LE(hyphens, edge) << c.what << "\n" << out;
        EXPECT_EQ(rightbars, c.bars) << c.what << "\n" << out;
    }
}

TEST(pdfwriter, rules_and_fills) {
    pdfrun r = makepdf("<background #ffffff>on white\n\nand on\n\n</background>x<hr 2>y");
    std::string c = content(r.pdf);
    EXPECT_NE(std::string::npos, c.find("q /DeviceRGB cs\n1 1 1 sc ")) << c;
    EXPECT_NE(std::string::npos, c.find(" f\nQ\n")) << c;
    std::regex hr("2 w 50 ([\\d.]+) m 545 \\1 l S");
    EXPECT_TRUE(std::regex_search(c, hr)) << c;
    EXPECT_EQ(0, pdfcheckbytes(r.pdf).status);
}

// ---- hostile sizes ----

// Output larger than any fixed reserve: a word of 20,000 characters on one
// line (40,000 hexadecimal digits) and a typewriter rule of 100,000 hyphens.
TEST(pdfwriter, long_words_and_rules) {
    std::string word(20000, 'w');
    pdfrun r = makepdf("<mediaxs 100000><font courier><size 1>" + word);
    std::string c = content(r.pdf);
    EXPECT_NE(std::string::npos, c.find("<" + std::string(2 * 4, '7') + "777")) << c.substr(0, 200);
    EXPECT_NE(std::string::npos, c.find(std::string(40000 - 2, '7') + "> Tj"));
    EXPECT_EQ(0, pdfcheckbytes(r.pdf).status);

    pdfrun t = makepdf("<mediaxs 100000><typewriter><size 1>x<drawline 0,100,15000,100,1>");
    std::string tc = content(t.pdf);
    EXPECT_NE(std::string::npos, tc.find("(" + std::string(25000, '-'))) << tc.substr(0, 200);
    EXPECT_EQ(0, pdfcheckbytes(t.pdf).status);
    // A rule far longer than the page is cut at the page's width.
    pdfrun h = makepdf("<typewriter><size 1>x<drawline 0,100,8000000,100,1>");
    EXPECT_LT(h.pdf.size(), 20000u);
    EXPECT_EQ(0, pdfcheckbytes(h.pdf).status);
}

// A one-letter word wider than the line: its empty first piece draws
// nothing, the letter stands once, on the line below (here the next page).
TEST(pdfwriter, a_word_wider_than_the_line_is_drawn_once) {
    pdfrun r = makepdf("<size 600>W");
    size_t n = 0;
    for (size_t at = 0; (at = r.pdf.find("<57> Tj", at)) != std::string::npos; at++) n++;
    EXPECT_EQ(n, 1u) << r.pdf;
    EXPECT_EQ(0, pdfcheckbytes(r.pdf).status);
}

// The lines of printed that begin with prefix.
std::string printedlines(const std::string& printed, const std::string& prefix) {
    std::string out;
    for (const std::string& l : lines(printed))
        if (l.compare(0, prefix.size(), prefix) == 0) out += l + "\n";
    return out;
}

// The page renderers draw nothing for the entries that cannot stand in a
// laid-out line and say so, the PDF page and the preview alike (a tab only
// the PDF page); the ends of what calcline replays they pass over.
TEST(pdfwriter, renderers_report_what_they_cannot_draw) {
    struct {
        const char* text;
        const char* pdf;
        const char* preview;
    } cases[] = {
        {"a <b>b</b> <i>c</i> <u>d</u> <size 14>e</size> <color #ff0000>f</color> <overline>g</overline>", "", ""},
        {"a<rotate 5>b", "render pdf rotate\n", "render image rotate\n"},
        {"a\tb", "render pdf tab\n", ""},
        {"a<columnparameter_font x>b</columnparameter_font>",
         "render pdf columnparameter_font\nrender pdf end columnparameter_font\n",
         "render image columnparameter_font\nrender image end columnparameter_font\n"},
        {"a<imagewidth 50>b</imagewidth>", "render pdf end imagewidth\n", "render image end imagewidth\n"},
        {"a<frob>b</frob>", "render pdf ?\nrender pdf end ?\n", "render image ?\nrender image end ?\n"},
    };
    for (const auto& c : cases) {
        std::string preview;
        pdfrun r = makepdf(c.text, textprocessor::tpflag_pdf10, [&](textprocessor& tp) {
            tw8test::capture inner;
            tw8::image page;
            EXPECT_EQ(tp.render(1, page), 1u);
            preview = inner.text();
        });
        EXPECT_EQ(printedlines(r.printed, "render "), c.pdf) << c.text;
        EXPECT_EQ(printedlines(preview, "render "), c.preview) << c.text;
    }
}

// More than 65,535 objects: the numbers and the cross-reference table go on.
TEST(pdfwriter, object_numbers_are_32_bit) {
    std::string text;
    for (int i = 0; i < 22000; i++) text += "p<newpage>";
    text += "last";
    pdfrun r = makepdf(text, textprocessor::tpflag_pdf10);
    tw8test::tempdir d;
    d.write("t.pdf", r.pdf);
    checked c = pdfcheck(d.file("t.pdf"));
    EXPECT_EQ(0, c.status) << c.report.substr(0, 2000);
    EXPECT_EQ("22001", c.line("pages"));
    EXPECT_EQ(std::to_string(4 + 1 + 3 * 22001), c.line("objects"));
    std::string out;
    EXPECT_EQ(0, tw8test::run("qpdf --check '" + d.file("t.pdf") + "' 2>&1", &out)) << out.substr(0, 1000);
}

// ---- files past 2 GiB and 4 GiB ----

// The writer as a document of many photos drives it past 2 and 4 GiB: where
// the next step begins an object (a page, the tail, an image, a user font:
// states 5, 6, 11, 16 and 17) the file takes a hole up to the next of the
// targets, so that the objects,
// lengths and cross-reference table behind it stand where a signed or an
// unsigned 32-bit count wraps. The file is sparse; its holes are NUL bytes,
// white space to a PDF reader. Answers the targets used.
size_t writesparse(const std::string& text, const std::string& path, const std::vector<tw8::u64>& targets) {
    laidout run(text, textprocessor::tpflag_small);
    textprocessor& tp = run.tp;
    run.start();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    size_t next = 0;
    const unsigned between[] = {5, 6, 11, 16, 17};
    for (;;) {
        unsigned char* p = nullptr;
        tw8::u32 n = tp.read(&p, 1);  // one step
        if (!n) break;
        while (n) {
            if (::write(fd, p, n) != (ssize_t)n) return 0;
            n = tp.outunread ? tp.read(&p, tp.outunread) : 0;
        }
        bool atobject = std::find(std::begin(between), std::end(between), tp.state) != std::end(between);
        if (atobject && next < targets.size() && tp.fileoffset < targets[next]) {
            tw8::u64 hole = targets[next++] - tp.fileoffset;
            ::lseek(fd, (off_t)hole, SEEK_CUR);
            tp.fileoffset += hole;
        }
    }
    ::close(fd);
    return next;
}

TEST(pdfwriter, offsets_past_2_and_4_gib) {
    tw8test::tempdir d;
    std::string path = d.file("big.pdf");
    // A page object across 2^31, one across 2^32, one past 2^32 + 2^31, and
    // the tail close to the ten digits of the table.
    const std::vector<tw8::u64> targets = {(1ull << 31) - 60, (1ull << 32) - 30, (1ull << 32) + (1ull << 31),
                                           9999990000ull};
    ASSERT_EQ(targets.size(), writesparse("one<newpage>two<newpage>three<newpage>four", path, targets));
    std::string out;
    EXPECT_EQ(0, tw8test::run("qpdf --check '" + path + "' 2>&1", &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("WARNING")) << out;
    checked c = pdfcheck(path);
    EXPECT_EQ(0, c.status) << c.report;
    EXPECT_EQ("4", c.line("pages"));
    EXPECT_EQ(0, tw8test::run("mutool draw -q -F txt '" + path + "' 2>/dev/null", &out));
    EXPECT_EQ("one\n\n\f\ntwo\n\n\f\nthree\n\n\f\nfour\n\n\f\n", out);
    // The table's offsets in ten digits, the last one past 2^33.
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    off_t size = ::lseek(fd, 0, SEEK_END);
    std::string tail(4096, 0);
    ASSERT_EQ(4096, ::pread(fd, &tail[0], 4096, size - 4096));
    ::close(fd);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(tail, m, std::regex("startxref\n([0-9]+)\n%%EOF\n$"))) << tail;
    EXPECT_GT(std::stoull(m[1]), 9999990000ull);
    EXPECT_NE(std::string::npos, tail.find("99999900")) << tail;
}

// An object that would begin past the table's ten digits makes the document
// too large.
TEST(pdfwriter, offsets_past_ten_digits_are_refused) {
    tw8test::tempdir d;
    std::string path = d.file("big.pdf");
    EXPECT_EXIT(writesparse("one<newpage>two", path, {9999999990ull}), ::testing::ExitedWithCode(1), "");
}

// ---- images and links, as the layout will hand them over ----

// An image whose file cannot be read any more gets its object, a stream
// without rows; it is named, marked broken, and no page draws it.
TEST(pdfwriter, images_whose_files_cannot_be_read_are_left_out) {
    for (tw8::u8 flags : {(tw8::u8)textprocessor::tpflag_pdf10, (tw8::u8)textprocessor::tpflag_small}) {
        pdfrun r = makepdf("text", flags, [](textprocessor& tp) {
            tp.images = (tw8::imagestruct*)tp.layoutmem.getmem0((int)sizeof(tw8::imagestruct) * 2);
            tp.imagecount = 2;
            tp.imagecap = 2;
            tp.images[0].id = 1;  // no size: skipped
            tp.images[1].id = 26;
            tp.images[1].width = 3;
            tp.images[1].height = 2;
        });
        checked c = pdfcheckbytes(r.pdf);
        EXPECT_EQ(0, c.status) << c.report;
        bool hex = flags & textprocessor::tpflag_pdf10;
        std::string dict = hex ? "6 0 obj << /Type /XObject /Subtype /Image /Width 3 /Height 2 /BitsPerComponent 8 "
                                 "/ColorSpace /DeviceRGB /Filter [/ASCIIHexDecode] /Name /I1A /Length 7 0 R >> "
                                 "stream\n>\nendstream\nendobj\n7 0 obj 1 endobj\n"
                               : "6 0 obj << /Type /XObject /Subtype /Image /Width 3 /Height 2 /BitsPerComponent 8 "
                                 "/ColorSpace /DeviceRGB /Filter[/FlateDecode] /Name /I1A /Length 7 0 R >> stream\n";
        EXPECT_NE(std::string::npos, r.pdf.find(dict)) << r.pdf.substr(0, 600);
        EXPECT_EQ(r.printed.find("tp image cannot be read: \n"), r.printed.rfind("tp image cannot be read: ")) << r.printed;
        EXPECT_NE(std::string::npos, r.printed.find("tp image cannot be read: \n")) << r.printed;
        EXPECT_NE(std::string::npos, r.pdf.find("5 0 obj << /Type /Font"));
        EXPECT_NE(std::string::npos, r.pdf.find("8 0 obj << /Type /Page"));
        std::string out;
        tw8test::tempdir d;
        d.write("t.pdf", r.pdf);
        EXPECT_EQ(0, tw8test::run("qpdf --check '" + d.file("t.pdf") + "' 2>&1", &out)) << out;
    }
}

// The contents entries of a contents page become link annotations to the
// pages of their headers.
TEST(pdfwriter, contents_links) {
    pdfrun r = makepdf("contents<newpage>one<newpage>two", textprocessor::tpflag_pdf10, [](textprocessor& tp) {
        ASSERT_EQ(3u, tp.pagecount);
        tp.pages[0]->flags |= tw8::pageflag_contents;
        tp.contents =
            (tw8::contentsentrystruct*)tp.layoutmem.getmem0((int)sizeof(tw8::contentsentrystruct) * 2);
        tp.contentscount = 2;
        tp.contentscap = 2;
        for (unsigned i = 0; i < 2; i++) {
            tw8::contentsentrystruct& e = tp.contents[i];
            e.page = i + 1;
            e.headery = (792 - (int)i) * 256;
            e.contentspage = 0;
            e.left = 50 * 256;
            e.right = 545 * 256;
            e.y = (780 - 18 * (int)i) * 256;
            e.height = 18 * 256;
        }
    });
    EXPECT_NE(std::string::npos, pdfobject(r.pdf, 6).find("/Annots 9 0 R\n/Contents 7 0 R >> endobj")) << r.pdf;
    EXPECT_EQ("9 0 obj [\n10 0 R\n11 0 R\n] endobj", pdfobject(r.pdf, 9));
    EXPECT_EQ("10 0 obj << /Type /Annot /Subtype /Link /Rect [50 780 545 762] /Border [16 16 0] "
              "/Dest [12 0 R /XYZ 0 792 0] >> endobj",
              pdfobject(r.pdf, 10));
    checked c = pdfcheckbytes(r.pdf);
    EXPECT_EQ(0, c.status) << c.report;
    EXPECT_EQ("fonts F1 selected F1 size 595x842 annots 2@792,3@791", c.line("page 1"));
    tw8test::tempdir d;
    d.write("t.pdf", r.pdf);
    std::string out;
    EXPECT_EQ(0, tw8test::run("qpdf --check '" + d.file("t.pdf") + "' 2>&1", &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("WARNING")) << out;
}

}  // namespace

// ---- the pdf program, checked by the readers ----

namespace {

// Runs of blanks as one, none at the ends: pdftotext -layout places words
// by their positions, not by the blanks between them.
std::string squeeze(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\f') {
            if (!r.empty() && r.back() != ' ') r += ' ';
        } else {
            r += c;
        }
    }
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

// A source line as the listing sets it: tabs to the next multiple of 4.
std::string expandtabs(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '\t')
            r += std::string(4 - r.size() % 4, ' ');
        else
            r += c;
    }
    return r;
}

struct readers {
    std::string text;  // pdftotext -layout
    int pages = 0;
    std::string size;
};

// The common checks of every file: qpdf, poppler's text, raster and font
// readers without a word on stderr, only standard Type 1 fonts, and the
// structure rules of pdfcheck.py (Flate headers and Adler-32 included).
readers readall(const std::string& pdf, const std::string& what) {
    readers r;
    std::string out, err;
    EXPECT_EQ(0, tw8test::run("qpdf --check '" + pdf + "' 2>&1", &out)) << what << out;
    EXPECT_EQ(std::string::npos, out.find("WARNING")) << what << out;
    EXPECT_EQ(0, reader("pdftotext -layout '" + pdf + "' -", &r.text, &err)) << what;
    EXPECT_EQ("", err) << what;
    tw8test::tempdir d;
    EXPECT_EQ(0, reader("pdftoppm -r 12 '" + pdf + "' '" + d.file("p") + "'", &out, &err)) << what;
    EXPECT_EQ("", err) << what;
    EXPECT_EQ(0, reader("pdffonts '" + pdf + "'", &out, &err)) << what;
    EXPECT_EQ("", err) << what;
    const std::regex standard(
        "(Helvetica|Helvetica-Bold|Helvetica-Oblique|Helvetica-BoldOblique|Times-Roman|Times-Bold|"
        "Times-Italic|Times-BoldItalic|Courier|Courier-Bold|Courier-Oblique|Courier-BoldOblique) +"
        "Type 1 +Custom +no +no +no +\\d+ +0");
    std::vector<std::string> rows = lines(out);
    EXPECT_GE(rows.size(), 3u) << what << out;
    for (size_t i = 2; i < rows.size(); i++) EXPECT_TRUE(std::regex_match(rows[i], standard)) << what << rows[i];
    checked c = pdfcheck(pdf);
    EXPECT_EQ(0, c.status) << what << c.report;
    EXPECT_EQ(0, reader("pdfinfo '" + pdf + "'", &out, &err)) << what;
    EXPECT_EQ("", err) << what;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Pages: +(\\d+)"))) r.pages = std::stoi(m[1].str());
    if (std::regex_search(out, m, std::regex("Page size: +(\\d+ x \\d+) pts"))) r.size = m[1].str();
    return r;
}

std::string pagetext(const std::string& pdf, int page) {
    std::string out, err;
    reader("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf + "' -",
           &out, &err);
    return out;
}

}  // namespace

TEST(pdfprogram, listings_through_the_readers) {
    struct {
        const char* file;
        const char* args;
        int pages;
        const char* size;
    } cases[] = {
        {"short.c", "", 1, "842 x 595"},
        {"multipage.cpp", "", 6, "842 x 595"},
        {"multipage.cpp", "-portrait", 4, "595 x 842"},
        {"multipage.cpp", "-size=12", 9, "842 x 595"},
    };
    for (const auto& k : cases) {
        std::string what = std::string(k.file) + " " + k.args + ": ";
        tw8test::tempdir dir;
        std::string source = tw8test::readfile(fixture(k.file));
        dir.write(k.file, source);
        std::string out;
        EXPECT_EQ(0, tw8test::runpdf(dir.path(), std::string(k.file) + " " + k.args + " silent -nopreview", &out))
            << what << out.substr(0, 2000);
        std::string name = std::string(k.file).substr(0, std::string(k.file).rfind('.'));
        std::string pdf = dir.file(name + ".pdf");
        readers r = readall(pdf, what);
        EXPECT_EQ(k.pages, r.pages) << what;
        EXPECT_EQ(k.size, r.size) << what;
        // Every source line, in order.
        std::vector<std::string> got;
        for (const std::string& l : lines(r.text))
            if (!squeeze(l).empty()) got.push_back(squeeze(l));
        size_t at = 0;
        for (const std::string& l : lines(source)) {
            std::string want = squeeze(expandtabs(l));
            if (want.empty()) continue;
            while (at < got.size() && got[at] != want) at++;
            ASSERT_LT(at, got.size()) << what << "source line missing or out of order: " << want;
            at++;
        }
        // The header and footer of every page.
        for (int p = 1; p <= r.pages; p++) {
            std::string t = pagetext(pdf, p);
            EXPECT_NE(std::string::npos, t.find(k.file)) << what << "page " << p;
            EXPECT_NE(std::string::npos, t.find(dir.path() + "/" + k.file)) << what << "page " << p;
            EXPECT_NE(std::string::npos, t.find("Page " + std::to_string(p) + "/" + std::to_string(r.pages)))
                << what << "page " << p << "\n" << t;
        }
    }
}

// The page counts hold with or without a contents page, which adds one page
// and carries the links.
TEST(pdfprogram, documents_through_the_readers) {
    struct {
        const char* file;
        int pages;  // without the contents pages that hold links
        std::vector<std::string> texts;  // in this order
        std::vector<std::string> headers;
    } cases[] = {
        // Its contents tag comes last, after every header: the third page
        // becomes a contents page without entries, the text after it goes
        // to a fourth.
        {"alltags.txt", 4, {"Plain words, bold, italic,", "Second page, after newpage.", "stays text"},
         {"Every tag of the language"}},
        {"pages.txt", 4, {"The first chapter has a table.", "The second chapter.", "The last chapter."},
         {"Chapter one", "Chapter two", "Chapter three", "Chapter four"}},
    };
    for (const auto& k : cases) {
        tw8test::tempdir dir;
        dir.write(k.file, tw8test::readfile(fixture(k.file)));
        std::string out;
        EXPECT_EQ(0, tw8test::runpdf(dir.path(), std::string(k.file) + " silent -nopreview", &out)) << k.file << out;
        std::string pdf = dir.file(std::string(k.file).substr(0, std::string(k.file).rfind('.')) + ".pdf");
        readers r = readall(pdf, k.file);
        EXPECT_EQ("595 x 842", r.size) << k.file;
        std::string flat = squeeze(r.text);
        size_t at = 0;
        for (const std::string& t : k.texts) {
            size_t f = flat.find(t, at);
            EXPECT_NE(std::string::npos, f) << k.file << ": " << t;
            if (f != std::string::npos) at = f;
        }
        // The links of the contents page lead to the pages of their headers.
        checked c = pdfcheck(pdf);
        std::vector<std::string> links;
        for (const std::string& l : lines(c.report)) {
            size_t a = l.find(" annots ");
            if (l.compare(0, 5, "page ") || a == std::string::npos || l.substr(a + 8) == "-") continue;
            std::string list = l.substr(a + 8) + ",";
            for (size_t i = 0, j; (j = list.find(',', i)) != std::string::npos; i = j + 1) links.push_back(list.substr(i, j - i));
        }
        int contentspages = 0;
        for (const std::string& l : lines(c.report))
            if (l.compare(0, 5, "page ") == 0 && l.find(" annots -") == std::string::npos) contentspages++;
        EXPECT_EQ(k.pages + contentspages, r.pages) << k.file;
        if (!contentspages) continue;  // the layout made no table of contents
        ASSERT_EQ(k.headers.size(), links.size()) << k.file << c.report;
        for (size_t i = 0; i < links.size(); i++) {
            int page = std::stoi(links[i]);
            EXPECT_NE(std::string::npos, squeeze(pagetext(pdf, page)).find(k.headers[i])) << k.file << " " << links[i];
        }
    }
}

// -pdfversion1 writes PDF 1.0 without Flate content; -fast compresses less;
// both give the same text. Every Flate stream is a complete zlib stream.
TEST(pdfprogram, version1_and_fast) {
    tw8test::tempdir dir;
    dir.write("multipage.cpp", tw8test::readfile(fixture("multipage.cpp")));
    std::string texts[3];
    long long content[3] = {0, 0, 0};
    const char* args[3] = {"", "-pdfversion1", "-fast"};
    for (int i = 0; i < 3; i++) {
        std::string out;
        EXPECT_EQ(0, tw8test::runpdf(dir.path(), std::string("multipage.cpp silent -nopreview ") + args[i], &out)) << out;
        std::string pdf = dir.file("multipage.pdf");
        readers r = readall(pdf, args[i]);
        texts[i] = r.text;
        checked c = pdfcheck(pdf);
        content[i] = std::stoll(c.line("contentbytes"));
        std::string head = tw8test::readfile(pdf).substr(0, 9);
        if (i == 1) {
            EXPECT_EQ("%PDF-1.0\n", head);
            EXPECT_EQ("0", c.line("flate"));
        } else {
            EXPECT_EQ("%PDF-1.2\n", head);
            EXPECT_EQ("6", c.line("flate"));
        }
    }
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_EQ(texts[0], texts[2]);
    EXPECT_GE(content[2], content[0]);
    EXPECT_GT(content[1], content[2]);
}
