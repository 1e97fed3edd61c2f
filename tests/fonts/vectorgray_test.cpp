// The outline rasteriser: the squares of whole and half pixels, winding,
// clipping, conics, the blending formats, refused outlines, a pool too small
// for a band, and glyph outlines against FreeType's grey rasteriser (a
// test-only oracle): exact on axis-aligned shapes, otherwise within 3 of 255
// per pixel and a quarter on average.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fonts/vectorgray.h"
#include "images/image.h"
#include "tests/fonts/fonttest.h"
#include "tests/testsupport.h"

using tw8::vectorgray;
using tw8::vectorpoint;

namespace {

typedef std::vector<vectorpoint> outline;

// A contour of on-curve points (26.6), appended as the next contour.
void addcontour(outline& o, std::initializer_list<std::pair<int, int>> pts, unsigned tag = 1) {
    unsigned c = o.empty() ? 0 : o.back().contour + 1u;
    for (auto& p : pts) {
        vectorpoint v = {};
        v.tag = (tw8::u8)tag;
        v.contour = (tw8::u16)c;
        v.x = p.first;
        v.y = p.second;
        o.push_back(v);
    }
}

// A square from (x0, y0) to (x1, y1), clockwise with y up unless ccw.
void addsquare(outline& o, int x0, int y0, int x1, int y1, bool ccw = false) {
    if (ccw)
        addcontour(o, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    else
        addcontour(o, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}

struct canvas {
    tw8::image im;
    canvas(int w, int h, unsigned format = tw8::pixfmt_8, unsigned background = 0) {
        im.open((unsigned)w, (unsigned)h, format);
        im.clear(0);
        if (background)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) im.setpixel(x, y, background);
    }
    unsigned at(int x, int y) { return im.getpixel(x, y); }
    // Row y counted from the bottom, as the outline counts.
    unsigned up(int x, int y) { return im.getpixel(x, im.ys - 1 - y); }
};

// The same outline through FreeType's grey rasteriser into w x h bytes.
std::vector<unsigned char> freetyperender(const outline& o, int w, int h) {
    std::vector<unsigned char> buf((size_t)w * h, 0);
    FT_Library lib;
    FT_Init_FreeType(&lib);
    std::vector<FT_Vector> pts;
    std::vector<char> tags;
    std::vector<short> ends;
    for (size_t i = 0; i < o.size(); i++) {
        pts.push_back({o[i].x, o[i].y});
        tags.push_back((char)(o[i].tag & 1 ? FT_CURVE_TAG_ON : FT_CURVE_TAG_CONIC));
        if (i + 1 == o.size() || o[i + 1].contour != o[i].contour) ends.push_back((short)i);
    }
    FT_Outline out = {};
    out.n_points = (short)pts.size();
    out.n_contours = (short)ends.size();
    out.points = pts.data();
    out.tags = tags.data();
    out.contours = ends.data();
    FT_Bitmap bm = {};
    bm.rows = (unsigned)h;
    bm.width = (unsigned)w;
    bm.pitch = w;
    bm.buffer = buf.data();
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(lib, &out, &bm);
    FT_Done_FreeType(lib);
    return buf;
}

struct comparison {
    int most = 0;
    double mean = 0;
};
comparison compare(const outline& o, int w, int h) {
    canvas c(w, h);
    vectorgray g;
    EXPECT_EQ(g.render(c.im, o.data(), (unsigned)o.size(), 0), 1u);
    std::vector<unsigned char> ft = freetyperender(o, w, h);
    comparison r;
    long total = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int d = abs((int)c.at(x, y) - ft[(size_t)y * w + x]);
            r.most = std::max(r.most, d);
            total += d;
        }
    r.mean = (double)total / (w * h);
    return r;
}

TEST(vectorgray, squares) {
    // Whole pixels: 255 inside, 0 outside.
    {
        outline o;
        addsquare(o, 64, 64, 256, 256);
        canvas c(6, 6);
        vectorgray g;
        ASSERT_EQ(g.render(c.im, o.data(), 4, 0), 1u);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 6; x++) EXPECT_EQ(c.up(x, y), (x >= 1 && x <= 3 && y >= 1 && y <= 3) ? 255u : 0u);
    }
    // Half pixels: 255 in the inner 2 x 2, 128 along the edges, 64 at the
    // corners clockwise; 127 and 63 counter-clockwise.
    for (bool ccw : {false, true}) {
        outline o;
        addsquare(o, 96, 96, 288, 288, ccw);
        canvas c(7, 7);
        vectorgray g;
        ASSERT_EQ(g.render(c.im, o.data(), 4, 0), 1u);
        unsigned edge = ccw ? 127 : 128, corner = ccw ? 63 : 64;
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 7; x++) {
                bool inx = x >= 2 && x <= 3, iny = y >= 2 && y <= 3;
                bool onx = x == 1 || x == 4, ony = y == 1 || y == 4;
                unsigned want = inx && iny ? 255 : (inx && ony) || (onx && iny) ? edge : onx && ony ? corner : 0;
                EXPECT_EQ(c.up(x, y), want) << x << "," << y << (ccw ? " ccw" : "");
            }
    }
}

