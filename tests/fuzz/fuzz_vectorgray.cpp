// Fuzz target of the outline rasteriser: every input is an outline drawn
// into an 8-bit image and, blended white over black, into a 32-bit one of
// the same size; the two must agree pixel by pixel (each band drawn once),
// and nothing may be written outside the images (the sanitizer watches).
//
//   bytes 0-1 image width, 2-3 height (each modulo 300, plus 1), then 5
//   bytes a point: flags (bits 0-1 the tag, bit 7 a new contour, bit 6
//   coordinates far out), x and y (signed 16-bit, in 1/8 pixel)
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fonts/vectorgray.h"
#include "images/image.h"
#include "tests/fuzz/fuzzsupport.h"

using tw8fuzz::check;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 1 << 16) return 0;
    int w = 1 + tw8::getbe16(data) % 300, h = 1 + tw8::getbe16(data + 2) % 300;
    std::vector<tw8::vectorpoint> pts;
    tw8::u16 contour = 0;
    for (size_t at = 4; at + 5 <= size; at += 5) {
        tw8::u8 f = data[at];
        if ((f & 0x80) && !pts.empty()) contour++;
        tw8::vectorpoint p = {};
        p.tag = f & 3;
        p.contour = contour;
        tw8::i32 scale = (f & 0x40) ? 8192 : 8;
        p.x = tw8::getbei16(data + at + 1) * scale;
        p.y = tw8::getbei16(data + at + 3) * scale;
        pts.push_back(p);
    }
    tw8::image grey, colour;
    check(grey.open((unsigned)w, (unsigned)h, tw8::pixfmt_8) && colour.open((unsigned)w, (unsigned)h, tw8::pixfmt_888));
    grey.clear(0);
    colour.clear(0);
    tw8::vectorgray g;
    tw8::u32 a = g.render(grey, pts.data(), (unsigned)pts.size(), 0);
    tw8::u32 b = g.render(colour, pts.data(), (unsigned)pts.size(), 0xFFFFFF);
    check(a == b);
    if (a != 1) return 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned c = grey.getpixel(x, y);
            unsigned want = c >= 253 ? 255 : c * 255 >> 8;
            check((colour.getpixel(x, y) & 0xFF) == want);
        }
    return 0;
}
