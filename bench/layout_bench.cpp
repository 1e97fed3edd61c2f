// Layout speed: one word of up to 4 M characters split over lines (and over
// lines one character wide), and documents of 100,000 and 400,000 lines,
// laid out from a filled record store; then every line of the long document
// placed again as an output does. The time per character or line should not
// grow with the size.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"
#include "bench/documentbench.h"

#include <memory>
#include <string>

#include "document/bintext.h"
#include "document/textprocessor.h"

namespace {

using tw8bench::filled;
using tw8bench::quiet;
using tw8bench::records;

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
