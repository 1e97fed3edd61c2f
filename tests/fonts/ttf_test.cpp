// The font reader on small fonts made here: collections, names, character
// maps, gasp ranges, the character size, simple and compound glyphs, the
// empty glyph, and fonts that lie about their own sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fonts/ttf.h"
#include "tests/fonts/fontbuilder.h"
#include "tests/fonts/fonttest.h"
#include "tests/testsupport.h"

using namespace tw8test;
using tw8::ttf;

namespace {

contour box(int x0, int y0, int x1, int y1) { return {{x0, y0, true}, {x0, y1, true}, {x1, y1, true}, {x1, y0, true}}; }

// Glyph 0 a box, 1 "A" a box of 100..1100 x 0..1400, 2 the space (empty),
// 3 "B" two contours, 4 "C" one contour.
fontbuilder basicfont() {
    fontbuilder f;
    f.addglyph(simpleglyph({box(100, 0, 900, 1400)}), 1100, 100);
    f.addglyph(simpleglyph({box(100, 0, 1100, 1400)}), 1000, 100);
    f.addglyph({}, 651, 0);
    f.addglyph(simpleglyph({box(0, 0, 500, 500), box(600, 0, 1000, 500)}), 1100, 0);
    f.addglyph(simpleglyph({{{0, 0, true}, {300, 600, false}, {600, 0, true}}}), 700, 0);
    f.codes = {{'A', 1}, {' ', 2}, {'B', 3}, {'C', 4}};
    return f;
}

TEST(ttf, collectionpicksitsfont) {
    fontbuilder a = basicfont(), b = basicfont();
    a.name = "First";
    b.name = "Second";
    bytes ttc = collection({a.make(), b.make()});
    struct row {
        unsigned index;
        const char* name;
    };
    const row rows[] = {{0, "First"}, {1, "Second"}, {2, "First"}, {0xFFFFFFFFu, "First"}};
    for (const row& r : rows) {
        memfont m(ttc, r.index);
        ASSERT_TRUE(m.ok) << r.index;
        EXPECT_STREQ(m.t.fontname, r.name) << r.index;
        EXPECT_EQ(m.t.fontcount, 2u);
        EXPECT_EQ(m.t.getglyfid('A'), 1u);
    }
}

TEST(ttf, fullnamesofbothplatforms) {
    struct row {
        unsigned platform;
        const char* given;
        const char* kept;
    };
    const row rows[] = {
        {1, "A <b> c.d", "A _b_ c_d"},
        {3, "x.y<z>", "x_y_z_"},
        {3, "", ""},
    };
    for (const row& r : rows) {
        fontbuilder f = basicfont();
        f.tables["name"] = nametable({{r.platform, 1, "family"}, {2, 4, "wrong platform"}, {r.platform, 4, r.given}});
        memfont m(f.build());
        ASSERT_TRUE(m.ok);
        EXPECT_STREQ(m.t.fontname, r.kept);
    }
    // Without a full name the font is refused, without the error flag.
    fontbuilder f = basicfont();
    f.tables["name"] = nametable({{3, 1, "family only"}});
    memfont m(f.build());
    EXPECT_FALSE(m.ok);
    EXPECT_FALSE(m.t.flags & tw8::flag_error);
}

// The family name: Windows in US English first, then any Windows record,
// then Macintosh, whose bytes beyond ASCII and controls go; UTF-16 becomes
// UTF-8.
TEST(ttf, familynames) {
    struct row {
        std::vector<tw8test::namerecord> records;
        const char* family;  // null: none
    };
    const row rows[] = {
        {{{1, 1, "Mac Family"}, {3, 1, "Win Family"}}, "Win Family"},
        {{{1, 1, "Caf\xe9 \x01Sans"}}, "Caf Sans"},
        {{{3, 1, "Caf\xe9\x02 Serif"}}, "Caf\xc3\xa9 Serif"},
        {{{2, 1, "other platform"}}, nullptr},
        {{{3, 1, ""}}, nullptr},
    };
    for (const row& r : rows) {
        fontbuilder f = basicfont();
        std::vector<tw8test::namerecord> records = r.records;
        records.push_back({3, 4, "Full"});
        f.tables["name"] = nametable(records);
        memfont m(f.build());
        ASSERT_TRUE(m.ok);
        if (!r.family)
            EXPECT_EQ(m.t.familyname, nullptr);
        else
            EXPECT_STREQ(m.t.familyname, r.family);
    }
    // A string that runs past the table is cut at its end.
    fontbuilder f = basicfont();
    tw8test::bytes t = nametable({{3, 4, "Full"}, {3, 1, "Truncated"}});
    t.resize(t.size() - 4);
    f.tables["name"] = t;
    memfont m(f.build());
    ASSERT_TRUE(m.ok);
    EXPECT_STREQ(m.t.familyname, "Truncat");
}

TEST(ttf, charactermaps) {
    fontbuilder f = basicfont();
    // Format 0 maps A to glyph 4, format 4 maps A to glyph 1: the lower
    // glyph wins. A segment with a glyph array and a delta adds the delta to
    // the entry (0 stays 0). Codes below 32 map to nothing.
    std::map<unsigned, unsigned> f0 = {{'A', 4}, {'\t', 1}, {200, 3}};
    bytes f4 = cmapformat4({{'A', 'A', 1 - 'A', {}}, {'a', 'c', 2, {1, 0, 2}}, {5, 6, 0, {1, 1}}});
    f.tables["cmap"] = cmaptable({{1, 0, cmapformat0(f0)}, {3, 1, f4}});
    memfont m(f.build());
    ASSERT_TRUE(m.ok);
    struct row {
        unsigned code, glyph;
    };
    const row rows[] = {{'A', 1}, {'a', 3}, {'b', 0}, {'c', 4}, {'\t', 0}, {5, 0}, {200, 0}, {'Z', 0}, {0, 0}};
    for (const row& r : rows) EXPECT_EQ(m.t.getglyfid(r.code), r.glyph) << r.code;
    EXPECT_EQ(m.t.glyphchars[3 * 4], 'A');  // both maps gave glyph 4 a code
    EXPECT_EQ(m.t.glyphchars[3 * 4 + 1], 'c');
    EXPECT_EQ(m.t.maxcode, 127u);  // format 0 runs over 0 to 127
}

TEST(ttf, gaspranges) {
    fontbuilder f = basicfont();
    memfont plain(f.build());
    ASSERT_TRUE(plain.ok);
    ASSERT_EQ(plain.t.gaspcount, 3u);
    EXPECT_EQ(plain.t.gasp[0].highppem, 8u);
    EXPECT_EQ(plain.t.gasp[0].grey, 1);
    EXPECT_EQ(plain.t.gasp[1].grid, 1);
    EXPECT_EQ(plain.t.gasp[2].lowppem, 17u);

    bytes gasp;
    be16(gasp, 1);
    be16(gasp, 1);
    be16(gasp, 8);
    be16(gasp, 3);
    f.tables["gasp"] = gasp;
    memfont one(f.build());
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.t.gaspcount, 1u);
    EXPECT_EQ(one.t.gasp[0].lowppem, 2u);
    EXPECT_EQ(one.t.gasp[0].grid, 1);

