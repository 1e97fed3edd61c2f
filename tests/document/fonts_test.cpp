// Fonts of the text processor: word widths in every standard font worked out
// by hand from the width tables, the monospace rules, the face switches and
// typewriter mode, font selection by name, the space width and the font-use
// bits, and what zero sizes and unknown ids give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/bintext.h"
#include "document/textprocessor.h"
#include "runtime/file.h"
#include "tests/testsupport.h"

using tw8::pagestruct;
using tw8::textprocessor;

namespace {

const unsigned pt = 256;

// A text processor whose current page is a zeroed page record.
struct fonttest : ::testing::Test {
    textprocessor tp;
    pagestruct pg{};

    void SetUp() override { tp.page = &pg; }

    void select(unsigned font, int size) {
        pg.font = font;
        pg.size = size;
        tp.checkfont();
    }
    unsigned measure(unsigned font, int size, const std::u16string& word) {
        select(font, size);
        std::vector<unsigned short> w(word.begin(), word.end());
        w.push_back(0);
        unsigned width = 12345, height = 0;
        tp.calcword(w.data(), width, height);
        EXPECT_EQ(height, (unsigned)size);
        return width;
    }
};

// Each character's product is truncated by itself: Helvetica m (3412) three
// times at 11 pt is 3 x (3412 x 2816 >> 12) = 7035, not 7037. Widths: A 2732
// 2957 2957 2957 2503 2732, V 2732 2732 2957 2957 2503 2732, m 3412 3641 3187
// 3412 2957 3187, W 3867 3867 3867 4096 3412 3641, i 909 1139 1139 1139 1139
// 1139 (Helvetica, Helvetica-Bold, Times-Roman, Times-Bold, Times-Italic,
// Times-BoldItalic). The Helvetica obliques measure as upright.
TEST_F(fonttest, proportionalwidths) {
    struct row {
        const char16_t* word;
        int size;
        unsigned w[6];
    };
    const row rows[] = {
        {u"AV", 12 * pt, {4098, 4266, 4434, 4434, 3754, 4098}},
        {u"AV", 7 * pt + 128, {2560, 2666, 2772, 2772, 2346, 2560}},
        {u"mmm", 11 * pt, {7035, 7509, 6573, 7035, 6096, 6573}},
        {u"mmm", 12 * pt, {7677, 8190, 7170, 7677, 6651, 7170}},
        {u"Wim", 12 * pt, {6140, 6484, 6144, 6485, 5630, 5974}},
        {u"Wim", 100 * pt, {51174, 54042, 51204, 54043, 46924, 49792}},
        {u"", 12 * pt, {0, 0, 0, 0, 0, 0}},
    };
    const unsigned fonts[6] = {38, 39, 42, 43, 44, 45};
    for (const row& r : rows)
        for (int f = 0; f < 6; f++) {
            EXPECT_EQ(measure(fonts[f], r.size, r.word), r.w[f]) << fonts[f];
            if (f < 2) { EXPECT_EQ(measure(fonts[f] + 2, r.size, r.word), r.w[f]) << fonts[f] + 2; }
        }
}

// At 16 pt (4096) a character measures exactly its width in 1/4096 em: the
// characters above ASCII with the glyphs the page draws for them (Helvetica,
// from its metrics: e acute 556, c cedilla 500, degree 400, euro 556, en dash
// 556, em dash 1000, quotes 333, ellipsis 1000, copyright 737, plus-minus 584;
// Greek, Cyrillic and arrows, which its metrics lack, from Nimbus Sans and
// Nimbus Sans Italic, which readers draw them with: alpha 578 and 570, Zhe
// 923 and 917, the arrow 1000).
TEST_F(fonttest, charactermapping) {
    struct row {
        char16_t c;
        unsigned w, oblique;
    };
    const row rows[] = {
        {u'\u00e9', 2277, 2277}, {u'\u00f1', 2277, 2277}, {u'\u00e0', 2277, 2277}, {u'\u00e7', 2048, 2048},
        {u'\u00b0', 1638, 1638}, {u'\u20ac', 2277, 2277}, {u'\u2013', 2277, 2277}, {u'\u2014', 4096, 4096},
        {u'\u201c', 1364, 1364}, {u'\u201d', 1364, 1364}, {u'\u2026', 4096, 4096}, {u'\u00a9', 3019, 3019},
        {u'\u00b1', 2392, 2392}, {u'\u00e4', 2277, 2277}, {u'\'', 782, 782},
        {u'\u03b1', 2367, 2335}, {u'\u0416', 3781, 3756}, {u'\u2190', 4096, 4096},
        {u'\u4e2d', 1139, 1139},  // no glyph in any of the fonts: a space
        {u'\t', 1139, 1139},      // below 32: drawn as a space
    };
    for (const row& r : rows) {
        EXPECT_EQ(measure(38, 16 * pt, std::u16string(1, r.c)), r.w) << "char " << (unsigned)r.c;
        EXPECT_EQ(measure(40, 16 * pt, std::u16string(1, r.c)), r.oblique) << "char " << (unsigned)r.c;
    }
}

// Courier: every character is the space width s x 615 >> 10 (0.6006 em);
// fixed1x1: one point per character at any size.
TEST_F(fonttest, monospacewidths) {
    struct row {
        int size;
        unsigned space;
    };
    const row rows[] = {{10 * pt, 1537}, {12 * pt, 1845}, {100 * pt, 15375}, {1, 0}, {0, 0}};
    const std::u16string word = u"hello, W\u20ac\u0416!";
    for (const row& r : rows) {
        for (unsigned f = 46; f <= 49; f++) {
            select(f, r.size);
            EXPECT_EQ(tp.getspacewidth(), r.space);
            EXPECT_EQ(pg.spacewidth, (int)r.space);
            EXPECT_EQ(measure(f, r.size, word), word.size() * r.space) << f;
        }
        EXPECT_EQ(measure(50, r.size, word), word.size() * pt);
        EXPECT_EQ(tp.getspacewidth(), pt);
    }
    // Courier 12 is 7.207 pt a character, not 7.2.
    EXPECT_EQ(measure(46, 12 * pt, u"abcde"), 5u * 1845);
}

TEST_F(fonttest, spacewidths) {
    struct row {
        unsigned font;
        int size;
        unsigned space;
    };
    const row rows[] = {
        {38, 12 * pt, 854}, {41, 12 * pt, 854}, {42, 12 * pt, 768}, {45, 12 * pt, 768},
        {38, 10 * pt, 711}, {43, 10 * pt, 640}, {46, 12 * pt, 1845}, {50, 12 * pt, 256},
        {39, 0, 0},         {44, 0, 0},         {49, 0, 0},          {50, 0, 256},
    };
    for (const row& r : rows) {
        select(r.font, r.size);
        EXPECT_EQ(tp.getspacewidth(), r.space) << r.font;
        EXPECT_EQ(pg.spacewidth, (int)r.space) << r.font;
    }
}

// checkfont works only when font or size changed; it records the fonts 38 to
// 49 in the page's font-use bits.
TEST_F(fonttest, checkfontandfontbits) {
    select(38, 12 * pt);
    EXPECT_EQ(pg.spacewidth, 854);
    EXPECT_EQ(pg.checkedfont, 38u);
    EXPECT_EQ(pg.checkedsize, 12 * (int)pt);
    pg.spacewidth = 1;
    tp.checkfont();
    EXPECT_EQ(pg.spacewidth, 1);  // nothing changed, nothing done
    pg.size = 10 * pt;
    tp.checkfont();
    EXPECT_EQ(pg.spacewidth, 711);
    pg.checkedfont = 0;  // as calcline and the PDF writer clear it
    pg.spacewidth = 1;
    tp.checkfont();
    EXPECT_EQ(pg.spacewidth, 711);

    // A new page clears its font bits and its checked font together.
    pg.fontbits = pg.checkedfont = 0;
    for (unsigned f : {38u, 45u, 50u, 49u, 38u}) select(f, 12 * pt);
    EXPECT_EQ(pg.fontbits, 1u | 128u | 2048u);
    pg.fontbits = pg.checkedfont = 0;
    for (unsigned f = 38; f <= 49; f++) select(f, 12 * pt);
    EXPECT_EQ(pg.fontbits, 0xFFFu);
}

// The face table: bold on, bold off, italic on, italic off, per font.
TEST_F(fonttest, faceswitches) {
    const unsigned table[12][5] = {
        {38, 39, 38, 40, 38}, {39, 39, 38, 41, 39}, {40, 41, 40, 40, 38}, {41, 41, 40, 41, 39},
        {42, 43, 42, 44, 42}, {43, 43, 42, 45, 43}, {44, 45, 44, 44, 42}, {45, 45, 44, 45, 43},
        {46, 47, 46, 48, 46}, {47, 47, 46, 49, 47}, {48, 49, 48, 48, 46}, {49, 49, 48, 49, 47},
    };
    void (textprocessor::*const ops[4])() = {&textprocessor::setfontbold, &textprocessor::setfontboldoff,
                                             &textprocessor::setfontitalic, &textprocessor::setfontitalicoff};
    tw8test::capture c;
    for (const auto& row : table)
        for (int op = 0; op < 4; op++) {
            pg.fontbits = pg.checkedfont = 0;
            select(row[0], 12 * pt);
            (tp.*ops[op])();
            EXPECT_EQ(pg.font, row[op + 1]) << "font " << row[0] << " op " << op;
            EXPECT_EQ(pg.fontbits, 1u << (row[0] - 38) | 1u << (row[op + 1] - 38));
            EXPECT_EQ(pg.spacewidth, (int)tp.getspacewidth());
        }
    EXPECT_EQ(c.text(), "");

    // Nesting: b and i are switches, not a stack.
    select(38, 12 * pt);
    tp.setfontbold();
    tp.setfontitalic();
    EXPECT_EQ(pg.font, 41u);
    tp.setfontboldoff();
    EXPECT_EQ(pg.font, 40u);
    tp.setfontbold();
    tp.setfontbold();
    tp.setfontboldoff();
    EXPECT_EQ(pg.font, 40u);
    tp.setfontitalicoff();
    EXPECT_EQ(pg.font, 38u);
}

// fixed1x1 and other fonts outside the families keep their id and say so.
TEST_F(fonttest, faceswitchoutsidethefamilies) {
    for (unsigned f : {50u, 1024u, 7u}) {
        tw8test::capture c;
        select(f, 12 * pt);
        tp.setfontbold();
        tp.setfontboldoff();
        tp.setfontitalic();
        tp.setfontitalicoff();
        EXPECT_EQ(pg.font, f);
        std::string n = std::to_string(f);
        std::string expect = "setbold fnt=" + n + "\nsetboldoff fnt=" + n + "\nsetitalic fnt=" + n +
                             "\nsetitalicoff fnt=" + n + "\n";
        if (f == 7) expect = "getspacewidth font " + n + "\n" + expect;
        EXPECT_EQ(c.text(), expect);
    }
}

// In typewriter mode bold on gives Courier-Bold and everything else Courier,
// from whatever font was current, fixed1x1 included (which still prints).
TEST_F(fonttest, typewritermode) {
    pg.flags = tw8::pageflag_typewriter;
    void (textprocessor::*const ops[4])() = {&textprocessor::setfontbold, &textprocessor::setfontboldoff,
                                             &textprocessor::setfontitalic, &textprocessor::setfontitalicoff};
    const unsigned after[4] = {47, 46, 46, 46};
    for (unsigned f : {38u, 41u, 45u, 47u, 49u})
        for (int op = 0; op < 4; op++) {
            select(f, 10 * pt);
            (tp.*ops[op])();
            EXPECT_EQ(pg.font, after[op]) << f << " " << op;
            EXPECT_EQ(pg.spacewidth, 1537);
        }
    {
        tw8test::capture c;
        select(50, 10 * pt);
        tp.setfontbold();
        EXPECT_EQ(pg.font, 47u);
        EXPECT_EQ(c.text(), "setbold fnt=50\n");
    }
    select(38, 10 * pt);
    tp.setfont("Times-Bold");
    EXPECT_EQ(pg.font, 46u);
    EXPECT_EQ(pg.spacewidth, 1537);
    tp.setfont("fixed1x1");
    EXPECT_EQ(pg.font, 46u);

    // A zero size gives a zero space width; measuring and switching still
    // work and the word measures 0.
    select(46, 0);
    tp.setfontbold();
    EXPECT_EQ(pg.font, 47u);
    EXPECT_EQ(pg.spacewidth, 0);
    EXPECT_EQ(measure(47, 0, std::u16string(100000, u'x')), 0u);
}

TEST_F(fonttest, setfontbyname) {
    struct row {
        const char* name;
        unsigned font;  // 0: refused, the font stays
    };
    const row rows[] = {
        {"Helvetica", 38},
        {"HELVETICA-BoldOblique", 38},  // the name picks the family, not the face
        {"Courier New", 46},
        {"times new roman", 42},
        {"Times-Courier", 46},  // courier is looked for before times
        {"my-fixed1x1", 50},
        {"xxhelveticaxx", 38},
        {"helvetica.ttf", 38},  // no such file: the name decides
        {"no-such-dir/times.ttf", 42},
        {"Arial", 0},
        {"nofont.ttf", 0},
        {"", 0},
    };
    for (const row& r : rows) {
        select(45, 12 * pt);  // Times-BoldItalic
        tw8test::capture c;
        tp.setfont(r.name);
        if (r.font) {
            EXPECT_EQ(pg.font, r.font) << r.name;
            EXPECT_EQ(pg.spacewidth, (int)tp.getspacewidth()) << r.name;
            EXPECT_EQ(c.text(), "") << r.name;
        } else {
            EXPECT_EQ(pg.font, 45u) << r.name;
            EXPECT_EQ(c.text(), std::string(r.name) + "\n");
        }
    }
}

// A file that exists but is no TrueType font is refused with a message and
// the font stays, even when the name also holds one of the standard family
// names.
TEST_F(fonttest, fontfileisrefused) {
    tw8test::tempdir dir;
    dir.write("times.ttf", "not really a font");
    dir.write("Helvetica-Bold.otf", "");
    for (const char* name : {"times.ttf", "Helvetica-Bold.otf"}) {
        std::string path = dir.file(name);
        select(38, 12 * pt);
        pg.fontbits = 0;
        tw8test::capture c;
        tp.setfont(path.c_str());
        EXPECT_EQ(pg.font, 38u);
        EXPECT_EQ(pg.spacewidth, 854);
        EXPECT_EQ(pg.fontbits, 0u);
        EXPECT_EQ(c.text(), "font not readable: " + path + "\n");
    }
}

// Ids that are no font measure 0 and say so; a user font id without a font
// file measures 0 too.
TEST_F(fonttest, unknownfontids) {
    for (unsigned f : {0u, 37u, 51u, 1023u, 1024u, 0xFFFFFFFFu}) {
        tw8test::capture c;
        unsigned w = measure(f, 12 * pt, u"abc");
        EXPECT_EQ(w, 0u);
        EXPECT_EQ(pg.spacewidth, 0);
        std::string n = std::to_string(f);
        if (f >= textprocessor::font_user)
            EXPECT_EQ(c.text(), "");
        else
            EXPECT_EQ(c.text(), "getspacewidth font " + n + "\ncalcword font " + n + "\n");
    }
}

// The width of a word is the sum of its characters' widths, so that the
// layout can measure a long word piece by piece; a sum beyond the signed
// 32-bit range stops at its top instead of wrapping round.
TEST_F(fonttest, characterwidthsaddup) {
    std::u16string word;
    for (unsigned c = 1; c < 0x2200; c += 7) word += (char16_t)c;
    word += u'\u20ac';
    for (unsigned f = 38; f <= 50; f++) {
        unsigned w = measure(f, 9 * pt + 77, word);
        unsigned sum = 0;
        for (char16_t c : word) sum += tp.calccharwidth(c);
        EXPECT_EQ(w, sum) << f;
        EXPECT_GT(w, 0u);
    }
    // 100,000 W in Helvetica at 1000 pt: 241687 each, 24 billion in all.
    EXPECT_EQ(measure(38, 1000 * pt, std::u16string(100000, u'W')), 0x7FFFFFFFu);
    EXPECT_EQ(measure(46, 1000 * pt, std::u16string(100000, u'W')), 0x7FFFFFFFu);
}

TEST(fontnames, resources) {
    const char* base[12] = {"Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
                            "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
                            "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique"};
    const char* res[12] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "Fa", "Fb", "Fc"};
    for (unsigned i = 0; i < 12; i++) {
        EXPECT_STREQ(textprocessor::fontbasename(38 + i), base[i]);
        EXPECT_STREQ(textprocessor::fontresourcename(38 + i), res[i]);
    }
    for (unsigned f : {0u, 37u, 50u, 1024u}) {
        EXPECT_EQ(textprocessor::fontbasename(f), nullptr);
        EXPECT_EQ(textprocessor::fontresourcename(f), nullptr);
    }
}


