// Fuzz target of the text processor's layout. Every input is laid out twice:
// as tagged text (through the codec) and as the records of a binary stream
// (any kinds, lengths and payloads, unterminated ones too). Then every line
// of every page and of its overlay is placed again as an output does. The
// layout must end, and every page must hold lines that lie in the store.
// A failed check aborts; so does any sanitizer report.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "document/bintext.h"
#include "document/textprocessor.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using tw8fuzz::check;
using tw8fuzz::source;

void replaypage(tw8::textprocessor& tp, tw8::pagestruct* p, tw8::u32 index) {
    tp.page = p;
    tp.pageindex = index;
    tp.restorepagestartparameter();
    for (tw8::linestruct* l = p->firstline; l; l = l->next) {
        check(l->first == tw8::line_empty || (l->first < tp.storelen && l->last < tp.storelen));
        tp.curline = l;
        tw8::u32 n = tp.calcline();
        check(n <= tp.linecalccap);
    }
}

// The layout of `stream` (a binary stream, header included), through the
// codec first when `tagged`.
void layout(const tw8::u8* p, size_t n, bool tagged) {
    source src;
    tw8fuzz::initsource(src, p, n);
    tw8::bintext codec;
    tw8::textprocessor tp;
    tp.scriptsteps = tw8fuzz::scriptsteps;
    if (tagged)
        tw8::connect(&src, &codec, &tp);
    else
        tw8::connect(&src, &tp);
    tp.mode = tw8::textprocessor::mode_layout;
    for (int guard = 0; guard < 1000000 && !(tp.tpflags & tw8::textprocessor::tpflag_layoutdone); guard++) {
        tw8::data* d = nullptr;
        tp.read(&d, 4096);
        if (tp.flags & tw8::flag_error) break;
    }
    if (!(tp.tpflags & tw8::textprocessor::tpflag_layoutdone)) {
        check(tp.flags & tw8::flag_error);
        return;
    }
    check(tp.pagecount >= 1);
    for (tw8::u32 i = 0; i < tp.pagecount; i++) {
        tw8::pagestruct* page = tp.pages[i];
        if (page->overlay) replaypage(tp, page->overlay, i);
        replaypage(tp, page, i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16 || !tw8fuzz::fewscriptsin(data, size)) return 0;
    layout(data, size, true);
    tw8::u8* raw = (tw8::u8*)malloc(size + 32);
    tw8::bintext_putstreamhead(raw);
    if (size) tw8::memcpy(raw + 32, data, (unsigned)size);
    layout(raw, size + 32, false);
    free(raw);
    return 0;
}
