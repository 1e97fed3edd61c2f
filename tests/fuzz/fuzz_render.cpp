// Fuzz target of the page preview. Every input is laid out as tagged text
// and each of its first pages is drawn into a page image; the page after
// the last must draw nothing. Without scripts (which may draw at random) a
// page drawn twice must come out the same, since drawing changes only
// transient state. A failed check aborts; so does any sanitizer report.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "document/bintext.h"
#include "document/textprocessor.h"
#include "images/image.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using tw8fuzz::check;
using tw8fuzz::source;

// Every pixel of a page image is cleared and compared: small images and few
// pages keep the target fast.
const tw8::u32 pagesdrawn = 2;
const tw8::i32 largestside = 200;  // pixels of a fuzzed page image

tw8::u32 side(tw8::i32 v) {
    tw8::i32 px = v >> 8;
    return (tw8::u32)(px < 1 ? 1 : px > largestside ? largestside : px);
}

void render(const tw8::u8* p, size_t n, bool scripts) {
    source src;
    tw8fuzz::initsource(src, p, n);
    tw8::bintext codec;
    tw8::textprocessor tp;
    tp.scriptsteps = tw8fuzz::scriptsteps;
    tw8::connect(&src, &codec, &tp);
    tp.mode = tw8::textprocessor::mode_layout;
    for (int guard = 0; guard < 1000000 && !(tp.tpflags & tw8::textprocessor::tpflag_layoutdone); guard++) {
        tw8::data* d = nullptr;
        tp.read(&d, 4096);
        if (tp.flags & tw8::flag_error) break;
    }
    if (!(tp.tpflags & tw8::textprocessor::tpflag_layoutdone)) return;
    for (tw8::u32 k = 1; k <= tp.pagecount && k <= pagesdrawn; k++) {
        tw8::pagestruct* pg = tp.pages[k - 1];
        tw8::image a, b;
        check(a.open(side(pg->mediaxs), side(pg->mediays), tw8::pixfmt_888));
        check(tp.render(k, a) == 1);
        if (scripts) continue;
        check(b.open((tw8::u32)a.xs, (tw8::u32)a.ys, tw8::pixfmt_888));
        check(tp.render(k, b) == 1);
        check(memcmp(a.pixels, b.pixels, (size_t)a.xs * (size_t)a.ys * 4) == 0);
    }
    tw8::image none;
    check(none.open(8, 8, tw8::pixfmt_888));
    check(tp.render(tp.pagecount + 1, none) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14 || !tw8fuzz::fewscriptsin(data, size)) return 0;
    // Scripts, and over tags which are scripts too, in any letter case.
    bool scripts = false;
    for (size_t i = 0; i + 4 <= size && !scripts; i++) {
        char w[6] = {0};
        for (size_t k = 0; k < 6 && i + k < size; k++) w[k] = (char)(data[i + k] | 0x20);
        scripts = !memcmp(w, "script", 6) || !memcmp(w, "over", 4);
    }
    render(data, size, scripts);
    return 0;
}
