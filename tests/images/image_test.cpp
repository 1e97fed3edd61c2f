// The image class: storage by format, size limits, pixel conversion and
// blending, clear, and every drawing operation checked against a plain
// transcription of the drawing rules (each pixel through a clipped set, every
// step walked) in all seven formats; hostile parameters end quickly.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "images/image.h"
#include "runtime/calendar.h"

namespace {

using tw8::image;
using tw8::u32;

// Each entry names a pixel layout by its bits per channel, or by its depth for 1 and 8. Tests that
// loop over this list cover a format once it is added here, while the tables of stored values and
// sizes further down must be extended by hand.
const u32 formats[] = {1, 8, 332, 555, 565, 888, 8888};

// ---- the plain rules ----

struct canvas {
    // One char per pixel, row after row, so pixel x, y lies at y * w + x. Coordinates are 64 bits
    // wide so that sums such as centre plus radius can't wrap before set() drops what lies
    // outside.
    int w, h;
    std::vector<char> on;
    canvas(int cw, int ch) : w(cw), h(ch), on((size_t)cw * ch, 0) {}
    void set(long long x, long long y) {
        if (x >= 0 && y >= 0 && x < w && y < h) on[(size_t)y * w + (size_t)x] = 1;
    }
    void span(long long y, long long a, long long b) {
        // Both ends belong to the span and may come in either order; equal ends mark one pixel.
        // The whole length is walked even outside the canvas, so a reference case must keep its
        // coordinates to some thousands, not the limits of int.
        for (long long x = std::min(a, b); x <= std::max(a, b); x++) set(x, y);
    }
};

// Walks one eighth of the circle and mirrors it as horizontal spans, so the disc is filled. With
// radius 5.5, cy starts at 5 and d at -8; the turns of the loop then give the half widths 1, 2 and
// 3 on the rows 5, 4 and 3 away from the centre, and the mirrored spans fill the inner rows.
void refcircle(canvas& c, long long x, long long y, float radius) {
    long long cy = (long long)radius;
    c.set(x, y + cy);
    c.set(x, y - cy);
    c.span(y, x - cy, x + cy);
    // cy has lost the fraction of the radius, but d keeps it, so radius 5 and 5.5 may step inward
    // at different turns although both start with cy = 5.
    float d = 3 - 2 * radius;
    long long m = 0;
    while (m <= cy) {
        if (d > 0) {
            // The update uses m and cy as they were before this step; moving it below the
            // decrement or the increment of m would change the outline.
            d += 4 * (m - cy + 2) + 10;
            cy -= 1;
        } else {
            d += 4 * (m + 1) + 6;
        }
        m += 1;
        c.span(y + cy, x - m, x + m);
        c.span(y - cy, x - m, x + m);
        c.span(y + m, x - cy, x + cy);
        c.span(y - m, x - cy, x + cy);
    }
}

// Every point of the walk, in order, end points included.
void refwalk(long long x1, long long y1, long long x2, long long y2,
             const std::function<void(long long, long long)>& f) {
    // Integer line walk: the longer axis moves at every step, the shorter one when err runs out.
    // From 3,4 to 50,20 major is 47, minor 16 and err starts at 23: the first step goes along x
    // (err 7), the second goes diagonally (err 38). With dx equal to dy the y axis counts as major
    // and every step is diagonal.
    long long dx = std::llabs(x1 - x2), dy = std::llabs(y1 - y2);
    long long sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
    bool xmajor = dy < dx;
    long long major = xmajor ? dx : dy, minor = xmajor ? dy : dx;
    long long err = major >> 1, x = x1, y = y1;
    // The end points are reported before the walk, and the last step reports the second one again,
    // so f must bear repeated points. A line of length zero has no steps and reports its point
    // twice from here.
    f(x1, y1);
    f(x2, y2);
    for (long long i = 0; i < major; i++) {
        if (err - minor < 0) {
            x += sx;
            y += sy;
            err += major - minor;
        } else {
            if (xmajor)
                x += sx;
            else
                y += sy;
            err -= minor;
        }
        f(x, y);
    }
}

void refline(canvas& c, long long x1, long long y1, long long x2, long long y2, float width) {
    // Up to width 1 the line is one pixel thick whatever the width. Vertical and horizontal lines
    // are handled apart from the walk in both branches, because the thick ones are plain bars with
    // square ends, while a slanted thick line gets round ends from its discs.
    if (width <= 1.0f) {
        if (x1 == x2)
            for (long long y = std::min(y1, y2); y <= std::max(y1, y2); y++) c.set(x1, y);
        else if (y1 == y2)
            c.span(y1, x1, x2);
        else
            refwalk(x1, y1, x2, y2, [&](long long x, long long y) { c.set(x, y); });
        return;
    }
    // Half the width goes to both sides of the line. The cast cuts the lower bound towards zero
    // and the upper bound is compared as a float, so width 3 at position 10 runs from 8 (from 8.5)
    // to 11 (below 11.5): four columns, not three.
    float h = width * 0.5f;
    if (x1 == x2) {
        for (long long k = (long long)(x1 - h); k <= x1 + h; k++)
            for (long long y = std::min(y1, y2); y <= std::max(y1, y2); y++) c.set(k, y);
    } else if (y1 == y2) {
        for (long long k = (long long)(y1 - h); k <= y1 + h; k++) c.span(k, x1, x2);
    } else {
        // One disc for every point of the walk. This is slow but simple, and the cost grows with
        // length times radius squared.
        refwalk(x1, y1, x2, y2, [&](long long x, long long y) { refcircle(c, x, y, h); });
    }
}

// A point on a rotated ellipse for a given angle. s and c are the sine and cosine of the negated
// rotation, computed once. With rotation 0, angle 0 gives cx + rx, cy and a quarter turn gives cx,
// cy + ry.
struct refellipse {
    float cx, cy, rx, ry, s, c;
    refellipse(int x, int y, int a, int b, float rotation) : cx((float)x), cy((float)y), rx((float)a), ry((float)b) {
        // The results in at() are cut to whole pixels, so a sine that differs in its last bit can
        // move a point by one. Another sine function here could therefore make the comparison fail
        // at single pixels.
        tw8::fsincos(-rotation, s, c);
    }
    void at(float a, long long& x, long long& y) const {
        float sa, ca;
        tw8::fsincos(a, sa, ca);
        // The centre is added before the cast, so the cut towards zero applies to the final
        // coordinate. Cutting the offset first would give other pixels for points left of or above
        // the centre.
        x = (long long)(rx * c * ca - ry * s * sa + cx);
        y = (long long)(ry * c * sa + rx * s * ca + cy);
    }
};

void refarc(canvas& c, int cx, int cy, int rx, int ry, float start, float end, float rot, float width) {
    refellipse e(cx, cy, rx, ry, rot);
    // One step moves at most about pi / 8, or 0.39 of a pixel, along the longer radius, so
    // neighbouring points leave no gap. With both radii 0 the float division gives infinity: the
    // start point is drawn once and the loop ends.
    float step = 3.1415927f / (float)(8 * std::max(rx, ry));
    // The angle is built up by repeated float addition, rounding included; start + i * step would
    // land on slightly different angles. No point is drawn if start lies beyond end, and end
    // itself is reached only if the steps happen to hit it.
    for (float a = start; a <= end; a += step) {
        long long x, y;
        e.at(a, x, y);
        if (width <= 1.0f)
            c.set(x, y);
        else
            refcircle(c, x, y, width * 0.5f);
    }
}

// Edge lists with an empty marker of their own, so that column 0 counts.
struct edges {
    // The leftmost and rightmost x seen in each row. An untouched row has lo above hi, which no
    // added point can produce.
    std::vector<long long> lo, hi;
    explicit edges(int h) : lo(h, LLONG_MAX), hi(h, LLONG_MIN) {}
    void add(int h, long long x, long long y) {
        // Rows outside are dropped since they would index past the vectors, but x is kept as it
        // is: an edge left of column 0 still has to bound its row, and canvas::set clips it later.
        if (y < 0 || y >= h) return;
        lo[y] = std::min(lo[y], x);
        hi[y] = std::max(hi[y], x);
    }
};

// Collects the arc and the two straight edges into one smallest and one largest x per row, then
// fills between them. Only these extremes are kept, so a sector of more than half a turn can be
// filled across its opening in rows where the shape lies on both sides.
void refsector(canvas& c, int cx, int cy, int rx, int ry, float start, float end, float rot) {
    edges e(c.h);
    refellipse el(cx, cy, rx, ry, rot);
    float step = 3.1415927f / (float)(8 * std::max(rx, ry));
    for (float a = start; a <= end; a += step) {
        long long x, y;
        el.at(a, x, y);
        e.add(c.h, x, y);
    }
    // Both straight edges are added even if the arc loop had no turn, so with start beyond end the
    // shape is the area between the two edges in the rows they share.
    for (float a : {start, end}) {
        long long x, y;
        el.at(a, x, y);
        if (x == cx)
            for (long long k = std::min<long long>(cy, y); k <= std::max<long long>(cy, y); k++) e.add(c.h, cx, k);
        else if (y == cy)
            for (long long k = std::min<long long>(cx, x); k <= std::max<long long>(cx, x); k++) e.add(c.h, k, cy);
        else
            refwalk(cx, cy, x, y, [&](long long px, long long py) { e.add(c.h, px, py); });
    }
    for (int i = 0; i < c.h; i++)
        if (e.lo[i] < e.hi[i]) c.span(i, e.lo[i], e.hi[i]);
}

// The stored value of a white pixel, and what getpixel gives for it.
u32 white(u32 format) { return tw8::imagepixelvalue(format, 0xFFFFFF); }

// Draws the case into an image of each format and into the canvas; every
// pixel must agree.
void expectsame(const char* what, int w, int h, const std::function<void(image&, unsigned)>& draw,
                const std::function<void(canvas&)>& reference) {
    // The reference is format independent, so it is drawn once and each image is compared with it.
    // White is the drawing colour because it is non-zero in every format and so differs from the
    // cleared background.
    canvas c(w, h);
    reference(c);
    for (u32 f : formats) {
        image im;
        // A failed ASSERT leaves this helper only; the calling test goes on with its next case.
        ASSERT_TRUE(im.open((unsigned)w, (unsigned)h, f));
        draw(im, 0xFFFFFF);
        int wrong = 0, fx = -1, fy = -1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                u32 expect = c.on[(size_t)y * w + x] ? white(f) : 0;
                // The counter goes up only on a mismatch, and !wrong++ is true for the first one
                // alone, so fx and fy keep the first difference in row order.
                if (im.getpixel(x, y) != expect && !wrong++) fx = x, fy = y;
            }
        EXPECT_EQ(wrong, 0) << what << " format " << f << ": first difference at " << fx << "," << fy;
    }
}

