// Tagged-text codec speed: a tagged-text document of 10 MB (and 40 MB, to
// see that the time grows in proportion) encoded pushed and pulled, decoded
// back, and read into the text processor's record store, whose size per
// input byte is reported.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"
#include "bench/documentbench.h"

#include <string>

#include "document/bintext.h"
#include "document/textprocessor.h"
#include "runtime/textbuffer.h"

namespace {

// Running text with the usual mix: words and punctuation, inline tags,
// entities, empty lines, now and then a pre block and a small script.
std::string makedoc(size_t size) {
    static const char* const words[] = {"the", "layout", "of", "a", "tagged-text", "document", "is",
                                        "computed", "once,", "when", "its", "input", "has", "ended.",
                                        "Stra&szlig;e", "3.14", "M&uuml;ller", "&hellip;", "caf\xc3\xa9"};
    std::string doc = "<mediaxs 842><mediays 595><pageleft 60><pagetop 70>\n";
    unsigned i = 0;
    // The size is tested before each step, so the document ends a little past size; the rates
    // below therefore divide by doc.size() and not by the argument.
    while (doc.size() < size) {
        // Sixty steps make a paragraph. Paragraph 39, 79 and so on opens with a pre block;
        // paragraph 199 gets both, since 199 % 40 is 39 too, and its script follows the pre block.
        unsigned para = i / 60;
        if (i % 60 == 0) {
            doc += para % 40 == 39 ? "\n<pre>\n  int x = 1;\n\tcall(x);\n</pre>\n" : "\n\n";
            if (para % 200 == 199) doc += "<script>\nvectorgraphic(10, 10);\ndrawline(0, 0, 10, 10, 0, 1);\n</script>\n";
        }
        // Three steps in 23 add a tagged word, the others take one of the 19 plain words. As 23,
        // 19 and 9 share no factor, tags, words and line ends drift against each other: step 8
        // gives "once," and a line end.
        switch (i % 23) {
        case 3:
            doc += "<b>bold</b> ";
            break;
        case 11:
            doc += "<i>italic</i>, ";
            break;
        case 17:
            doc += "<size 14>big</size> ";
            break;
        default:
            doc += words[i % (sizeof words / sizeof *words)];
            doc += i % 9 == 8 ? "\n" : " ";
        }
        i++;
    }
    return doc + "\n";
}

tw8::u32 count_concb(void* m, unsigned command, int a, int, const void*) {
    // A length of zero or less is not added, as the cast to unsigned would turn a negative one
    // into a huge count. The answer to a write is its full length, so the sender sees everything
    // taken.
    if (command == tw8::cmd_write && a > 0) ((tw8::module*)m)->len += (tw8::u32)a;
    return command == tw8::cmd_write ? (tw8::u32)a : 0;
}

void BM_encode_pushed(benchmark::State& state) {
    std::string doc = makedoc((size_t)state.range(0) << 20);
    tw8::u32 out = 0;
    for (auto _ : state) {
        // Sink and codec are new in each pass, so the count covers one document. The codec is
        // declared later and so destroyed first, while the sink it is connected to still exists.
        tw8::module sink;
        sink.moduleinit(nullptr, "count", count_concb);
        tw8::bintext b;
        tw8::connect(&b, &sink);
        tw8bench::pushinto(b, doc);
        out = sink.len;
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * doc.size()));
    state.counters["stream/input"] = (double)out / (double)doc.size();
}

void BM_encode_pulled(benchmark::State& state) {
    std::string doc = makedoc((size_t)state.range(0) << 20);
    for (auto _ : state) {
        tw8::textbuffer tb;
        // Filling the buffer lies inside the timed loop, so the pulled figure includes it.
        tb.write(doc.data(), (unsigned)doc.size());
        tw8::bintext b;
        tw8::connect(&tb, &b);
        size_t n = 0;
        // Here the reader drives: each read asks for at most 16384 and a count of 0 ends the
        // stream.
        for (;;) {
            tw8::data* d = nullptr;
            tw8::u32 k = b.read(&d, 16384);
            if (!k) break;
            n += k;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * doc.size()));
}

void BM_decode(benchmark::State& state) {
    std::string doc = makedoc((size_t)state.range(0) << 20);
    std::string stream;
    {
        // The stream is made once, before timing starts. Each payload is appended before the next
        // read, and the block releases buffer and codec before the loop.
        tw8::textbuffer tb;
        tb.write(doc.data(), (unsigned)doc.size());
        tw8::bintext b;
        tw8::connect(&tb, &b);
        tw8::data* d = nullptr;
        while (b.read(&d, 65536)) stream.append((const char*)d->payload, d->len);
    }
    for (auto _ : state) {
        tw8::textbuffer tb;
        tb.write(stream.data(), (unsigned)stream.size());
        // No direction is set: the connection is the same as for encoding, and what differs is
        // that the buffer now holds the encoded stream.
        tw8::bintext b;
        tw8::connect(&tb, &b);
        size_t n = 0;
        tw8::data* d = nullptr;
        while (tw8::u32 k = b.read(&d, 65536)) n += k;
        benchmark::DoNotOptimize(n);
    }
    // Bytes here are those of the encoded stream, not of the document, so this rate and the
    // encoding rates have different bases.
    state.SetBytesProcessed((int64_t)(state.iterations() * stream.size()));
}

// Codec and record store together: the document road up to the layout.
void BM_store(benchmark::State& state) {
    std::string doc = makedoc((size_t)state.range(0) << 20);
    tw8::u32 stored = 0, records = 0;
    for (auto _ : state) {
        tw8::bintext b;
        tw8::textprocessor tp;
        tw8::connect(&b, &tp);
        tw8bench::pushinto(b, doc);
        stored = tp.storelen;
        records = 0;
        // Offsets run from 0 to storelen, each record giving the start of the next. The walk is
        // timed along with the storing.
        for (tw8::u32 at = 0; at < tp.storelen; at = tp.nextrecord(at)) records++;
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * doc.size()));
    state.counters["store/input"] = (double)stored / (double)doc.size();
    state.counters["records"] = records;
}

// The argument is shifted left by 20, so 10 means 10485760 bytes. With linear cost the 40 run
// takes four times as long at the same byte rate.
BENCHMARK(BM_encode_pushed)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_pulled)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_store)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tw8bench::run(argc, argv); }
