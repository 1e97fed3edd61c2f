// Layout speed: one word of up to 4 M characters split over lines (and over
// lines one character wide), and documents of 100,000 and 400,000 lines,
// laid out from a filled record store; then every line of the long document
// placed again as an output does. The time per character or line should not
// grow with the size.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include <memory>
#include <string>

#include "document/bintext.h"
#include "document/textprocessor.h"
#include "runtime/sysprocess.h"

namespace {

using tw8bench::quiet;

tw8::u32 collect_concb(void* m, unsigned command, int a, int, const void* p) {
    if (command == tw8::cmd_write && a > 0) {
        tw8::module* s = (tw8::module*)m;
        ((std::string*)s->payload)->append((const char*)p, (size_t)a);
    }
    return command == tw8::cmd_write ? (tw8::u32)a : 0;
}

// The records of a tagged-text document, without the stream header.
std::string records(const std::string& doc) {
    std::string out;
    tw8::module sink;
    sink.moduleinit(nullptr, "collect", collect_concb);
    sink.payload = &out;
    tw8::bintext b;
    tw8::connect(&b, &sink);
    for (size_t i = 0; i < doc.size(); i += 65536) {
        tw8::data rec;
        tw8::memset0(&rec, sizeof rec);
        rec.type = tw8::type_bytestream;
        rec.len = (tw8::u32)std::min<size_t>(65536, doc.size() - i);
        rec.payload = (void*)(doc.data() + i);
        b.write(&rec, nullptr);
    }
    b.close();
    return out.substr(32);
}

// A text processor whose store holds the records, ready for calc.
std::unique_ptr<tw8::textprocessor> filled(const std::string& recs) {
    std::unique_ptr<tw8::textprocessor> tp(new tw8::textprocessor);
    tp->store = (tw8::u8*)tp->mm->getmem((unsigned)recs.size() + 16);
    tp->storecap = (tw8::u32)recs.size() + 16;
    tw8::memcpy(tp->store, recs.data(), (unsigned)recs.size());
    tp->storelen = (tw8::u32)recs.size();
    return tp;
}

void runlayout(benchmark::State& state, const std::string& recs, size_t units) {
    quiet q;
    tw8::u32 pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<tw8::textprocessor> tp = filled(recs);
        state.ResumeTiming();
        tp->calc();
        pages = tp->pagecount;
        state.PauseTiming();
        tp.reset();
        state.ResumeTiming();
    }
    state.counters["pages"] = pages;
    state.SetItemsProcessed((int64_t)(state.iterations() * units));
}

// One word of n characters on an A4 page, or on lines of one character.
void BM_longword(benchmark::State& state) {
    size_t n = (size_t)state.range(0) << 10;
    bool narrow = state.range(1) != 0;
    std::string doc = narrow ? "<mediaxs 101><pageleft 50><pageright 50>" : "";
    for (size_t i = 0; i < n; i++) doc += (char)('a' + i % 26);
    runlayout(state, records(doc + "\n"), n);
}

std::string linesdoc(size_t lines) {
    static const char* const words[] = {"the", "layout", "of", "a", "document", "is", "computed", "once,"};
    std::string doc = "<mediaxs 842><mediays 595>";
    for (size_t i = 0; i < lines; i++) {
        doc += "line " + std::to_string(i);
        for (int k = 0; k < 8; k++) {
            doc += " ";
            doc += words[(i + k) % 8];
        }
        if (i % 50 == 7) doc += " <b>bold</b> <size 14>big</size>";
        doc += "<br>\n";
    }
    return doc;
}

void BM_lines(benchmark::State& state) {
    size_t n = (size_t)state.range(0) * 1000;
    runlayout(state, records(linesdoc(n)), n);
}

// Every line of every page placed again (calcline and align), as the PDF
// writer does for its pages.
void BM_placelines(benchmark::State& state) {
    size_t n = (size_t)state.range(0) * 1000;
    quiet q;
    std::unique_ptr<tw8::textprocessor> tp = filled(records(linesdoc(n)));
    tp->calc();
    size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        for (tw8::u32 i = 0; i < tp->pagecount; i++) {
            tp->page = tp->pages[i];
            tp->pageindex = i;
            tp->restorepagestartparameter();
            for (tw8::linestruct* l = tp->page->firstline; l; l = l->next) {
                tp->curline = l;
                entries += tp->calcline();
            }
        }
    }
    state.counters["entries"] = (double)entries;
    state.SetItemsProcessed((int64_t)(state.iterations() * n));
}

BENCHMARK(BM_longword)
    ->Args({256, 0})
    ->Args({1024, 0})
    ->Args({4096, 0})
    ->Args({64, 1})
    ->Args({256, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lines)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_placelines)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tw8bench::run(argc, argv); }
