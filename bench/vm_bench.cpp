// Script engine speed: a compiled arithmetic loop of about 900,000
// instructions (time per instruction), and filling 100,000 array elements,
// untyped (slot array) and int, with the machine pool's size afterwards.
// Each iteration loads the image into a fresh machine and runs one pass.
// The same loops for lua5.4 and python3 are in vm_bench.lua and vm_bench.py.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include <string>
#include <vector>

#include "runtime/str.h"
#include "script/tw8pl_vm.h"
#include "tests/script/scriptchain.h"

namespace {

// 2 + 82,000 x 11 + 4 instructions.
const char* const loop = "s=0;\nfor(i=0;i<82000;i++)\n{\ns=s+i*2;\n}\n";
const double loopinstructions = 2 + 82000.0 * 11 + 4;
// 1 + 100,000 x 8 + 4 instructions each.
const char* const fillslots = "for(i=0;i<100000;i++)\n{\na[i]=i;\n}\n";
const char* const fillints = "int a[100000];\nfor(i=0;i<100000;i++)\n{\na[i]=i;\n}\n";

std::vector<tw8::u32> compileimage(const char* src) {
    tw8::tw8pl e;
    std::vector<tw8::u32> image;
    bool ok, own;
    {
        tw8test::scriptchain filters(e, src, tw8::strlen(src));
        ok = e.compile("textprocessorstartvar", true, 0);
    }
    if (!ok || !tw8test::assembleleft(e, true, own)) return image;
    image.assign(e.code, e.code + e.codelen / 4);
    if (own) tw8::usemem(e.mm)->freemem(e.code);
    return image;
}

void runimage(benchmark::State& state, const char* src, double instructions) {
    std::vector<tw8::u32> image = compileimage(src);
    if (image.empty()) {
        state.SkipWithError("does not compile");
        return;
    }
    double pool = 0;
    for (auto _ : state) {
        tw8::tw8pl e;
        e.load(image.data(), (unsigned)image.size() * 4);
        e.run(0, 0);
        pool = (double)e.vmpool.gettotal();
        benchmark::DoNotOptimize(e.globals);
    }
    state.counters["instructions"] = instructions;
    state.counters["time_per_instruction"] =
        benchmark::Counter(instructions * (double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["pool_bytes"] = pool;
}

void BM_loop(benchmark::State& state) { runimage(state, loop, loopinstructions); }
void BM_fillslotarray(benchmark::State& state) { runimage(state, fillslots, 1 + 100000.0 * 8 + 4); }
void BM_fillintarray(benchmark::State& state) { runimage(state, fillints, 1 + 100000.0 * 8 + 4); }

// Compiling and assembling the loop (without running it).
void BM_compile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(compileimage(loop));
}

BENCHMARK(BM_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fillslotarray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fillintarray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return tw8bench::run(argc, argv); }
