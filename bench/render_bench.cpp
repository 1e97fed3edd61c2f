// Preview speed: the pages of a text document (Helvetica with bold words and
// Courier lines, from the glyph cache once it is warm) and of a page of
// background bands and table lines drawn into a page image at one pixel
// per point, per page. The preview's font files are Debian's Liberation
// fonts, copied into a temporary working directory.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include "bench/benchmain.h"
#include "bench/documentbench.h"

#include <memory>
#include <string>

#include "document/bintext.h"
#include "document/textprocessor.h"
#include "images/image.h"

namespace {

using tw8bench::quiet;

// A text processor that has laid the document out.
std::unique_ptr<tw8::textprocessor> laidout(const std::string& doc) {
    std::unique_ptr<tw8::textprocessor> tp = tw8bench::filled(tw8bench::records(doc));
    tp->calc();
    return tp;
}

std::string textdoc(int pages) {
    static const char* const words[] = {"The", "preview", "draws", "every", "word", "from", "the", "glyph", "cache,"};
    std::string doc = "<size 10>";
    for (int p = 0; p < pages; p++) {
        for (int line = 0; line < 60; line++) {
            for (int k = 0; k < 14; k++) {
                doc += k == 5 ? "<b>" : "";
                doc += words[(line + k) % 9];
                doc += k == 5 ? "</b> " : " ";
            }
            doc += line % 10 == 9 ? "<br><font courier>int main(void) { return 0; }</font><br>\n" : "<br>\n";
        }
        doc += "<newpage>";
    }
    return doc;
}

std::string fillsdoc() {
    std::string doc = "<size 12>";
    for (int k = 0; k < 40; k++)
        doc += "<background #" + std::string(k % 2 ? "ddeeff" : "ffeedd") + ">band " + std::to_string(k) + "<br></background>";
    doc += "<table><column 100><column 100><column 100>";
    for (int k = 0; k < 30; k++) doc += "<cell>a<cell>b<cell>c";
    return doc + "</table>";
}

void renderpages(benchmark::State& state, const std::string& doc) {
    quiet q;
    std::unique_ptr<tw8::textprocessor> tp = laidout(doc);
    tw8::image page;
    page.open(595, 842, tw8::pixfmt_888);
    for (tw8::u32 n = 1; n <= tp->pagecount; n++) tp->render(n, page);  // the cache warm
    for (auto _ : state)
        for (tw8::u32 n = 1; n <= tp->pagecount; n++) tp->render(n, page);
    state.counters["pages"] = tp->pagecount;
    state.SetItemsProcessed((int64_t)(state.iterations() * tp->pagecount));
}

void BM_textpages(benchmark::State& state) { renderpages(state, textdoc(10)); }
void BM_fillpage(benchmark::State& state) { renderpages(state, fillsdoc()); }

// The first page of a text document with an empty glyph cache: every
// glyph rasterised once.
void BM_coldpage(benchmark::State& state) {
    quiet q;
    std::string doc = textdoc(1);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<tw8::textprocessor> tp = laidout(doc);
        tw8::image page;
        page.open(595, 842, tw8::pixfmt_888);
        state.ResumeTiming();
        tp->render(1, page);
        state.PauseTiming();
        tp.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_textpages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fillpage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_coldpage)->Unit(benchmark::kMillisecond);

std::string fontdir;

void setup() {
    char tmpl[] = "/tmp/tw8renderbench.XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    fontdir = tmpl;
    const std::string from = "/usr/share/fonts/truetype/liberation2/";
    const char* const names[][2] = {{"LiberationSans-Regular.ttf", "helvetica.ttf"},
                                    {"LiberationSans-Bold.ttf", "helvetica-bold.ttf"},
                                    {"LiberationMono-Regular.ttf", "courier.ttf"},
                                    {"LiberationMono-Bold.ttf", "courier-bold.ttf"}};
    for (auto& n : names) std::filesystem::copy_file(from + n[0], fontdir + "/" + n[1]);
    if (chdir(fontdir.c_str()) != 0) std::exit(1);
}

void cleanup() { std::filesystem::remove_all(fontdir); }

}  // namespace

int main(int argc, char** argv) { return tw8bench::run(argc, argv, setup, cleanup); }
