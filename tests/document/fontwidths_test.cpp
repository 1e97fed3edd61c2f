// The width tables of the standard fonts: known widths and the entries set
// apart from the metrics, then every entry recomputed from each copy of the
// font metrics installed on the machine (Adobe's AFM files and URW's clones).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/fontwidths.h"

namespace {

enum { helvetica, helveticabold, timesroman, timesbold, fontcount };

const tw8::u16* const tables[fontcount] = {tw8::fontwidth_helvetica, tw8::fontwidth_helveticabold,
                                           tw8::fontwidth_timesroman, tw8::fontwidth_timesbold};
const char* const tablenames[fontcount] = {"Helvetica", "Helvetica-Bold", "Times-Roman", "Times-Bold"};

unsigned entry(int font, unsigned code) {
    return tables[font][code - tw8::fontwidthfirst];
}

TEST(fontwidths, shape) {
    EXPECT_EQ(tw8::fontwidthfirst, 32u);
    EXPECT_EQ(tw8::fontwidthcount, 224u);
    EXPECT_EQ(sizeof tw8::fontwidth_helvetica, 224 * sizeof(tw8::u16));
}

// Widths that the layout's results depend on, one row per code.
TEST(fontwidths, knownwidths) {
    struct row {
        unsigned code;
        unsigned w[fontcount];
    };
    const row rows[] = {
        {' ', {1139, 1139, 1024, 1024}},  {'A', {2732, 2957, 2957, 2957}},
        {'m', {3412, 3641, 3187, 3412}},  {'u', {2277, 2503, 2048, 2277}},
        {225, {4096, 4096, 3641, 4096}},  // AE
        {233, {3187, 3187, 2957, 3187}},  // Oslash, where Latin-1 has e-acute
    };
    for (const row& r : rows)
        for (int f = 0; f < fontcount; f++)
            EXPECT_EQ(entry(f, r.code), r.w[f]) << tablenames[f] << " code " << r.code;
}

// Entries that do not follow the StandardEncoding glyph at their code; -1: the
// metric stands.
struct overriderow {
    unsigned code;
    int w[fontcount];
};
const overriderow overrides[] = {
    {39, {905, -1, -1, -1}},
    {128, {2957, 2957, 2957, 2957}},
    {132, {2277, 2277, 2048, 2048}},
    {147, {2277, 2277, 2048, 2048}},
    {149, {1364, 1364, 1364, 1364}},
    {150, {1364, -1, 1364, 1364}},
    {160, {1139, 1139, 1024, 1024}},
    {169, {3187, 3187, -1, -1}},
    {196, {2732, 2957, 2957, 2957}},
    {214, {3187, 3187, 2957, 3187}},
    {220, {2957, 2957, 2957, 2957}},
    {223, {2503, 2503, 2048, 2277}},
    {228, {2277, 2277, 1819, 2048}},
    {246, {2277, 2503, 2048, 2048}},
    {252, {2277, 2503, 2048, 2277}},
    {255, {1364, 1364, 1364, 1364}},
};

TEST(fontwidths, overrides) {
    for (const overriderow& r : overrides) {
        for (int f = 0; f < fontcount; f++) {
            if (r.w[f] >= 0) {
                EXPECT_EQ(entry(f, r.code), unsigned(r.w[f])) << tablenames[f] << " code " << r.code;
            }
        }
    }
    // Where the metric stands and StandardEncoding has no glyph, the entry is 0.
    EXPECT_EQ(entry(helveticabold, 150), 0u);
    // The German letters carry the widths of their plain letters.
    const unsigned same[][2] = {{196, 'A'}, {214, 'O'}, {220, 'U'}, {228, 'a'}, {246, 'o'}, {252, 'u'}};
    for (const auto& s : same)
        for (int f = 0; f < fontcount; f++)
            EXPECT_EQ(entry(f, s[0]), entry(f, s[1])) << tablenames[f] << " code " << s[0];
    for (int f = 0; f < fontcount; f++) EXPECT_EQ(entry(f, 160), entry(f, ' ')) << tablenames[f];
}

// ---- recomputed from AFM files ----

struct afmfont {
    std::map<int, std::string> codes;      // encoding code -> glyph name
    std::map<std::string, double> widths;  // glyph name -> width, 1/1000 em
    std::string encodingscheme;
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
        } else if (!metrics) {
            if (key == "EncodingScheme") words >> font.encodingscheme;
        } else {
            int code = -1;
            double width = -1;
            std::string name;
            std::istringstream fields(line);
            std::string field;
            while (std::getline(fields, field, ';')) {
                std::istringstream f(field);
                std::string k;
                f >> k;
                if (k == "C") f >> code;
                else if (k == "WX") f >> width;
                else if (k == "N") f >> name;
            }
            if (name.empty() || width < 0) return false;
            font.widths[name] = width;
            if (code >= 0) font.codes[code] = name;
        }
    }
    return !font.widths.empty();
}

