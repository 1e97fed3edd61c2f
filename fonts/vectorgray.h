// The anti-aliased outline rasteriser: fills an outline of vectorpoint
// records (lines and conic arcs, non-zero winding) into an image, each pixel
// getting the exact share of its area that the outline covers. A cell
// rasteriser: segments are walked through the pixel cells they cross, cells
// keep cover and area, and a sweep per row turns them into coverage.
#pragma once
#include "fonts/ttf.h"
#include "images/image.h"

namespace tw8 {

struct vectorgray {
    struct cell {
        i32 x;
        i32 cover;  // vertical extent of the edges in the cell, 1/256 pixel
        i32 area;   // where in the cell they cross, 1/256 x 1/256 x 2 pixel
        cell* next; // of the same row, ascending x
    };
    enum : u32 {
        firstpool = 32768,      // bytes of the first cell pool
        poolgrowth = 16384,
        maxcoordinate = 32768 * 64,  // 26.6: farther outlines are refused
    };

    mem* mm;
    u32 format;
    u32 colour;
    const vectorpoint* points;
    u32 pointcount;
    i32 renderx, rendery, renderwidth, renderheight;  // the image area worked on
    i32 largestx, largesty;
    u32 cellcapacity;
    u32 poolsize;
    u32 contourcount;
    u32 contourcapacity;
    i32* contourends;  // per contour its last point, -1 none
    cell* cellpool;
    // The rasteriser state of one band.
    bool overflow;
    bool invalid;  // the current cell is outside the band or the clip columns
    i32 ex, ey;    // the current cell
    i32 cover, area;
    i32 bandmin, bandmax;  // outline rows, highest exclusive
    i32 clipmin, clipmax;  // columns, highest exclusive
    i32 x, y;              // current position, 24.8
    u8* pixels;            // the image's top row
    u32 stride;            // pixels from row to row
    i32 imagexs, imageys;
    cell** rows;           // the band's row lists
    cell* freecells;
    u32 freecount;
    // A work area small enough for the pool keeps its cells in a grid
    // instead: cover and area of every cell, one row of gridcolumns per
    // outline row, column 0 for the column just left of the clip columns.
    // Sums and sweep are those of the row lists.
    i32* grid;             // null: the row lists
    u32 gridcolumns;
    u32 splits;  // bands done in parts since construction, for the curious

    vectorgray() { init(nullptr); }
    ~vectorgray() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    // Fills count points into the image; 1 when done, 0 when the outline is
    // refused (a cubic segment, a missing or empty contour, coordinates
    // beyond 32768 pixels).
    u32 render(image& target, const vectorpoint* outline, unsigned count, unsigned colour);

    // The steps, public for the tests. calcrenderminmax sets the work area
    // from the outline's extremes.
    void calcrenderminmax(i32 minx, i32 miny, i32 maxx, i32 maxy);
    bool render_gray_intern();
    bool renderband(i32 lowest, i32 highest);
    bool rendergrid(i32 lowest, i32 highest);
    int gray_outline_decompose();
    void gray_render_line(i32 tox, i32 toy);
    void gray_render_conic(i32 cx, i32 cy, i32 tox, i32 toy);
    void gray_set_cell(i32 cellx, i32 celly);
    void gray_record_cell();
    void gray_sweep();
    void gray_sweep8();
    void gray_sweepgrid();
    void gray_hline(i32 hx, i32 hy, i64 value, i32 count);
};

}  // namespace tw8
