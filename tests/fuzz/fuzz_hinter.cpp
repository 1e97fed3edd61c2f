// Fuzz target of the hinting interpreter: every input is a font program, a
// control value program and a glyph program with the limits of their areas
// (the head below), run over a glyph of 14 points in three contours at the
// size the head gives, twice. The runs must end, within the instruction
// limit, whatever the programs do. A failed check aborts; so does any
// sanitizer report.
//
//   byte 0 stack elements / 4, 1 storage, 2 function definitions, 3 twilight
//   points, 4 pixels per em, 5-6 font program length, 7-8 control value
//   program length (big-endian), then the two programs and the glyph program
#include <stddef.h>
#include <stdint.h>

#include "fonts/ttfhinter.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using tw8fuzz::check;

const int shape[14][3] = {
    {0, 0, 1},     {0, 700, 1},   {500, 700, 0}, {600, 400, 1}, {500, 0, 1},  // a D-like contour
    {100, 100, 1}, {100, 600, 1}, {400, 600, 1}, {400, 100, 1},                // a hole
    {700, 0, 1},   {700, 50, 0},  {750, 50, 1},  {750, 0, 1},   {720, 20, 0},  // a speck
};
const int contourof[14] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size > 1 << 16) return 0;
    tw8::u32 fpgmlength = tw8::getbe16(data + 5), preplength = tw8::getbe16(data + 7);
    size_t rest = size - 9;
    if (fpgmlength > rest) fpgmlength = (tw8::u32)rest;
    if (preplength > rest - fpgmlength) preplength = (tw8::u32)(rest - fpgmlength);
    const tw8::u8* fpgm = data + 9;
    const tw8::u8* prep = fpgm + fpgmlength;
    const tw8::u8* glyph = prep + preplength;
    tw8::u32 glyphlength = (tw8::u32)(rest - fpgmlength - preplength);

    tw8::i32 cvt[48];
    for (int i = 0; i < 48; i++) cvt[i] = (i * 37) % 200 - 50;
    tw8::smem pool;
    pool.init(nullptr);
    tw8::ttfhinter h;
    h.open(&pool, data[2], data[0] * 4u, data[1], data[3], 14, prep, preplength, fpgm, fpgmlength, cvt, 48);
    tw8::u32 ppem = 6u + data[4] % 60;
    h.charsize = (tw8::i32)ppem * 64;
    h.ppem = h.xppem = h.yppem = ppem;
    h.xscale = h.yscale = (tw8::i32)(ppem * 64 * 65536 / 2048);
    h.runprep();
    check(h.executed <= tw8::ttfhinter::maxinstructions + 1);
    tw8::u32 ends[3] = {4, 8, 13};
    for (int pass = 0; pass < 2; pass++) {
        tw8::vectorpoint pts[18] = {};
        for (int i = 0; i < 14; i++) {
            pts[i].x = shape[i][0];
            pts[i].y = shape[i][1];
            pts[i].tag = (tw8::u8)shape[i][2];
            pts[i].contour = (tw8::u16)contourof[i];
        }
        pts[15].x = 800;
        h.setorus(pts, 14);
        for (int i = 0; i < 18; i++) {
            pts[i].x = tw8::ttfscale(pts[i].x, h.xscale);
            pts[i].y = tw8::ttfscale(pts[i].y, h.yscale);
        }
        check(h.hintglyph(glyph, glyphlength, pts, 14, ends, 3));
        check(h.executed <= tw8::ttfhinter::maxinstructions + 1);
        check(h.depth <= h.stackcap && h.calldepth <= tw8::ttfhinter::maxcalldepth + 1);
    }
    return 0;
}