// The expected sizes follow one pattern: the elements are rounded up to a multiple of 16, then
// multiplied by their size, and a palette adds 4 bytes per entry. For 565 at 20 x 2, 40 pixels
// become 48, or 96 bytes; for format 1 at 10 x 3, 6 bytes become 16, plus 8 for two colours.
// stride counts elements, bytesperline bytes.
TEST(image, storage_by_format) {
    struct {
        u32 format, w, h, bytesperline, allocsize, stride;
    } cases[] = {
        {1, 10, 3, 2, 24, 2},       {8, 10, 3, 10, 32 + 1024, 10}, {332, 5, 5, 5, 32 + 1024, 5},
        {555, 3, 3, 6, 32, 3},      {565, 20, 2, 40, 96, 20},      {888, 3, 3, 12, 64, 3},
        {8888, 17, 1, 68, 128, 17},
    };
    for (auto& c : cases) {
        image im;
        ASSERT_TRUE(im.open(c.w, c.h, c.format)) << c.format;
        EXPECT_EQ(im.bytesperline, c.bytesperline) << c.format;
        EXPECT_EQ(im.allocsize, c.allocsize) << c.format;
        EXPECT_EQ(im.stride, c.stride) << c.format;
        EXPECT_TRUE(im.flags & tw8::flag_open);
        // The block is cleared: no old heap bytes in the pixels.
        for (u32 i = 0; i < c.bytesperline * c.h; i++) ASSERT_EQ(im.pixels[i], 0) << c.format;
    }
    image one;
    one.open(10, 3, 1);
    EXPECT_EQ(one.palette[0], 0x000000u);
    EXPECT_EQ(one.palette[1], 0xFFFFFFu);
    image grey;
    grey.open(2, 2, 8);
    EXPECT_EQ(grey.palette[0x80], 0x808080u);
    image rgb;
    rgb.open(2, 2, 332);
    // The 332 palette shifts each field to the top of its byte without filling the low bits: 7
    // becomes 0xE0 and the two blue bits 3 become 0xC0. Full white therefore reads back as
    // 0xE0E0C0.
    EXPECT_EQ(rgb.palette[0xFF], 0xE0E0C0u);
    EXPECT_EQ(rgb.palette[0x1C], 0x00E000u);
}

