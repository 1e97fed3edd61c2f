// File module speed: a 100 MB file copied by file::run (directly and through
// the identity codec) against cat in the same run, and one very long line read
// with getline at 10 MB and 50 MB, which must take time in proportion.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/file.h"

#if __has_include("tests/runtime/identitycodec.h")
#include "tests/runtime/identitycodec.h"
// Both the benchmark and its registration depend on this macro, so the program still builds
// without the codec's header.
#define TW8_HAVE_IDENTITYCODEC 1
#endif

namespace {

// Filled by the set-up in main; path() gives usable names only after that.
std::string dir;
const size_t bigsize = 100u << 20;

std::string path(const char* name) { return dir + "/" + name; }

// Text lines of varying length, so that the content is no run of one byte.
void makebig() {
    // One chunk of 1 MiB is built and written 100 times. Its lines have 40 to 89 letters; the
    // resize cuts the last one to make the chunk exact, so the file has exactly bigsize bytes,
    // which checkcopy demands.
    FILE* f = fopen(path("big").c_str(), "wb");
    std::string chunk;
    for (unsigned i = 0; chunk.size() < (1u << 20); i++) {
        chunk.append(40 + i % 50, (char)('a' + i % 26));
        chunk += '\n';
    }
    chunk.resize(1u << 20);
    for (size_t n = 0; n < bigsize; n += chunk.size()) fwrite(chunk.data(), 1, chunk.size(), f);
    fclose(f);
}

void makeline(const char* name, size_t n) {
    FILE* f = fopen(path(name).c_str(), "wb");
    std::string chunk(1u << 20, 0);
    for (size_t i = 0; i < chunk.size(); i++) chunk[i] = (char)('a' + i % 26);
    // The min shortens the last write when n is no multiple of the chunk. No line end is written,
    // so the whole file is a single line.
    for (size_t k = 0; k < n; k += chunk.size()) fwrite(chunk.data(), 1, std::min(chunk.size(), n - k), f);
    fclose(f);
}

// Called after the timed loop, so it costs no measured time and looks at the copy left by the last
// pass. The size is compared first, then cmp compares every byte and reports through its exit
// status.
void checkcopy(benchmark::State& state) {
    FILE* f = fopen(path("copy").c_str(), "rb");
    if (!f) {
        state.SkipWithError("no copy");
        return;
    }
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fclose(f);
    if ((size_t)n != bigsize) state.SkipWithError("copy has the wrong size");
    std::string cmp = "cmp -s '" + path("big") + "' '" + path("copy") + "'";
    if (std::system(cmp.c_str()) != 0) state.SkipWithError("copy differs");
}

void BM_cat(benchmark::State& state) {
    std::string cmd = "cat '" + path("big") + "' > '" + path("copy") + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
    checkcopy(state);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bigsize);
}

// file -> file, pulled by run with records of at most `max` bytes.
void BM_filecopy(benchmark::State& state) {
    unsigned max = (unsigned)state.range(0);
    for (auto _ : state) {
        // Opening, creating and destroying the files belong to each timed pass. The output end is
        // the one that runs and pulls; failed() has to be asked before out goes out of scope.
        tw8::file in(path("big").c_str());
        tw8::file out;
        out.create(path("copy").c_str());
        tw8::connect(&in, &out);
        out.run(0, max);
        if (out.failed()) state.SkipWithError("write failed");
    }
    checkcopy(state);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bigsize);
}

#ifdef TW8_HAVE_IDENTITYCODEC
// file -> identity codec -> file.
void BM_codeccopy(benchmark::State& state) {
    unsigned max = (unsigned)state.range(0);
    for (auto _ : state) {
        tw8::file in(path("big").c_str());
        tw8test::identitycodec codec;
        tw8::file out;
        out.create(path("copy").c_str());
        // The order of the arguments is the order of the data; run on the last module draws the
        // bytes through the codec.
        tw8::connect(&in, &codec, &out);
        out.run(0, max);
        if (out.failed()) state.SkipWithError("write failed");
    }
    checkcopy(state);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bigsize);
}
#endif

// One line of range(0) MB without a line end.
void BM_longline(benchmark::State& state) {
    size_t n = (size_t)state.range(0) << 20;
    // The name has to match a file made in main, line10 or line50; a further size needs its own
    // makeline call there.
    std::string name = "line" + std::to_string(state.range(0));
    for (auto _ : state) {
        tw8::file f(path(name.c_str()).c_str());
        char* line;
        unsigned got = f.getline(&line);
        // The count is one more than the characters in the file: 10485761 for the 10 MB line.
        if (got != n + 1) state.SkipWithError("line has the wrong length");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

BENCHMARK(BM_cat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_filecopy)->Arg(0)->Arg(0x10000)->Arg(0x80000)->Unit(benchmark::kMillisecond);
#ifdef TW8_HAVE_IDENTITYCODEC
BENCHMARK(BM_codeccopy)->Arg(0)->Arg(0x10000)->Arg(0x80000)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_longline)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tw8bench::run(
        argc, argv,
        [] {
            // mkdtemp writes the final name into the array, so it must be writable, and dir takes
            // a copy because the array ends with this function. The inputs come to 160 MB, and the
            // copy adds 100 MB.
            char tmpl[] = "/tmp/tw8filebench.XXXXXX";
            if (!mkdtemp(tmpl)) std::abort();
            dir = tmpl;
            makebig();
            makeline("line10", 10u << 20);
            makeline("line50", 50u << 20);
        },
        [] {
            // dir cannot be empty here, since the set-up aborts when no directory was made.
            std::string rm = "rm -rf '" + dir + "'";
            if (std::system(rm.c_str()) != 0) std::abort();
        });
}
