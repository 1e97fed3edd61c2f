// The terminal preview through the pdf program: which pages a -preview
// range shows (marker lines and picture files of the terminal), -nopreview
// and the plain terminal, ranges beyond the document or reversed, hostile
// pages, and the pictures against poppler's rendering of the same PDF.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/document/apptest.h"
#include "tests/document/previewfonts.h"

using tw8test::runpdf;

namespace {

// An RGB picture read from a terminal file (own raster format, run-length
// 888 rows) or from a binary PPM.
struct picture {
    int w = 0, h = 0;
    std::vector<unsigned> px;  // 0xRRGGBB
    unsigned at(int x, int y) const { return px[(size_t)y * (size_t)w + (size_t)x]; }
    static int grey(unsigned c) { return (int)(((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255)) / 3; }
    bool dark(int x, int y) const { return grey(at(x, y)) < 160; }
};

unsigned le(const std::string& s, size_t at, int n) {
    unsigned v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | (unsigned char)s[at + (size_t)i];
    return v;
}

bool readtw8(const std::string& bytes, picture& p) {
    if (bytes.size() < 32 || bytes.compare(0, 3, "tw8") || bytes[6] != '6') return false;
    p.w = (int)le(bytes, 8, 2);
    p.h = (int)le(bytes, 10, 2);
    p.px.clear();
    size_t at = 32;
    for (int y = 0; y < p.h; y++) {
        int x = 0;
        while (x < p.w) {
            if (at + 4 > bytes.size()) return false;
            unsigned word = le(bytes, at, 4);
            at += 4;
            for (unsigned k = 0; k <= word >> 24 && x < p.w; k++, x++) p.px.push_back(word & 0xFFFFFF);
        }
    }
    return true;
}

bool readppm(const std::string& bytes, picture& p) {
    int maxval = 0, used = 0;
    if (sscanf(bytes.c_str(), "P6 %d %d %d%n", &p.w, &p.h, &maxval, &used) != 3 || maxval != 255) return false;
    size_t at = (size_t)used + 1;
    if (bytes.size() < at + (size_t)p.w * p.h * 3) return false;
    p.px.resize((size_t)p.w * p.h);
    for (size_t i = 0; i < p.px.size(); i++, at += 3)
        p.px[i] = (unsigned char)bytes[at] << 16 | (unsigned char)bytes[at + 1] << 8 | (unsigned char)bytes[at + 2];
    return true;
}

// Poppler's rendering of a PDF page at 72 dpi, one pixel per point.
picture poppler(const tw8test::tempdir& d, const std::string& pdf, int page) {
    picture p;
    std::string base = d.file("poppler" + std::to_string(page));
    std::string out;
    tw8test::run("pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                     " -singlefile '" + d.file(pdf) + "' '" + base + "'",
                 &out);
    readppm(tw8test::readfile(base + ".ppm"), p);
    return p;
}

// What one run showed: the marker lines by picture id, in order, and the
// pictures behind them.
struct shown {
    std::string out;
    std::vector<unsigned> ids;                // in the order of their marker lines
    std::map<unsigned, std::vector<unsigned>> rows;  // row indexes of each id
    std::map<unsigned, picture> pictures;
    std::map<unsigned, unsigned> modes;      // permission bits of each file
};

const std::string env = "TW8TERM_CXS=8 TW8TERM_CYS=16 ";

shown preview(const tw8test::tempdir& d, const std::string& args, const std::string& tmp,
              const std::string& environment = env) {
    shown s;
    runpdf(d.path(), args, &s.out, environment + "TW8TERM_TMP='" + tmp + "'");
    std::regex marker(" \xC3\xBFtw8([0-9a-f]{2})([0-9a-f]{4})([0-9a-f]{4})");
    unsigned pid = 0;
    for (const std::string& l : tw8test::lines(s.out)) {
        std::smatch m;
        if (!std::regex_match(l, m, marker)) continue;
        unsigned row = (unsigned)std::stoul(m[1], nullptr, 16), id = (unsigned)std::stoul(m[3], nullptr, 16);
        pid = (unsigned)std::stoul(m[2], nullptr, 16);
        if (s.ids.empty() || s.ids.back() != id) s.ids.push_back(id);
        s.rows[id].push_back(row);
    }
    for (unsigned id : s.ids) {
        char name[64];
        snprintf(name, sizeof name, "/tuiimg_%04x_%04x_0", pid, id);
        struct stat st;
        if (::stat((tmp + name).c_str(), &st) == 0) s.modes[id] = st.st_mode & 0777;
        readtw8(tw8test::readfile(tmp + name), s.pictures[id]);
    }
    return s;
}

// The first row of a picture whose middle pixel is the given colour.
int firstrow(const picture& p, unsigned colour) {
    for (int y = 0; y < p.h; y++)
        if (p.at(p.w / 2, y) == colour) return y;
    return -1;
}

// A document of five pages; page k holds k lines and then a red band,
// so that the band's height tells the page.
std::string fivepages() {
    std::string doc = "<size 12>";
    for (int k = 1; k <= 5; k++) {
        if (k > 1) doc += "<newpage>";
        for (int i = 0; i < k; i++) doc += "line<br>\n";
        doc += "<background #ff0000>band " + std::to_string(k) + "<br></background>\n";
    }
    return doc;
}

}  // namespace

// The range of -preview: pages shown, each one picture with one marker line
// per character row, in page order; pages beyond the document are left out
// and a range that shows nothing says so.
TEST(preview, range_chooses_the_pages) {
    tw8test::tempdir d;
    d.write("doc.txt", fivepages());
    tw8test::tempdir plain;
    std::string out;
    ASSERT_EQ(0, runpdf(d.path(), "doc.txt -nopreview", &out));
    std::map<int, int> pageofband;  // first red row -> page
    for (int k = 1; k <= 5; k++) pageofband[firstrow(poppler(d, "doc.pdf", k), 0xFF0000)] = k;
    ASSERT_EQ(pageofband.size(), 5u) << "the bands tell the pages apart";

    struct {
        const char* args;
        std::vector<int> pages;
        const char* says;  // a line of the output, "" none
    } cases[] = {
        {"-preview=2-3", {2, 3}, ""},
        {"-preview=2", {2}, ""},
        {"-preview=-2", {1, 2}, ""},
        {"-preview=4-", {4, 5}, ""},
        {"-preview=0", {1, 2, 3, 4, 5}, ""},
        {"", {1, 2, 3, 4, 5}, ""},
        {"-preview=3-10", {3, 4, 5}, ""},
        {"-preview=7", {}, "preview 7-7: no pages, the document has 5"},
        {"-preview=4-2", {}, "preview 4-2: no pages, the range is reversed"},
        {"-nopreview -preview=2", {}, ""},
        {"--nopreview", {}, ""},
    };
    for (auto& c : cases) {
        tw8test::tempdir tmp;
        shown s = preview(d, std::string("doc.txt ") + c.args, tmp.path());
        std::vector<int> pages;
        for (unsigned id : s.ids) {
            const picture& p = s.pictures[id];
            EXPECT_EQ(p.w, 595) << c.args;
            EXPECT_EQ(p.h, 842) << c.args;
            // 842 rows in cells of 16: 53 marker lines, 00 to 34.
            std::vector<unsigned> want;
            for (unsigned i = 0; i < 53; i++) want.push_back(i);
            EXPECT_EQ(s.rows[id], want) << c.args;
            EXPECT_EQ(s.modes[id], 0600u) << c.args;
            // Poppler draws fills half a point lower.
            int band = firstrow(p, 0xFF0000), page = -band;
            for (auto& b : pageofband)
                if (std::abs(b.first - band) <= 1) page = b.second;
            pages.push_back(page);
        }
        EXPECT_EQ(pages, c.pages) << c.args;
        EXPECT_EQ(tw8test::filesending(tmp.path(), "_0").size(), c.pages.size()) << c.args;
        if (*c.says) {
            EXPECT_NE(s.out.find(std::string(c.says) + "\n"), std::string::npos) << c.args << "\n" << s.out;
        } else {
            EXPECT_FALSE(std::regex_search(s.out, std::regex("(^|\n)preview "))) << c.args << "\n" << s.out;
        }
        EXPECT_NE(s.out.find("generated doc.pdf"), std::string::npos) << c.args;
    }

    // Without TW8TERM_CXS the terminal shows no pictures: neither marker
    // lines nor files, nor half-block rows.
    tw8test::tempdir tmp;
    shown s = preview(d, "doc.txt -preview=1-2", tmp.path(), "TW8TERM_CYS=16 ");
    EXPECT_TRUE(s.ids.empty());
    EXPECT_EQ(s.out.find("\xE2\x96\x84"), std::string::npos);
    EXPECT_TRUE(tw8test::filesending(tmp.path(), "_0").empty());
}

// The preview changes neither the PDF nor the exit status, also when its
// pictures cannot be written; a listing shows its pages like a document.
TEST(preview, leaves_the_pdf_and_the_status_alone) {
    tw8test::tempdir d;
    d.write("doc.txt", fivepages());
    d.write("hello.c", "int main(void)\n{\n    return 0;\n}\n");
    std::string out;
    ASSERT_EQ(0, runpdf(d.path(), "doc.txt -nopreview", &out));
    std::string plainpdf = tw8test::readfile(d.file("doc.pdf"));
    ASSERT_EQ(0, runpdf(d.path(), "hello.c -nopreview", &out));
    std::string plainlisting = tw8test::readfile(d.file("hello.pdf"));

    tw8test::tempdir tmp;
    shown s = preview(d, "doc.txt", tmp.path());
    EXPECT_EQ(s.ids.size(), 5u);
    EXPECT_EQ(tw8test::readfile(d.file("doc.pdf")), plainpdf);
    shown l = preview(d, "hello.c", tmp.path());
    ASSERT_EQ(l.ids.size(), 1u);
    EXPECT_EQ(l.pictures[l.ids[0]].w, 842);  // A4 landscape
    EXPECT_EQ(l.pictures[l.ids[0]].h, 595);
    EXPECT_EQ(tw8test::readfile(d.file("hello.pdf")), plainlisting);

    // A directory that cannot take the files, or a name too long for it.
    for (const std::string& where : {d.file("missing/dir"), std::string(200, 'x')}) {
        int status = runpdf(d.path(), "doc.txt -preview=1", &out, env + "TW8TERM_TMP='" + where + "'");
        EXPECT_EQ(status, 0) << where;
        EXPECT_NE(out.find("generated doc.pdf"), std::string::npos) << where;
        EXPECT_NE(out.find("image put: "), std::string::npos) << where;
        EXPECT_EQ(tw8test::readfile(d.file("doc.pdf")), plainpdf) << where;
    }
}

// What the preview cannot show it says once, on standard error, and the run
// goes on: a font file that is not in the working directory, a terminal
// directory that takes no files. An empty TW8TERM_TMP is the default
// directory, as if it were not set.
TEST(preview, says_what_it_cannot_show) {
    tw8test::tempdir d;
    d.write("doc.txt", "<size 12>Helvetica <b>bold</b> <font courier>Courier</font> <font times>Times</font>"
                       "<newpage>Helvetica again <font courier>and Courier</font>\n");
    std::string plain, out, err;
    ASSERT_EQ(0, runpdf(d.path(), "doc.txt silent -nopreview", &out));
    plain = tw8test::readfile(d.file("doc.pdf"));
    const std::string fonts =
        "pdf: the preview draws no Helvetica text: it needs the font file helvetica.ttf in the working directory\n"
        "pdf: the preview draws no Helvetica-Bold text: it needs the font file helvetica-bold.ttf in the working "
        "directory\n"
        "pdf: the preview draws no Courier text: it needs the font file courier.ttf in the working directory\n";
    tw8test::tempdir tmp;
    EXPECT_EQ(0, runpdf(d.path(), "doc.txt silent", &out, &err, env + "TW8TERM_TMP='" + tmp.path() + "'", ""));
    EXPECT_EQ(fonts, err);
    EXPECT_EQ(2u, tw8test::filesending(tmp.path(), "_0").size());
    EXPECT_EQ(plain, tw8test::readfile(d.file("doc.pdf")));

    // A directory that is not there: said once for all pages, after the
    // fonts; no marker lines.
    const std::string missing = d.file("missing");
    EXPECT_EQ(0, runpdf(d.path(), "doc.txt silent", &out, &err, env + "TW8TERM_TMP='" + missing + "'", ""));
    EXPECT_EQ(fonts + "pdf: the preview is not shown: no picture can be written into " + missing + " (TW8TERM_TMP)\n",
              err);
    EXPECT_EQ(out.find("\xC3\xBFtw8"), std::string::npos) << out;
    EXPECT_NE(out.find("generated doc.pdf"), std::string::npos) << out;
    EXPECT_EQ(plain, tw8test::readfile(d.file("doc.pdf")));

    // With the font files nothing is said.
    tw8test::previewfonts(d);
    EXPECT_EQ(0, runpdf(d.path(), "doc.txt silent", &out, &err, env + "TW8TERM_TMP='" + tmp.path() + "'", ""));
    EXPECT_EQ("", err);

    // Empty is unset: the pictures go to /tmp, named by the marker lines.
    EXPECT_EQ(0, runpdf(d.path(), "doc.txt silent -preview=1", &out, &err, env + "TW8TERM_TMP=", ""));
    EXPECT_EQ("", err);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(" \xC3\xBFtw800([0-9a-f]{4})([0-9a-f]{4})"))) << out;
    std::string name = "/tmp/tuiimg_" + m[1].str() + "_" + m[2].str() + "_0";
    EXPECT_TRUE(tw8test::exists(name)) << name;
    EXPECT_FALSE(tw8test::exists("/tuiimg_" + m[1].str() + "_" + m[2].str() + "_0"));
    ::unlink(name.c_str());
}

