// User TrueType fonts: the pdf program's output read back by poppler and
// qpdf (embedded fonts, extracted text, word gaps of the font's space), where
// font files are looked for and which are refused, the user font table and
// the glyph cache inside the text processor, and the font objects of the PDF
// writer (widths by code, descriptor, font file, escaped names).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "document/textprocessor.h"
#include "fonts/vectorgray.h"
#include "tests/document/apptest.h"
#include "tests/document/bintexttest.h"
#include "tests/fonts/fontbuilder.h"
#include "tests/fonts/fonttest.h"
#include "tests/testsupport.h"

using tw8::textprocessor;
using tw8test::tempdir;
using tw8test::pdfobject;

namespace {

const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
const std::string liberation = "/usr/share/fonts/truetype/liberation2/";

void copyfont(const tempdir& d, const std::string& from, const std::string& name) {
    tw8test::run("cp '" + from + "' '" + d.file(name) + "'");
}

std::string tool(const std::string& command) {
    std::string out;
    tw8test::run(command + " 2>&1", &out);
    return out;
}

std::string pdfcheckreport(const std::string& path, int* status) {
    std::string out;
    *status = tw8test::run("/usr/bin/python3 '" + tw8test::sourcedir() + "/tests/document/pdfcheck.py' '" + path +
                               "' 2>&1",
                           &out);
    return out;
}

struct word {
    double xmin, xmax, ymin;
    std::string text;
};

std::vector<word> bboxwords(const std::string& pdf) {
    std::string out = tool("pdftotext -bbox '" + pdf + "' -");
    std::vector<word> r;
    std::regex re("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"[\\d.]+\">([^<]*)</word>");
    for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
        r.push_back({std::stod((*it)[1]), std::stod((*it)[3]), std::stod((*it)[2]), (*it)[4]});
    return r;
}

// Text in DejaVu Sans and in a bold and an italic Liberation Sans: three
// embedded TrueType fonts, the text as written (the characters above ASCII
// included), the gaps between words one space of the font, a clean file.
TEST(userfonts, embeddedtextreadsback) {
    tempdir d;
    copyfont(d, dejavu + "DejaVuSans.ttf", "DejaVuSans.ttf");
    copyfont(d, liberation + "LiberationSans-Bold.ttf", "LiberationSans-Bold.ttf");
    copyfont(d, liberation + "LiberationSans-Italic.ttf", "LiberationSans-Italic.ttf");
    d.write("t.txt",
            "<size 12><font DejaVuSans.ttf>Hello K\xc3\xb6ln \xe2\x82\xac caf\xc3\xa9 na\xc3\xafve</font><br>\n"
            "<font LiberationSans-Bold.ttf>Bold words in a row</font><br>\n"
            "<font LiberationSans-Italic.ttf>Italic words in a row</font>\n");
    std::string out;
    tw8test::runpdf(d.path(), "t.txt silent -nopreview", &out);
    ASSERT_NE(out.find("generated t.pdf"), std::string::npos) << out;
    std::string pdf = d.file("t.pdf");

    std::string fonts = tool("pdffonts '" + pdf + "'");
    for (const char* name : {"DejaVu\\+Sans", "Liberation\\+Sans\\+Bold", "Liberation\\+Sans\\+Italic"}) {
        std::regex row(std::string("BAAAAA\\+") + name + " +TrueType +\\w+ +yes ");
        EXPECT_TRUE(std::regex_search(fonts, row)) << name << "\n" << fonts;
    }
    std::string text = tool("pdftotext '" + pdf + "' -");
    EXPECT_NE(text.find("Hello K\xc3\xb6ln \xe2\x82\xac caf\xc3\xa9 na\xc3\xafve"), std::string::npos) << text;
    EXPECT_NE(text.find("Bold words in a row"), std::string::npos) << text;
    EXPECT_NE(text.find("Italic words in a row"), std::string::npos) << text;
    EXPECT_NE(tool("qpdf --check '" + pdf + "'").find("No syntax or stream encoding errors"), std::string::npos);
    int status;
    std::string report = pdfcheckreport(pdf, &status);
    EXPECT_EQ(status, 0) << report;

    // Word gaps: the space advance (DejaVu 651, Liberation 569 of 2048) at
    // 12 points.
    std::vector<word> words = bboxwords(pdf);
    ASSERT_GE(words.size(), 14u);
    unsigned gaps = 0;
    for (size_t i = 1; i < words.size(); i++) {
        if (std::fabs(words[i].ymin - words[i - 1].ymin) > 1) continue;
        double space = (words[i].ymin < words[0].ymin + 1 ? 651 : 569) * 12.0 / 2048;
        EXPECT_NEAR(words[i].xmin - words[i - 1].xmax, space, 0.03) << words[i].text;
        gaps++;
    }
    EXPECT_GE(gaps, 11u);
}

std::string utf8(unsigned c) {
    std::string s;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | (c >> 6));
        s += (char)(0x80 | (c & 63));
    } else {
        s += (char)(0xE0 | (c >> 12));
        s += (char)(0x80 | ((c >> 6) & 63));
        s += (char)(0x80 | (c & 63));
    }
    return s;
}

