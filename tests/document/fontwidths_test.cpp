// The width tables of the standard fonts: their shape, known widths, and every
// entry recomputed from each copy of the font metrics installed on the machine
// (Adobe's AFM files and URW's clones) by the glyph name that the PDF encoding
// gives the character, so that the layout measures each character with the
// glyph the page draws.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/fontwidths.h"
#include "document/textprocessor.h"

namespace {

using tw8::textprocessor;

const char* const facenames[tw8::fontwidthfaces] = {"Helvetica",  "Helvetica-Bold", "Times-Roman",
                                                     "Times-Bold", "Times-Italic",   "Times-BoldItalic"};

// The width of a character in a face, through the text processor's lookup;
// the fonts 38, 39, 42 to 45 are the six faces with tables of their own.
const unsigned faceids[tw8::fontwidthfaces] = {38, 39, 42, 43, 44, 45};
unsigned width(int face, unsigned c) { return textprocessor::standardcharwidth(faceids[face], (unsigned short)c); }

TEST(fontwidths, shape) {
    EXPECT_EQ(tw8::fontwidthfirst, 32u);
    EXPECT_EQ(tw8::fontwidthcount, 224u);
    EXPECT_EQ(tw8::fontwidthfaces, 6u);
    ASSERT_GT(tw8::fontwidthextracount, 100u);
    // Sorted, above the rows, every width set.
    for (unsigned i = 0; i < tw8::fontwidthextracount; i++) {
        const tw8::fontwidthextra& e = tw8::fontwidthextras[i];
        EXPECT_GT(e.unicode, 255u);
        if (i) { EXPECT_GT(e.unicode, tw8::fontwidthextras[i - 1].unicode); }
        for (unsigned f = 0; f < tw8::fontwidthextrafaces; f++) EXPECT_GT(e.width[f], 0u) << e.unicode;
    }
    // The obliques share the rows of their upright faces.
    for (unsigned c : {65u, 0xE9u, 0x2014u}) {
        EXPECT_EQ(textprocessor::standardcharwidth(40, (unsigned short)c), width(0, c));
        EXPECT_EQ(textprocessor::standardcharwidth(41, (unsigned short)c), width(1, c));
    }
    EXPECT_EQ(textprocessor::standardcharwidth(37, 'A'), 0u);
    EXPECT_EQ(textprocessor::standardcharwidth(46, 'A'), 0u);
}

// Widths the layout's results depend on; the characters above ASCII are
// measured with the glyph the page draws for them (e with acute is eacute,
// not the Oslash that StandardEncoding puts at 233).
TEST(fontwidths, knownwidths) {
    struct row {
        unsigned c;
        unsigned w[tw8::fontwidthfaces];
    };
    const row rows[] = {
        {' ', {1139, 1139, 1024, 1024, 1024, 1024}},    {'A', {2732, 2957, 2957, 2957, 2503, 2732}},
        {'m', {3412, 3641, 3187, 3412, 2957, 3187}},    {'\'', {782, 975, 737, 1139, 877, 1139}},
        {0xE4, {2277, 2277, 1819, 2048, 2048, 2048}},   {0xE9, {2277, 2277, 1819, 1819, 1819, 1819}},
        {0xE7, {2048, 2277, 1819, 1819, 1819, 1819}},   {0xA9, {3019, 3019, 3113, 3060, 3113, 3060}},
        {0x20AC, {2277, 2277, 2048, 2048, 2048, 2048}}, {0x2014, {4096, 4096, 4096, 4096, 3641, 4096}},
        {0x2026, {4096, 4096, 4096, 4096, 3641, 4096}}, {0x201C, {1364, 2048, 1819, 2048, 2277, 2048}},
        {0xB5, {2277, 2503, 2048, 2277, 2048, 2359}},   // mu
        {0xA0, {1139, 1139, 1024, 1024, 1024, 1024}},   // drawn as a space
        {9, {1139, 1139, 1024, 1024, 1024, 1024}},      // below 32: a space
        {0x0416, {3781, 3703, 3670, 4051, 3752, 3760}}, // Zhe: only the URW stand-ins draw it
        {0x4E2D, {1139, 1139, 1024, 1024, 1024, 1024}}, // no glyph in any of the fonts: a space
        {0x95, {1139, 1139, 1024, 1024, 1024, 1024}},
        {0xFFFF, {1139, 1139, 1024, 1024, 1024, 1024}},
    };
    for (const row& r : rows)
        for (int f = 0; f < (int)tw8::fontwidthfaces; f++)
            EXPECT_EQ(width(f, r.c), r.w[f]) << facenames[f] << " U+" << std::hex << r.c;
}

// ---- recomputed from AFM files ----

struct afmfont {
    std::map<std::string, double> widths;  // glyph name -> width, 1/1000 em
};

bool readafm(const std::string& path, afmfont& font) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool metrics = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        if (key == "StartCharMetrics") {
            metrics = true;
        } else if (key == "EndCharMetrics") {
            metrics = false;
        } else if (metrics) {
            double width = -1;
            std::string name;
            std::istringstream fields(line);
            std::string field;
            while (std::getline(fields, field, ';')) {
                std::istringstream f(field);
                std::string k;
                f >> k;
                if (k == "WX") f >> width;
                else if (k == "N") f >> name;
            }
            if (name.empty() || width < 0) return false;
            font.widths[name] = width;
        }
    }
    return !font.widths.empty();
}

