// Fuzz target of the tagged-text codec and the text processor's stream
// reader. Every input is
//   - encoded as tagged text, pushed in pieces and pulled in other pieces:
//     both streams must be the same and must parse;
//   - decoded back to text and encoded again: the same records must result
//     (script bodies aside, which the script filters may shape anew);
//   - decoded as the records of a binary stream;
//   - read by the text processor as a binary stream, and its own encoding
//     too, which the store must hold unchanged.
// A failed check aborts; so does any sanitizer report.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "document/bintext.h"
#include "document/textprocessor.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

// Swallows the diagnostics, which would flood the console.
// A growing byte array of the fuzz target's own.
struct bytes {
    tw8::u8* p;
    size_t n;
    size_t cap;
    void add(const void* src, size_t k) {
        if (n + k > cap) {
            cap = (n + k) * 2;
            p = (tw8::u8*)realloc(p, cap);
        }
        if (k) tw8::memcpy(p + n, src, (unsigned)k);
        n += k;
    }
    void clear() {
        free(p);
        p = nullptr;
        n = cap = 0;
    }
};

tw8::u32 collect_concb(void* m, unsigned command, int a, int, const void* ptr);
struct collector : tw8::module {
    bytes* out;
};
tw8::u32 collect_concb(void* m, unsigned command, int a, int, const void* ptr) {
    if (command == tw8::cmd_write && a > 0 && ptr) ((collector*)m)->out->add(ptr, (size_t)a);
    return command == tw8::cmd_write ? (tw8::u32)a : 0;
}

using tw8fuzz::check;
using tw8fuzz::initsource;
using tw8fuzz::source;

void pushed(const tw8::u8* p, size_t n, size_t piece, bytes& out) {
    collector sink;
    tw8::memset0(&sink, sizeof sink);
    sink.moduleinit(nullptr, "collector", collect_concb);
    sink.out = &out;
    tw8::bintext b;
    tw8::connect(&b, &sink);
    for (size_t i = 0; i < n; i += piece) {
        tw8::data rec;
        tw8::memset0(&rec, sizeof rec);
        rec.type = tw8::type_bytestream;
        rec.len = (tw8::u32)(n - i < piece ? n - i : piece);
        rec.payload = (void*)(p + i);
        b.write(&rec, nullptr);
    }
    b.close();
}

bool pulled(const tw8::u8* p, size_t n, size_t piece, unsigned readsize, bytes& out) {
    source src;
    initsource(src, p, n, piece);
    tw8::bintext b;
    tw8::connect(&src, &b);
    for (;;) {
        tw8::data* d = nullptr;
        if (!b.read(&d, readsize)) break;
        out.add(d->payload, d->len);
    }
    return !(b.flags & tw8::flag_error);
}

// A stream the codec wrote: its header and records that end where it ends.
bool parses(const bytes& s) {
    if (s.n < 32 || !tw8::bintext_streamheadok(s.p)) return false;
    size_t at = 32;
    while (at < s.n) {
        if (s.n - at < 14) return false;
        tw8::u32 length = ((const tw8::bintextobject*)(s.p + at))->length();
        if (!tw8::bintext_lengthok(length) || length > s.n - at) return false;
        at += length;
    }
    return true;
}

// Whether the records hold an over tag, which the text processor answers
// with records of its own.
bool generates(const bytes& s) {
    for (size_t at = 32; at < s.n; at += ((const tw8::bintextobject*)(s.p + at))->length())
        if (((const tw8::bintextobject*)(s.p + at))->kind() == tw8::bt_over) return true;
    return false;
}

bool same(const bytes& a, const bytes& b) { return a.n == b.n && (!a.n || tw8::memeq(a.p, b.p, (unsigned)a.n)); }

// An unknown tag's text cut at the 999 bytes a tag keeps lost the blank
// that follows its name: its decoded text, shorter now, keeps that blank.
bool sametagtext(const tw8::bintextobject* x, const tw8::bintextobject* y) {
    if (x->kind() != tw8::bt_unknowntag || y->kind() != tw8::bt_unknowntag) return false;
    tw8::u32 n = x->textlength(), m = y->textlength();
    return n >= 996 && m == n + 1 && y->payload()[n] == ' ' && tw8::memeq(x->payload(), y->payload(), n);
}

// The same records, but for the text of script bodies: the script filters
// shape a body that is no well-formed script differently a second time.
bool samerecords(const bytes& a, const bytes& b) {
    size_t i = 32, j = 32;
    while (i < a.n && j < b.n) {
        const tw8::bintextobject* x = (const tw8::bintextobject*)(a.p + i);
        const tw8::bintextobject* y = (const tw8::bintextobject*)(b.p + j);
        if (x->kind() != y->kind() || x->flags() != y->flags()) return false;
        if (x->kind() != tw8::bt_script && !sametagtext(x, y) &&
            (x->length() != y->length() || !tw8::memeq(x->head, y->head, x->length())))
            return false;
        i += x->length();
        j += y->length();
    }
    return i == a.n && j == b.n;
}

void textprocessor_reads(const tw8::u8* p, size_t n, size_t piece, const bytes* expect) {
    tw8::textprocessor tp;
    tp.scriptsteps = tw8fuzz::scriptsteps;
    for (size_t i = 0; i < n; i += piece) tp.write(p + i, (unsigned)(n - i < piece ? n - i : piece));
    if (expect) {
        check(!(tp.flags & tw8::flag_error));
        check(tp.storelen == expect->n - 32 && tw8::memeq(tp.store, expect->p + 32, tp.storelen));
    }
    // Walking the store by the lengths stays inside it.
    for (tw8::u32 at = 0; at < tp.storelen; at = tp.nextrecord(at))
        check(tp.record(at)->length() >= 14 && tp.record(at)->length() <= tp.storelen - at);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16 || !tw8fuzz::fewscriptsin(data, size)) return 0;
    size_t piece = (size_t)(data[0] % 64) + 1;
    const tw8::u8* p = data + 1;
    size_t n = size - 1;

    bytes s1 = {}, s2 = {}, text = {}, s3 = {}, raw = {}, out = {};
    pushed(p, n, piece, s1);
    bool ok = pulled(p, n, 65 - piece, (unsigned)piece * 3, s2);
    if (!(n >= 32 && tw8::bintext_streamletters(p, 3))) {
        // Tagged text: a stream that parses, the same records whatever the
        // pieces, and the text they decode to encodes to them again.
        check(ok && parses(s1) && same(s1, s2));
        check(pulled(s1.p, s1.n, piece, 1024, text));
        pushed(text.p, text.n, 65 - piece, s3);
        check(parses(s3) && samerecords(s1, s3));
        textprocessor_reads(s1.p, s1.n, piece, generates(s1) ? nullptr : &s1);
    }
    // The input as the records of a stream, for the decoder and the reader.
    unsigned char head[32];
    tw8::bintext_putstreamhead(head);
    raw.add(head, 32);
    raw.add(p, n);
    pulled(raw.p, raw.n, piece, 100, out);
    textprocessor_reads(raw.p, raw.n, piece, nullptr);

    s1.clear();
    s2.clear();
    text.clear();
    s3.clear();
    raw.clear();
    out.clear();
    return 0;
}
