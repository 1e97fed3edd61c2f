// Glyph speed: every mapped glyph of DejaVu Sans loaded, hinted and
// rendered anti-aliased at 12 ppem, by the font engine and, side by side in
// the same run, by FreeType doing the same work (its version 35 interpreter,
// grey rendering); and the same without hinting, and each step alone.
//   ttf_bench [--benchmark_filter=...]
// The font is DejaVu Sans from fonts-dejavu-core unless TW8_BENCH_FONT names
// another. Items are glyphs.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench/benchmain.h"
#include "fonts/ttf.h"
#include "fonts/vectorgray.h"
#include "images/image.h"
#include "runtime/file.h"

namespace {

std::string fontpath() {
    const char* f = getenv("TW8_BENCH_FONT");
    return f ? f : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

const unsigned ppem = 12;

struct engine {
    tw8::file f;
    tw8::ttf t;
    tw8::vectorgray g;
    tw8::image im;
    std::vector<unsigned short> codes;
    engine() {
        f.open(fontpath().c_str());
        tw8::connect(&f, &t);
        t.open(0);
        for (unsigned c = 32; c <= 0xFFFF; c++)
            if (t.getglyfid(c)) codes.push_back((unsigned short)c);
        im.open(256, 256, tw8::pixfmt_8);
    }
    // Load (and hint) one glyph; render it into a cleared image of its size.
    void glyph(unsigned short c, unsigned hint, bool render) {
        if (!t.load(c, ppem * 64, hint) || !render) return;
        const tw8::ttf::glyphstruct* gl = t.glyph;
        unsigned w = (unsigned)gl->width, h = (unsigned)gl->height;
        if (!w || !h || w > 256 || h > 256) return;
        // A bitmap of the glyph's size, as FreeType renders into: the image's
        // top-left w x h pixels.
        im.xs = (int)w;
        im.ys = (int)h;
        for (unsigned r = 0; r < h; r++) tw8::memset0(im.pixels + r * im.stride, w);
        g.render(im, gl->points, gl->pointcount, 0);
    }
};

struct freetype {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    std::vector<FT_UInt> glyphs;
    freetype() {
        FT_Init_FreeType(&lib);
        FT_UInt v35 = 35;
        FT_Property_Set(lib, "truetype", "interpreter-version", &v35);
        FT_New_Face(lib, fontpath().c_str(), 0, &face);
        FT_Set_Char_Size(face, 0, ppem * 64, 72, 72);
        FT_UInt g;
        for (FT_ULong c = FT_Get_First_Char(face, &g); g; c = FT_Get_Next_Char(face, c, &g))
            if (c >= 32 && c <= 0xFFFF) glyphs.push_back(g);
    }
    ~freetype() {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
};

void ours(benchmark::State& state, unsigned hint, bool render) {
    tw8bench::quiet q;
    engine e;
    for (auto _ : state)
        for (unsigned short c : e.codes) e.glyph(c, hint, render);
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)e.codes.size());
}

void theirs(benchmark::State& state, FT_Int32 flags, bool render) {
    freetype ft;
    for (auto _ : state)
        for (FT_UInt g : ft.glyphs) {
            FT_Load_Glyph(ft.face, g, flags);
            if (render) FT_Render_Glyph(ft.face->glyph, FT_RENDER_MODE_NORMAL);
        }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)ft.glyphs.size());
}

void BM_hinted_rendered(benchmark::State& s) { ours(s, tw8::ttf::hint_always, true); }
void BM_hinted_rendered_freetype(benchmark::State& s) { theirs(s, FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP, true); }
void BM_unhinted_rendered(benchmark::State& s) { ours(s, tw8::ttf::hint_never, true); }
void BM_unhinted_rendered_freetype(benchmark::State& s) { theirs(s, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP, true); }
void BM_hinted_loaded(benchmark::State& s) { ours(s, tw8::ttf::hint_always, false); }
void BM_hinted_loaded_freetype(benchmark::State& s) { theirs(s, FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP, false); }
void BM_unhinted_loaded(benchmark::State& s) { ours(s, tw8::ttf::hint_never, false); }
void BM_unhinted_loaded_freetype(benchmark::State& s) { theirs(s, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP, false); }

BENCHMARK(BM_hinted_rendered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hinted_rendered_freetype)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unhinted_rendered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unhinted_rendered_freetype)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hinted_loaded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hinted_loaded_freetype)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unhinted_loaded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unhinted_loaded_freetype)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tw8bench::run(argc, argv); }