namespace {

// How a preview picture agrees with poppler's rendering of the same page:
// a black frame; few pixels much brighter or darker; dark rows where the
// PDF's are and nowhere else (a row off by two counts), each run of dark
// rows reaching as far left and right; white where the PDF is white at the
// top. What differs goes into a text, empty when nothing does.
std::string agreement(const picture& p, const picture& r, int whitetop) {
    std::string why;
    auto say = [&](const std::string& s) {
        if (why.size() < 2000) why += s + "\n";
    };
    if (p.w != r.w || p.h != r.h) return "sizes " + std::to_string(p.w) + "x" + std::to_string(p.h);
    for (int x = 0; x < p.w; x++)
        if (p.at(x, 0) || p.at(x, p.h - 1)) say("frame at x " + std::to_string(x));
    for (int y = 0; y < p.h; y++)
        if (p.at(0, y) || p.at(p.w - 1, y)) say("frame at y " + std::to_string(y));
    long differ = 0;
    for (int y = 1; y < p.h - 1; y++)
        for (int x = 1; x < p.w - 1; x++)
            if (std::abs(picture::grey(p.at(x, y)) - picture::grey(r.at(x, y))) > 96) differ++;
    if (differ > (long)p.w * p.h / 100) say(std::to_string(differ) + " pixels differ");
    std::set<int> prows, rrows;
    for (int y = 1; y < p.h - 1; y++)
        for (int x = 1; x < p.w - 1; x++) {
            if (p.dark(x, y)) prows.insert(y);
            if (r.dark(x, y)) rrows.insert(y);
        }
    // Poppler's Courier is thinner than the preview's: its tops may stay
    // lighter by two rows.
    auto near = [](const std::set<int>& rows, int y) {
        for (int k = -2; k <= 2; k++)
            if (rows.count(y + k)) return true;
        return false;
    };
    for (int y : rrows)
        if (!near(prows, y)) say("row " + std::to_string(y) + " is dark in the PDF only");
    for (int y : prows)
        if (!near(rrows, y)) say("row " + std::to_string(y) + " is dark in the preview only");
    // The runs of the PDF's dark rows: the same left and right ends.
    for (auto it = rrows.begin(); it != rrows.end();) {
        int y0 = *it, y1 = y0;
        while (++it != rrows.end() && *it == y1 + 1) y1++;
        int pl = p.w, pr = -1, rl = p.w, rr = -1;
        for (int y = std::max(1, y0 - 1); y <= std::min(p.h - 2, y1 + 1); y++)
            for (int x = 1; x < p.w - 1; x++) {
                if (p.dark(x, y)) pl = std::min(pl, x), pr = std::max(pr, x);
                if (r.dark(x, y)) rl = std::min(rl, x), rr = std::max(rr, x);
            }
        if (std::abs(pl - rl) > 2 || std::abs(pr - rr) > 2)
            say("rows " + std::to_string(y0) + "-" + std::to_string(y1) + ": preview " + std::to_string(pl) + "-" +
                std::to_string(pr) + ", PDF " + std::to_string(rl) + "-" + std::to_string(rr));
    }
    for (int y = 1; y < whitetop; y++)
        for (int x = 1; x < p.w - 1; x++)
            if (p.at(x, y) != 0xFFFFFFu) {
                say("not white at " + std::to_string(x) + "," + std::to_string(y));
                y = whitetop;
                break;
            }
    return why;
}

// agreement of every picture shown with poppler's rendering of its page,
// the first picture being page first; "" when all agree.
std::string againstpoppler(const tw8test::tempdir& d, shown& s, int first) {
    std::string why;
    for (size_t k = 0; k < s.ids.size(); k++) {
        std::string a = agreement(s.pictures[s.ids[k]], poppler(d, "doc.pdf", first + (int)k), 40);
        if (!a.empty()) why += "page " + std::to_string(first + (int)k) + ": " + a;
    }
    return why;
}

}  // namespace

