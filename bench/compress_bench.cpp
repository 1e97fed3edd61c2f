// Compressor speed: 20 MB of real text (the system's headers) made into a
// zlib stream (kind 208) with each parameter set, pushed and pulled, against
// zlib called directly with the same parameters and against gzip -9 and
// gzip -1, all in one run.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compression/compressor.h"
#include "runtime/bytebuffer.h"

namespace {

const size_t textsize = 20u << 20;
const unsigned piece = 65536;
std::string text;
std::string textfile;

void maketext() {
    text = tw8bench::headertext(textsize);
    textfile = tw8bench::tempfile(text);
}

void report(benchmark::State& state, size_t outbytes) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["ratio%"] = 100.0 * (double)outbytes / (double)text.size();
}

// The module fed with write in 64 KiB pieces, its output read after each.
void BM_compressor_push(benchmark::State& state) {
    bool small = state.range(0) != 0;
    tw8::compressor z;
    size_t out = 0;
    for (auto _ : state) {
        out = 0;
        unsigned char* p;
        tw8::u32 k;
        z.open(tw8::compress_zlib, small, nullptr);
        for (size_t i = 0; i < text.size(); i += piece) {
            z.write(text.data() + i, (unsigned)std::min<size_t>(piece, text.size() - i));
            while ((k = z.read(&p, 1u << 20)) != 0) out += k;
        }
        z.close();
        while ((k = z.read(&p, 1u << 20)) != 0) out += k;
    }
    report(state, out);
}

// The module pulling its input from a byte buffer on its input pin.
void BM_compressor_pull(benchmark::State& state) {
    bool small = state.range(0) != 0;
    tw8::compressor z;
    tw8::bytebuffer src;
    src.init(nullptr);
    src.command(tw8::cmd_write, (int)text.size(), 0, text.data());
    tw8::connect(&src, &z);
    size_t out = 0;
    for (auto _ : state) {
        src.readpos = 0;
        src.flags &= (tw8::u16)~tw8::flag_end;
        out = 0;
        unsigned char* p;
        tw8::u32 k;
        z.open(tw8::compress_zlib, small, nullptr);
        while ((k = z.read(&p, 1u << 20)) != 0) out += k;
    }
    src.exit(true);
    report(state, out);
}

// zlib alone: a zlib stream with the same parameters into one output buffer.
void BM_zlib(benchmark::State& state) {
    bool small = state.range(0) != 0;
    std::string out;
    size_t made = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        if (small)
            deflateTune(&z, 32, 258, 258, 4096);
        else
            deflateTune(&z, 8, 258, 16, 4);
        out.resize(deflateBound(&z, (uLong)text.size()));
        z.next_out = (Bytef*)&out[0];
        z.avail_out = (uInt)out.size();
        for (size_t i = 0; i < text.size(); i += piece) {
            z.next_in = (Bytef*)text.data() + i;
            z.avail_in = (uInt)std::min<size_t>(piece, text.size() - i);
            deflate(&z, Z_NO_FLUSH);
        }
        deflate(&z, Z_FINISH);
        made = z.total_out;
        deflateEnd(&z);
    }
    report(state, made);
}

void BM_gzip(benchmark::State& state) {
    std::string cmd = "gzip -" + std::to_string(state.range(0)) + " -c " + textfile + " | wc -c";
    size_t made = 0;
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        if (!p || fscanf(p, "%zu", &made) != 1) state.SkipWithError("gzip failed");
        if (p) pclose(p);
    }
    report(state, made);
}

}  // namespace

BENCHMARK(BM_compressor_push)->ArgName("small")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_compressor_pull)->ArgName("small")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zlib)->ArgName("small")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_gzip)->ArgName("level")->Arg(9)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return tw8bench::run(argc, argv, maketext, [] { std::remove(textfile.c_str()); });
}