    // Hint mode 1 at 8 ppem: on with that range, off with the defaults
    // (2 to 8 grey only); modes 0 and 2 decide alone, others keep it.
    const unsigned size8 = 8 * 64;
    one.t.load('A', size8, ttf::hint_gasp);
    EXPECT_TRUE(one.t.loadflags & ttf::loadflag_hinting);
    plain.t.load('A', size8, ttf::hint_gasp);
    EXPECT_FALSE(plain.t.loadflags & ttf::loadflag_hinting);
    plain.t.load('A', size8, ttf::hint_always);
    EXPECT_TRUE(plain.t.loadflags & ttf::loadflag_hinting);
    plain.t.load('A', size8, 7);
    EXPECT_TRUE(plain.t.loadflags & ttf::loadflag_hinting);
    plain.t.load('A', 12 * 64, ttf::hint_gasp);
    EXPECT_TRUE(plain.t.loadflags & ttf::loadflag_hinting);
    plain.t.load('A', 12 * 64, ttf::hint_never);
    EXPECT_FALSE(plain.t.loadflags & ttf::loadflag_hinting);
}

TEST(ttf, charactersize) {
    fontbuilder f = basicfont();
    bytes kern;
    be16(kern, 0);
    be16(kern, 1);
    be16(kern, 0);
    be16(kern, 14 + 6);
    be16(kern, 1);
    be16(kern, 1);
    be16(kern, 6);
    be16(kern, 0);
    be16(kern, 0);
    be16(kern, 1);
    be16(kern, 3);
    be16(kern, (unsigned)-300 & 0xFFFF);
    f.tables["kern"] = kern;
    bytes cvt;
    be16(cvt, 100);
    be16(cvt, (unsigned)-1000 & 0xFFFF);
    f.tables["cvt "] = cvt;
    memfont m(f.build());
    ASSERT_TRUE(m.ok);
    ttf& t = m.t;
    t.setcharsize(640, 0, 0, 0);
    EXPECT_EQ(t.xscale, 20480);
    EXPECT_EQ(t.yscale, 20480);
    EXPECT_EQ(t.xppem, 10u);
    EXPECT_EQ(t.charsize, 640);
    EXPECT_EQ(t.ascentpx, 576);  // 1800 x 10/32 = 562.5 -> 563 -> 9 px
    ASSERT_EQ(t.kerncount, 1u);
    EXPECT_EQ(t.kernpairs[0].left, 'A');
    EXPECT_EQ(t.kernpairs[0].right, 'B');
    EXPECT_EQ(t.kernpairs[0].scaled, -64);  // -93.75 -> -94 -> -1 px
    ASSERT_EQ(t.cvtcount, 2u);
    EXPECT_EQ(t.cvtscaled[0], 31);
    EXPECT_EQ(t.cvtscaled[1], -313);
    // Resolutions, and sizes of 64 or less.
    t.setcharsize(640, 1280, 144, 0);
    EXPECT_EQ(t.xppem, 20u);
    EXPECT_EQ(t.yppem, 40u);
    t.setcharsize(0, 0, 0, 0);
    EXPECT_EQ(t.charsize, 64);
    EXPECT_EQ(t.xppem, 1u);
    // A huge size saturates instead of overflowing.
    t.setcharsize(0x7FFFFFFF, 0, 0, 0);
    EXPECT_EQ(t.xscale, 0x7FFFFFFF);
}

