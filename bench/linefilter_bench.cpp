// The tagged-text road's line filters: a document with 500 macros read from a
// file through preprocessor -> define, at 2 MB and 10 MB (the time per byte
// must stay the same), and the C preprocessor (cpp -P) on the same file as a
// reference figure.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "runtime/file.h"
#include "script/define.h"
#include "script/preprocessor.h"

namespace {

// Bounds both the definitions and the numbers used in the text, so each MACRO_n in the paragraphs
// has a definition.
const int macros = 500;

// A document of about mb megabytes: the macro definitions, then paragraphs
// of tagged text with macro uses, comments and literals.
std::string makedocument(size_t mb) {
    std::string doc;
    for (int i = 0; i < macros; i++) {
        // Multiplying by 7 scatters the values without repeating one: MACRO_143 becomes value_1,
        // as 1001 % 1000 is 1.
        doc += "#define MACRO_" + std::to_string(i) + " value_" + std::to_string(i * 7 % 1000) + "\n";
    }
    size_t want = mb << 20;
    // A fixed start makes the document the same in every run; the unsigned arithmetic wraps by
    // definition.
    unsigned r = 12345;
    const char* words[] = {"the", "layout", "of", "a", "page", "with", "<b>bold</b>", "text", "and", "lines",
                           "x_1", "width", "12pt", "<i>more</i>", "words", "here"};
    while (doc.size() < want) {
        std::string line;
        while (line.size() < 72) {
            r = r * 1103515245u + 12345u;
            // The choice comes from the upper bits, as the low bits of such a generator repeat
            // quickly. Of 24 values, 16 give a word, 5 a macro use, and one each a comment, a
            // macro name inside quotes, and a longer name that merely contains MACRO_.
            unsigned k = (r >> 16) % 24;
            if (k < 16) line += words[k];
            else if (k < 21) line += "MACRO_" + std::to_string((r >> 8) % macros);
            else if (k == 21) line += "/* note */";
            else if (k == 22) line += "\"MACRO_1 in quotes\"";
            else line += "NOT_A_MACRO_" + std::to_string(r % 97);
            line += ' ';
        }
        r = r * 1103515245u + 12345u;
        if ((r >> 16) % 8 == 0) line += "// a remark";
        doc += line + "\n";
    }
    return doc;
}

std::string documentfile(size_t mb) {
    std::string path = "/tmp/tw8_linefilter_bench_" + std::to_string(getpid()) + "_" + std::to_string(mb) + ".txt";
    std::ifstream probe(path);
    // An existing file is reused, so both benchmarks read the same bytes. The temporary stream is
    // closed at the end of the statement, before the name is returned.
    if (!probe) std::ofstream(path, std::ios::binary) << makedocument(mb);
    return path;
}

void BM_preprocessor_define(benchmark::State& state) {
    std::string path = documentfile((size_t)state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        tw8::file in;
        if (!in.open(path.c_str())) {
            state.SkipWithError("cannot open the document");
            return;
        }
        // New filters for each pass, so definitions from the previous pass do not carry over.
        // Reading from def, the last in the chain, pulls the text through pre.
        tw8::preprocessor pre;
        tw8::define def;
        tw8::connect(&in, &pre, &def);
        unsigned char* p;
        bytes = 0;
        while (unsigned n = def.command(tw8::cmd_read, 0, 0, &p)) bytes += n;
    }
    state.counters["out_MB"] = (double)bytes / (1 << 20);
    // The rate counts input at its nominal size, while out_MB shows what came out after
    // replacement.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(state.range(0) << 20));
}

void BM_cpp(benchmark::State& state) {
    std::string path = documentfile((size_t)state.range(0));
    std::string cmd = "cpp -P '" + path + "' -o /dev/null 2>/dev/null";
    for (auto _ : state) {
        // The work happens in a child process, so the wall clock is read around the call; starting
        // the shell is included.
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("cpp failed");
            return;
        }
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(state.range(0) << 20));
}

BENCHMARK(BM_preprocessor_define)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);
// UseManualTime makes the library take the time given to SetIterationTime.
BENCHMARK(BM_cpp)->Arg(2)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tw8bench::run(argc, argv, nullptr, [] {
        // The sizes and the name must agree with the registered arguments and documentfile. A size
        // that was filtered out has no file, and the failed remove is ignored.
        for (size_t mb : {2, 10})
            std::remove(("/tmp/tw8_linefilter_bench_" + std::to_string(getpid()) + "_" + std::to_string(mb) + ".txt").c_str());
    });
}