// The cases hit separate limits: an unknown format, an empty side, a side above 65535, and the
// total size. 8193 x 8192 at 4 bytes is 32768 bytes over 256 MiB. The last pair would multiply to
// 1 in 32 bits, so the size has to be computed wider or the sides checked first.
TEST(image, refuses_unknown_formats_and_sizes_beyond_the_limits) {
    struct {
        unsigned w, h, format;
    } refused[] = {
        {4, 4, 777}, {0, 4, 888}, {4, 0, 888}, {65536, 1, 8}, {1, 65536, 8}, {8193, 8192, 888},
        {65535, 65535, 8}, {0xFFFFFFFFu, 0xFFFFFFFFu, 8888},
    };
    for (auto& c : refused) {
        image im;
        EXPECT_FALSE(im.open(c.w, c.h, c.format)) << c.w << "x" << c.h << " format " << c.format;
        EXPECT_FALSE(im.flags & tw8::flag_open);
        EXPECT_EQ(im.pixels, nullptr);
        // Drawing into an image that is not open changes nothing and does not crash.
        im.setpixel(0, 0, 1);
        im.drawline(0, 0, 3, 3, 1, 5.0f);
        im.fillcircle(1, 1, 4, 1);
        im.fillarc(1, 1, 3, 3, 0, 6, 0, 1);
        im.clear(1);
        im.print6x13(0, 0, 1, "x");
        EXPECT_EQ(im.getpixel(0, 0), 0u);
    }
    image edge;
    EXPECT_TRUE(edge.open(65535, 1, 1));
    EXPECT_TRUE(edge.open(8192, 8192, 888));  // exactly 256 MiB
    EXPECT_TRUE(edge.open(1, 1, 8));          // a second open releases the first block
}

