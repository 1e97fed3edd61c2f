// Zip module speed: 20 MB of real text (the system's headers) as one entry,
// written streamed with the fast set (as the ODT writer does), buffered and
// stored, beside zip -1 and zip -0 of the same file; read back beside
// unzip -p. And the ODT package of a laid-out document of about 7 MB beside
// the PDF of it, in one process.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compression/zip.h"
#include "document/bintext.h"
#include "document/textprocessor.h"

namespace {

const size_t textsize = 20u << 20;
std::string text;
std::string textfile;
std::string archive;  // written once, streamed
std::string archivefile;
std::string document;  // tagged text

// One file-information record, then the text in 64 KiB pieces.
struct textsource : tw8::module {
    size_t pos;
    bool header;
    tw8::data rec;
};

tw8::u32 textsource_concb(void* m, unsigned command, int a, int, const void* ptr) {
    textsource* s = (textsource*)m;
    if (command != tw8::cmd_readdata) return 0;
    tw8::data& r = s->rec;
    tw8::memset0(&r, sizeof r);
    *(tw8::data**)ptr = &r;
    if (!s->header) {
        s->header = true;
        r.type = tw8::type_file;
        r.checkdefaults();
        r.u.file.fileflags = tw8::fileflag_sizeunknown;
        r.payload = (void*)"text.txt";
        return 1;
    }
    size_t k = std::min({text.size() - s->pos, (size_t)65536, (size_t)(a > 0 ? a : 0)});
    r.type = tw8::type_bytestream;
    if (!k) {
        r.flags = tw8::flag_end;
        return 0;
    }
    r.payload = (void*)(text.data() + s->pos);
    r.len = (tw8::u32)k;
    s->pos += k;
    return (tw8::u32)k;
}

std::string writezip(tw8::u8 flags) {
    textsource src;
    tw8::memset0(&src, sizeof src);
    src.moduleinit(nullptr, "textsource", textsource_concb);
    tw8::zip z;
    tw8::connect(&src, &z);
    z.zipflags = flags;
    std::string out;
    unsigned char* p;
    tw8::u32 k;
    while ((k = z.read(&p, 65536)) != 0) out.append((const char*)p, k);
    return out;
}

// Hands out a byte string in 64 KiB pieces.
struct bytesource : tw8::module {
    const std::string* s;
    size_t pos;
};

tw8::u32 bytesource_concb(void* m, unsigned command, int a, int, const void* ptr) {
    bytesource* b = (bytesource*)m;
    if (command != tw8::cmd_readdata && command != tw8::cmd_read) return 0;
    size_t k = std::min({b->s->size() - b->pos, (size_t)65536, (size_t)(a > 0 ? a : 0)});
    b->type = tw8::type_bytestream;
    b->len = (tw8::u32)k;
    b->payload = (void*)(b->s->data() + b->pos);
    b->pos += k;
    if (b->pos == b->s->size()) b->flags |= tw8::flag_end;
    if (command == tw8::cmd_read)
        *(unsigned char**)ptr = (unsigned char*)b->payload;
    else
        *(tw8::data**)ptr = b;
    return (tw8::u32)k;
}

void makesource(bytesource& src, const std::string* s) {
    tw8::memset0(&src, sizeof src);
    src.moduleinit(nullptr, "bytesource", bytesource_concb);
    src.s = s;
}

void setup() {
    text = tw8bench::headertext(textsize);
    textfile = tw8bench::tempfile(text);
    archive = writezip(0);
    archivefile = tw8bench::tempfile(archive);
    static const char* const words[] = {"alpha", "beta", "<b>gamma</b>", "delta", "<color #ff0000>red</color>",
                                        "epsilon", "<size 14>big</size>", "zeta"};
    unsigned x = 1;
    document = "<size 11>\n";
    for (int line = 0; line < 60000; line++) {
        for (int w = 0; w < 12; w++) {
            x = x * 1103515245 + 12345;
            document += words[(x >> 16) % 8];
            document += ' ';
        }
        document += line % 10 == 9 ? "<br>\n" : "\n";
        if (line % 500 == 0) document += "<table><column 30><column><cell>a<cell>b<cell>c<cell>d</table>\n";
    }
}

void cleanup() {
    unlink(textfile.c_str());
    unlink(archivefile.c_str());
}

void BM_zip_write(benchmark::State& state) {
    size_t out = 0;
    for (auto _ : state) out = writezip((tw8::u8)state.range(0)).size();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["ratio%"] = 100.0 * (double)out / (double)text.size();
}

// A command whose output wc counts: its time, and the count against want
// (0: any).
void runcommand(benchmark::State& state, const std::string& cmd, size_t want) {
    for (auto _ : state) {
        FILE* p = popen((cmd + " | wc -c").c_str(), "r");
        size_t made = 0;
        if (!p || fscanf(p, "%zu", &made) != 1 || (want && made != want)) state.SkipWithError(cmd.c_str());
        if (p) pclose(p);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// The peer: Info-ZIP's zip, the same file to standard output.
void BM_zip_command(benchmark::State& state) {
    runcommand(state, "zip -q -" + std::to_string(state.range(0)) + " - " + textfile, 0);
}

void BM_zip_read(benchmark::State& state) {
    size_t got = 0;
    for (auto _ : state) {
        bytesource src;
        makesource(src, &archive);
        tw8::zip z;
        tw8::connect(&src, &z);
        got = 0;
        tw8::data* d;
        tw8::u32 k;
        while ((k = z.read(&d, 65536)) != 0)
            if (d->type == tw8::type_bytestream) got += d->len;
    }
    if (got != text.size()) state.SkipWithError("read back differs");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_unzip_command(benchmark::State& state) { runcommand(state, "unzip -p " + archivefile, text.size()); }

// The document laid out once per iteration, then written as PDF (range 0)
// or as PDF and ODT (range 1): the difference is the ODT writer's time.
void BM_document(benchmark::State& state) {
    tw8bench::quiet q;
    size_t odtsize = 0;
    for (auto _ : state) {
        bytesource src;
        makesource(src, &document);
        tw8::bintext codec;
        tw8::textprocessor tp;
        tw8::connect(&src, &codec, &tp);
        unsigned char* p;
        while (tp.read(&p, 65536) != 0) {
        }
        if (state.range(0)) {
            tp.startodt();
            odtsize = 0;
            tw8::u32 k;
            while ((k = tp.read(&p, 65536)) != 0) odtsize += k;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)document.size());
    if (state.range(0)) state.counters["odtbytes"] = (double)odtsize;
}

}  // namespace

BENCHMARK(BM_zip_write)->ArgName("flags")->Arg(0)->Arg(tw8::zipflag_buffered)->Arg(tw8::zipflag_store)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zip_command)->ArgName("level")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zip_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unzip_command)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_document)->ArgName("odt")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return tw8bench::run(argc, argv, setup, cleanup); }
