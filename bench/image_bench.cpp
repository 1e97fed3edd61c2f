// Image decoding speed: a 12-megapixel photo-like picture (4000 x 3000, made
// by PIL: noise, gradients and a light blur) as a baseline 4:2:0 JPEG and as
// an RGB PNG (every row Paeth-filtered), and a 12-megapixel diagram (lines
// and labels on white) as PNG, decoded by the system (file -> imagereader, every row pulled)
// beside libjpeg-turbo's djpeg -dct int with and without its SIMD code, PIL's
// PNG decode, and zlib inflating the PNG's image data alone.
//   build/bench/bench/image_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/benchmain.h"
#include "compression/decompressor.h"
#include "images/scanline.h"
#include "runtime/file.h"

namespace {

// Filled by makefiles before the benchmarks run; the benchmarks only read them.
std::string dir, jpgpath, pngpath, diagrampath;
std::string idatdata, diagramidat;  // the PNGs' zlib streams
// 4000 x 3000 pixels are 12 million; the MP/s counters multiply this by the iterations.
const double megapixels = 12.0;

std::string readall(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

void makefiles() {
    char tmpl[] = "/tmp/tw8imagebench.XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    dir = tmpl;
    jpgpath = dir + "/photo.jpg";
    pngpath = dir + "/photo.png";
    diagrampath = dir + "/diagram.png";
    // The Python text stands inside double quotes for the shell, so it uses single quotes only; a
    // double quote, dollar sign or backquote in it would be taken by the shell. The three paths
    // follow as sys.argv[1] to [3], in the order in which the script saves them.
    std::string cmd =
        "/usr/bin/python3 -c \"from PIL import Image, ImageFilter; import sys; s=(4000,3000); "
        "r=Image.effect_noise(s, 60); g=Image.linear_gradient('L').resize(s); b=Image.radial_gradient('L').resize(s); "
        "im=Image.merge('RGB',(r,g,b)).filter(ImageFilter.GaussianBlur(1.2)); "
        "im.save(sys.argv[1], quality=90); im.save(sys.argv[2]); "
        "from PIL import ImageDraw; d=Image.new('RGB', s, 'white'); dr=ImageDraw.Draw(d); "
        "[dr.rectangle((x*37%3900, x*53%2900, x*37%3900+90, x*53%2900+60), outline=(x*7%256,80,160), width=3) for x in range(900)]; "
        "[dr.text((x*131%3800, x*71%2950), 'diagram label %d' % x, fill=(0,0,0)) for x in range(3000)]; "
        "d.save(sys.argv[3])\" " +
        jpgpath + " " + pngpath + " " + diagrampath;
    // If the pictures can't be made the program ends here, before any benchmark, also those that
    // need only one of them.
    if (system(cmd.c_str()) != 0) std::exit(1);
    // Each pair names a PNG and the string that collects its image data.
    for (auto f : {std::make_pair(&pngpath, &idatdata), std::make_pair(&diagrampath, &diagramidat)}) {
        std::string png = readall(*f.first);
        // Walks the PNG's chunks after the 8-byte signature. A chunk is a 4-byte big-endian
        // length, a 4-byte type, n bytes of data and a 4-byte checksum, so the next starts n + 12
        // further on: the 13-byte header chunk at 8 is followed by one at 33. The casts to
        // unsigned char keep bytes from 0x80 up from turning negative.
        for (size_t pos = 8; pos + 12 <= png.size();) {
            size_t n = (size_t)(unsigned char)png[pos] << 24 | (size_t)(unsigned char)png[pos + 1] << 16 |
                       (size_t)(unsigned char)png[pos + 2] << 8 | (unsigned char)png[pos + 3];
            // One zlib stream may be split over many IDAT chunks, so their data is joined without
            // anything between.
            if (png.compare(pos + 4, 4, "IDAT") == 0) *f.second += png.substr(pos + 8, n);
            pos += n + 12;
        }
    }
}

// The files go first, because rmdir removes only an empty directory.
void cleanup() {
    std::remove(jpgpath.c_str());
    std::remove(pngpath.c_str());
    std::remove(diagrampath.c_str());
    rmdir(dir.c_str());
}

void decodefile(benchmark::State& state, const std::string& path) {
    tw8::u64 rows = 0;
    for (auto _ : state) {
        // File and reader are new in each iteration, so opening the file and reading the picture's
        // header count in the time.
        tw8::file f;
        f.open(path.c_str());
        tw8::imagereader reader;
        tw8::connect(&f, &reader);
        rows = 0;
        // One empty read is let through if it carries neither the end nor the error flag; the
        // second empty read, or a flagged one, ends the loop. Each read that returns bytes counts
        // as one row. The flags are looked at after an empty read, so read must set rec even when
        // it returns 0.
        for (int header = 0;;) {
            tw8::data* rec = nullptr;
            tw8::u32 r = reader.read(&rec, 128);
            if (!r) {
                if (!header++ && !(rec->flags & (tw8::flag_end | tw8::flag_error))) continue;
                break;
            }
            rows++;
        }
    }
    // Checks the last iteration; a decoder that stops early would otherwise look fast.
    if (rows != 3000) state.SkipWithError("not every row came");
    state.counters["MP/s"] = benchmark::Counter(megapixels * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_jpg(benchmark::State& state) { decodefile(state, jpgpath); }
void BM_png(benchmark::State& state) { decodefile(state, state.range(0) ? diagrampath : pngpath); }

// djpeg as a separate process: its run includes writing the pixels to /dev/null.
void BM_djpeg(benchmark::State& state) {
    // The variable before the command sets the environment of this one djpeg run, where it turns
    // the library's SIMD code off. Argument 1 is the run without SIMD.
    std::string cmd = std::string(state.range(0) ? "JSIMD_FORCENONE=1 " : "") + "/usr/bin/djpeg -dct int -outfile /dev/null " +
                      jpgpath;
    for (auto _ : state)
        if (system(cmd.c_str()) != 0) state.SkipWithError("djpeg failed");
    state.counters["MP/s"] = benchmark::Counter(megapixels * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// PIL's decode timed inside Python, so that its start-up does not count.
void BM_pil_png(benchmark::State& state) {
    // The clock starts after the imports. Image.open reads only the header, so load() is needed to
    // make PIL decode the pixels. The script prints the seconds, which are read back through the
    // pipe.
    std::string cmd = "/usr/bin/python3 -c \"import time,sys; from PIL import Image; t=time.perf_counter(); "
                      "Image.open(sys.argv[1]).load(); print(time.perf_counter()-t)\" " +
                      (state.range(0) ? diagrampath : pngpath);
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        double s = 0;
        if (!p || fscanf(p, "%lf", &s) != 1) state.SkipWithError("python failed");
        if (p) pclose(p);
        // Hands over Python's own time; with UseManualTime the library reports this and not the
        // length of the loop body.
        state.SetIterationTime(s);
    }
    state.counters["MP/s"] = benchmark::Counter(megapixels * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_zlib_inflate(benchmark::State& state) {
    // A row is one filter byte and 4000 x 3 colour bytes, so 3000 rows need 36003000 bytes; 1024
    // more are spare. The whole output must fit, because inflate is called once with Z_FINISH and
    // has to reach the stream's end in that call.
    std::string out(4000 * 3 * 3000 + 3000 + 1024, '\0');
    const std::string& in = state.range(0) ? diagramidat : idatdata;
    for (auto _ : state) {
        // The zeroed structure gives zlib null allocator pointers, which select its default ones.
        z_stream z{};
        inflateInit(&z);
        z.next_in = (Bytef*)in.data();
        z.avail_in = (uInt)in.size();
        z.next_out = (Bytef*)&out[0];
        z.avail_out = (uInt)out.size();
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&z);
    }
    state.counters["MP/s"] = benchmark::Counter(megapixels * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// The system's decompressor on the same data, read a filtered row at a time
// as the PNG decoder does (its share of BM_png).
void BM_decompressor_rows(benchmark::State& state) {
    for (auto _ : state) {
        tw8::decompressor d;
        d.open(tw8::decompress_raw);
        // The raw format has no zlib header, so feeding starts behind the header's two bytes.
        size_t fed = 2;
        tw8::u64 got = 0;
        for (;;) {
            unsigned char* p = nullptr;
            // 12001 is one filtered row: the filter byte and 12000 bytes of pixels.
            tw8::u32 k = d.read(&p, 12001);
            if (k == 12001) {
                got += k;
                continue;
            }
            // A short piece is put back, so that the next read starts at the row's beginning again
            // and returns it whole once more input is there. The end of input is tested only after
            // a short read, so rows still held after the last write are taken first.
            if (k) d.rewind(k);
            if (fed >= idatdata.size()) break;
            size_t n = std::min<size_t>(1024, idatdata.size() - fed);
            d.write(idatdata.data() + fed, (unsigned)n);
            fed += n;
        }
        if (got != 12001ull * 3000) state.SkipWithError("short");
    }
    state.counters["MP/s"] = benchmark::Counter(megapixels * (double)state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_decompressor_rows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_jpg)->Unit(benchmark::kMillisecond)->UseRealTime();
// djpeg works in a child process, whose processor time this process's clock doesn't see; real time
// makes its rate comparable with the others.
BENCHMARK(BM_djpeg)->ArgName("nosimd")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_png)->ArgName("diagram")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The number of runs is fixed at three, since each also pays for a Python start that the reported
// time leaves out.
BENCHMARK(BM_pil_png)->ArgName("diagram")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_zlib_inflate)->ArgName("diagram")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return tw8bench::run(argc, argv, makefiles, cleanup); }