// The preview's page images share one block that the caller keeps: the
// image draws into it, frees nothing, and refuses a block too small.
TEST(image, open_on_a_block_the_caller_keeps) {
    struct {
        u32 format, w, h;
    } cases[] = {{1, 10, 3}, {8, 10, 3}, {332, 5, 5}, {565, 20, 2}, {888, 595, 842}, {8888, 17, 1}};
    for (auto& c : cases) {
        // blockbytes must agree with what open() allocates itself, since callers use it to size
        // the block they hand over; it gives 0 for whatever open() would refuse.
        tw8::u64 need = image::blockbytes(c.w, c.h, c.format);
        image own;
        ASSERT_TRUE(own.open(c.w, c.h, c.format));
        EXPECT_EQ(need, own.allocsize) << c.format;
        std::vector<tw8::u8> block(need + 64, 0xAB);
        // The first round leaves a pixel in the block and the second looks for it. This shows that
        // open() on a caller's block does not clear it, unlike an allocated one, and that the
        // image's end did not touch it. The check must stay ahead of the setpixel below.
        for (int round = 0; round < 2; round++) {
            image im;
            // One byte short must be refused. The same object is then opened with the exact size,
            // so a refused open has to leave the image usable for another try.
            EXPECT_FALSE(im.open(c.w, c.h, c.format, block.data(), need - 1)) << c.format;
            EXPECT_FALSE(im.flags & tw8::flag_open);
            ASSERT_TRUE(im.open(c.w, c.h, c.format, block.data(), need)) << c.format;
            EXPECT_EQ(im.pixels, block.data());
            EXPECT_EQ(im.owned, 0u);
            EXPECT_EQ(im.bytesperline, own.bytesperline);
            EXPECT_EQ(im.stride, own.stride);
            if (c.format == 8) {
                EXPECT_EQ(im.palette[0x80], 0x808080u);
            }
            if (round == 1) {
                EXPECT_EQ(im.getpixel((int)c.w - 1, (int)c.h - 1), tw8::imagepixelvalue(c.format, 0x123456))
                    << "what the block held stays";
            }
            im.setpixel((int)c.w - 1, (int)c.h - 1, 0x123456);
            // A second open on the block, and the images' ends, leave it to the caller.
            ASSERT_TRUE(im.open(c.w, c.h, c.format, block.data(), block.size()));
        }
        EXPECT_EQ(block.back(), 0xAB) << "nothing written behind the image";
    }
    EXPECT_EQ(image::blockbytes(4, 4, 777), 0u);
    EXPECT_EQ(image::blockbytes(0, 4, 888), 0u);
    EXPECT_EQ(image::blockbytes(8193, 8192, 888), 0u);
    image none;
    // The size given would be ample for 4 x 4, so the null block alone is the reason to refuse.
    EXPECT_FALSE(none.open(4, 4, 888, nullptr, 1 << 20));
}