TEST(vectorgray, winding) {
    // Two overlapping contours of one direction stay at 255; of opposite
    // directions they cancel.
    outline same, opposite;
    addsquare(same, 0, 0, 256, 256);
    addsquare(same, 128, 0, 384, 256);
    addsquare(opposite, 0, 0, 256, 256);
    addsquare(opposite, 0, 0, 256, 256, true);
    canvas a(8, 6), b(8, 6);
    vectorgray g;
    g.render(a.im, same.data(), (unsigned)same.size(), 0);
    g.render(b.im, opposite.data(), (unsigned)opposite.size(), 0);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++) {
            EXPECT_EQ(a.up(x, y), (x < 6 && y < 4) ? 255u : 0u);
            EXPECT_EQ(b.up(x, y), 0u);
        }
}

TEST(vectorgray, clipping) {
    // A square past the image's right and top edge, and one left and below
    // it: clipped, nothing written outside (the sanitizer build watches).
    for (auto sq : {std::vector<int>{256, 256, 2000, 2000}, std::vector<int>{-2000, -2000, 128, 128}}) {
        outline o;
        addsquare(o, sq[0], sq[1], sq[2], sq[3]);
        canvas c(8, 8);
        vectorgray g;
        ASSERT_EQ(g.render(c.im, o.data(), 4, 0), 1u);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                bool inside = sq[0] < 0 ? (x < 2 && y < 2) : (x >= 4 && y >= 4);
                EXPECT_EQ(c.up(x, y), inside ? 255u : 0u) << x << "," << y;
            }
        EXPECT_GE(g.renderx, 0);
        EXPECT_LE(g.renderx + g.renderwidth, 8);
        EXPECT_LE(g.rendery + g.renderheight, 8);
    }
    // A glyph placed at (0, 0) in an image 64 pixels larger than its box
    // touches only the bottom-left part.
    tw8test::openfont font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(font.ok);
    ASSERT_EQ(font.t.load('g', 20 * 64, 0), 1u);
    const tw8::ttf::glyphstruct* gl = font.t.glyph;
    canvas c(gl->width + 64, gl->height + 64);
    vectorgray g;
    ASSERT_EQ(g.render(c.im, gl->points, gl->pointcount, 0), 1u);
    unsigned inked = 0;
    for (int y = 0; y < c.im.ys; y++)
        for (int x = 0; x < c.im.xs; x++) {
            if (!c.up(x, y)) continue;
            inked++;
            EXPECT_TRUE(x < gl->width && y < gl->height) << x << "," << y;
        }
    EXPECT_GT(inked, 50u);
}

TEST(vectorgray, conics) {
    // A conic whose control point lies on the line between its ends draws
    // as that line.
    outline line, conic;
    addcontour(line, {{0, 0}, {0, 320}, {320, 320}});
    addcontour(conic, {{0, 0}, {0, 320}, {320, 320}});
    vectorpoint control = conic[2];
    control.tag = 0;
    control.x = 160;
    control.y = 160;
    conic.push_back(control);
    canvas a(6, 6), b(6, 6);
    vectorgray g;
    g.render(a.im, line.data(), (unsigned)line.size(), 0);
    ASSERT_EQ(g.render(b.im, conic.data(), (unsigned)conic.size(), 0), 1u);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++) EXPECT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
    // A contour of conic points only (first and last off the curve).
    outline round;
    addcontour(round, {{320, 0}, {640, 320}, {320, 640}, {0, 320}}, 0);
    comparison r = compare(round, 12, 12);
    EXPECT_LE(r.most, 3);
}