// Fills and lines lie where poppler draws them, in their colours.
TEST(preview, pictures_show_fills_and_lines) {
    tw8test::tempdir d;
    d.write("doc.txt",
            "<size 12><color #ffffff><background #0000ff>blue band<br></background></color>\n"
            "<color #ff0000><hr></color>\n"
            "<tableborderwidth 2><table><column 100><column 100><cell><color #ffffff>a</color>"
            "<cell><color #ffffff>b</color><cell><color #ffffff>c</color><cell><color #ffffff>d</color></table>\n"
            "<color #00aa00><drawline 300,500,500,700,4></color>\n"
            "<drawline 100,600,400,600,0.5>\n");
    tw8test::tempdir tmp;
    shown s = preview(d, "doc.txt", tmp.path());
    ASSERT_EQ(s.ids.size(), 1u);
    const picture& p = s.pictures[s.ids[0]];
    picture r = poppler(d, "doc.pdf", 1);
    EXPECT_EQ(agreement(p, r, 40), "");
    int band = firstrow(p, 0x0000FF);
    EXPECT_GE(band, 0);
    EXPECT_NEAR(band, firstrow(r, 0x0000FF), 1);
}

// With the preview's fonts at hand, text shows where the PDF has it: pages
// 2 and 3 of three, in Helvetica, Helvetica-Bold, Courier and Courier-Bold
// at several sizes and colours, beside a band, a rule and a table.
TEST(preview, text_in_the_preview_fonts) {
    tw8test::tempdir d;
    tw8test::previewfonts(d);
    d.write("doc.txt",
            "<size 12>First page.<newpage>\n"
            "<size 18><b>Second page heading</b></size><br>\n"
            "Plain Helvetica text with several words in a row, and <b>bold words</b> and <color #cc0000>red "
            "words</color> that run on to a second line so that the layout breaks it where the PDF breaks it.<br>\n"
            "<font courier>Courier text <b>bold courier</b> 0123456789</font><br>\n"
            "<background #ffdd00>A yellow band behind this line<br></background>\n"
            "<hr>\n"
            "<table><column 120><column 120><cell>cell one<cell>cell two<cell>cell three<cell>cell four</table>\n"
            "<newpage>\n"
            "<size 10>Third page in ten point text, <b>bold</b>, <font courier>courier</font>, and €, ä, ß.<br>\n"
            "<size 24>Large text</size>\n");
    tw8test::tempdir tmp;
    shown s = preview(d, "doc.txt -preview=2-3", tmp.path());
    ASSERT_EQ(s.ids.size(), 2u) << s.out;
    EXPECT_EQ(againstpoppler(d, s, 2), "");
    // Red words are drawn red, the band yellow behind its words.
    const picture& p = s.pictures[s.ids[0]];
    int red = 0, yellow = 0;
    for (unsigned c : p.px) {
        red += (c >> 16) > 0xA0 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60;
        yellow += c == 0xFFDD00;
    }
    EXPECT_GT(red, 50);
    EXPECT_GT(yellow, 1000);

    // Without the font files the words are left out; the rest stays.
    for (const char* f : {"helvetica.ttf", "helvetica-bold.ttf", "courier.ttf", "courier-bold.ttf"})
        ::unlink(d.file(f).c_str());
    tw8test::tempdir tmp2;
    shown bare = preview(d, "doc.txt -preview=2", tmp2.path());
    ASSERT_EQ(bare.ids.size(), 1u);
    const picture& b = bare.pictures[bare.ids[0]];
    int dark = 0;
    for (int y = 40; y < 150; y++)
        for (int x = 1; x < b.w - 1; x++) dark += picture::grey(b.at(x, y)) < 100;
    EXPECT_EQ(dark, 0);
    EXPECT_EQ(firstrow(b, 0xFFDD00), firstrow(p, 0xFFDD00));
}