// The first n characters from `from` on that a font has glyphs for, the
// combining marks of Cyrillic (U+0483 to U+0489) left out.
std::vector<unsigned> mapped(const std::string& font, unsigned from, unsigned to, unsigned n) {
    tw8test::openfont f(font);
    std::vector<unsigned> r;
    for (unsigned c = from; c < to && r.size() < n && f.ok; c++)
        if (f.t.getglyfid(c) && (c < 0x483 || c > 0x489)) r.push_back(c);
    return r;
}

std::string withoutblanks(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\f' && c != '\t') r += c;
    return r;
}

// Where two long texts part: "" when they are the same.
std::string parting(const std::string& got, const std::string& want) {
    if (got == want) return "";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    return "at byte " + std::to_string(i) + " of " + std::to_string(want.size()) + ": got \"" + got.substr(i, 12) +
           "\", want \"" + want.substr(i, 12) + "\"";
}

// Far more characters above ASCII than one code table holds: 3,000 Chinese
// characters in WenQuanYi Micro Hei, then 300 Greek and Cyrillic letters in
// DejaVu Sans, then Latin-1 and the euro sign in Helvetica and Times. Every
// character comes back from pdftotext in order, every one of them leaves
// ink where pdftotext finds it on the rendered page, the file is clean for
// qpdf and pypdf, and the OpenDocument text holds the same characters.
TEST(userfonts, characters_of_many_code_tables) {
    tempdir d;
    copyfont(d, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "wqy.ttc");
    copyfont(d, dejavu + "DejaVuSans.ttf", "DejaVuSans.ttf");
    std::vector<unsigned> cjk = mapped(d.file("wqy.ttc"), 0x4E00, 0xA000, 3000);
    std::vector<unsigned> letters = mapped(dejavu + "DejaVuSans.ttf", 0x391, 0x3CA, 60);
    std::vector<unsigned> cyrillic = mapped(dejavu + "DejaVuSans.ttf", 0x400, 0x530, 300 - (unsigned)letters.size());
    letters.insert(letters.end(), cyrillic.begin(), cyrillic.end());
    ASSERT_EQ(cjk.size(), 3000u);
    ASSERT_EQ(letters.size(), 300u);
    const std::string latin = "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f \xc3\x84\xc3\x96\xc3\x9c \xc3\xa9\xc3\xa8\xc3\xaa "
                              "\xc3\xa7\xc3\xb1\xc3\xa5\xc3\xb8\xc3\xa6 \xe2\x82\xac" "5 \xc2\xa3\xc2\xa5 \xc2\xa9\xc2\xae "
                              "\xc2\xb0\xc2\xb1 \xc2\xbf\xc2\xa1 \xc2\xab\xc2\xbb caf\xc3\xa9";
    // One character a word, so that pdftotext finds each one's box.
    std::string doc = "<size 10><font wqy.ttc>", want;
    for (size_t i = 0; i < cjk.size(); i++) {
        doc += utf8(cjk[i]) + (i % 40 == 39 ? "\n" : " ");
        want += utf8(cjk[i]);
    }
    doc += "</font><br><font DejaVuSans.ttf>";
    for (size_t i = 0; i < letters.size(); i++) {
        doc += utf8(letters[i]) + (i % 40 == 39 ? "\n" : " ");
        want += utf8(letters[i]);
    }
    doc += "</font><br><font helvetica>" + latin + "</font><br><font times>" + latin + "</font>\n";
    want += withoutblanks(latin) + withoutblanks(latin);
    d.write("t.txt", doc);
    std::string out;
    tw8test::runpdf(d.path(), "t.txt silent -nopreview -fast -odt", &out);
    ASSERT_NE(out.find("generated t.pdf"), std::string::npos) << out;
    std::string pdf = d.file("t.pdf");

    EXPECT_EQ(parting(withoutblanks(tool("pdftotext '" + pdf + "' -")), want), "");
    EXPECT_NE(tool("qpdf --check '" + pdf + "'").find("No syntax or stream encoding errors"), std::string::npos);
    int status;
    std::string report = pdfcheckreport(pdf, &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("F400.23"), std::string::npos) << report;

    // Ink inside every character's box: the boxes as mupdf finds them, the
    // pages as poppler draws them (a point is two pixels at 144 dpi).
    std::regex pagere("<page id=\"page(\\d+)\"");
    std::regex charre("<char quad=\"([-\\d.]+) ([-\\d.]+) [-\\d.]+ [-\\d.]+ [-\\d.]+ [-\\d.]+ ([-\\d.]+) ([-\\d.]+)\" "
                      "x=\"[-\\d.]+\" y=\"[-\\d.]+\" color=\"#[0-9a-f]+\" c=\"([^\"]*)\"/>");
    std::string stext = tool("mutool draw -F stext -o - '" + pdf + "'");
    unsigned page = 0, inked = 0;
    std::vector<unsigned char> px;
    int w = 0, h = 0;
    for (const std::string& line : tw8test::lines(stext)) {
        std::smatch m;
        if (std::regex_search(line, m, pagere)) {
            page = (unsigned)std::stoul(m[1]);
            std::string base = d.file("page");
            tw8test::run("pdftoppm -r 144 -gray -f " + std::to_string(page) + " -l " + std::to_string(page) +
                         " -singlefile '" + pdf + "' '" + base + "'");
            std::string pgm = tw8test::readfile(base + ".pgm");
            int maxval = 0, used = 0;
            ASSERT_EQ(sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &maxval, &used), 3);
            px.assign(pgm.begin() + used + 1, pgm.end());
            ASSERT_EQ(px.size(), (size_t)w * h);
            continue;
        }
        if (!std::regex_search(line, m, charre) || m[5] == " ") continue;
        int x0 = (int)(2 * std::stod(m[1])), y0 = (int)(2 * std::stod(m[2]));
        int x1 = (int)std::ceil(2 * std::stod(m[3])), y1 = (int)std::ceil(2 * std::stod(m[4]));
        int ink = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, h); y++)
            for (int x = std::max(x0, 0); x < std::min(x1, w); x++) ink += px[(size_t)y * w + x] < 160;
        EXPECT_GT(ink, 0) << "page " << page << " character " << m[5] << " at " << m[1] << " " << m[2];
        inked++;
    }
    EXPECT_GT(inked, 3300u);

    // The OpenDocument text: the same characters, in the same order.
    std::string xml = tool("unzip -p '" + d.file("t.odt") + "' content.xml");
    std::string body = xml.substr(xml.find("<office:text>"));
    body = std::regex_replace(body, std::regex("<[^>]*>"), "");
    EXPECT_EQ(parting(withoutblanks(body), want), "");
}