// The stored values come from cutting each channel to its top bits. For 0x123456 in 565: red 0x12
// >> 3 is 2, green 0x34 >> 2 is 13, blue 0x56 >> 3 is 10, which packs to 0x11AA. Format 8 keeps
// the low byte, and format 1 stores 1 although the lowest bit of the colour is 0.
TEST(image, pixel_values_by_format) {
    struct {
        u32 format;
        u32 stored;
    } cases[] = {{1, 1}, {8, 0x56}, {332, 0x05}, {555, 0x08CA}, {565, 0x11AA}, {888, 0x123456}, {8888, 0x123456}};
    for (auto& c : cases) {
        image im;
        im.open(4, 4, c.format);
        im.setpixel(2, 3, 0x123456);
        EXPECT_EQ(im.getpixel(2, 3), c.stored) << c.format;
        im.setpixel(-1, 0, 0x123456);
        // Without clipping, x = 4 in a row of 4 would land on the first pixel of the next row. The
        // loop below, which wants all other pixels zero, would catch that.
        im.setpixel(4, 0, 0x123456);
        im.setpixel(0, 4, 0x123456);
        EXPECT_EQ(im.getpixel(-1, 0), 0u);
        EXPECT_EQ(im.getpixel(4, 0), 0u);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                if (x != 2 || y != 3) { EXPECT_EQ(im.getpixel(x, y), 0u) << c.format << " " << x << "," << y; }
    }
    image one;
    one.open(9, 1, 1);
    one.setpixel(0, 0, 5);
    one.setpixel(8, 0, 5);
    EXPECT_EQ(one.pixels[0], 0x80);  // the leftmost pixel is the top bit
    EXPECT_EQ(one.pixels[1], 0x80);
    one.setpixel(0, 0, 0);
    EXPECT_EQ(one.pixels[0], 0x00);
    struct {
        u32 format;
        u32 colour, rgb;
    } widened[] = {{1, 0x010101, 0xFFFFFF}, {8, 0x000040, 0x404040}, {332, 0xFFFFFF, 0xE0E0C0},
                   {565, 0xFFFFFF, 0xFFFFFF}, {555, 0x808080, 0x848484}, {8888, 0x7F123456, 0x123456}};
    // getrgb widens the stored value again. In 555, 0x80 is stored as 16 and comes back as 16 << 3
    // | 16 >> 2 = 0x84, the top bits repeated below; 332 goes through its palette instead, and
    // 8888 drops the top byte.
    for (auto& c : widened) {
        image im;
        im.open(1, 1, c.format);
        im.setpixel(0, 0, c.colour);
        EXPECT_EQ(im.getrgb(0, 0), c.rgb) << c.format;
    }
}

TEST(image, blending) {
    image a;
    a.open(2, 1, 8888);
    a.setpixel(0, 0, 0xFF00FF);
    a.setpixel_fixedalpha(0, 0, 0x00ABCDEF, 128);
    EXPECT_EQ(a.getpixel(0, 0), 0x80ABCDEFu);  // 8888 stores the alpha, nothing blended
    a.setpixel_fixedalpha(5, 0, 0x00ABCDEF, 128);

    // 888: red and blue in one word, green apart, each (old * n + new * a) >> 8.
    std::mt19937 g(7);
    for (int i = 0; i < 200; i++) {
        // Alpha runs up to 299 so that values above 255 are tried too; they must act like 255.
        u32 old = g() & 0xFFFFFF, col = g() & 0xFFFFFF, al = g() % 300;
        image im;
        im.open(1, 1, 888);
        im.setpixel(0, 0, old);
        im.setpixel_fixedalpha(0, 0, col, al);
        u32 ac = std::min(al, 255u), n = 255 - ac;
        // Both products are shifted before they are added, and the order matters: 255 over 255 at
        // alpha 128 gives 126 + 127 = 253, while adding first would give 254. The weights sum to
        // 255 but the shift divides by 256, so white at full alpha is stored as 0xFE per channel.
        // The mask removes red's fraction bits, which fall into green's byte.
        u32 rb = ((((old & 0xFF00FF) * n) >> 8) + (((col & 0xFF00FF) * ac) >> 8)) & 0xFF00FF;
        u32 gg = ((((old & 0xFF00) * n) >> 8) + (((col & 0xFF00) * ac) >> 8)) & 0xFF00;
        EXPECT_EQ(im.getpixel(0, 0), rb | gg);
    }
    // 565: each field blended in place.
    image c;
    c.open(1, 1, 565);
    c.setpixel(0, 0, 0xFFFFFF);
    c.setpixel_fixedalpha(0, 0, 0x000000, 255);
    EXPECT_EQ(c.getpixel(0, 0), 0x0000u);
    c.setpixel(0, 0, 0x000000);
    c.setpixel_fixedalpha(0, 0, 0xFFFFFF, 128);
    // Black below adds nothing, so only the new colour's share remains: 0x7800, 0x3E0 and 0x0F,
    // together 0x7BEF. The masks cut the bits that a field's shift pushes into the one below.
    EXPECT_EQ(c.getpixel(0, 0), ((0xF800u * 128 >> 8) & 0xF800) | ((0x7E0u * 128 >> 8) & 0x7E0) | (0x1Fu * 128 >> 8));
    // Formats 1 and 8 are left alone.
    for (u32 f : {1u, 8u}) {
        image im;
        im.open(1, 1, f);
        im.setpixel_fixedalpha(0, 0, 0xFFFFFF, 255);
        EXPECT_EQ(im.getpixel(0, 0), 0u) << f;
    }
}

