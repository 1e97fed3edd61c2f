// The start-up of a benchmark program: the runtime's process record and root
// pool, optional set-up, the benchmarks, optional clean-up. And a guard that
// drops the console output while it lives.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    // The runtime takes the program's name off the vector it is given, in
    // place, as soon as anything asks for the arguments or the working
    // directory: it gets a copy, the benchmark library the vector itself.
    static std::vector<char*> arguments;
    arguments.assign(argv, argv + argc);
    arguments.push_back(nullptr);
    start.argc = argc;
    start.argv = arguments.data();
    tw8::tw8startup(&start, 0x80000, 0x80000);
    if (setup) setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cleanup) cleanup();
    return tw8::tw8finish();
}

// n bytes of real text: the system's headers one after another, repeated
// when they are fewer.
inline std::string headertext(size_t n) {
    std::vector<std::string> files;
    for (auto& e : std::filesystem::recursive_directory_iterator(
             "/usr/include", std::filesystem::directory_options::skip_permission_denied))
        if (e.is_regular_file() && e.path().extension() == ".h") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::string text;
    for (auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        text += b.str();
        if (text.size() >= n) break;
    }
    while (text.size() < n) text += text.empty() ? std::string("no headers\n") : text;
    text.resize(n);
    return text;
}

// A new temporary file that holds bytes; answers its name.
inline std::string tempfile(const std::string& bytes) {
    char tmpl[] = "/tmp/tw8bench.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::exit(1);
    close(fd);
    std::ofstream(tmpl, std::ios::binary) << bytes;
    return tmpl;
}

}  // namespace tw8bench