TEST(ttf, simpleglyph) {
    fontbuilder f = basicfont();
    memfont m(f.build());
    ASSERT_TRUE(m.ok);
    ttf& t = m.t;
    ASSERT_EQ(t.load('A', 640, 0), 1u);
    const ttf::glyphstruct* g = t.glyph;
    // 100..1100 x 0..1400 at 10/32: 31.25..343.75 x 0..437.5 in 26.6.
    EXPECT_EQ(g->boxleft, 0);
    EXPECT_EQ(g->boxright, 384);
    EXPECT_EQ(g->boxtop, 448);
    EXPECT_EQ(g->width, 6);
    EXPECT_EQ(g->height, 7);
    EXPECT_EQ(g->advancepx, 320);  // 1000 -> 312.5 -> 313 -> 5 px
    EXPECT_EQ(g->glyphtop, 448);
    ASSERT_EQ(g->pointcount, 4u);
    EXPECT_EQ(g->points[0].x, 31);
    EXPECT_EQ(g->points[0].y, 0);
    EXPECT_EQ(g->points[2].x, 344);
    EXPECT_EQ(g->points[2].y, 438);
    // Four on-curve points in one run of repeated flags.
    for (unsigned i = 0; i < 4; i++) {
        EXPECT_EQ(g->points[i].flags, 1);
        EXPECT_EQ(g->points[i].tag, tw8::vectortag_on);
        EXPECT_EQ(g->points[i].contour, 0);
    }
    // A conic control point.
    ASSERT_EQ(t.load('C', 640, 0), 1u);
    EXPECT_EQ(t.glyph->points[1].tag, tw8::vectortag_conic);
    EXPECT_EQ(t.glyph->points[1].flags, 0);
    // A character without a glyph loads glyph 0.
    ASSERT_EQ(t.load('Q', 640, 0), 1u);
    EXPECT_EQ(t.glyph->index, 0u);
    EXPECT_EQ(t.glyph->advance, 1100);
    // Without an open font nothing loads.
    ttf closed;
    EXPECT_EQ(closed.load('A', 640, 0), 0u);
}

TEST(ttf, emptyglyphisempty) {
    fontbuilder f = basicfont();
    memfont m(f.build());
    ASSERT_TRUE(m.ok);
    ASSERT_EQ(m.t.load(' ', 640, 0), 1u);
    const ttf::glyphstruct* g = m.t.glyph;
    EXPECT_EQ(g->pointcount, 0u);
    EXPECT_EQ(g->width, 0);
    EXPECT_EQ(g->height, 0);
    EXPECT_EQ(g->advance, 651);
    EXPECT_EQ(g->advancepx, 192);  // 203.4 -> 3 px
    EXPECT_EQ(m.t.spacewidth, 651);
}

