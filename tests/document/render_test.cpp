// The page preview drawn inside the test process: pages that do not exist,
// fills and lines in pixels (rounding, widths, clipping), the typewriter
// mode's guards, and pictures placed at their own size, scaled, across the
// page edges, huge or missing.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "images/scanline.h"
#include "tests/images/imagetest.h"
#include "tests/document/layouttest.h"
#include "tests/document/previewfonts.h"

using tw8::image;
using tw8::u32;
using tw8test::layoutrun;

namespace {

const u32 white = 0xFFFFFF;

// The pixels of an image that are not white: their count and bounding box.
struct inked {
    int count = 0;
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
};

inked ink(image& im) {
    inked k;
    for (int y = 0; y < im.ys; y++)
        for (int x = 0; x < im.xs; x++) {
            if ((im.getpixel(x, y) & 0xFFFFFF) == white) continue;
            k.count++;
            k.x0 = std::min(k.x0, x);
            k.y0 = std::min(k.y0, y);
            k.x1 = std::max(k.x1, x);
            k.y1 = std::max(k.y1, y);
        }
    return k;
}

// A laid-out page of one word whose page record the drawing functions use.
struct onepage {
    layoutrun run{"x"};
    tw8::textprocessor& tp = run.tp;
    onepage() {
        EXPECT_TRUE(run.done());
        tp.page = run.page(0);
    }
};

struct target {
    image im;
    explicit target(int w = 200, int h = 100) {
        im.open((unsigned)w, (unsigned)h, tw8::pixfmt_888);
        im.clear(white);
    }
};

// A picture as a file of the own raster format: image -> tw8image -> file.
void writetw8(const std::string& path, image& picture) {
    tw8::tw8image enc;
    tw8::file f;
    ASSERT_TRUE(f.create(path.c_str()));
    tw8::connect(&picture, &enc);
    tw8::connect(&enc, &f);
    for (int guard = 0; guard < 100000 && f.step(0); guard++) {
    }
    f.close();
    picture.outpin.peer = nullptr;
    picture.readstate = 0;
}

}  // namespace

TEST(render, pages_that_do_not_exist_leave_the_image_white) {
    layoutrun run("one<newpage>two");
    ASSERT_TRUE(run.done());
    ASSERT_EQ(run.tp.pagecount, 2u);
    for (unsigned n : {0u, 3u, 1000u}) {
        target t;
        t.im.clear(0x123456);
        EXPECT_EQ(run.tp.render(n, t.im), 0u) << n;
        EXPECT_EQ(ink(t.im).count, 0) << n;
    }
    target t;
    EXPECT_EQ(run.tp.render(2, t.im), 1u);
}

// Background fills: each rectangle of the page in pixels, rounded as the
// layout values are, and clipped to the image however far it reaches.
TEST(render, fills_in_pixels_and_clipped) {
    layoutrun run("<background #ff0000>red line<br></background>");
    ASSERT_TRUE(run.done());
    tw8::pagestruct* p = run.page(0);
    ASSERT_TRUE(p && p->fillrects);
    tw8::fillrectstruct r = *p->fillrects;
    image page;
    page.open((unsigned)(p->mediaxs >> 8), (unsigned)(p->mediays >> 8), tw8::pixfmt_888);
    ASSERT_EQ(run.tp.render(1, page), 1u);
    auto pxl = [](int v) { return (int)(((long long)v + 127) >> 8); };
    int x = pxl(r.x), y = pxl(r.y), w = pxl(r.width), h = pxl(r.height);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(page.getpixel(x, y), 0xFF0000u);
    EXPECT_EQ(page.getpixel(x + w - 1, y + h - 1), 0xFF0000u);
    EXPECT_EQ(page.getpixel(x - 1, y), white);
    EXPECT_EQ(page.getpixel(x + w, y + h - 1), white);
    EXPECT_EQ(page.getpixel(x, y + h), white);

    // Rectangles reaching past every edge, up to the ends of 24.8.
    struct {
        int x, y, w, h;
        int expectx0, expecty0;
    } far[] = {{-1000 * 256, -1000 * 256, 1010 * 256, 1010 * 256, 0, 0},
               {INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX, 0, 0},
               {INT_MIN, INT_MIN, INT_MAX, INT_MAX, -1, -1},  // ends left of the page
               {590 * 256, 830 * 256, INT_MAX, INT_MAX, 590, 830},
               {INT_MAX - 10, 10, INT_MAX, 10, -1, -1}};
    for (auto& f : far) {
        tw8::fillrectstruct hostile = {f.x, f.y, f.w, f.h, 0x00FF00, nullptr, nullptr};
        p->fillrects = &hostile;
        ASSERT_EQ(run.tp.render(1, page), 1u);
        inked k = ink(page);
        if (f.expectx0 < 0) {
            EXPECT_EQ(k.count, 0);
        } else {
            EXPECT_EQ(k.x0, f.expectx0);
            EXPECT_EQ(k.y0, f.expecty0);
            EXPECT_GT(k.count, 0);
        }
        p->fillrects = nullptr;
    }
    p->fillrects = nullptr;
}