// Pictures lie in their boxes as poppler draws them: at their own size, scaled
// up and down, PNG, JPEG, BMP and PCX, colour, grey, palette and with alpha,
// and one across the right edge of the page that shows its inside part.
TEST(preview, pictures_in_place) {
    tw8test::tempdir d;
    std::string out;
    // Squares of 8 pixels in colours that tell the parts apart.
    ASSERT_EQ(0, tw8test::run("cd '" + d.path() + "' && /usr/bin/python3 -c \"from PIL import Image\n"
                              "im = Image.new('RGB', (64, 48))\n"
                              "for y in range(48):\n"
                              "  for x in range(64):\n"
                              "    im.putpixel((x, y), (x * 4, y * 5, 255 if (x // 8 + y // 8) % 2 else 60))\n"
                              "im.save('pic.png'); im.save('pic.jpg', quality=95)\n"
                              "im.convert('L').save('grey.jpg', quality=95); im.convert('RGBA').save('rgba.png')\n"
                              "im.save('pic.bmp'); im.convert('P').save('pal.bmp'); im.save('pic.pcx')\"",
                              &out))
        << out;
    d.write("doc.txt",
            "<color #ffffff><size 12>pictures</color><br>\n"
            "<imagewidth 64><image pic.png> <imagewidth 128><image pic.jpg> <imagewidth 40><image grey.jpg><br>\n"
            "<imagewidth 96><image rgba.png> <imagewidth 64><image pic.bmp> <image pal.bmp> <image pic.pcx><br>\n"
            "<imagewidth 300><x 400><image pic.png>\n");
    tw8test::tempdir tmp;
    shown s = preview(d, "doc.txt", tmp.path());
    ASSERT_EQ(s.ids.size(), 1u) << s.out;
    const picture& p = s.pictures[s.ids[0]];
    picture r = poppler(d, "doc.pdf", 1);
    EXPECT_EQ(agreement(p, r, 40), "");
    // Probes inside the squares (where poppler's neighbourhood is even, so
    // that a pixel's shift or poppler's smoothing at an edge does not
    // count): the same colour, within the JPEG's and the scaling's rounding.
    auto apart = [](unsigned a, unsigned b) {
        int m = 0;
        for (int k = 0; k < 24; k += 8) m = std::max(m, std::abs((int)((a >> k) & 255) - (int)((b >> k) & 255)));
        return m;
    };
    long probes = 0, off = 0;
    for (int y = 2; y < p.h - 2; y++)
        for (int x = 2; x < p.w - 2; x++) {
            unsigned b = r.at(x, y);
            if (b == 0xFFFFFF) continue;
            bool even = true;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) even = even && apart(r.at(x + dx, y + dy), b) <= 24;
            if (!even) continue;
            probes++;
            off += apart(p.at(x, y), b) > 40;
        }
    EXPECT_GT(probes, 40000);
    EXPECT_LT(off, probes / 200) << off << " of " << probes;
    // The picture across the right edge reaches it.
    EXPECT_NE(p.at(p.w - 2, 300), 0xFFFFFFu);
}