TEST(vectorgray, formats) {
    // A half-covered pixel over a background: 565 and 888 blend, 8888
    // carries the coverage in its alpha byte, 8 stores it.
    outline o;
    addsquare(o, 0, 0, 32, 64);  // half of pixel (0, 0)
    struct row {
        unsigned format, background, colour, expect;
    };
    const row rows[] = {
        {tw8::pixfmt_8, 0, 0xFFFFFF, 128},
        {tw8::pixfmt_888, 0x0000FF, 0xFF0000, 0x7F007E},
        {tw8::pixfmt_8888, 0x0000FF, 0xFF0000, 0x80FF0000},
        {tw8::pixfmt_565, 0x0000FF, 0xFF0000, 0x780F},
    };
    for (const row& r : rows) {
        canvas c(2, 2, r.format, r.background);
        vectorgray g;
        ASSERT_EQ(g.render(c.im, o.data(), (unsigned)o.size(), r.colour), 1u);
        EXPECT_EQ(c.up(0, 0), r.expect) << r.format;
    }
    // Full coverage stores the colour itself.
    outline full;
    addsquare(full, 0, 0, 64, 64);
    canvas c(1, 1, tw8::pixfmt_888, 0x123456);
    vectorgray g;
    g.render(c.im, full.data(), 4, 0xABCDEF);
    EXPECT_EQ(c.at(0, 0), 0xABCDEFu);
    // Another format prints the message and draws nothing.
    canvas d(2, 2, tw8::pixfmt_332);
    tw8test::capture out;
    g.render(d.im, full.data(), 4, 0xFFFFFF);
    EXPECT_EQ(out.text(), "vectorgray ifmt 332\n");
    EXPECT_EQ(d.at(0, 1), 0u);
}

TEST(vectorgray, refused) {
    canvas c(4, 4);
    vectorgray g;
    EXPECT_EQ(g.render(c.im, nullptr, 0, 0), 1u);  // nothing to draw
    outline cubic;
    addcontour(cubic, {{0, 0}, {0, 64}, {64, 64}});
    cubic[1].tag = 2;
    cubic[2].tag = 2;
    EXPECT_EQ(g.render(c.im, cubic.data(), 3, 0), 0u);
    cubic[0].tag = 2;
    EXPECT_EQ(g.render(c.im, cubic.data(), 3, 0), 0u);
    outline gap;  // contour 1 missing
    addsquare(gap, 0, 0, 64, 64);
    addsquare(gap, 0, 0, 64, 64);
    for (auto& p : gap)
        if (p.contour == 1) p.contour = 2;
    EXPECT_EQ(g.render(c.im, gap.data(), (unsigned)gap.size(), 0), 0u);
    outline far;
    addsquare(far, 0, 0, 64, 40000 * 64);
    EXPECT_EQ(g.render(c.im, far.data(), 4, 0), 0u);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(c.at(x, y), 0u);
}

// An outline of many cells in one band overflows the first pool: the band
// is done in parts, so a blending format gets every pixel once. (A star of
// 400 spikes, where FreeType's coverage differs by up to 4.)
TEST(vectorgray, fullpool) {
    outline o;
    const int spikes = 400, size = 512;
    for (int i = 0; i < spikes; i++) {
        double a = 2 * M_PI * i / spikes, b = 2 * M_PI * (i + 0.5) / spikes;
        int r1 = size / 2 * 64 - 64, r2 = size / 8 * 64;
        addcontour(o, {{size * 32 + (int)(r1 * cos(a)), size * 32 + (int)(r1 * sin(a))},
                       {size * 32 + (int)(r2 * cos(b)), size * 32 + (int)(r2 * sin(b))}});
    }
    for (auto& p : o) p.contour = 0;
    canvas c(size, size, tw8::pixfmt_888, 0x000000);
    vectorgray g;
    ASSERT_EQ(g.render(c.im, o.data(), (unsigned)o.size(), 0xFFFFFF), 1u);
    EXPECT_GT(g.splits, 0u);  // it did not fit
    // The coverage of a fresh rasteriser into 8 bits, blended once: 255 over
    // black by coverage c is c * 255 >> 8.
    canvas grey(size, size);
    vectorgray h;
    ASSERT_EQ(h.render(grey.im, o.data(), (unsigned)o.size(), 0), 1u);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            unsigned cov = grey.at(x, y);
            unsigned want = cov >= 253 ? 255 : cov * 255 >> 8;
            ASSERT_EQ(c.at(x, y) & 0xFF, want) << x << "," << y;
        }
    comparison r = compare(o, size, size);
    EXPECT_LE(r.most, 4);
    EXPECT_LT(r.mean, 0.25);
}