// Lines in pixels: wider than a pixel, a vertical line drawn downward and a
// horizontal one drawn rightward are filled rectangles; everything else is
// a thin line.
TEST(render, lines_and_their_widths) {
    onepage one;
    struct {
        double x1, y1, x2, y2, width;  // points
        int count, x0, y0, xend, yend;
    } cases[] = {
        {10, 20, 50, 20, 2, 82, 10, 19, 50, 20},    // 2 pt high rectangle, 41 wide
        {10, 20, 50, 20, 1, 41, 10, 20, 50, 20},    // one pixel
        {10, 20, 50, 20, 0, 41, 10, 20, 50, 20},
        {50, 20, 10, 20, 2, 41, 10, 20, 50, 20},    // drawn leftward: thin
        {30, 10, 30, 40, 3, 93, 29, 10, 31, 40},    // 3 pt wide, 31 high
        {30, 40, 30, 10, 3, 31, 30, 10, 30, 40},    // drawn upward: thin
        {10, 10, 40, 40, 5, 31, 10, 10, 40, 40},    // diagonal: thin
        {10.4, 20.6, 19.6, 20.6, 1, 11, 10, 21, 20, 21},  // rounded to pixels
        {10.5, 20, 19.5, 20, 1, 10, 10, 20, 19, 20},  // a half rounds down
        {-500, 50, 5000, 50, 4, 800, 0, 48, 199, 51},   // clipped
    };
    for (auto& c : cases) {
        target t;
        auto fx = [](double v) { return (int)(v * 256); };
        one.tp.renderimagedrawline(t.im, nullptr, fx(c.x1), fx(c.y1), fx(c.x2), fx(c.y2), 0x000080, fx(c.width));
        inked k = ink(t.im);
        EXPECT_EQ(k.count, c.count) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " w " << c.width;
        EXPECT_EQ(k.x0, c.x0) << c.x1 << " w " << c.width;
        EXPECT_EQ(k.y0, c.y0) << c.y1 << " w " << c.width;
        EXPECT_EQ(k.x1, c.xend) << c.x2 << " w " << c.width;
        EXPECT_EQ(k.y1, c.yend) << c.y2 << " w " << c.width;
    }
    // Lines between the ends of 24.8 end at once.
    target t;
    auto start = std::chrono::steady_clock::now();
    one.tp.renderimagedrawline(t.im, nullptr, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, INT_MAX);
    one.tp.renderimagedrawline(t.im, nullptr, INT_MIN, 5 * 256, INT_MAX, 5 * 256, 0, INT_MAX);
    one.tp.renderimagedrawline(t.im, nullptr, 5 * 256, INT_MIN, 5 * 256, INT_MAX, 0, INT_MAX);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(ink(t.im).count, 0);
}