// A picture with a transparent ground lies over the page, a background
// band and a table's background in the preview as poppler draws the PDF:
// the ground around the disc, red inside, nowhere black; and the decoding
// for the preview prints nothing.
TEST(preview, transparent_pictures_lie_over_their_ground) {
    tw8test::tempdir d;
    tw8test::makedisc(d.path());
    tw8test::tempdir tmp;
    shown s = preview(d, "disc.txt", tmp.path());
    ASSERT_EQ(s.ids.size(), 1u) << s.out;
    const picture& p = s.pictures[s.ids[0]];
    picture r = poppler(d, "disc.pdf", 1);
    ASSERT_EQ(p.w, r.w);
    ASSERT_EQ(p.h, r.h);
    std::vector<tw8test::imagebox> boxes = tw8test::imageboxes(d.file("disc.pdf"));
    ASSERT_EQ(boxes.size(), 3u);
    auto near = [](unsigned a, unsigned b, int within) {
        for (int k = 0; k < 24; k += 8)
            if (std::abs((int)((a >> k) & 255) - (int)((b >> k) & 255)) > within) return false;
        return true;
    };
    for (size_t i = 0; i < 3; i++) {
        const tw8test::imagebox& b = boxes[i];
        int left = (int)b.x, top = p.h - (int)(b.y + b.h), w = (int)b.w, h = (int)b.h;
        EXPECT_TRUE(near(p.at(left + w / 2, top + h / 2), 0xE60000, 0)) << "disc " << i;
        long differ = 0, black = 0;
        for (int y = top; y < top + h; y++)
            for (int x = left; x < left + w; x++) {
                differ += !near(p.at(x, y), r.at(x, y), 40);
                black += near(p.at(x, y), 0, 60);
            }
        EXPECT_EQ(black, 0) << "disc " << i;
        EXPECT_LT(differ, w * h / 25) << "disc " << i << ": the edge of the disc only";
        for (int c = 0; c < 4; c++) {
            int x = left + 2 + (c & 1) * (w - 5), y = top + 2 + (c >> 1) * (h - 5);
            EXPECT_EQ(p.at(x, y), tw8test::discgrounds[i]) << "disc " << i << " corner " << c << std::hex << " "
                                                          << p.at(x, y);
        }
    }
    EXPECT_EQ(tw8test::withoutnl(s.out).find("png"), std::string::npos) << s.out;
}