TEST(ttf, compoundglyphs) {
    fontbuilder f = basicfont();
    // B (two contours) and C (one) side by side; then A moved by offsets
    // that round to whole pixels only when asked; then A scaled by half.
    unsigned bc = f.addglyph(compoundglyph({{3, 0, 0, 0, {}}, {4, 1100, 0, 0, {}}}, 0, 0, 1700, 600), 1800);
    unsigned rounded = f.addglyph(compoundglyph({{1, 150, 100, 0x04, {}}}, 250, 100, 1250, 1500));
    unsigned exact = f.addglyph(compoundglyph({{1, 150, 100, 0, {}}}, 250, 100, 1250, 1500));
    unsigned half = f.addglyph(compoundglyph({{1, 0, 0, 0, {0x2000}}}, 50, 0, 550, 700));
    unsigned matrix = f.addglyph(compoundglyph({{1, 0, 0, 0, {0, 0x4000, 0x4000, 0}}}, 0, 100, 1400, 1100));
    f.codes['D'] = bc;
    f.codes['E'] = rounded;
    f.codes['F'] = exact;
    f.codes['G'] = half;
    f.codes['H'] = matrix;
    memfont m(f.build());
    ASSERT_TRUE(m.ok);
    ttf& t = m.t;

    ASSERT_EQ(t.load('D', 640, 0), 1u);
    const ttf::glyphstruct* g = t.glyph;
    ASSERT_EQ(g->pointcount, 11u);
    ASSERT_EQ(g->contours, 3);
    EXPECT_EQ(g->endpoints[0], 3u);
    EXPECT_EQ(g->endpoints[1], 7u);
    EXPECT_EQ(g->endpoints[2], 10u);
    const int contours[11] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2};
    for (unsigned i = 0; i < 11; i++) EXPECT_EQ(g->points[i].contour, contours[i]) << i;
    EXPECT_EQ(g->advance, 1800);

    // 150 x 10/32 = 46.875 -> 47, rounded to 64; 100 -> 31.25 -> 31, to 0.
    ASSERT_EQ(t.load('F', 640, 0), 1u);
    int ex = t.glyph->points[0].x - t.glyph->xshift, ey = t.glyph->points[0].y - t.glyph->yshift;
    EXPECT_EQ(ex, 31 + 47);
    EXPECT_EQ(ey, 31);
    ASSERT_EQ(t.load('E', 640, 0), 1u);
    int rx = t.glyph->points[0].x - t.glyph->xshift, ry = t.glyph->points[0].y - t.glyph->yshift;
    EXPECT_EQ(rx, 31 + 64);
    EXPECT_EQ(ry, 0);

    ASSERT_EQ(t.load('G', 640, 0), 1u);
    EXPECT_EQ(t.glyph->points[2].x - t.glyph->xshift, 172);  // 344 / 2
    EXPECT_EQ(t.glyph->points[2].y - t.glyph->yshift, 219);
    // The matrix swaps x and y: x' = yx * y, y' = xy * x.
    ASSERT_EQ(t.load('H', 640, 0), 1u);
    EXPECT_EQ(t.glyph->points[2].x - t.glyph->xshift, 438);
    EXPECT_EQ(t.glyph->points[2].y - t.glyph->yshift, 344);
}