// Where font files are found: beside the document first, then from the
// working directory; a directory, a FIFO or a missing file is no font file
// (the name is printed and the font stays), a file that is no font says so.
TEST(userfonts, wherefontfilesarefound) {
    tempdir d;
    tw8test::run("mkdir '" + d.file("doc") + "' '" + d.file("dir.ttf") + "' && mkfifo '" + d.file("fifo.ttf") + "'");
    copyfont(d, dejavu + "DejaVuSans.ttf", "doc/Beside.ttf");
    copyfont(d, dejavu + "DejaVuSerif.ttf", "Here.ttf");
    d.write("bad.ttf", std::string(5000, 'x'));
    d.write("doc/t.txt",
            "<font Beside.ttf>beside</font><br>\n<font Here.ttf>here</font><br>\n<font dir.ttf>directory</font><br>\n"
            "<font fifo.ttf>fifo</font><br>\n<font bad.ttf>bad</font><br>\n<font missing.ttf>missing</font>\n");
    std::string out;
    tw8test::runpdf(d.path(), "doc/t.txt silent -nopreview", &out);
    ASSERT_NE(out.find("generated doc/t.pdf"), std::string::npos) << out;
    std::string printed = tw8test::withoutnl(out);
    EXPECT_NE(printed.find("dir.ttf\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("fifo.ttf\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("missing.ttf\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("font not readable: bad.ttf\n"), std::string::npos) << printed;
    std::string fonts = tool("pdffonts '" + d.file("doc/t.pdf") + "'");
    EXPECT_NE(fonts.find("BAAAAA+DejaVu+Sans "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("BAAAAA+DejaVu+Serif "), std::string::npos) << fonts;
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 5) << fonts;  // two heads, Helvetica, two fonts
    std::string text = tool("pdftotext '" + d.file("doc/t.pdf") + "' -");
    EXPECT_NE(text.find("beside\nhere\ndirectory\nfifo\nbad\nmissing\n"), std::string::npos) << text;
}

// ---- inside the text processor ----

struct userfonttest : ::testing::Test {
    textprocessor tp;
    tw8::pagestruct pg{};
    tempdir d;
    tw8test::capture out;
    void SetUp() override {
        tp.page = &pg;
        pg.size = 12 * 256;
        pg.font = textprocessor::font_helvetica;
    }
    std::string fixture(const std::string& name) { return tw8test::sourcedir() + "/tests/fixtures/fonts/" + name; }
    unsigned measure(const std::u16string& w) {
        std::vector<unsigned short> units(w.begin(), w.end());
        units.push_back(0);
        unsigned width = 0, height = 0;
        tp.calcword(units.data(), width, height);
        return width;
    }
};

TEST_F(userfonttest, fonttable) {
    for (int i = 0; i < 17; i++) copyfont(d, fixture("basic.ttf"), "f" + std::to_string(i) + ".ttf");
    for (int i = 0; i < 17; i++) {
        tp.setfont(d.file("f" + std::to_string(i) + ".ttf").c_str());
        EXPECT_EQ(pg.font, textprocessor::font_user + i);
    }
    EXPECT_EQ(tp.userfontcount, 32u);  // grown by 16 slots
    tp.setfont(d.file("f3.ttf").c_str());
    EXPECT_EQ(pg.font, 1027u);
    // A face switch leaves a user font as it is.
    tp.setfontbold();
    EXPECT_EQ(pg.font, 1027u);
    EXPECT_EQ(out.text(), "setbold fnt=1027\n");
    // Typewriter mode forces Courier.
    pg.flags |= tw8::pageflag_typewriter;
    tp.setfont(d.file("f5.ttf").c_str());
    EXPECT_EQ(pg.font, (unsigned)textprocessor::font_courier);
}

// The basic fixture at 12 points: A 1000, the space 651, glyph 0 1100 of
// 2048 units, in 1/1000 em 488, 317 and 537; each character's advance is
// its width in 1/1000 em at the size, rounded to 1/256 point.
TEST_F(userfonttest, measuresthroughthecache) {
    tp.setfont(fixture("basic.ttf").c_str());
    ASSERT_EQ(pg.font, (unsigned)textprocessor::font_user);
    EXPECT_EQ(pg.spacewidth, (317 * 3072 + 500) / 1000);
    EXPECT_EQ(measure(u"AA"), 2u * ((488 * 3072 + 500) / 1000));
    EXPECT_EQ(measure(u"A\u00a0Q"), (488u * 3072 + 500) / 1000 + (317u * 3072 + 500) / 1000 + (537u * 3072 + 500) / 1000);
    EXPECT_EQ(measure(u""), 0u);
    // One list per size; the space, A and glyph 0 of Q are each cached once.
    textprocessor::fontcacheliststruct* l = tp.getfontcache(textprocessor::font_user, 3072);
    EXPECT_EQ(l->count, 3u);
    // The preview's stepping: whole pixels out, the fraction carried.
    unsigned xacc = 0, code = 0, w, h;
    unsigned char* bm;
    int top, left, adv;
    unsigned step = 0;
    for (int i = 0; i < 10; i++)
        step += tp.font_getbm(xacc, code, textprocessor::font_user, 3072, w, h, &bm, top, left, 'A', adv);
    EXPECT_EQ(code, (unsigned)'A');
    EXPECT_EQ(step, (10u * adv + 128) >> 8);
    EXPECT_EQ(w, 7u);  // 100 to 1100 units: 38 to 413 in 26.6 at 12 pixels
    // Switching fonts does not reopen a font for characters it has cached.
    copyfont(d, fixture("basic.ttf"), "other.ttf");
    tp.setfont(d.file("other.ttf").c_str());
    tp.setfont(fixture("basic.ttf").c_str());
    EXPECT_EQ(tp.userfont, textprocessor::font_user + 1);
    measure(u"AA");
    EXPECT_EQ(tp.userfont, textprocessor::font_user + 1);
}

}  // namespace

namespace {

// A document beside a copy of DejaVu Sans, converted; its PDF's path.
struct dejavudoc {
    tempdir d;
    std::string pdf;
    dejavudoc(const std::string& text, const std::string& options) {
        copyfont(d, dejavu + "DejaVuSans.ttf", "DejaVuSans.ttf");
        d.write("t.txt", text);
        std::string out;
        tw8test::runpdf(d.path(), "t.txt silent -nopreview " + options, &out);
        pdf = d.file("t.pdf");
    }
};


unsigned objectnumber(const std::string& text, const std::string& key) {
    std::smatch m;
    std::regex re(key + " (\\d+) 0 R");
    return std::regex_search(text, m, re) ? (unsigned)std::stoul(m[1]) : 0;
}

// Under -pdfversion1: the font takes the shared encoding, its widths run
// over the codes it draws (32 for the space, 65 and 90, 128 and 129 for the
// first two characters above ASCII), each the advance of that code's glyph
// in 1/1000 em; the descriptor's box and ascent; the font file is still
// Flate-compressed and as long as the file.
TEST(userfonts, fontobjects) {
    dejavudoc doc("<font DejaVuSans.ttf>AZ \xc3\xa4\xc3\xa9</font>\n", "-pdfversion1");
    std::string pdf = tw8test::readfile(doc.pdf);
    size_t at = pdf.find("/Subtype /TrueType");
    ASSERT_NE(at, std::string::npos);
    std::string font = pdf.substr(pdf.rfind(" 0 obj", at) - 2, pdf.find("endobj", at) - pdf.rfind(" 0 obj", at) + 2);
    EXPECT_NE(font.find("/Encoding 4 0 R /BaseFont /BAAAAA+DejaVu+Sans /FirstChar 32 /LastChar 129 "),
              std::string::npos)
        << font;
    std::string widths = pdfobject(pdf, objectnumber(font, "/Widths"));
    widths = widths.substr(widths.find('[') + 1);
    std::vector<std::string> w;
    std::regex num("(\\d+) ");
    for (std::sregex_iterator it(widths.begin(), widths.end(), num), end; it != end; ++it) w.push_back((*it)[1]);
    ASSERT_EQ(w.size(), 98u);  // 129 - 32 + 1
    EXPECT_EQ(w[0], "317");
    EXPECT_EQ(w[65 - 32], "684");
    EXPECT_EQ(w[90 - 32], "685");
    EXPECT_EQ(w[128 - 32], "612");
    EXPECT_EQ(w[129 - 32], "615");
    std::string desc = pdfobject(pdf, objectnumber(font, "/FontDescriptor"));
    EXPECT_NE(desc.find("/FontName /BAAAAA+DejaVu+Sans /Flags 32 /ItalicAngle 0 /StemV 0 /FontBBox [ -1020 -462 "
                        "1793 1232 ] /Ascent 928 /Descent -235 /FontFile2 "),
              std::string::npos)
        << desc;
    std::string file = pdfobject(pdf, objectnumber(desc, "/FontFile2"));
    EXPECT_NE(file.find("/Filter[/FlateDecode] "), std::string::npos) << file.substr(0, 100);
    EXPECT_NE(file.find("/Length1 " + std::to_string(tw8test::filesize(dejavu + "DejaVuSans.ttf")) + " >>"),
              std::string::npos);
    EXPECT_NE(pdf.find("/Differences [ 128 /adieresis 129 /eacute ]"), std::string::npos);
    int status;
    std::string report = pdfcheckreport(doc.pdf, &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("page 1 fonts F1,F400 selected F400 "), std::string::npos) << report;
}

// A font's name goes into the PDF as a name: blanks as +, delimiters and
// bytes outside the printable ASCII as #xx, 127 bytes at most.
TEST(userfonts, fontnamesareescaped) {
    struct row {
        std::string name, base;
    };
    const row rows[] = {
        {"My (Font)/#1 \xe9%", "BAAAAA+My+#28Font#29#2F#231+#E9#25"},
        {std::string(200, 'n'), "BAAAAA+" + std::string(120, 'n')},
        {std::string(118, 'n') + "(", "BAAAAA+" + std::string(118, 'n')},
    };
    for (const row& r : rows) {
        tempdir d;
        tw8test::fontbuilder f;
        f.addglyph(tw8test::simpleglyph({{{100, 0, true}, {100, 1400, true}, {900, 1400, true}}}), 1100);
        f.addglyph(tw8test::simpleglyph({{{100, 0, true}, {100, 1400, true}, {900, 1400, true}}}), 1000);
        f.codes = {{'A', 1}};
        f.name = r.name;
        f.tables["name"] = tw8test::nametable({{1, 4, r.name}});
        tw8test::bytes b = f.build();
        d.write("f.ttf", std::string(b.begin(), b.end()));
        d.write("t.txt", "<font f.ttf>AAA</font>\n");
        std::string out;
        tw8test::runpdf(d.path(), "t.txt silent -nopreview -pdfversion1", &out);
        std::string pdf = tw8test::readfile(d.file("t.pdf"));
        EXPECT_NE(pdf.find("/BaseFont /" + r.base + " /FirstChar"), std::string::npos) << r.name;
        EXPECT_NE(pdf.find("/FontName /" + r.base + " /Flags"), std::string::npos) << r.name;
        EXPECT_NE(tool("qpdf --check '" + d.file("t.pdf") + "'").find("No syntax or stream encoding errors"),
                  std::string::npos);
    }
}

// A font file that is gone when the PDF is written: the font keeps its
// objects, widths of 0 and no font file.
TEST(userfonts, fontfilegonebeforewriting) {
    tempdir d;
    copyfont(d, tw8test::sourcedir() + "/tests/fixtures/fonts/basic.ttf", "gone.ttf");
    std::string stream = tw8test::encodepushed("<font " + d.file("gone.ttf") + ">AAA</font>\n\n");
    tw8test::piecesource src;
    src.init(&stream, 0);
    textprocessor tp;
    tp.tpflags |= textprocessor::tpflag_pdf10;
    tw8::connect(&src, &tp);
    tw8test::capture c;
    tp.getpagexs(1);
    ASSERT_EQ(tp.userfontcount, 16u);
    ::unlink(d.file("gone.ttf").c_str());
    tp.mode = textprocessor::mode_pdf;
    tp.state = textprocessor::state_pdfhead;
    std::string pdf = tw8test::drainoutput(tp);
    EXPECT_NE(pdf.find("/BaseFont /BAAAAA+Unknown /FirstChar 32 /LastChar 65 "), std::string::npos);
    EXPECT_EQ(pdf.find("/FontFile2"), std::string::npos);
    EXPECT_TRUE(std::regex_search(pdf, std::regex("/F400 \\d+ 0 R >>")));
    tempdir e;
    e.write("t.pdf", pdf);
    int status;
    std::string report = pdfcheckreport(e.file("t.pdf"), &status);
    EXPECT_EQ(status, 0) << report;
}

// A size of 600 points measures and draws without overflow.
TEST(userfonts, largesize) {
    dejavudoc doc("<size 600><font DejaVuSans.ttf>W</font>\n", "");
    std::vector<word> words = bboxwords(doc.pdf);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_NEAR(words[0].xmax - words[0].xmin, 2025.0 * 600 / 2048, 1.0);  // W's advance
}

}  // namespace

namespace {

// The glyph cache renders each glyph once: the bitmap is the glyph's box,
// top row first, as the rasteriser draws the outline; the space keeps an
// empty bitmap; a glyph larger than the cache's bitmaps is cut to their
// size.
TEST(userfonts, cachebitmaps) {
    textprocessor tp;
    tw8::pagestruct pg{};
    tp.page = &pg;
    pg.size = 20 * 256;
    tp.setfont((dejavu + "DejaVuSans.ttf").c_str());
    ASSERT_EQ(pg.font, (unsigned)textprocessor::font_user);
    textprocessor::fontcacheliststruct* list = tp.getfontcache(pg.font, (unsigned)pg.size);
    textprocessor::fontcachecharstruct* e = tp.getfontcachechar(list, 'g');
    ASSERT_TRUE(e && e->bitmap);
    // The same glyph drawn here.
    tw8test::openfont font(dejavu + "DejaVuSans.ttf");
    ASSERT_EQ(font.t.load('g', 20 * 64, tw8::ttf::hint_gasp), 1u);
    const tw8::ttf::glyphstruct* g = font.t.glyph;
    ASSERT_EQ(e->width, g->width);
    ASSERT_EQ(e->height, g->height);
    EXPECT_EQ(e->top, (font.t.ascentpx - g->glyphtop) >> 6);
    EXPECT_EQ(e->ascent, font.t.ascentpx >> 6);
    tw8::image im;
    im.open(g->width, g->height, tw8::pixfmt_8);
    im.clear(0);
    tw8::vectorgray r;
    r.render(im, g->points, g->pointcount, 0);
    unsigned inked = 0;
    for (int y = 0; y < g->height; y++)
        for (int x = 0; x < g->width; x++) {
            ASSERT_EQ(e->bitmap[y * g->width + x], im.getpixel(x, y)) << x << "," << y;
            inked += e->bitmap[y * g->width + x] != 0;
        }
    EXPECT_GT(inked, 30u);
    // The space: an advance, a box, nothing drawn.
    textprocessor::fontcachecharstruct* s = tp.getfontcachechar(list, ' ');
    ASSERT_TRUE(s);
    EXPECT_EQ(s->advance, (317 * 5120 + 500) / 1000);
    for (int i = 0; i < s->width * s->height; i++) EXPECT_EQ(s->bitmap[i], 0);
    // Very large: the bitmap stops at 2048 pixels.
    textprocessor::fontcachecharstruct* big = tp.getfontcachechar(tp.getfontcache(pg.font, 4000 * 256), 'W');
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 2048);
    EXPECT_EQ(big->height, 2048);
    EXPECT_GT(big->advance, 3900 * 256);
}

// The preview's Helvetica and Courier come from TrueType files in the
// working directory when there are any; Helvetica's glyphs then step as the
// PDF's widths, Courier's as the file's.
TEST(userfonts, previewfontfiles) {
    tempdir d;
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(chdir(d.path().c_str()), 0);
    {
        textprocessor tp;
        tw8test::capture out;
        EXPECT_EQ(tp.getfontcachechar(tp.getfontcache(textprocessor::font_helvetica, 3072), 'A'), nullptr);
        EXPECT_EQ(tp.getfontcachechar(tp.getfontcache(textprocessor::font_timesroman, 3072), 'A'), nullptr);
        EXPECT_EQ(out.text(), "fontcache font 42\n");
    }
    copyfont(d, liberation + "LiberationSans-Regular.ttf", "Helvetica.ttf");
    copyfont(d, liberation + "LiberationMono-Bold.ttf", "courier-bold.ttf");
    {
        textprocessor tp;
        textprocessor::fontcachecharstruct* a =
            tp.getfontcachechar(tp.getfontcache(textprocessor::font_helvetica, 3072), 'A');
        ASSERT_TRUE(a && a->bitmap);
        EXPECT_EQ(a->advance, 2732 * 3072 >> 12);
        EXPECT_EQ(tp.userfont, (unsigned)textprocessor::font_helvetica);
        textprocessor::fontcachecharstruct* m =
            tp.getfontcachechar(tp.getfontcache(textprocessor::font_courierbold, 3072), 'm');
        ASSERT_TRUE(m && m->bitmap);
        EXPECT_EQ(m->advance, (600 * 3072 + 500) / 1000);  // 1229 of 2048 units
        EXPECT_EQ(tp.getfontcachechar(tp.getfontcache(textprocessor::font_courier, 3072), 'm'), nullptr);
    }
    ASSERT_EQ(chdir(here), 0);
}

}  // namespace