// A picture's file is read for its header by the layout, decoded for the
// PDF and once more for the preview: each of its lines is printed once, by
// the read that first meets its cause (a chunk before the image data, a
// JPEG cut in its scan), and a picture the PDF leaves out is left out of
// the preview too.
TEST(preview, a_picture_says_its_lines_once) {
    tw8test::tempdir d;
    std::string out;
    ASSERT_EQ(0, tw8test::run("cd '" + d.path() + "' && /usr/bin/python3 -c \"import io, struct, zlib\n"
                              "from PIL import Image\n"
                              "b = io.BytesIO(); Image.new('RGB', (30, 20), (10, 200, 30)).save(b, 'PNG'); png = b.getvalue()\n"
                              "def chunk(t, body): return struct.pack('>I', len(body)) + t + body + "
                              "struct.pack('>I', zlib.crc32(t + body))\n"
                              "at = png.index(b'IDAT') - 4\n"
                              "open('chunks.png', 'wb').write(png[:at] + chunk(b'heAd', b'x') + png[at:])\n"
                              "b = io.BytesIO(); Image.effect_noise((64, 64), 60).convert('RGB').save(b, 'JPEG')\n"
                              "j = b.getvalue(); s = j.index(b'\\xff\\xda')\n"
                              "open('cut.jpg', 'wb').write(j[:s + (len(j) - s) // 2] + b'\\xff\\xd9')\"",
                              &out))
        << out;
    d.write("doc.txt", "<size 12><imagewidth 100>A <image chunks.png> and again <image chunks.png> <image cut.jpg>\n");
    tw8test::tempdir tmp;
    shown s = preview(d, "doc.txt", tmp.path());
    ASSERT_EQ(s.ids.size(), 1u) << s.out;
    for (const char* line : {"png chunk heAd 0x68654164\n", "jpg error truncated\n", "tp image cannot be read: cut.jpg\n"}) {
        size_t at = s.out.find(line);
        EXPECT_NE(at, std::string::npos) << line << s.out;
        EXPECT_EQ(at, s.out.rfind(line)) << line << s.out;
    }
    std::vector<tw8test::imagebox> boxes = tw8test::imageboxes(d.file("doc.pdf"));
    ASSERT_EQ(boxes.size(), 2u) << "the cut picture is not placed";
    const picture& p = s.pictures[s.ids[0]];
    for (const tw8test::imagebox& b : boxes)
        EXPECT_EQ(p.at((int)(b.x + b.w / 2), p.h - (int)(b.y + b.h / 2)), 0x0AC81Eu);
    // Right of the second picture, where the cut one would stand: white.
    const tw8test::imagebox& b = boxes[1];
    EXPECT_EQ(p.at((int)(b.x + b.w + 20), p.h - (int)(b.y + 5)), 0xFFFFFFu);
}