// Compound glyphs that refer to themselves, to each other in a ring, to a
// glyph the font does not have, or nest deeper than 16, load no further
// than their sound parts, and never forever.
TEST(ttf, hostilecompounds) {
    fontbuilder f = basicfont();
    unsigned self = (unsigned)f.glyphs.size();
    f.addglyph(compoundglyph({{1, 0, 0, 0, {}}, {self, 0, 0, 0, {}}}, 100, 0, 1100, 1400));
    unsigned ring = (unsigned)f.glyphs.size();
    f.addglyph(compoundglyph({{ring + 1, 0, 0, 0, {}}}, 100, 0, 1100, 1400));
    f.addglyph(compoundglyph({{ring, 0, 0, 0, {}}, {1, 0, 0, 0, {}}}, 100, 0, 1100, 1400));
    unsigned missing = f.addglyph(compoundglyph({{999, 0, 0, 0, {}}}, 100, 0, 1100, 1400));
    unsigned deep = (unsigned)f.glyphs.size();
    for (unsigned i = 0; i < 20; i++) f.addglyph(compoundglyph({{deep + i + 1, 0, 0, 0, {}}}, 100, 0, 1100, 1400));
    f.addglyph(simpleglyph({box(100, 0, 1100, 1400)}));
    // A wide tree: 128 components of 128 components of ... of A.
    unsigned wide = (unsigned)f.glyphs.size();
    for (unsigned level = 0; level < 4; level++)
        f.addglyph(compoundglyph(std::vector<component>(128, {wide + level + 1, 0, 0, 0, {}}), 100, 0, 1100, 1400));
    f.addglyph(simpleglyph({box(100, 0, 1100, 1400)}));
    f.codes['a'] = self;
    f.codes['b'] = ring;
    f.codes['c'] = missing;
    f.codes['d'] = deep;
    f.codes['e'] = deep + 4;
    f.codes['f'] = wide;
    memfont m(f.build());
    ASSERT_TRUE(m.ok);
    ttf& t = m.t;
    ASSERT_EQ(t.load('a', 640, 0), 1u);
    EXPECT_EQ(t.glyph->pointcount, 4u);  // A, and itself left out
    ASSERT_EQ(t.load('b', 640, 0), 1u);
    EXPECT_EQ(t.glyph->pointcount, 4u);  // the ring's A once
    EXPECT_EQ(t.load('c', 640, 0), 0u);
    EXPECT_EQ(t.load('d', 640, 0), 0u);  // 21 levels: too deep
    ASSERT_EQ(t.load('e', 640, 0), 1u);  // 16 levels: fine
    EXPECT_EQ(t.glyph->pointcount, 4u);
    t.load('f', 640, 0);
    EXPECT_LE(t.glyph->pointcount, 65535u);
}

// Glyph data that is not what it claims: each case loads nothing, reads
// nothing outside the data, and the font stays usable.
TEST(ttf, hostileglyphs) {
    auto withglyph = [](const bytes& g) {
        fontbuilder f = basicfont();
        f.glyphs[1] = g;
        return f.build();
    };
    bytes good = simpleglyph({box(100, 0, 1100, 1400)});
    std::vector<std::pair<const char*, bytes>> cases;
    bytes b = good;
    setbe16(b, 10, 500);  // 501 points: the flags run out
    cases.push_back({"end beyond the points", b});
    b = simpleglyph({box(100, 0, 1100, 1400), box(0, 0, 500, 500)});
    setbe16(b, 12, 2);  // ends 3, 2
    cases.push_back({"end points that fall", b});
    b = good;
    b.resize(good.size() - 9);  // the font pads glyphs to 4 bytes
    cases.push_back({"coordinates cut short", b});
    b = good;
    b.resize(14);
    cases.push_back({"no flags", b});
    b = good;
    setbe16(b, 12, 5000);  // instructions beyond the data
    cases.push_back({"instruction length", b});
    b = good;
    b.resize(8);
    cases.push_back({"header cut short", b});
    b = simpleglyph({box(100, 0, 105, 1400)});
    cases.push_back({"too narrow", b});
    b = simpleglyph({box(-30000, 0, 30000, 1400)});
    cases.push_back({"wider than the font", b});
    b = compoundglyph({{1, 0, 0, 0, {0x4000}}}, 100, 0, 1100, 1400);
    b.resize(16);  // in the middle of the arguments
    cases.push_back({"component cut short", b});
    for (auto& c : cases) {
        memfont m(withglyph(c.second));
        ASSERT_TRUE(m.ok) << c.first;
        EXPECT_EQ(m.t.load('A', 640, 0), 0u) << c.first;
        EXPECT_EQ(m.t.load('B', 640, 0), 1u) << c.first;
    }
}

