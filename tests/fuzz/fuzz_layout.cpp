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
#include "runtime/sysprocess.h"

namespace {

tw8::u32 quiet_concb(void*, unsigned, int a, int, const void*) { return (tw8::u32)a; }
tw8::module quiet;

void check(bool ok) {
    if (!ok) abort();
}

tw8::u32 source_concb(void* m, unsigned command, int a, int, const void* ptr);
struct source : tw8::module {
    const tw8::u8* p;
    size_t n;
    size_t pos;
};
tw8::u32 source_concb(void* m, unsigned command, int a, int, const void* ptr) {
    source* s = (source*)m;
    if (command == tw8::cmd_readdata || command == tw8::cmd_read) {
        size_t k = s->n - s->pos;
        if (a >= 0 && k > (size_t)a) k = (size_t)a;
        s->len = (tw8::u32)k;
        s->payload = (void*)(s->p + s->pos);
        s->pos += k;
        if (!k) s->flags |= tw8::flag_end;
        if (command == tw8::cmd_read)
            *(unsigned char**)ptr = (unsigned char*)s->payload;
        else
            *(tw8::data**)ptr = s;
        return (tw8::u32)k;
    }
    if (command == tw8::cmd_giveback) {
        if (a < 0 || (size_t)a > s->pos) return 0;
        s->pos -= (size_t)a;
        return (tw8::u32)a;
    }
    return 0;
}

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
    tw8::memset0(&src, sizeof src);
    src.moduleinit(nullptr, "source", source_concb);
    src.p = p;
    src.n = n;
    tw8::bintext codec;
    tw8::textprocessor tp;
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
    static tw8::startrecord start;
    start.argc = *argc;
    start.argv = *argv;
    tw8::tw8startup(&start, 0x80000, 0x80000);
    quiet.moduleinit(nullptr, "quiet", quiet_concb);
    tw8::process->outputhook = &quiet;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14) return 0;
    layout(data, size, true);
    tw8::u8* raw = (tw8::u8*)malloc(size + 32);
    tw8::bintext_putstreamhead(raw);
    if (size) tw8::memcpy(raw + 32, data, (unsigned)size);
    layout(raw, size + 32, false);
    free(raw);
    return 0;
}