// Script graphics lie in their boxes as poppler draws them: a raster script
// at its own size and one scaled into a wider box, a vector script's
// rectangles, filled path, line and text; each colour covers as much of the
// page in both.
TEST(preview, script_graphics_in_place) {
    tw8test::tempdir d;
    tw8test::previewfonts(d);
    d.write("doc.txt",
            "<size 12>A raster graphic: <script>\n"
            "graphic(120,60);\nclear(0xeeeeff);\nfillrect(10,10,40,30,0xcc3333);\n"
            "fillarc(90,30,25,25,0,6.2831853,0,0x33aa33);\n"
            "</script> and a vector one:<br>\n"
            "<script>\nvectorgraphic(220,110);\nsetfont(\"helvetica\",9);\n"
            "fillrect(10,20,30,80,0x3366cc);\nfillrect(60,50,30,50,0xcc6633);\n"
            "path p; p.open(120,100); p.line(160,20); p.line(200,100); p.line(120,100); p.fill(0x996600);\n"
            "drawline(0,100,220,100,0,2);\ngprintf(10,15,0,\"bars\");\n"
            "</script><br>\n"
            "<imagewidth 200><script>graphic(50,25); clear(0x00ffff); fillrect(0,0,25,25,0xff00ff);</script>\n");
    tw8test::tempdir tmp;
    shown s = preview(d, "doc.txt", tmp.path());
    ASSERT_EQ(s.ids.size(), 1u) << s.out;
    const picture& p = s.pictures[s.ids[0]];
    picture r = poppler(d, "doc.pdf", 1);
    EXPECT_EQ(agreement(p, r, 40), "");
    for (unsigned colour : {0xEEEEFFu, 0xCC3333u, 0x33AA33u, 0x3366CCu, 0xCC6633u, 0x996600u, 0x00FFFFu, 0xFF00FFu}) {
        // Within 3 a channel: the path's fill blends with coverage / 256.
        auto is = [&](unsigned c) {
            for (int k = 0; k < 24; k += 8)
                if (std::abs((int)((c >> k) & 255) - (int)((colour >> k) & 255)) > 3) return false;
            return true;
        };
        long inp = 0, inr = 0;
        for (size_t i = 0; i < p.px.size(); i++) {
            inp += is(p.px[i]);
            inr += is(r.px[i]);
        }
        EXPECT_GT(inr, 200) << std::hex << colour;
        EXPECT_NEAR((double)inp, (double)inr, inr * 0.06 + 20) << std::hex << colour;
    }
}