// Coordinates in every encoding the flags allow (a short delta of either
// sign, the same coordinate again, a word), mixed at random on both axes
// and with repeated flags, read back exactly; the same glyph cut anywhere
// in its coordinates is refused.
TEST(ttf, coordinates_in_every_encoding) {
    std::mt19937 g(29);
    for (int trial = 0; trial < 40; trial++) {
        unsigned n = 1 + g() % 60;
        std::vector<int> xs, ys;
        std::vector<unsigned char> flags;
        bytes xb, yb;
        int x = 0, y = 0;
        for (unsigned i = 0; i < n; i++) {
            unsigned char f = g() % 2 ? 1 : 0;  // on the curve or not
            for (int axis = 0; axis < 2; axis++) {
                int& v = axis ? y : x;
                bytes& out = axis ? yb : xb;
                unsigned char shortbit = axis ? 0x04 : 0x02, samebit = axis ? 0x20 : 0x10;
                int kind = i ? (int)(g() % 3) : 2;  // the first point: a word from 0
                int d = i ? (int)(g() % 401) - 200 : 300 + (int)(g() % 600);
                if (v + d < 0 || v + d > 1400) d = -d;
                if (kind == 0) d = 0;
                if (kind == 0) {  // the same coordinate
                    f |= samebit;
                } else if (kind == 1) {  // one byte, the sign in the same bit
                    f |= shortbit;
                    if (d >= 0) f |= samebit;
                    out.push_back((unsigned char)(d >= 0 ? d : -d));
                } else {  // a word
                    be16(out, (unsigned)(d & 0xFFFF));
                }
                v += d;
            }
            flags.push_back(f);
            xs.push_back(x);
            ys.push_back(y);
        }
        int xmin = *std::min_element(xs.begin(), xs.end()), xmax = *std::max_element(xs.begin(), xs.end());
        int ymin = *std::min_element(ys.begin(), ys.end()), ymax = *std::max_element(ys.begin(), ys.end());
        if (xmax - xmin < 10 || ymax - ymin < 10) continue;
        bytes b;
        be16(b, 1);
        for (int v : {xmin, ymin, xmax, ymax}) be16(b, (unsigned)v);
        be16(b, n - 1);
        be16(b, 0);
        for (unsigned i = 0; i < n;) {
            unsigned run = 1;
            while (i + run < n && flags[i + run] == flags[i] && run < 200 && g() % 3) run++;
            if (run > 1) {
                b.push_back(flags[i] | 8);
                b.push_back((unsigned char)(run - 1));
            } else {
                b.push_back(flags[i]);
            }
            i += run;
        }
        size_t coordinates = b.size();
        b.insert(b.end(), xb.begin(), xb.end());
        b.insert(b.end(), yb.begin(), yb.end());
        fontbuilder f = basicfont();
        f.glyphs[1] = b;
        memfont m(f.build());
        ASSERT_TRUE(m.ok);
        ASSERT_EQ(m.t.load('A', 640, 0), 1u) << "trial " << trial;
        const ttf::glyphstruct* gl = m.t.glyph;
        ASSERT_EQ(gl->pointcount, n);
        for (unsigned i = 0; i < n; i++) {
            EXPECT_EQ(gl->points[i].x, tw8::ttfscale(xs[i], m.t.xscale) + gl->xshift) << "trial " << trial << " point " << i;
            EXPECT_EQ(gl->points[i].y, tw8::ttfscale(ys[i], m.t.yscale) + gl->yshift) << "trial " << trial << " point " << i;
            EXPECT_EQ(gl->points[i].flags, flags[i]);
        }
        for (size_t cut = coordinates; cut < b.size(); cut++) {
            fontbuilder h = basicfont();
            h.glyphs[1] = bytes(b.begin(), b.begin() + (long)cut);
            memfont c(h.build());
            ASSERT_TRUE(c.ok);
            // The font pads each glyph to four bytes: a cut that the padding
            // fills again reads zeros, any other is refused.
            if (c.t.load('A', 640, 0)) {
                EXPECT_GT(cut + 4, b.size()) << "trial " << trial << " cut at " << cut;
            }
        }
    }
}

