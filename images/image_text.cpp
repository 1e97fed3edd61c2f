// Text in an image: UTF-8 drawn on a fixed 6 x 13 grid from the built-in
// font of codes 32 to 254, after a few typographic characters are folded
// onto plain ones.
#include "image.h"

#include "runtime/str.h"

namespace tw8 {

namespace {

const int cellwidth = 6;
const int cellheight = 13;

const struct {
    unsigned short from;
    unsigned short to;
} folding[] = {
    {0x0095, '*'}, {0x014F, 'o'}, {0x2013, '-'}, {0x2014, '-'},  {0x2018, '\''}, {0x2019, '\''},
    {0x201C, '"'}, {0x201D, '"'}, {0x201E, '"'}, {0x2022, '*'},  {0x2026, ' '},  {0x2122, 174},
    {0x2190, '<'}, {0x2192, '>'}, {0x27A1, '>'}, {0x2757, '!'},
};

}  // namespace

void image::checkunicodetowin(unsigned short& c) {
    for (auto& f : folding)
        if (f.from == c) {
            c = f.to;
            return;
        }
}

void image::putchar6x13(int x, int y, unsigned colour, unsigned short c) {
    checkunicodetowin(c);
    if (c < 32 || c > 254) return;
    // A cell wholly outside the image draws nothing (and x + j stays in range).
    if (x < -cellwidth || y < -cellheight || x >= xs || y >= ys) return;
    const u8* g = font6x13 + (c - 32) * cellheight;
    for (int i = 0; i < cellheight; i++)
        for (int j = 0; j < cellwidth; j++)
            if (g[i] & (0x20 >> j)) setpixel(x + j, y + i, colour);
}

int image::print6x13(int x, int y, unsigned colour, const char* text) {
    if (!text) return x;
    unsigned short* units = (unsigned short*)mm->gettmp1k();
    str_utf82unicode(text, units, 511);
    // Positions are kept in 64 bits: a text placed near the end of the int
    // range runs off the image without overflowing.
    i64 cx = x, cy = y;
    for (unsigned short* p = units; *p; p++) {
        if (*p == 10) {
            cx = x;
            cy += cellheight;
            continue;
        }
        if (cx >= -cellwidth && cy >= -cellheight && cx < xs && cy < ys) putchar6x13((int)cx, (int)cy, colour, *p);
        cx += cellwidth;
    }
    mm->freetmp1k();
    return cx > 0x7FFFFFFF ? 0x7FFFFFFF : (int)cx;
}

}  // namespace tw8