// ---- through the tags ----

// A word of the laid-out store: its text (ASCII only), and the width and
// size that the layout measured.
struct laidword {
    std::string text;
    unsigned width, size;
};

// Lays a document out (file, codec, text processor) and answers its words.
struct laidout {
    tw8test::tempdir dir;
    tw8::file in;
    tw8::bintext codec;
    textprocessor tp;
    std::vector<laidword> words;

    explicit laidout(const std::string& document) {
        dir.write("doc.txt", document);
        EXPECT_TRUE(in.open(dir.file("doc.txt").c_str()));
        tw8::connect(&in, &codec, &tp);
        tp.getpagexs(1);
        EXPECT_TRUE(tp.tpflags & textprocessor::tpflag_layoutdone);
        for (tw8::u32 at = 0; at < tp.storelen; at = tp.nextrecord(at)) {
            tw8::bintextobject* r = tp.record(at);
            if (r->kind() != tw8::bt_word) continue;
            tw8::u32 n = r->units();
            laidword w;
            for (tw8::u32 i = 0; i < n; i++) w.text += r->unit(i) < 128 ? (char)r->unit(i) : '?';
            w.width = r->worda() & 0x0FFFFFFF;
            w.size = r->wordb();
            words.push_back(w);
        }
    }
};

void expectwords(const laidout& d, const std::vector<laidword>& expect) {
    std::string all;
    for (const laidword& w : d.words) all += w.text + " " + std::to_string(w.width) + "; ";
    ASSERT_EQ(d.words.size(), expect.size()) << all;
    for (size_t i = 0; i < expect.size(); i++) {
        EXPECT_EQ(d.words[i].text, expect[i].text) << i;
        EXPECT_EQ(d.words[i].width, expect[i].width) << expect[i].text;
        EXPECT_EQ(d.words[i].size, expect[i].size) << expect[i].text;
    }
}