struct afmsource {
    const char* label;
    const char* files[fontcount];
    std::set<std::string> differing;  // glyphs whose widths this copy gives otherwise
};

const afmsource sources[] = {
    {"adobecore14",
     {"/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts/Helvetica.afm",
      "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts/Helvetica-Bold.afm",
      "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts/Times-Roman.afm",
      "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts/Times-Bold.afm"},
     {}},
    {"adobe1990",
     {"/usr/share/matplotlib/mpl-data/fonts/afm/phvr8a.afm",
      "/usr/share/matplotlib/mpl-data/fonts/afm/phvb8a.afm",
      "/usr/share/matplotlib/mpl-data/fonts/afm/ptmr8a.afm",
      "/usr/share/matplotlib/mpl-data/fonts/afm/ptmb8a.afm"},
     {}},
    {"adobe1990texlive",
     {"/usr/share/texlive/texmf-dist/fonts/afm/adobe/helvetic/phvr8a.afm",
      "/usr/share/texlive/texmf-dist/fonts/afm/adobe/helvetic/phvb8a.afm",
      "/usr/share/texlive/texmf-dist/fonts/afm/adobe/times/ptmr8a.afm",
      "/usr/share/texlive/texmf-dist/fonts/afm/adobe/times/ptmb8a.afm"},
     {}},
    // URW's clones match Adobe's widths except the fraction of the sans faces.
    {"urwbase35",
     {"/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm",
      "/usr/share/fonts/type1/urw-base35/NimbusSans-Bold.afm",
      "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.afm",
      "/usr/share/fonts/type1/urw-base35/NimbusRoman-Bold.afm"},
     {"fraction"}},
};

void PrintTo(const afmsource& s, std::ostream* os) { *os << s.label; }

class fontwidthsafm : public testing::TestWithParam<afmsource> {};

TEST_P(fontwidthsafm, tablesmatchmetrics) {
    const afmsource& src = GetParam();
    afmfont fonts[fontcount];
    for (int f = 0; f < fontcount; f++) {
        std::ifstream probe(src.files[f]);
        if (!probe) GTEST_SKIP() << src.files[f] << " not installed";
        ASSERT_TRUE(readafm(src.files[f], fonts[f])) << src.files[f];
        ASSERT_EQ(fonts[f].encodingscheme, "AdobeStandardEncoding") << src.files[f];
    }
    std::map<unsigned, const overriderow*> bycode;
    for (const overriderow& r : overrides) bycode[r.code] = &r;

    for (int f = 0; f < fontcount; f++) {
        const afmfont& font = fonts[f];
        // Only StandardEncoding's 149 glyphs have codes, all in the table's range.
        ASSERT_EQ(font.codes.size(), 149u) << src.files[f];
        EXPECT_GE(font.codes.begin()->first, 32) << src.files[f];
        EXPECT_LT(font.codes.rbegin()->first, 256) << src.files[f];
        for (unsigned code = 32; code < 256; code++) {
            auto o = bycode.find(code);
            if (o != bycode.end() && o->second->w[f] >= 0) continue;
            auto glyph = font.codes.find(int(code));
            unsigned want = 0;
            if (glyph != font.codes.end()) {
                if (src.differing.count(glyph->second)) continue;
                want = unsigned(std::floor(font.widths.at(glyph->second) * 4.096 + 0.5));
            }
            EXPECT_EQ(entry(f, code), want) << tablenames[f] << " code " << code << " from " << src.files[f];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(copies, fontwidthsafm, testing::ValuesIn(sources),
                         [](const testing::TestParamInfo<afmsource>& i) { return std::string(i.param.label); });

}  // namespace
