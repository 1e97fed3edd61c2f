// The start-up of a benchmark program: the runtime's process record and root
// pool, optional set-up, the benchmarks, optional clean-up. And a guard that
// drops the console output while it lives.
#pragma once
#include <benchmark/benchmark.h>

#include "runtime/module.h"
#include "runtime/sysprocess.h"

namespace tw8bench {

inline tw8::u32 drop_concb(void*, unsigned command, int a, int, const void*) {
    return command == tw8::cmd_write ? (tw8::u32)a : 0;
}

// The layout prints a line for every line it closes; benchmarks drop them.
struct quiet {
    tw8::module hook;
    tw8::module* saved;
    quiet() {
        hook.moduleinit(nullptr, "drop", drop_concb);
        saved = tw8::process->outputhook;
        tw8::process->outputhook = &hook;
    }
    ~quiet() { tw8::process->outputhook = saved; }
};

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