// The layout measures each word in the face in force: b and i are switches
// (a second b adds nothing, the first closing b ends bold), font pushes and
// its closing tag restores. Widths at 12 pt: "m" 3412 3641 3187 3412 3187 in
// Helvetica, Helvetica-Bold, Times-Roman, Times-Bold and Times-BoldItalic, so
// 2559, 2730, 2390, 2559 and 2390.
TEST(fonttags, facesnest) {
    laidout d("m <b>m <i>m</b> m</i> m <b><b>m</b> m</b> m "
              "<font Times>m <b>m <i>m</i></b> <font Arial>m</font> m</font> m\n");
    const unsigned h = 2559, hb = 2730, t = 2390, tb = 2559, tbi = 2390, s = 12 * pt;
    expectwords(d, {{"m", h, s}, {"m", hb, s}, {"m", hb, s}, {"m", h, s}, {"m", h, s},
                    {"m", hb, s}, {"m", h, s}, {"m", h, s},
                    {"m", t, s}, {"m", tb, s}, {"m", tbi, s}, {"m", t, s}, {"m", t, s}, {"m", h, s}});
}

// Typewriter mode forces Courier on the next font change, not at once.
// Courier 12: 1845 a character.
TEST(fonttags, typewriter) {
    laidout d("ab <typewriter>ab <b>ab</b> <i>ab</i> <font Times>ab</font></typewriter> ab <b>ab</b> ab\n");
    const unsigned s = 12 * pt;
    // Helvetica "ab": a 2277 (1707), b 2277 (1707).
    expectwords(d, {{"ab", 3414, s}, {"ab", 3414, s}, {"ab", 3690, s}, {"ab", 3690, s}, {"ab", 3690, s},
                    {"ab", 3690, s}, {"ab", 3690, s}, {"ab", 3690, s}});
}