// Typewriter rules are characters: a font without a space width or a size
// of 0 draws no more than a few, and a bar line of any length only its
// visible part.
TEST(render, typewriter_rules_are_bounded) {
    layoutrun run("<typewriter>x</typewriter>");
    ASSERT_TRUE(run.done());
    tw8::textprocessor& tp = run.tp;
    tp.page = run.page(0);
    tp.page->flags |= tw8::pageflag_typewriter;
    tw8::linecalcstruct e;
    tw8::memset0(&e, sizeof e);
    e.font = tw8::textprocessor::font_courier;
    struct {
        int size, spacewidth;
    } states[] = {{0, 0}, {12 * 256, 0}, {1, 1}, {-256, -256}, {INT_MAX, INT_MAX}, {12 * 256, INT_MIN}};
    tw8test::capture quiet;
    auto start = std::chrono::steady_clock::now();
    for (auto& s : states) {
        e.size = s.size;
        e.spacewidth = s.spacewidth;
        target t;
        tp.renderimagedrawline(t.im, &e, 0, 10 * 256, INT_MAX, 10 * 256, 0, 256);
        tp.renderimagedrawline(t.im, &e, 20 * 256, INT_MIN, 20 * 256, INT_MAX, 0, 256);
        tp.renderimagedrawline(t.im, &e, 20 * 256, INT_MAX, 20 * 256, INT_MIN, 0, 256);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    tp.page->flags &= ~tw8::pageflag_typewriter;
}

// Pictures: a file of the own raster format placed at its own size is
// copied pixel for pixel; at another size it is scaled by nearest
// neighbour; across an edge its inside part shows; a box beyond the page,
// a huge box, a missing file or an unknown id draw nothing.
TEST(render, pictures_placed_scaled_and_clipped) {
    tw8test::tempdir dir;
    image picture;
    picture.open(4, 3, tw8::pixfmt_888);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) picture.setpixel(x, y, (u32)(0x100000 * (x + 1) + 0x10 * (y + 1)));
    writetw8(dir.file("p.tw8"), picture);
    onepage one;
    tw8::textprocessor& tp = one.tp;
    unsigned w = 0, h = 0, id = 0;
    tp.getimagesize(dir.file("p.tw8").c_str(), w, h, id);
    tw8::imagestruct* entry = tp.findimage(id);
    ASSERT_TRUE(entry);
    entry->width = 4;
    entry->height = 3;
    unsigned missingid = 0;
    tp.getimagesize(dir.file("missing.tw8").c_str(), w, h, missingid);
    tp.findimage(missingid)->width = 4;
    tp.findimage(missingid)->height = 3;

    auto source = [&](int x, int y) { return picture.getpixel(x, y); };
    {
        target t(20, 10);
        tp.renderimageimage(t.im, 4, 3, 5, 2, id);
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 20; x++) {
                bool in = x >= 5 && x < 9 && y >= 2 && y < 5;
                EXPECT_EQ(t.im.getpixel(x, y), in ? source(x - 5, y - 2) : white) << x << "," << y;
            }
    }
    {
        target t(20, 10);
        tp.renderimageimage(t.im, 8, 6, 0, 0, id);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 8; x++) EXPECT_EQ(t.im.getpixel(x, y), source(x / 2, y / 2)) << x << "," << y;
        EXPECT_EQ(ink(t.im).count, 48);
    }
    struct {
        int x, y;
        int visible;
    } edges[] = {{-2, 0, 6}, {0, -2, 4}, {18, 0, 6}, {0, 8, 8}, {-3, -2, 1}, {-4, 0, 0}, {20, 0, 0}, {0, 10, 0}};
    for (auto& e : edges) {
        target t(20, 10);
        tp.renderimageimage(t.im, 4, 3, e.x, e.y, id);
        EXPECT_EQ(ink(t.im).count, e.visible) << e.x << "," << e.y;
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 20; x++) {
                if (x - e.x >= 0 && x - e.x < 4 && y - e.y >= 0 && y - e.y < 3) {
                    EXPECT_EQ(t.im.getpixel(x, y), source(x - e.x, y - e.y)) << e.x << "," << e.y;
                }
            }
    }
    auto start = std::chrono::steady_clock::now();
    for (auto box : std::vector<std::vector<int>>{{INT_MAX, INT_MAX, 0, 0},
                                                  {100000, 100000, -50000, -50000},
                                                  {0, 3, 0, 0},
                                                  {-4, -3, 2, 2},
                                                  {4, 3, INT_MIN, INT_MIN},
                                                  {4, 3, INT_MAX, INT_MAX}}) {
        target t(20, 10);
        tp.renderimageimage(t.im, box[0], box[1], box[2], box[3], id);
        EXPECT_EQ(ink(t.im).count, 0) << box[0] << "x" << box[1] << " at " << box[2] << "," << box[3];
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    target t(20, 10);
    tp.renderimageimage(t.im, 4, 3, 0, 0, missingid);
    tp.renderimageimage(t.im, 4, 3, 0, 0, 0);
    tp.renderimageimage(t.im, 4, 3, 0, 0, 99999);
    EXPECT_EQ(ink(t.im).count, 0);
}

namespace {

// The working directory moved to a folder with the preview's font files
// (Debian's Liberation fonts under the names the glyph cache opens) while
// it lives.
struct fontfolder {
    tw8test::tempdir dir;
    std::string saved;
    fontfolder() {
        tw8test::previewfonts(dir);
        char cwd[4096];
        saved = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    }
    ~fontfolder() { EXPECT_EQ(::chdir(saved.c_str()), 0); }
};

std::vector<unsigned short> units(const std::string& s) {
    std::vector<unsigned short> u;
    for (unsigned char c : s) {
        unsigned short v = c;
        u.push_back(0);
        tw8::putle16((tw8::u8*)&u.back(), v);
    }
    u.push_back(0);
    return u;
}

}  // namespace