// Pages of changing sizes in one run: each picture has its page's size, its
// frame and only its own page, nothing left from a larger page before it.
TEST(preview, pages_of_changing_sizes) {
    tw8test::tempdir d;
    d.write("doc.txt",
            "<mediaxs 300><mediays 200><size 12><background #ff0000>small<br></background>"
            "<newpage><mediaxs 700><mediays 900><background #0000ff>large<br></background><y 800>"
            "<background #00ff00>low<br></background>"
            "<newpage><mediaxs 250><mediays 150><background #800000>plain<br></background>");
    tw8test::tempdir tmp;
    shown s = preview(d, "doc.txt", tmp.path());
    ASSERT_EQ(s.ids.size(), 3u) << s.out;
    const int sizes[3][2] = {{300, 200}, {700, 900}, {250, 150}};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(s.pictures[s.ids[k]].w, sizes[k][0]) << "page " << k + 1;
        EXPECT_EQ(s.pictures[s.ids[k]].h, sizes[k][1]) << "page " << k + 1;
    }
    EXPECT_EQ(againstpoppler(d, s, 1), "");
    const picture& last = s.pictures[s.ids[2]];
    for (int y = 1; y < last.h - 1; y++)
        for (int x = 1; x < last.w - 1; x++)
            ASSERT_NE(last.at(x, y), 0x0000FFu) << "page 2's band on page 3 at " << x << "," << y;
}

// Pages too large or empty are refused with a line; boxes, lines and sizes
// far off the page, huge pictures and hostile scripts are drawn as far as
// they are on the page, and the run ends as usual.
TEST(preview, hostile_pages_and_boxes) {
    tw8test::tempdir d;
    struct {
        std::string doc;
        int pictures;  // -1 one or more
        const char* says;  // "" nothing about the preview
    } cases[] = {
        {"<mediaxs 100000>x", 0, "preview page 1: 100000 x 842 pixels refused"},
        {"<mediays 0>x", 0, "preview page 1: 595 x 0 pixels refused"},
        {"<mediaxs 16384><mediays 16384>x", 0, "preview page 1: 16384 x 16384 pixels refused"},
        {"<mediaxs 16384><mediays 100>x", 1, ""},
        {"<mediaxs 20>x", 1, ""},
        {tw8test::readfile(tw8test::sourcedir() + "/tests/fixtures/document/preview_hostile.txt"), -1, ""},
    };
    for (auto& c : cases) {
        d.write("doc.txt", c.doc);
        tw8test::tempdir tmp;
        shown s = preview(d, "doc.txt", tmp.path());
        std::string head = c.doc.substr(0, 40);
        if (c.pictures < 0) {
            EXPECT_FALSE(s.ids.empty()) << head << "\n" << s.out;
        } else {
            EXPECT_EQ((int)s.ids.size(), c.pictures) << head << "\n" << s.out;
        }
        EXPECT_NE(s.out.find("generated doc.pdf"), std::string::npos) << head;
        if (*c.says) {
            EXPECT_NE(s.out.find(std::string(c.says) + "\n"), std::string::npos) << head << "\n" << s.out;
        } else {
            EXPECT_EQ(s.out.find("pixels refused"), std::string::npos) << head << "\n" << s.out;
        }
        for (unsigned id : s.ids) EXPECT_GT(s.pictures[id].w, 0) << head;
    }
}

// Far more characters above ASCII than one code table of the PDF holds:
// Chinese in WenQuanYi Micro Hei, Greek and Cyrillic in DejaVu Sans and in
// Helvetica. The preview draws every one of them where poppler draws the
// PDF's.
TEST(preview, characters_of_many_code_tables) {
    tw8test::tempdir d;
    tw8test::previewfonts(d);
    d.write("wqy.ttc", tw8test::readfile("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"));
    d.write("DejaVuSans.ttf", tw8test::readfile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    auto utf8 = [](unsigned c) {
        std::string s;
        if (c < 0x800) {
            s += (char)(0xC0 | (c >> 6));
        } else {
            s += (char)(0xE0 | (c >> 12));
            s += (char)(0x80 | ((c >> 6) & 63));
        }
        s += (char)(0x80 | (c & 63));
        return s;
    };
    std::string doc = "<size 14><font wqy.ttc>";
    for (unsigned i = 0; i < 300; i++) doc += utf8(0x4E00 + 7 * i) + (i % 30 == 29 ? "<br>\n" : "");
    doc += "</font><br><font DejaVuSans.ttf>";
    for (unsigned c = 0x410; c < 0x450; c++) doc += utf8(c) + (c % 16 == 15 ? " " : "");
    doc += "</font><br><font helvetica>";
    for (unsigned c = 0x3B1; c < 0x3CA; c++) doc += utf8(c);
    doc += " \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac caf\xc3\xa9</font>\n";
    d.write("doc.txt", doc);
    tw8test::tempdir tmp;
    shown s = preview(d, "doc.txt -preview=1", tmp.path());
    ASSERT_EQ(s.ids.size(), 1u) << s.out;
    EXPECT_EQ(agreement(s.pictures[s.ids[0]], poppler(d, "doc.pdf", 1), 40), "");
}