// One copy of the metrics: a file per font 38 to 45 (the obliques checked
// against the rows of their upright faces).
const unsigned fontrow[8] = {0, 1, 0, 1, 2, 3, 4, 5};

struct afmsource {
    const char* label;
    std::string dir;
    const char* files[8];
    std::set<std::string> differing;  // glyphs whose widths this copy gives otherwise
};

const afmsource sources[] = {
    {"adobecore14",
     "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts/",
     {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman", "Times-Bold",
      "Times-Italic", "Times-BoldItalic"},
     {}},
    {"adobe1990",
     "/usr/share/matplotlib/mpl-data/fonts/afm/",
     {"phvr8a", "phvb8a", "phvro8a", "phvbo8a", "ptmr8a", "ptmb8a", "ptmri8a", "ptmbi8a"},
     {}},
    // URW drew a few glyphs with widths of their own.
    {"urwbase35",
     "/usr/share/fonts/type1/urw-base35/",
     {"NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic", "NimbusRoman-Regular",
      "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusRoman-BoldItalic"},
     {"fraction", "dcaron", "Lcaron", "lcaron", "tcaron", "partialdiff", "Delta", "summation", "radical", "notequal",
      "lessequal", "greaterequal", "lozenge"}},
};

void PrintTo(const afmsource& s, std::ostream* os) { *os << s.label; }

// Every character the tables hold: codes 32 to 255 and the extra characters.
std::vector<unsigned> characters() {
    std::vector<unsigned> all;
    for (unsigned c = tw8::fontwidthfirst; c < tw8::fontwidthfirst + tw8::fontwidthcount; c++) all.push_back(c);
    for (unsigned i = 0; i < tw8::fontwidthextracount; i++) all.push_back(tw8::fontwidthextras[i].unicode);
    return all;
}

unsigned units(double w) { return unsigned(std::floor(w * 4.096 + 0.5)); }

class fontwidthsafm : public testing::TestWithParam<afmsource> {};

// Each entry is the width of the glyph the PDF encoding names for the
// character (a space's where the font has no such glyph; the no-break space is
// drawn as a space). A copy that lacks a glyph, or draws it otherwise, is not
// asked about it.
TEST_P(fontwidthsafm, tablesmatchmetrics) {
    const afmsource& src = GetParam();
    afmfont core[8];
    for (int f = 0; f < 8; f++) {
        std::string path = src.dir + src.files[f] + ".afm";
        std::ifstream probe(path);
        if (!probe) GTEST_SKIP() << path << " not installed";
        ASSERT_TRUE(readafm(path, core[f])) << path;
    }
    const std::vector<unsigned> all = characters();
    unsigned checked = 0;
    for (int f = 0; f < 8; f++) {
        const afmfont& font = core[f];
        unsigned id = 38 + f;
        for (unsigned c : all) {
            char name[64];
            textprocessor::pdfglyphname((unsigned short)(c == 0xA0 ? ' ' : c), name);
            unsigned got = textprocessor::standardcharwidth(id, (unsigned short)c);
            auto w = font.widths.find(name);
            if (w == font.widths.end()) {
                // Only the reference copy knows which glyphs the fonts lack;
                // those that only the stand-ins have are measured by these.
                if (src.label == std::string("adobecore14") && !textprocessor::standinchar((unsigned short)c)) {
                    EXPECT_EQ(got, width(fontrow[f], ' ')) << src.files[f] << " U+" << std::hex << c << " " << name;
                }
                continue;
            }
            if (src.differing.count(name)) continue;
            EXPECT_EQ(got, units(w->second)) << src.files[f] << " U+" << std::hex << c << " " << name;
            checked++;
        }
    }
    EXPECT_GT(checked, 8u * 180);
}

INSTANTIATE_TEST_SUITE_P(copies, fontwidthsafm, testing::ValuesIn(sources),
                         [](const testing::TestParamInfo<afmsource>& i) { return std::string(i.param.label); });

}  // namespace