// Words in the glyphs of the preview's fonts: Courier and Helvetica are
// drawn, Times is not; a tab advances nothing; a typewriter rule is as many
// hyphens as spaces fit and two more.
TEST(render, words_in_the_preview_fonts) {
    fontfolder fonts;
    onepage one;
    tw8::textprocessor& tp = one.tp;
    const unsigned size = 12 * 256;
    struct {
        unsigned font;
        const char* text;
        bool drawn;
    } words[] = {{tw8::textprocessor::font_courier, "Word", true},
                 {tw8::textprocessor::font_helvetica, "Word", true},
                 {tw8::textprocessor::font_timesroman, "Word", false},
                 {tw8::textprocessor::font_helveticaoblique, "Word", false}};
    for (auto& w : words) {
        target t;
        std::vector<unsigned short> text = units(w.text);
        tp.renderimageword(t.im, 10, 50, 0, w.font, size, text.data(), 0);
        inked k = ink(t.im);
        EXPECT_EQ(k.count > 0, w.drawn) << w.font;
        if (w.drawn) {
            // On the baseline at y 50, from x 10 on.
            EXPECT_GE(k.x0, 10);
            EXPECT_LE(k.x0, 12);
            EXPECT_EQ(k.y1, 49) << w.font;
            EXPECT_GE(k.y0, 38);
        }
    }
    target a, b;
    std::vector<unsigned short> plain = units("ab"), tabbed = units("a\tb");
    tp.renderimageword(a.im, 10, 50, 0, tw8::textprocessor::font_helvetica, size, plain.data(), 0);
    tp.renderimageword(b.im, 10, 50, 0, tw8::textprocessor::font_helvetica, size, tabbed.data(), 0);
    EXPECT_EQ(memcmp(a.im.pixels, b.im.pixels, (size_t)a.im.xs * a.im.ys * 4), 0);

    tp.page->flags |= tw8::pageflag_typewriter;
    tw8::linecalcstruct e;
    tw8::memset0(&e, sizeof e);
    e.font = tw8::textprocessor::font_courier;
    e.size = 10 * 256;
    struct {
        int length, spacewidth;  // points
        int hyphens;
    } rules[] = {{20, 6, 5}, {6, 6, 3}, {0, 6, 2}, {20, 0, 2}, {10000, 6, 120}};
    for (auto& r : rules) {
        e.spacewidth = r.spacewidth * 256;
        target t(800, 60);
        tp.renderimagedrawline(t.im, &e, 10 * 256, 20 * 256, (10 + r.length) * 256, 20 * 256, 0, 256);
        // The ink ends after as many advances as hyphens were drawn.
        inked k = ink(t.im);
        ASSERT_GT(k.count, 0) << r.length;
        int advance = (int)((10 * 256 * 615 >> 10) + 128) >> 8;  // 6 pixels a character
        EXPECT_NEAR(k.x1 - 10, r.hyphens * advance, advance / 2 + 1) << r.length << " " << r.spacewidth;
        EXPECT_GT(k.y0, 20);  // five pixels below the rule's line
    }
    tp.page->flags &= ~tw8::pageflag_typewriter;
}

// A typewriter table is drawn in the characters of the place where it was
// made: the text that follows it on the page, in another font and size,
// changes nothing of the table's rows and bars.
TEST(render, typewriter_tables_keep_their_font) {
    fontfolder fonts;
    const std::string table =
        "<size 12><typewriter><font courier>Text.\n<table><column 50><column><cell>left<cell>right</table>\n"
        "</typewriter>";
    image pictures[4];
    const char* after[4] = {"", "<size 8><font helvetica>after\n", "<size 20>after\n",
                            "<size 8><font helvetica>after<br>and more\n"};
    for (int i = 0; i < 4; i++) {
        layoutrun run(table + after[i]);
        ASSERT_TRUE(run.done());
        pictures[i].open(595, 842, tw8::pixfmt_888);
        ASSERT_EQ(run.tp.render(1, pictures[i]), 1u);
    }
    // Down to the table's last row of hyphens, which the line after it meets.
    int bottom = ink(pictures[0]).y1;
    ASSERT_GT(bottom, 70);
    for (int i = 1; i < 4; i++)
        for (int y = 0; y <= bottom - 10; y++)
            for (int x = 0; x < 595; x++)
                ASSERT_EQ(pictures[i].getpixel(x, y), pictures[0].getpixel(x, y)) << after[i] << x << "," << y;
}