// A small work area keeps its cells in a grid, a large one in row lists
// by bands: the two give the same bytes. Random outlines of lines and
// conics, some reaching past the image, in every format over a background;
// the lists forced by a pool too small for the grid.
TEST(vectorgray, grid_and_row_lists_agree) {
    std::mt19937 g(17);
    const unsigned formats[] = {tw8::pixfmt_8, tw8::pixfmt_565, tw8::pixfmt_888, tw8::pixfmt_8888};
    int bylists = 0;
    for (int trial = 0; trial < 400; trial++) {
        outline o;
        int contours = 1 + (int)(g() % 4), span = 64 * (2 + (int)(g() % 30));
        for (int c = 0; c < contours; c++) {
            int n = 3 + (int)(g() % 9);
            for (int i = 0; i < n; i++) {
                vectorpoint v = {};
                v.tag = g() % 3 ? tw8::vectortag_on : tw8::vectortag_conic;
                v.contour = (tw8::u16)c;
                v.x = (int)(g() % (unsigned)span) - 96;
                v.y = (int)(g() % (unsigned)span) - 96;
                o.push_back(v);
            }
        }
        unsigned format = formats[trial % 4];
        int w = 4 + (int)(g() % 40), h = 4 + (int)(g() % 40);
        unsigned colour = g() & 0xFFFFFF, background = g() & 0xFFFFFF;
        canvas a(w, h, format, background), b(w, h, format, background);
        vectorgray grid, lists;
        ASSERT_EQ(grid.render(a.im, o.data(), (unsigned)o.size(), colour), 1u);
        lists.render(b.im, o.data(), 1, colour);  // makes the pool
        lists.cellcapacity = 16;                  // too small for a grid: bands of 2 rows
        b.im.clear(0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) b.im.setpixel(x, y, background);
        ASSERT_EQ(lists.render(b.im, o.data(), (unsigned)o.size(), colour), 1u);
        ASSERT_EQ(memcmp(a.im.pixels, b.im.pixels, a.im.allocsize), 0) << "trial " << trial << " format " << format;
        EXPECT_EQ(grid.renderx, lists.renderx);
        EXPECT_EQ(grid.renderheight, lists.renderheight);
        tw8::u64 gridbytes = (tw8::u64)lists.renderheight * (tw8::u64)(lists.clipmax - lists.clipmin + 1) * 8;
        if (gridbytes > 16 * sizeof(vectorgray::cell)) bylists++;
    }
    EXPECT_GT(bylists, 350);
}

// Glyph outlines of DejaVu Sans and Serif, unhinted and hinted, at sizes from
// 9 to 48 pixels against FreeType; straight-edged shapes exactly.
TEST(vectorgray, againstfreetype) {
    int most = 0;
    double worstmean = 0, sum = 0;
    int count = 0;
    for (const char* file : {"DejaVuSans.ttf", "DejaVuSerif.ttf"}) {
        tw8test::openfont font(std::string("/usr/share/fonts/truetype/dejavu/") + file);
        ASSERT_TRUE(font.ok);
        for (unsigned size : {9u, 12u, 17u, 24u, 48u})
            for (unsigned hint : {0u, 2u})
                for (const char* p = "aBgHk&@%8Q#\xe4\xdf"; *p; p++) {
                    if (!font.t.load((unsigned char)*p, size * 64, hint)) continue;
                    const tw8::ttf::glyphstruct* gl = font.t.glyph;
                    outline o(gl->points, gl->points + gl->pointcount);
                    comparison r = compare(o, gl->width + 4, gl->height + 4);
                    most = std::max(most, r.most);
                    worstmean = std::max(worstmean, r.mean);
                    sum += r.mean;
                    count++;
                }
    }
    EXPECT_LE(most, 3);
    EXPECT_LT(worstmean, 0.25);
    printf("rasteriser against FreeType: %d glyphs, largest difference %d, mean %.4f, worst glyph mean %.4f\n", count,
           most, sum / count, worstmean);
    // Axis-aligned outlines of odd positions, exactly.
    for (int i = 0; i < 50; i++) {
        outline o;
        int x0 = (i * 37) % 300, y0 = (i * 53) % 300, w = 10 + (i * 71) % 400, h = 10 + (i * 29) % 400;
        addsquare(o, x0, y0, x0 + w, y0 + h);
        addsquare(o, x0 + w / 4, y0 + h / 4, x0 + w / 2, y0 + h / 2, true);
        EXPECT_EQ(compare(o, 16, 16).most, 0) << i;
    }
}

}  // namespace
