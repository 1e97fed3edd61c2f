// The start-up of a benchmark program: the runtime's process record and root
// pool, optional set-up, the benchmarks, optional clean-up.
#pragma once
#include <benchmark/benchmark.h>

#include "runtime/sysprocess.h"

namespace tw8bench {

inline int run(int argc, char** argv, void (*setup)() = nullptr, void (*cleanup)() = nullptr) {
    static tw8::startrecord start;
    start.argc = argc;
    start.argv = argv;
    tw8::tw8startup(&start, 0x80000, 0x80000);
    if (setup) setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cleanup) cleanup();
    return tw8::tw8finish();
}

}  // namespace tw8bench