// The glyph cache keeps its bitmaps within a budget: a document of many
// large sizes cannot use up the memory; what lies beyond is not drawn.
TEST(render, glyph_bitmaps_within_a_budget) {
    fontfolder fonts;
    onepage one;
    tw8::textprocessor& tp = one.tp;
    std::vector<unsigned short> text = units("W");
    tw8::u64 before = 0;
    int drawn = 0;
    for (unsigned size = 1000; size < 1200; size++) {
        target t(20, 20);
        tp.renderimageword(t.im, -400, 10, 0, tw8::textprocessor::font_helvetica, size * 256, text.data(), 0);
        if (tp.fontcachebitmapbytes > before) drawn++;
        before = tp.fontcachebitmapbytes;
    }
    EXPECT_LE(tp.fontcachebitmapbytes, (tw8::u64)64 << 20);
    EXPECT_GT(tp.fontcachebitmapbytes, (tw8::u64)60 << 20);
    EXPECT_GT(drawn, 50);
    EXPECT_LT(drawn, 150);
}

// A rendered page on a terminal without pictures: image::put prints it as
// half blocks, two pixel rows a line, each pixel as its colour number (one
// bit for each channel that is not 0).
TEST(render, a_page_in_half_blocks) {
    layoutrun run("<mediaxs 20><mediays 9><background #ff0000>x<br></background>");
    ASSERT_TRUE(run.done());
    tw8::pagestruct* p = run.page(0);
    // A red band over rows 2 to 5, as a background of its own.
    tw8::fillrectstruct band = {2 * 256, 2 * 256, 10 * 256, 4 * 256, 0xFF0000, nullptr, nullptr};
    p->fillrects = &band;
    p->firstline = nullptr;
    image page;
    page.open(20, 9, tw8::pixfmt_888);
    ASSERT_EQ(run.tp.render(1, page), 1u);
    page.drawrect(0, 0, 20, 9, 0);
    tw8test::envscope env({"TW8TERM_CYS=16"});
    tw8test::capture out;
    EXPECT_TRUE(page.put());
    std::string want;
    for (int y = 0; y < 9; y += 2) {
        for (int x = 0; x < 20; x++) {
            auto number = [&](int row) {
                if (row >= 9) return 0;
                if (x == 0 || x == 19 || row == 0 || row == 8) return 0;  // the frame
                return (x >= 2 && x < 12 && row >= 2 && row < 6) ? 1 : 7;
            };
            want += "\033[48;5;" + std::to_string(number(y)) + "m\033[38;5;" + std::to_string(number(y + 1)) +
                    "m\xE2\x96\x84";
        }
        want += "\033[32m\033[40m\n";
    }
    want += "\033[32m\033[40m";
    EXPECT_EQ(out.text(), want);
}

// A tag opened on one page and closed on the next: the rest of the later
// page is drawn in the setting the closing tag brings back, whether or not
// the earlier page was drawn first, and a page drawn twice comes out the
// same.
TEST(render, a_page_drawn_alone_closes_what_an_earlier_page_opened) {
    fontfolder fonts;
    for (const char* doc : {"<color #ff0000>red<newpage>still red</color> black words after it",
                            "<size 40>big<newpage>still big</size> small words after it",
                            "<size 40><color #0000ff>a<newpage>b</color></size><size 8>c<newpage>d</size> e"}) {
        layoutrun run(doc);
        ASSERT_TRUE(run.done());
        ASSERT_GE(run.tp.pagecount, 2u) << doc;
        std::vector<std::vector<u32>> alone, after;
        auto draw = [&](unsigned n) {
            image im;
            im.open(300, 200, tw8::pixfmt_888);
            EXPECT_EQ(run.tp.render(n, im), 1u);
            std::vector<u32> px;
            for (int y = 0; y < im.ys; y++)
                for (int x = 0; x < im.xs; x++) px.push_back(im.getpixel(x, y));
            return px;
        };
        for (unsigned n = run.tp.pagecount; n >= 1; n--) alone.push_back(draw(n));
        for (unsigned n = run.tp.pagecount; n >= 1; n--) {
            for (unsigned k = 1; k < n; k++) draw(k);
            after.push_back(draw(n));
        }
        EXPECT_EQ(alone, after) << doc;
        EXPECT_EQ(draw(2), draw(2)) << doc;
    }
}