// A bitmap of coverage blended at once is the same as every non-zero byte
// through setpixel_fixedalpha, in every format and clipped at every edge.
TEST(image, blended_bitmap_equals_pixel_by_pixel) {
    std::mt19937 g(5);
    const int w = 23, h = 17;
    for (u32 f : formats) {
        for (int trial = 0; trial < 60; trial++) {
            u32 bw = 1 + g() % 19, bh = 1 + g() % 13;
            std::vector<tw8::u8> bits(bw * bh);
            // About a third of the bytes are exactly 0 or 255, so that fully clear and fully
            // covered pixels turn up often beside the partial ones.
            for (auto& b : bits) b = g() % 3 ? (tw8::u8)(g() % 256) : (g() % 2 ? 0 : 255);
            // The position ranges from one pixel beyond fully off the left or top edge to fully
            // off the right or bottom, so each kind of clipping occurs among the trials.
            int x = (int)(g() % (w + 2 * bw)) - (int)bw - 1, y = (int)(g() % (h + 2 * bh)) - (int)bh - 1;
            u32 colour = g() & 0xFFFFFF;
            image a, b;
            a.open(w, h, f);
            b.open(w, h, f);
            for (int py = 0; py < h; py++)
                for (int px = 0; px < w; px++) {
                    u32 v = g() & 0xFFFFFF;
                    a.setpixel(px, py, v);
                    b.setpixel(px, py, v);
                }
            a.blendbitmap(x, y, colour, bits.data(), bw, bh);
            for (u32 j = 0; j < bh; j++)
                for (u32 k = 0; k < bw; k++)
                    if (bits[j * bw + k]) b.setpixel_fixedalpha(x + (int)k, y + (int)j, colour, bits[j * bw + k]);
            // The whole block is compared, padding and palette included, so a write outside the
            // visible pixels is noticed as well.
            ASSERT_EQ(memcmp(a.pixels, b.pixels, a.allocsize), 0) << "format " << f << " at " << x << "," << y;
        }
        image c;
        c.open(4, 4, f);
        // An empty bitmap has no bytes to read, so the null pointer must not be touched. The next
        // position needs more than 32 bits: cut to an int, 0x7FFFFFFFFFFF would become -1.
        c.blendbitmap(-1000000000000LL, 2, 0xFFFFFF, nullptr, 0, 0);
        tw8::u8 one = 255;
        c.blendbitmap(0x7FFFFFFFFFFFLL, 0x7FFFFFFFFFFFLL, 0xFFFFFF, &one, 1, 1);
        c.blendbitmap(-1, -1, 0xFFFFFF, &one, 1, 1);
        EXPECT_EQ(c.getpixel(0, 0), 0u);
    }
}

TEST(image, clear) {
    image one;
    one.open(10, 3, 1);
    one.clear(1);
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(one.pixels[i], 0xFF) << "padding bits too";
    one.clear(0);
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(one.pixels[i], 0x00);
    // Sizes whose pixel counts are not a row times a power of two, so that
    // the last run of a fill is a part.
    const int sizes[][2] = {{7, 5}, {1, 1}, {1, 9}, {300, 7}, {3, 1000}};
    for (u32 f : formats) {
        for (auto& s : sizes) {
            image im;
            im.open(s[0], s[1], f);
            im.clear(0x123456);
            for (int y = 0; y < s[1]; y++)
                for (int x = 0; x < s[0]; x++)
                    ASSERT_EQ(im.getpixel(x, y), tw8::imagepixelvalue(f, 0x123456)) << f << " " << x << "," << y;
            im.clear(0);
            EXPECT_EQ(im.getpixel(s[0] - 1, s[1] - 1), 0u);
        }
    }
}

