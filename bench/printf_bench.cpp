// Formatted output speed: a million mixed lines through vprinter against the
// C library's snprintf on the same values and with the same output, in one
// run.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/printf.h"

namespace {

const int lines = 1000000;

struct sample {
    int a;
    unsigned b;
    int c;
    const char* s;
};

// Holds 4096 entries once makesamples has run; ours and theirs index it with i & 4095, so a
// shorter vector would be read past its end.
std::vector<sample> samples;

void makesamples() {
    static const char* pool[] = {"file", "textprocessor", "a", "compressor", "x.txt", "image row",
                                 "bintext unknown tag", "tp var not found", "", "zip"};
    // The fixed seed gives the same values in every run, so timings can be compared between runs.
    std::mt19937 rng(42);
    for (int i = 0; i < 4096; i++) {
        sample s;
        // The random shift of 0 to 31 bits varies the number of digits: a shift of 28 leaves at
        // most 15, a shift of 0 up to ten digits.
        s.a = (int)(rng() >> (rng() % 32)) * (rng() % 2 ? 1 : -1);
        s.b = rng() >> (rng() % 32);
        // From -1000000 to 999999, so theirs can negate it without overflow.
        s.c = (int)(rng() % 2000000) - 1000000;
        s.s = pool[rng() % (sizeof pool / sizeof *pool)];
        samples.push_back(s);
    }
}

inline unsigned ours(char* buf, int i) {
    const sample& v = samples[i & 4095];
    // 4096 is a multiple of 4, so a given sample meets the same format on every pass.
    switch (i & 3) {
    case 0: return tw8::vprinter(buf, 500, "line %d: %s value=%x size=%h\n", v.a, v.s, v.b, v.c);
    case 1: return tw8::vprinter(buf, 500, "%5d|%08x|%12s|%u\n", v.a, v.b, v.s, v.b);
    case 2: return tw8::vprinter(buf, 500, "%s %s %d %X\n", v.s, v.s, v.c, v.b);
    default: return tw8::vprinter(buf, 500, "%h%% of %d in %s\n", v.c, v.a, v.s);
    }
}

// The hundredths conversion has no snprintf form: the caller splits the value.
inline unsigned theirs(char* buf, int i) {
    const sample& v = samples[i & 4095];
    // The sign is printed apart because integer division loses it below 100: -5 gives "-", 0 and
    // 05, so "-0.05".
    int h = v.c < 0 ? -v.c : v.c;
    const char* sign = v.c < 0 ? "-" : "";
    switch (i & 3) {
    case 0:
        return (unsigned)snprintf(buf, 501, "line %d: %s value=%x size=%s%d.%02d\n", v.a, v.s, v.b,
                                  sign, h / 100, h % 100);
    // Pads on the right and cuts at 12 characters, so "textprocessor" comes out as "textprocesso";
    // size 501 includes the terminating null.
    case 1: return (unsigned)snprintf(buf, 501, "%5d|%08x|%-12.12s|%u\n", v.a, v.b, v.s, v.b);
    case 2: return (unsigned)snprintf(buf, 501, "%s %s %d %X\n", v.s, v.s, v.c, v.b);
    default:
        return (unsigned)snprintf(buf, 501, "%s%d.%02d%% of %d in %s\n", sign, h / 100, h % 100,
                                  v.a, v.s);
    }
}

// Both sides must produce the same text, or the comparison means nothing.
void checksame() {
    char a[512], b[512];
    for (int i = 0; i < 4 * 4096; i++) {
        unsigned n = ours(a, i), m = theirs(b, i);
        // Lengths are compared first, so memcmp covers the whole of both texts.
        if (n != m || memcmp(a, b, n) != 0) {
            fprintf(stderr, "outputs differ at %d:\n%s%s", i, a, b);
            exit(1);
        }
    }
}

void BM_vprinter(benchmark::State& state) {
    char buf[512];
    for (auto _ : state) {
        unsigned total = 0;
        for (int i = 0; i < lines; i++) {
            total += ours(buf, i);
            // Makes the buffer count as used, so the compiler can't drop the formatting.
            benchmark::DoNotOptimize(buf);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

void BM_snprintf(benchmark::State& state) {
    char buf[512];
    for (auto _ : state) {
        unsigned total = 0;
        for (int i = 0; i < lines; i++) {
            total += theirs(buf, i);
            benchmark::DoNotOptimize(buf);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

BENCHMARK(BM_vprinter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snprintf)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tw8bench::run(argc, argv, [] {
        // Must come first: checksame reads the samples.
        makesamples();
        checksame();
    });
}
