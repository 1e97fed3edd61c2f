// Fuzz target of the text processor's PDF writer and page content. Every
// input is written as a PDF twice: as tagged text through the codec and as
// the records of a binary stream; its first byte chooses PDF 1.0 or Flate
// and the compression setting. The writer must end with a whole file: the
// header, every object of the cross-reference table at its offset, and the
// trailer. A failed check aborts; so does any sanitizer report.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "document/bintext.h"
#include "document/textprocessor.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using tw8fuzz::check;
using tw8fuzz::source;

struct outfile {
    tw8::u8* p;
    size_t n;
    size_t cap;
};

void append(outfile& o, const tw8::u8* b, size_t k) {
    if (o.n + k > o.cap) {
        o.cap = (o.n + k) * 2;
        o.p = (tw8::u8*)realloc(o.p, o.cap);
    }
    memcpy(o.p + o.n, b, k);
    o.n += k;
}

bool at(const outfile& o, size_t off, const char* s) {
    size_t k = strlen(s);
    return off + k <= o.n && memcmp(o.p + off, s, k) == 0;
}

// Every object the cross-reference table names begins at its offset.
void checkfile(const outfile& o) {
    check(at(o, 0, "%PDF-1."));
    check(o.n > 6 && memcmp(o.p + o.n - 6, "%%EOF\n", 6) == 0);
    size_t s = o.n - 6;
    check(s > 0 && o.p[s - 1] == '\n');
    s--;
    while (s > 0 && o.p[s - 1] != '\n') s--;  // "startxref\nN\n"
    check(s >= 10 && memcmp(o.p + s - 10, "startxref\n", 10) == 0);
    size_t xref = strtoul((const char*)o.p + s, nullptr, 10);
    check(at(o, xref, "xref 0 "));
    size_t count = strtoul((const char*)o.p + xref + 7, nullptr, 10);
    size_t e = xref + 7;
    while (e < o.n && o.p[e] != '\n') e++;
    e += 1 + 20;  // the free entry
    for (size_t i = 1; i < count; i++, e += 20) {
        check(e + 20 <= o.n);
        size_t off = strtoul((const char*)o.p + e, nullptr, 10);
        char head[24];
        snprintf(head, sizeof head, "%zu 0 obj ", i);
        check(at(o, off, head));
    }
}

void writepdf(const tw8::u8* p, size_t n, bool tagged, tw8::u8 flags) {
    source src;
    tw8fuzz::initsource(src, p, n);
    tw8::bintext codec;
    tw8::textprocessor tp;
    tp.scriptsteps = tw8fuzz::scriptsteps;
    if (tagged)
        tw8::connect(&src, &codec, &tp);
    else
        tw8::connect(&src, &tp);
    tp.tpflags |= flags;
    outfile o = {nullptr, 0, 0};
    for (int guard = 0; guard < 10000000; guard++) {
        unsigned char* b = nullptr;
        tw8::u32 k = tp.read(&b, 65536);
        if (!k) break;
        append(o, b, k);
    }
    if (tp.flags & tw8::flag_error) {
        check(o.n == 0);
    } else {
        check(tp.flags & tw8::flag_end);
        checkfile(o);
    }
    free(o.p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16 || !tw8fuzz::fewscriptsin(data, size)) return 0;
    tw8::u8 flags = size ? (tw8::u8)(data[0] & (tw8::textprocessor::tpflag_pdf10 | tw8::textprocessor::tpflag_small))
                         : 0;
    writepdf(data, size, true, flags);
    tw8::u8* raw = (tw8::u8*)malloc(size + 32);
    tw8::bintext_putstreamhead(raw);
    if (size) tw8::memcpy(raw + 32, data, (unsigned)size);
    writepdf(raw, size + 32, false, flags);
    free(raw);
    return 0;
}