// Collects pairs of a drawing call and its reference, then runs them all at the end through
// expectsame. The lambdas capture by value because they run after the loops, when width is gone;
// capturing it by reference would leave them dangling.
TEST(image, drawing_follows_the_plain_rules_in_every_format) {
    const int w = 64, h = 48;
    struct drawcase {
        const char* what;
        std::function<void(image&, unsigned)> draw;
        std::function<void(canvas&)> ref;
    };
    std::vector<drawcase> cases;
    struct {
        int x1, y1, x2, y2;
    } lines[] = {{3, 4, 50, 20},   {50, 20, 3, 4},   {10, 40, 12, 2},  {60, 1, 2, 47},   {-30, -10, 90, 70},
                 {-5000, 7, 5000, 30}, {20, -4000, 25, 4000}, {0, 0, 63, 47}, {5, 5, 5, 5}, {7, 3, 7, 40},
                 {-9, 12, 80, 12}, {63, 0, 0, 1},    {1, 47, 2, 0},    {-100, -100, -1, 47}, {70, 5, 100, 40}};
    for (auto& l : lines) {
        for (float width : {1.0f, 0.5f, 3.0f, 7.5f, 20.0f}) {
            cases.push_back({"line", [=](image& im, unsigned c) { im.drawline(l.x1, l.y1, l.x2, l.y2, c, width); },
                             [=](canvas& cv) { refline(cv, l.x1, l.y1, l.x2, l.y2, width); }});
        }
    }
    struct {
        int x, y;
        float r;
    } circles[] = {{30, 20, 0.3f}, {30, 20, 1.0f}, {30, 20, 5.5f}, {10, 40, 40.0f}, {-10, 24, 20.0f},
                   {32, 24, -3.0f}, {70, 50, 12.0f}, {0, 0, 100.0f}, {20, 20, 0.0f}};
    for (auto& c : circles)
        cases.push_back({"circle", [=](image& im, unsigned col) { im.fillcircle(c.x, c.y, c.r, col); },
                         [=](canvas& cv) { refcircle(cv, c.x, c.y, c.r); }});
    struct {
        int x, y, w, h;
    } rects[] = {{5, 5, 20, 10}, {-5, -5, 10, 10}, {60, 40, 20, 20}, {10, 10, 1, 1}, {10, 10, 0, 5},
                 {30, 30, -8, -4}, {-100, 10, 300, 3}};
    for (auto& r : rects) {
        cases.push_back({"drawrect", [=](image& im, unsigned c) { im.drawrect(r.x, r.y, r.w, r.h, c); },
                         [=](canvas& cv) {
                             // The outline as four lines: the top row in full, the sides from one
                             // row lower down to the last row, and the bottom between the sides.
                             refline(cv, r.x, r.y, r.x + r.w - 1, r.y, 1);
                             refline(cv, r.x, r.y + 1, r.x, r.y + r.h - 1, 1);
                             refline(cv, r.x + r.w - 1, r.y + 1, r.x + r.w - 1, r.y + r.h - 1, 1);
                             refline(cv, r.x + 1, r.y + r.h - 1, r.x + r.w - 2, r.y + r.h - 1, 1);
                         }});
        cases.push_back({"fillrect", [=](image& im, unsigned c) { im.fillrect(r.x, r.y, r.w, r.h, c); },
                         [=](canvas& cv) {
                             // The far edges are exclusive, so a zero or negative width or height
                             // draws nothing.
                             for (int y = std::max(r.y, 0); y < r.y + r.h; y++)
                                 for (int x = std::max(r.x, 0); x < r.x + r.w; x++) cv.set(x, y);
                         }});
    }
    struct {
        int cx, cy, rx, ry;
        float a1, a2, rot;
    } arcs[] = {{32, 24, 20, 10, 0, 3.1415927f, 0},   {32, 24, 30, 30, -1, 7, 0},     {10, 10, 25, 15, 0.5f, 2.5f, 0.7f},
                {0, 24, 20, 20, -1.6f, 1.6f, 0},     {32, 24, 10, 5, 2, 1, 0},        {60, 40, 40, 8, 1, 4, -0.3f},
                {32, 24, 0, 0, 0, 1, 0},             {-20, 60, 50, 50, 0, 6.3f, 0}};
    for (auto& a : arcs) {
        for (float width : {1.0f, 4.0f})
            cases.push_back({"arc",
                             [=](image& im, unsigned c) { im.drawarc(a.cx, a.cy, a.rx, a.ry, a.a1, a.a2, a.rot, c, width); },
                             [=](canvas& cv) { refarc(cv, a.cx, a.cy, a.rx, a.ry, a.a1, a.a2, a.rot, width); }});
        if (std::max(a.rx, a.ry) > 0)
            cases.push_back({"sector", [=](image& im, unsigned c) { im.fillarc(a.cx, a.cy, a.rx, a.ry, a.a1, a.a2, a.rot, c); },
                             [=](canvas& cv) { refsector(cv, a.cx, a.cy, a.rx, a.ry, a.a1, a.a2, a.rot); }});
    }
    for (auto& c : cases) expectsame(c.what, w, h, c.draw, c.ref);
}

