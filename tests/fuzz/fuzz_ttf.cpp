// Fuzz target of the font reader: every input is opened as a font (the
// second font of a collection for odd sizes, in pieces for sizes divisible
// by three), and the glyphs of its first mapped codes are loaded at a few
// sizes, unhinted and hinted. A loaded outline must lie in its pixel box, with contour numbers
// that start at 0, rise by one and end where the end points say. A failed
// check aborts; so does any sanitizer report.
#include <stddef.h>
#include <stdint.h>

#include "fonts/ttf.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using tw8fuzz::check;

void checkglyph(const tw8::ttf::glyphstruct* g) {
    tw8::i64 w = (tw8::i64)g->width * 64, h = (tw8::i64)g->height * 64;
    tw8::u32 contour = 0;
    for (tw8::u32 i = 0; i < g->pointcount; i++) {
        const tw8::vectorpoint& p = g->points[i];
        check(p.x >= 0 && p.x <= w && p.y >= 0 && p.y <= h);
        check(p.tag <= 1);
        check(p.contour == contour || (i > 0 && p.contour == contour + 1));
        if (p.contour != contour) {
            check(g->endpoints[contour] == i - 1);
            contour = p.contour;
        }
    }
    if (g->pointcount) {
        check(g->contours == (tw8::i32)contour + 1);
        check(g->endpoints[contour] == g->pointcount - 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    tw8fuzz::source src;
    tw8fuzz::initsource(src, data, size, size % 3 ? 0 : 997);
    tw8::ttf t;
    tw8::connect(&src, &t);
    if (!t.open((unsigned)(size & 1))) return 0;
    static const unsigned sizes[] = {9 * 64, 12 * 64, 40 * 64, 600 * 64};
    unsigned loads = 0;
    for (tw8::u32 g = 0; g < t.glyphcount && loads < 200; g++) {
        unsigned code = t.glyphchars[3 * g];
        if (!code) continue;
        for (unsigned s : sizes) {
            // Unhinted, and hinted by the font's own programs.
            if (t.load((unsigned short)code, s, 0)) checkglyph(t.glyph);
            if (t.load((unsigned short)code, s, 2)) checkglyph(t.glyph);
            loads++;
        }
    }
    t.load(' ', 12 * 64, 0);
    t.load(0xFFFF, 12 * 64, 0);
    return 0;
}