// A zero size gives zero widths and a zero space width; with no room on the
// line either, long words still end up placed and the layout ends.
TEST(fonttags, zerosizesandnoroom) {
    std::string word(20000, 'x');
    std::string doc = "<pageleft 300><pageright 300><typewriter><size 0><b>" + word + " a b c " + word +
                      "</b></typewriter><font fixed1x1>" + word.substr(0, 3000) + " <size 12>" +
                      word.substr(0, 3000) + " <font courier><size 0>" + word + "\n";
    tw8test::capture c;
    laidout d(doc);
    ASSERT_EQ(d.words.size(), 8u);
    for (size_t i : {0, 1, 2, 3, 4, 7}) EXPECT_EQ(d.words[i].width, 0u) << i;
    EXPECT_EQ(d.words[5].width, 3000u * pt);
    EXPECT_EQ(d.words[6].width, 3000u * pt);
    EXPECT_GE(d.tp.pagecount, 1u);
}

// A font file is not read yet: the font tag prints its name and keeps the
// font; a name with a dot that is no file goes by the family name in it.
TEST(fonttags, fontfile) {
    tw8test::tempdir fonts;
    fonts.write("times.ttf", "not a font");
    std::string path = fonts.file("times.ttf");
    tw8test::capture c;
    laidout d("<font Times-Bold>m <font " + path + ">m</font> <font no-such-dir/courier.ttf>m</font> m\n");
    const unsigned s = 12 * pt;
    expectwords(d, {{"m", 2390, s}, {"m", 2390, s}, {"m", 1845, s}, {"m", 2390, s}});
    EXPECT_NE(c.text().find(path + "\n"), std::string::npos) << c.text();
}

}  // namespace
