// Byte-stream skeleton speed through the identity codec: a long push in small
// writes (copy buffer growth), a push through to an output peer, a pull in
// small reads, and one very long line taken with getline (output buffer growth
// and the line search). Times at 10 MB and 50 MB must be in proportion.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include <string>

#include "runtime/textbuffer.h"
#include "tests/runtime/identitycodec.h"

namespace {

std::string& bytes() {
    static std::string s;
    if (s.empty()) {
        s.resize(50u << 20);
        for (size_t i = 0; i < s.size(); i++) s[i] = (char)('a' + i % 26);
    }
    return s;
}

// range(0) MB pushed in 1 KiB writes without an output peer, then read out.
void BM_pushthenread(benchmark::State& state) {
    size_t n = (size_t)state.range(0) << 20;
    const std::string& src = bytes();
    for (auto _ : state) {
        tw8test::identitycodec codec;
        for (size_t pos = 0; pos < n; pos += 1024) codec.command('J', 1024, 0, src.data() + pos);
        codec.close();
        unsigned char* p;
        size_t got = 0;
        while (unsigned k = codec.read(&p, 65536)) got += k;
        if (got != n) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// range(0) MB pushed in 1 KiB writes through to a text buffer.
void BM_pushthrough(benchmark::State& state) {
    size_t n = (size_t)state.range(0) << 20;
    const std::string& src = bytes();
    for (auto _ : state) {
        tw8test::identitycodec codec;
        tw8::textbuffer out;
        tw8::connect(&codec, &out);
        for (size_t pos = 0; pos < n; pos += 1024) codec.command('J', 1024, 0, src.data() + pos);
        codec.close();
        if (out.textend != n) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// range(0) MB pulled from a text buffer in 1 KiB reads.
void BM_pull(benchmark::State& state) {
    size_t n = (size_t)state.range(0) << 20;
    tw8::textbuffer in;
    in.write(bytes().data(), (unsigned)n);
    for (auto _ : state) {
        in.readpos = 0;
        tw8test::identitycodec codec;
        tw8::connect(&in, &codec);
        unsigned char* p;
        size_t got = 0;
        while (unsigned k = codec.read(&p, 1024)) got += k;
        if (got != n) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// One line of range(0) MB, reaching the codec in 1 KiB pieces.
void BM_longline(benchmark::State& state) {
    size_t n = (size_t)state.range(0) << 20;
    tw8::textbuffer in;
    in.write(bytes().data(), (unsigned)n);
    in.write("\n", 1);
    for (auto _ : state) {
        in.readpos = 0;
        tw8test::identitycodec codec;
        tw8::connect(&in, &codec);
        char* line;
        if (codec.getline(&line) != n) state.SkipWithError("wrong line length");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

BENCHMARK(BM_pushthenread)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pushthrough)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pull)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_longline)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tw8bench::run(argc, argv); }