TEST(image, drawing_cases_of_the_rules) {
    // Width 1.0 and 0.5 draw the same one-pixel line; width 3 on x = 10 fills columns 8 to 11.
    image a, b;
    a.open(20, 20, 888);
    b.open(20, 20, 888);
    a.drawline(2, 3, 17, 11, 0xFFFFFF, 1.0f);
    b.drawline(2, 3, 17, 11, 0xFFFFFF, 0.5f);
    EXPECT_EQ(memcmp(a.pixels, b.pixels, a.allocsize), 0);
    image v;
    v.open(20, 20, 8);
    v.drawline(10, 2, 10, 15, 0xFF, 3.0f);
    for (int x = 0; x < 20; x++) EXPECT_EQ(v.getpixel(x, 5), x >= 8 && x <= 11 ? 0xFFu : 0u) << x;
    // A sector that touches column 0 keeps its rows there.
    image s;
    s.open(40, 40, 888);
    // A half disc whose two straight edges run along column 0, so every row's left bound is 0.
    // Code that takes 0 for an empty row would lose them all.
    s.fillarc(0, 20, 15, 15, -1.5707964f, 1.5707964f, 0, 0xFFFFFF);
    EXPECT_EQ(s.getpixel(0, 20), 0xFFFFFFu);
    EXPECT_EQ(s.getpixel(0, 12), 0xFFFFFFu);
    // Start beyond end: no arc, still filled between the two straight edges.
    image t;
    t.open(40, 40, 888);
    // The edges run from the centre to 13,33 and to 33,27. They share the rows 20 to 27, and in
    // row 25 the fill goes from 17 to 30, which takes in the pixel at 24,25.
    t.fillarc(20, 20, 15, 15, 2.0f, 0.5f, 0, 0xFFFFFF);
    int set = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) set += t.getpixel(x, y) != 0;
    EXPECT_GT(set, 40);
    EXPECT_EQ(t.getpixel(24, 25), 0xFFFFFFu);
    EXPECT_EQ(t.getpixel(20, 30), 0u);  // below the second edge: one edge alone fills nothing
    EXPECT_EQ(t.getpixel(24, 34), 0u);  // the arc itself is not there
}

TEST(image, hostile_parameters_end_quickly) {
    const float nan = std::nanf(""), inf = INFINITY;
    image im;
    im.open(300, 200, 888);
    // The distance is nearly 2^32 pixels, so a walk like that of refwalk would take billions of
    // steps, and the difference of the ends does not fit an int. These calls therefore have no
    // reference; most need only return, and a few are checked by a pixel.
    im.drawline(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647, 0xFF0000, 1.0f);
    im.drawline(-2147483647 - 1, 5, 2147483647, 190, 0xFF0000, 40.0f);
    im.drawline(3, -2147483647 - 1, 290, 2147483647, 0xFF0000, 1e30f);
    im.drawline(10, 10, 200, 150, 0xFF0000, nan);
    im.drawline(10, 10, 200, 150, 0xFF0000, inf);
    im.drawline(50, -2000000000, 50, 2000000000, 0xFF0000, 1e9f);
    im.fillcircle(150, 100, 1e38f, 0x00FF00);
    EXPECT_EQ(im.getpixel(0, 0), 0x00FF00u);  // a huge circle covers the image
    im.fillcircle(150, 100, -1e38f, 0x00FF00);
    im.fillcircle(150, 100, nan, 0x0000FF);
    im.fillcircle(2147483647, -2147483647 - 1, 5e5f, 0x0000FF);
    im.drawrect(2147483647, 2147483647, 2147483647, 2147483647, 1);
    im.drawrect(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647, 1);
    im.fillrect(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647, 0x123456);
    // Besides the rectangle, this shows that the NaN circle, the distant circle and both outlines
    // left the corner alone: the green is still that of the huge circle.
    EXPECT_EQ(im.getpixel(0, 0), 0x00FF00u);  // ends just before the image
    im.fillrect(-10, -10, 2147483647, 2147483647, 0x123456);
    EXPECT_EQ(im.getpixel(299, 199), 0x123456u);
    im.drawarc(150, 100, 2147483647, 2147483647, 0, 1e30f, 0, 1, 1);
    // At 1e30 neighbouring floats lie so far apart that adding a small step changes nothing, so a
    // loop like that of refarc would never end. The angle range has to be limited before any
    // stepping.
    im.drawarc(150, 100, 40, 40, -1e30f, 1e30f, 0, 1, 30);
    im.drawarc(150, 100, -40, -20, 0, 7, nan, 1, 3);
    im.drawarc(150, 100, 40, 40, nan, nan, nan, 1, nan);
    im.drawarc(150, 100, 40, 40, 1e20f, 1e21f, 0, 1, 5);
    im.drawarc(150, 100, 300000, 300000, 0, 7, 0, 1, 200);
    im.fillarc(150, 100, 2147483647, 2147483647, -inf, inf, 0, 2);
    im.fillarc(150, 100, 40, 40, nan, 2, inf, 2);
    im.fillarc(-2147483647 - 1, 2147483647, 1000000, 5, 0, 7, 0, 2);
    im.fillarc(150, 100, -50, -50, 0, 1e6f, 0, 2);
    // The text starts at the largest int, so advancing by a character or a line would overflow a
    // signed int if computed in 32 bits.
    im.print6x13(2147483647, 2147483647, 1, "overflow\nand more");
    im.print6x13(-2147483647 - 1, 10, 1, std::string(3000, 'x').c_str());
}

}  // namespace