// Fonts whose tables contradict themselves or the file are refused or read
// no further than their bytes go.
TEST(ttf, hostiletables) {
    // Too short, and not a font at all.
    {
        bytes small(1000, 0);
        memfont m(small);
        EXPECT_FALSE(m.ok);
        EXPECT_FALSE(m.t.flags & tw8::flag_error);
        memfont n(bytes(4096, 'x'));
        EXPECT_FALSE(n.ok);
        EXPECT_TRUE(n.t.flags & tw8::flag_error);
    }
    // Units per em outside 16 to 16384, a required table missing.
    for (unsigned upem : {0u, 15u, 16385u, 16u, 16384u}) {
        fontbuilder f = basicfont();
        f.unitsperem = upem;
        memfont m(f.build());
        EXPECT_EQ(m.ok, upem == 16 || upem == 16384) << upem;
    }
    for (const char* table : {"glyf", "cmap", "maxp", "loca", "name", "head"}) {
        fontbuilder f = basicfont();
        f.tables[table] = {};
        memfont m(f.build());
        EXPECT_FALSE(m.ok) << table;
    }
    // A table that reaches past the end of the file.
    {
        bytes font = basicfont().build();
        bytes cut(font.begin(), font.begin() + (long)(font.size() - 600 > 1024 ? font.size() - 600 : 1024));
        memfont m(cut);
        if (m.ok) m.t.load('A', 640, 0);
    }
    // Short hmtx: the glyphs it lacks take the last advance; a short hhea,
    // OS/2 and maxp leave their fields 0.
    {
        fontbuilder f = basicfont();
        f.hmetriccount = 2;
        memfont m(f.build());
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.t.getcharwidth(1), 1000u);
        EXPECT_EQ(m.t.getcharwidth(3), 1000u);  // behind the last full entry
        EXPECT_EQ(m.t.spacewidth, 1000u);       // the space too
        EXPECT_EQ(m.t.getcharwidth(-1), 1000u);
        bytes hmtx = {0x04, 0x00};
        f.tables["hmtx"] = hmtx;
        memfont n(f.build());
        ASSERT_TRUE(n.ok);
        EXPECT_EQ(n.t.hmetriccount, 0u);
        EXPECT_EQ(n.t.getcharwidth(1), n.t.spacewidth);
        f.tables["maxp"] = {0, 0, 0x50, 0, 0, 5};  // version 0.5
        memfont o(f.build());
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.t.numglyphs, 5u);
        EXPECT_EQ(o.t.maxpoints, 0u);
    }
    // Kerning: more pairs announced than the table holds; a pair naming a
    // glyph the font lacks ends the reading with a message.
    {
        fontbuilder f = basicfont();
        bytes kern;
        for (unsigned v : {0u, 1u, 0u, 0u, 1u, 1000u, 0u, 0u, 0u}) be16(kern, v);
        for (unsigned v : {1u, 3u, 50u, 3u, 1u, 60u, 1u, 77u, 5u, 4u, 1u, 9u}) be16(kern, v);
        f.tables["kern"] = kern;
        capture out;
        memfont m(f.build());
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.t.kerncount, 2u);
        EXPECT_EQ(out.text(), "error read kern[2] i1=1 i2=77 charidxtablecnt=5\n");
    }
    // A format 4 glyph array index beyond the subtable, and a segment
    // count that runs far past it.
    {
        fontbuilder f = basicfont();
        f.tables["cmap"] = cmaptable({{3, 1, cmapformat4({{'A', 'Z', 0, {1, 3}}})}});
        memfont m(f.build());
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.t.getglyfid('A'), 1u);
        EXPECT_EQ(m.t.getglyfid('B'), 3u);
        EXPECT_EQ(m.t.getglyfid('Z'), 0u);
        bytes sub = cmapformat4({{'A', 'Z', 0, {1, 3}}});
        setbe16(sub, 6, 0xFFFE);
        f.tables["cmap"] = cmaptable({{3, 1, sub}});
        memfont n(f.build());
        EXPECT_TRUE(n.ok);
    }
    // A loca table shorter than the glyph count; a glyph that starts
    // beyond the glyf table.
    {
        fontbuilder f = basicfont();
        bytes loca = f.make()["loca"];
        bytes shortloca(loca.begin(), loca.begin() + 12);
        f.tables["loca"] = shortloca;
        memfont m(f.build());
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.t.load('A', 640, 0), 1u);
        EXPECT_EQ(m.t.load('B', 640, 0), 0u);
        setbe32(loca, 4, 0xFFFFFF00u);
        f.tables["loca"] = loca;
        memfont n(f.build());
        ASSERT_TRUE(n.ok);
        EXPECT_EQ(n.t.load('A', 640, 0), 0u);
        EXPECT_EQ(n.t.load('B', 640, 0), 1u);
    }
}

// A table larger than one read of the input (512 KiB) is read whole: 300000
// control values, fed at once, in pieces of 4000 bytes, and from a file.
TEST(ttf, largetables) {
    fontbuilder f = basicfont();
    bytes cvt;
    const unsigned values = 300000;
    for (unsigned i = 0; i < values; i++) be16(cvt, i & 0x7FFF);
    f.tables["cvt "] = cvt;
    bytes font = f.build();
    auto check = [&](ttf& t) {
        ASSERT_EQ(t.cvtcount, values);
        EXPECT_EQ(t.cvt[values - 1], (int)((values - 1) & 0x7FFF));
        EXPECT_EQ(t.load('A', 640, 0), 1u);
    };
    for (size_t piece : {(size_t)0, (size_t)4000}) {
        memfont m(font, 0, piece);
        ASSERT_TRUE(m.ok);
        check(m.t);
    }
    tempdir d;
    d.write("big.ttf", std::string(font.begin(), font.end()));
    openfont o(d.file("big.ttf"));
    ASSERT_TRUE(o.ok);
    check(o.t);
}

