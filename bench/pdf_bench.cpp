// PDF output speed: a listing of a large C header and a tagged-text document
// of about 200 pages, each written whole (layout, page content, Flate) with
// the small and the fast compression setting, beside the deflate of the same
// content streams alone, so that the writer's share of the time shows.
//   pdf_bench [--benchmark_filter=...]
// The header is /usr/include/sqlite3.h (Debian's libsqlite3-dev) unless
// TW8_BENCH_HEADER names another, the document its own unless
// TW8_BENCH_DOCUMENT names one; bench/pdf_bench.sh runs this beside
// enscript + ps2pdf and groff.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/benchmain.h"
#include "compression/compressor.h"
#include "document/usermain.h"
#include "runtime/mem.h"

namespace {

using tw8bench::quiet;

std::string headerpath() {
    const char* h = getenv("TW8_BENCH_HEADER");
    return h ? h : "/usr/include/sqlite3.h";
}

std::string readfile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A document of about 200 A4 pages: headers, paragraphs with bold and
// italic words, lists and preformatted blocks.
std::string document() {
    static const char* words[] = {"layout", "page",  "line",   "word",  "font",   "stream", "object",
                                  "table",  "width", "height", "colour", "glyph", "record", "buffer"};
    std::string d = "<size 11>\n";
    unsigned x = 1;
    for (int chapter = 1; chapter <= 160; chapter++) {
        d += "<header><size 16><b>Chapter " + std::to_string(chapter) + "</b></size></header>\n\n";
        for (int para = 0; para < 8; para++) {
            for (int w = 0; w < 90; w++) {
                x = x * 1103515245u + 12345u;
                const char* word = words[(x >> 16) % 14];
                if (w % 17 == 5)
                    d += std::string("<b>") + word + "</b> ";
                else if (w % 23 == 7)
                    d += std::string("<i>") + word + "</i> ";
                else
                    d += std::string(word) + " ";
            }
            d += "\n\n";
        }
        d += "<item>first point of the list</item>\n<item>second point</item>\n\n";
        d += "<pre>\n    int chapter = " + std::to_string(chapter) + ";\n</pre>\n\n";
    }
    return d;
}

struct inputs {
    std::string dir;
    std::string header;     // path
    std::string doc;        // path
    std::vector<std::string> listingstreams;  // uncompressed content streams
    std::vector<std::string> docstreams;
};
inputs* in;

// The content streams of an uncompressed (PDF 1.0) file.
std::vector<std::string> contentstreams(const std::string& pdf) {
    std::vector<std::string> r;
    for (size_t at = 0;;) {
        size_t a = pdf.find(">> stream\n", at);
        if (a == std::string::npos) break;
        a += 10;
        size_t b = pdf.find("\nendstream", a);
        r.push_back(pdf.substr(a, b - a));
        at = b;
    }
    return r;
}

// One run of the application's listing or document road into a file.
bool generate(bool listing, const std::string& input, const std::string& pdf, bool pdf10, bool fast) {
    quiet q;
    tw8::usermain* app = (tw8::usermain*)tw8::rootmem()->getmem0((unsigned)sizeof(tw8::usermain));
    app->minit(nullptr);
    std::string i = input, o = pdf;
    bool ok = listing ? app->gensrc(&i[0], &o[0], 8, pdf10, fast, false, false)
                      : app->gentxt(&i[0], &o[0], pdf10, fast);
    if (app->tp.mm) app->tp.exit(true);
    tw8::rootmem()->freemem(app);
    return ok;
}

void setup() {
    in = new inputs;
    char tmpl[] = "/tmp/pdf_bench_XXXXXX";
    in->dir = mkdtemp(tmpl);
    in->header = headerpath();
    const char* doc = getenv("TW8_BENCH_DOCUMENT");
    in->doc = doc ? doc : in->dir + "/document.txt";
    if (!doc) std::ofstream(in->doc) << document();
    std::string p = in->dir + "/plain.pdf";
    generate(true, in->header, p, true, false);
    in->listingstreams = contentstreams(readfile(p));
    generate(false, in->doc, p, true, false);
    in->docstreams = contentstreams(readfile(p));
}

void cleanup() {
    std::string cmd = "rm -rf '" + in->dir + "'";
    if (system(cmd.c_str())) {
    }
    delete in;
}

void BM_write(benchmark::State& state, bool listing, bool fast, bool pdf10) {
    std::string input = listing ? in->header : in->doc;
    std::string pdf = in->dir + "/out.pdf";
    for (auto _ : state) generate(listing, input, pdf, pdf10, fast);
    std::string bytes = readfile(pdf);
    state.counters["pdf_bytes"] = (double)bytes.size();
    state.counters["input_bytes"] = (double)readfile(input).size();
}

// The content streams alone through the compressor, as the writer opens it.
void BM_deflate(benchmark::State& state, bool listing, bool fast) {
    const std::vector<std::string>& streams = listing ? in->listingstreams : in->docstreams;
    size_t out = 0, raw = 0;
    for (auto _ : state) {
        out = raw = 0;
        tw8::compressor c;
        for (const std::string& s : streams) {
            c.open(tw8::compress_zlib, !fast, nullptr);
            c.write(s.data(), (unsigned)s.size());
            c.close();
            unsigned char* p;
            tw8::u32 k;
            while ((k = c.read(&p, 16384)) != 0) out += k;
            raw += s.size();
        }
    }
    state.counters["streams"] = (double)streams.size();
    state.counters["raw_bytes"] = (double)raw;
    state.counters["deflated_bytes"] = (double)out;
}

// Each road three ways: the small and the fast setting, and PDF 1.0 (no
// deflate at all), beside the deflate of its content streams alone.
BENCHMARK_CAPTURE(BM_write, listing_small, true, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_deflate, listing_small, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, listing_fast, true, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_deflate, listing_fast, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, listing_pdf10, true, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, document_small, false, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_deflate, document_small, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, document_fast, false, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_deflate, document_fast, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, document_pdf10, false, false, true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tw8bench::run(argc, argv, setup, cleanup); }
