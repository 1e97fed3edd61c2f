// Memory pool speed against the C library's malloc, on the same operation
// sequences in one run: random piece sizes of 16 to 4096 bytes, freed in
// LIFO, FIFO or random order, and growing resizes.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "runtime/mem.h"

namespace {

enum order { lifo, fifo, randomorder };

struct plan {
    std::vector<unsigned> sizes;
    std::vector<unsigned> frees;  // index of the piece freed at step i
};

plan makeplan(int live, order o, unsigned seed) {
    plan p;
    std::mt19937 rng(seed);
    for (int i = 0; i < live; i++) p.sizes.push_back(16 + rng() % 4081);
    std::vector<unsigned> idx(live);
    for (int i = 0; i < live; i++) idx[i] = (unsigned)i;
    if (o == lifo)
        for (int i = live - 1; i >= 0; i--) p.frees.push_back(idx[i]);
    else if (o == fifo)
        p.frees = idx;
    else {
        std::shuffle(idx.begin(), idx.end(), rng);
        p.frees = idx;
    }
    return p;
}

// Allocate all pieces, then free them in the plan's order; repeated.
void pool_cycle(benchmark::State& st, order o) {
    int live = (int)st.range(0);
    plan p = makeplan(live, o, 7);
    std::vector<void*> ptr(live);
    tw8::mem m;
    m.init(0x80000, 0x80000, nullptr);
    for (auto _ : st) {
        for (int i = 0; i < live; i++) ptr[i] = m.getmem(p.sizes[i]);
        for (int i = 0; i < live; i++) m.freemem(ptr[p.frees[i]]);
    }
    m.exit();
    st.SetItemsProcessed(st.iterations() * live * 2);
}

void malloc_cycle(benchmark::State& st, order o) {
    int live = (int)st.range(0);
    plan p = makeplan(live, o, 7);
    std::vector<void*> ptr(live);
    for (auto _ : st) {
        for (int i = 0; i < live; i++) {
            ptr[i] = std::malloc(p.sizes[i]);
            benchmark::DoNotOptimize(ptr[i]);
        }
        for (int i = 0; i < live; i++) std::free(ptr[p.frees[i]]);
    }
    st.SetItemsProcessed(st.iterations() * live * 2);
}

// Mixed steady state: many live pieces, each step frees a random one and
// takes a new one of random size.
void pool_steady(benchmark::State& st) {
    int live = (int)st.range(0);
    std::mt19937 rng(3);
    std::vector<void*> ptr(live);
    tw8::mem m;
    m.init(0x80000, 0x80000, nullptr);
    for (int i = 0; i < live; i++) ptr[i] = m.getmem(16 + rng() % 4081);
    for (auto _ : st) {
        unsigned k = rng() % live;
        m.freemem(ptr[k]);
        ptr[k] = m.getmem(16 + rng() % 4081);
    }
    m.exit();
    st.SetItemsProcessed(st.iterations() * 2);
}

void malloc_steady(benchmark::State& st) {
    int live = (int)st.range(0);
    std::mt19937 rng(3);
    std::vector<void*> ptr(live);
    for (int i = 0; i < live; i++) ptr[i] = std::malloc(16 + rng() % 4081);
    for (auto _ : st) {
        unsigned k = rng() % live;
        std::free(ptr[k]);
        ptr[k] = std::malloc(16 + rng() % 4081);
        benchmark::DoNotOptimize(ptr[k]);
    }
    for (auto q : ptr) std::free(q);
    st.SetItemsProcessed(st.iterations() * 2);
}

// One piece grown step by step, as buffers do.
void pool_resize(benchmark::State& st) {
    tw8::mem m;
    m.init(0x80000, 0x80000, nullptr);
    for (auto _ : st) {
        void* q = nullptr;
        for (unsigned n = 64; n <= (1u << 22); n += n / 4 + 64) q = m.resize(q, n);
        m.freemem(q);
    }
    m.exit();
}

void malloc_resize(benchmark::State& st) {
    for (auto _ : st) {
        void* q = nullptr;
        for (unsigned n = 64; n <= (1u << 22); n += n / 4 + 64) q = std::realloc(q, n);
        benchmark::DoNotOptimize(q);
        std::free(q);
    }
}

}  // namespace

BENCHMARK_CAPTURE(pool_cycle, lifo, lifo)->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(malloc_cycle, lifo, lifo)->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(pool_cycle, fifo, fifo)->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(malloc_cycle, fifo, fifo)->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(pool_cycle, random, randomorder)->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(malloc_cycle, random, randomorder)->Arg(1000)->Arg(100000);
BENCHMARK(pool_steady)->Arg(1000)->Arg(100000);
BENCHMARK(malloc_steady)->Arg(1000)->Arg(100000);
BENCHMARK(pool_resize);
BENCHMARK(malloc_resize);

int main(int argc, char** argv) { return tw8bench::run(argc, argv); }