// A real font cut at many lengths and spoilt at many places never reads
// outside its bytes (the sanitizer build watches) and never loops.
TEST(ttf, damageddejavu) {
    std::string s = readfile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_GT(s.size(), 100000u);
    bytes font(s.begin(), s.end());
    const char* text = "Hello, World! 0123456789 \xc4\xe4\xe9";
    auto exercise = [&](const bytes& b) {
        memfont m(b);
        if (!m.ok) return;
        for (const char* p = text; *p; p++) m.t.load((unsigned char)*p, 12 * 64, 0);
        for (unsigned c : {0x20ACu, 0x2022u, 0xFB01u}) m.t.load((unsigned short)c, 40 * 64, 0);
    };
    capture quiet;
    for (size_t cut = 512; cut < font.size(); cut += font.size() / 37) exercise(bytes(font.begin(), font.begin() + (long)cut));
    unsigned seed = 1;
    for (int i = 0; i < 300; i++) {
        bytes b = font;
        for (int k = 0; k < 8; k++) {
            seed = seed * 1103515245 + 12345;
            // Half of the damage goes into the first 2 KiB (directory, small
            // tables), the rest anywhere.
            size_t at = (k & 1) ? (seed >> 8) % b.size() : (seed >> 8) % 2048;
            b[at] = (unsigned char)(seed >> 24);
        }
        exercise(b);
    }
}

}  // namespace

namespace {

// The seed fonts of the fuzz target are made here: run with
// TW8_WRITE_FIXTURES=1 to write them again after a change of the builder.
TEST(ttf, fixtures) {
    fontbuilder basic = basicfont();
    bytes gasp;
    for (unsigned v : {1u, 2u, 8u, 2u, 0xFFFFu, 3u}) be16(gasp, v);
    basic.tables["gasp"] = gasp;
    bytes kern;
    for (unsigned v : {0u, 1u, 0u, 26u, 1u, 2u, 12u, 1u, 0u, 1u, 3u, 0xFF00u, 3u, 4u, 50u}) be16(kern, v);
    basic.tables["kern"] = kern;
    fontbuilder compound = basicfont();
    unsigned a = compound.addglyph(compoundglyph({{3, 0, 0, 0, {}}, {4, 1100, 0, 0x04, {}}}, 0, 0, 1700, 600));
    unsigned b = compound.addglyph(compoundglyph({{a, 10, 20, 0, {0x2000}}, {1, 0, 0, 0, {0, 0x4000, 0x4000, 0}}},
                                                 0, 0, 1700, 1500));
    unsigned c = (unsigned)compound.glyphs.size();  // made of itself and A
    compound.addglyph(compoundglyph({{c, 0, 0, 0, {}}, {1, 5, 5, 0, {0x4000, 0x2000}}}, 0, 0, 1100, 1400));
    compound.codes['D'] = a;
    compound.codes['E'] = b;
    compound.codes['F'] = c;
    fontbuilder shortloca = basicfont();
    shortloca.longloca = false;
    fontbuilder second = basicfont();
    second.name = "Second";
    const std::pair<const char*, bytes> fixtures[] = {
        {"basic.ttf", basic.build()},
        {"compound.ttf", compound.build()},
        {"shortloca.ttf", shortloca.build()},
        {"collection.ttc", collection({basic.make(), second.make()})},
    };
    std::string dir = sourcedir() + "/tests/fixtures/fonts/";
    for (auto& f : fixtures) {
        std::string want(f.second.begin(), f.second.end());
        if (getenv("TW8_WRITE_FIXTURES")) {
            run("mkdir -p '" + dir + "'");
            FILE* out = fopen((dir + f.first).c_str(), "wb");
            ASSERT_TRUE(out);
            fwrite(want.data(), 1, want.size(), out);
            fclose(out);
        }
        EXPECT_EQ(readfile(dir + f.first), want) << f.first;
        openfont o(dir + f.first);
        EXPECT_TRUE(o.ok) << f.first;
        EXPECT_EQ(o.t.load('A', 12 * 64, 0), 1u) << f.first;
    }
}

}  // namespace
