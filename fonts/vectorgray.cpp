// The anti-aliased outline rasteriser: the work area in the image, bands of
// rows with their cell lists in one reused pool, the walk of lines and conic
// arcs through the cells, and the sweep that turns cover and area into the
// pixels of formats 8, 565, 888 and 8888.
#include "fonts/vectorgray.h"

#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

// Positions split into a cell number (>> 8) and an offset (& 255); the offset becomes 256 when a
// segment enters a cell by its right or top side.
const i32 onecell = 256;  // a pixel in the 24.8 positions of the rasteriser

// The sum is taken in 64 bits so it cannot overflow. The division rounds toward zero: the midpoint
// of -3 and 0 is -1.
inline i32 midpoint(i32 a, i32 b) { return (i32)(((i64)a + b) / 2); }

// a / b as a times the 24-bit reciprocal r of b, modulo 2^32.
inline i32 recipdiv(i64 a, i32 r) { return (i32)(((u32)(u64)a * (u32)r) >> 24); }

inline u32 tagkind(const vectorpoint& p) { return p.tag & vectortag_kind; }

// The coverage 0 to 255 of a swept value; a negative value v counts as
// -v - 1, its bits inverted.
inline u32 coverage(i64 value) {
    i64 v = value ^ (value >> 63);
    return (u32)tmin<i64>(v >> 9, 255);
}

// 0xFFFFFF / d for the lengths of glyph-sized lines, made when compiling:
// a division costs more than the rest of a short line's walk.
struct reciprocaltable {
    enum : i32 { largest = 4096 };  // 16 pixels in 24.8
    i32 r[largest + 1];
    constexpr reciprocaltable() : r() {
        for (i32 d = 1; d <= largest; d++) r[d] = 0xFFFFFF / d;
    }
};
constexpr reciprocaltable reciprocals;

// 0xFFFFFF / d, truncated toward zero.
inline i32 reciprocal(i64 d) {
    if (d > 0 && d <= reciprocaltable::largest) return reciprocals.r[d];
    if (d < 0 && d >= -reciprocaltable::largest) return -reciprocals.r[-d];
    return (i32)(0xFFFFFF / d);
}

}  // namespace

void vectorgray::init(mem* m) {
    memset0(this, sizeof *this);
    mm = usemem(m);
}

// Frees both buffers but keeps the allocator, so a later render can set the buffers up again.
void vectorgray::exit(bool final) {
    if (cellpool) mm->freemem(cellpool);
    if (contourends) mm->freemem(contourends);
    mem* m = mm;
    memset0(this, sizeof *this);
    mm = m;
    (void)final;
}

u32 vectorgray::render(image& target, const vectorpoint* outline, unsigned count, unsigned c) {
    renderx = rendery = renderwidth = renderheight = 0;
    format = target.format;
    colour = c;
    if (format == pixfmt_565) colour = ((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F);
    points = outline;
    pointcount = count;
    if (!count || !outline) return 1;  // nothing to draw
    if (!target.pixels || target.xs <= 0 || target.ys <= 0) return 0;
    pixels = target.pixels;
    stride = target.stride;
    imagexs = target.xs;
    imageys = target.ys;

    contourcount = (u32)outline[count - 1].contour + 1;
    if (contourcount + 4 > contourcapacity) {
        if (contourends) mm->freemem(contourends);
        contourcapacity = contourcount + 4;
        contourends = (i32*)mm->getmem(checkedsize(contourcapacity, sizeof(i32)));
    }
    for (u32 i = 0; i < contourcount; i++) contourends[i] = -1;
    // The extremes start at the largest integer and at 0.
    i32 minx = 0x7FFFFFFF, miny = 0x7FFFFFFF, maxx = 0, maxy = 0;
    for (u32 i = 0; i < count; i++) {
        const vectorpoint& p = outline[i];
        if (p.contour >= contourcount) return 0;  // contours out of order
        if (p.x > (i32)maxcoordinate || p.x < -(i32)maxcoordinate || p.y > (i32)maxcoordinate ||
            p.y < -(i32)maxcoordinate)
            return 0;
        contourends[p.contour] = (i32)i;
        minx = tmin(minx, p.x);
        miny = tmin(miny, p.y);
        maxx = tmax(maxx, p.x);
        maxy = tmax(maxy, p.y);
    }
    calcrenderminmax(minx, miny, maxx, maxy);
    if (!cellpool) {
        poolsize = firstpool;
        cellcapacity = (poolsize - 8) / (u32)sizeof(cell);
        cellpool = (cell*)mm->getmem(checkedsize(cellcapacity, sizeof(cell)));
    }
    return render_gray_intern() ? 1 : 0;
}

void vectorgray::calcrenderminmax(i32 minx, i32 miny, i32 maxx, i32 maxy) {
    largestx = maxx;
    largesty = maxy;
    i64 x0 = minx >> 6, y0 = miny >> 6;
    i64 w = (((i64)maxx - minx) >> 6) + 1, h = (((i64)maxy - miny) >> 6) + 1;
    i64 rx = x0 <= 1 ? 0 : x0 - 2;
    i64 ry = (i64)imageys - y0 - h - 3;
    if (ry < 0) ry = 0;
    i64 rw = w + 4, rh = h + 4;
    if (rx + rw > imagexs) rw = imagexs - rx;
    if (ry + rh > imageys) rh = imageys - ry;
    renderx = (i32)tmin<i64>(rx, imagexs);
    rendery = (i32)tmin<i64>(ry, imageys);
    renderwidth = (i32)tmax<i64>(rw, 0);
    renderheight = (i32)tmax<i64>(rh, 0);
}

bool vectorgray::render_gray_intern() {
    if (renderheight <= 0 || renderwidth <= 0) return true;
    i32 top = imageys - rendery;  // outline rows, exclusive
    i32 bottom = top - renderheight;
    clipmin = renderx;
    clipmax = (i32)tmin<i64>((i64)renderx + renderwidth + 1, imagexs);
    if ((u64)renderheight * ((u64)(clipmax - clipmin) + 1) * 2 * sizeof(i32) <= (u64)cellcapacity * sizeof(cell))
        return rendergrid(bottom, top);
    i32 bandrows = (i32)(cellcapacity / 8);
    if (bandrows < 1) bandrows = 1;
    i32 bands = (renderheight + bandrows - 1) / bandrows;
    i32 rowsper = (renderheight + bands - 1) / bands;
    for (i32 lo = bottom; lo < top; lo += rowsper)
        if (!renderband(lo, tmin(lo + rowsper, top))) return false;
    return true;
}

// The whole work area as one band whose cells lie in the pool as a grid.
bool vectorgray::rendergrid(i32 lowest, i32 highest) {
    gridcolumns = (u32)(clipmax - clipmin) + 1;
    grid = (i32*)cellpool;
    memset0(grid, (u32)(highest - lowest) * gridcolumns * 2 * (u32)sizeof(i32));
    bandmin = lowest;
    bandmax = highest;
    overflow = false;
    invalid = true;
    cover = area = 0;
    bool done = !gray_outline_decompose();
    if (done) {
        if (!invalid && (cover || area)) gray_record_cell();
        gray_sweepgrid();
    }
    grid = nullptr;
    return done;
}

// One band of rows. When its cells do not fit the pool, the band is done in
// two halves (the rows already swept are not drawn again); a single row
// that does not fit gets a larger pool.
bool vectorgray::renderband(i32 lowest, i32 highest) {
    for (;;) {
        u32 rowcount = (u32)(highest - lowest);
        u32 tablecells = (u32)((rowcount * sizeof(cell*) + sizeof(cell) - 1) / sizeof(cell));
        if (tablecells < cellcapacity) {
            rows = (cell**)cellpool;
            memset0(rows, rowcount * (u32)sizeof(cell*));
            freecells = cellpool + tablecells;
            freecount = cellcapacity - tablecells;
            bandmin = lowest;
            bandmax = highest;
            overflow = false;
            invalid = true;
            cover = area = 0;
            if (gray_outline_decompose()) return false;
            if (!invalid && (cover || area)) gray_record_cell();
            if (!overflow) {
                gray_sweep();
                return true;
            }
        }
        if (rowcount > 1) {
            splits++;
            i32 middle = lowest + (i32)(rowcount / 2);
            if (!renderband(lowest, middle)) return false;
            lowest = middle;
            continue;
        }
        if (poolsize > 0x7FFFFFFFu / 2) return false;
        poolsize *= 2;
        mm->freemem(cellpool);
        cellcapacity = (poolsize - 8) / (u32)sizeof(cell);
        cellpool = (cell*)mm->getmem(checkedsize(cellcapacity, sizeof(cell)));
    }
}

// 0, or 2 for an outline that is refused.
int vectorgray::gray_outline_decompose() {
    i32 start = 0;
    for (u32 c = 0; c < contourcount; c++) {
        i32 end = contourends[c];
        if (end < 0 || end < start) return 2;
        const vectorpoint& first = points[start];
        const vectorpoint& last = points[end];
        i32 sx, sy;
        i32 i = start + 1;
        if (tagkind(first) == vectortag_cubic) return 2;
        // A contour may begin with a control point. The start is then the last point if that lies
        // on the curve, which is taken off the end so it is not used twice, or else the point
        // midway between first and last.
        if (tagkind(first) == vectortag_conic) {
            if (tagkind(last) == vectortag_on) {
                sx = last.x;
                sy = last.y;
                end--;
            } else {
                sx = midpoint(first.x, last.x);
                sy = midpoint(first.y, last.y);
            }
            i = start;  // the first point is a control point
        } else {
            sx = first.x;
            sy = first.y;
        }
        gray_set_cell(sx >> 6, sy >> 6);
        // 26.6 coordinates times 4 are the 24.8 positions of the walk; the cell above needs just
        // the whole pixels.
        x = sx * 4;
        y = sy * 4;
        for (; i <= end; i++) {
            const vectorpoint& p = points[i];
            if (tagkind(p) == vectortag_on) {
                gray_render_line(p.x * 4, p.y * 4);
                continue;
            }
            i32 cx = p.x, cy = p.y;
            // Takes a run of control points. Between two of them lies an implied point on the
            // curve, their midpoint: controls at x 0 and 64 end the first arc at 32. The last
            // control of a contour curves back to the start.
            for (;;) {
                if (i == end) {
                    gray_render_conic(cx * 4, cy * 4, sx * 4, sy * 4);
                    break;
                }
                const vectorpoint& n = points[i + 1];
                if (tagkind(n) == vectortag_on) {
                    gray_render_conic(cx * 4, cy * 4, n.x * 4, n.y * 4);
                    i++;
                    break;
                }
                if (tagkind(n) != vectortag_conic) return 2;
                gray_render_conic(cx * 4, cy * 4, midpoint(cx, n.x) * 4, midpoint(cy, n.y) * 4);
                cx = n.x;
                cy = n.y;
                i++;
            }
        }
        // Closes the contour. Without it the cover of a row would not return to zero and the fill
        // would run on to the right edge.
        gray_render_line(sx * 4, sy * 4);
        // Taken from the list again, as end may have been lowered by one above.
        start = contourends[c] + 1;
    }
    return 0;
}

// Stores what the current cell has gathered and makes another one current. Cells left of the clip
// columns are folded into the single column clipmin - 1. Cells to the right are dropped, since
// cover acts only on pixels further right.
void vectorgray::gray_set_cell(i32 cellx, i32 celly) {
    if (!invalid && (cover || area)) gray_record_cell();
    cover = area = 0;
    // Everything left of the clip columns still reaches the row's cover.
    if (cellx < clipmin) cellx = clipmin - 1;
    ex = cellx;
    ey = celly;
    invalid = celly < bandmin || celly >= bandmax || cellx >= clipmax;
}

void vectorgray::gray_record_cell() {
    if (grid) {
        i32* g = grid + 2 * ((u64)(u32)(ey - bandmin) * gridcolumns + (u32)(ex - clipmin + 1));
        g[0] += cover;
        g[1] += area;
        return;
    }
    cell** at = rows + (ey - bandmin);
    while (*at && (*at)->x < ex) at = &(*at)->next;
    if (*at && (*at)->x == ex) {
        (*at)->cover += cover;
        (*at)->area += area;
        return;
    }
    if (!freecount) {
        overflow = true;
        return;
    }
    cell* c = freecells++;
    freecount--;
    c->x = ex;
    c->cover = cover;
    c->area = area;
    c->next = *at;
    *at = c;
}

void vectorgray::gray_render_line(i32 tox, i32 toy) {
    i32 ey1 = y >> 8, ey2 = toy >> 8;
    if ((ey1 >= bandmax && ey2 >= bandmax) || (ey1 < bandmin && ey2 < bandmin)) {
        x = tox;
        y = toy;
        return;
    }
    i32 ex1 = x >> 8, ex2 = tox >> 8;
    i32 fx1 = x & 255, fy1 = y & 255, fx2 = tox & 255, fy2 = toy & 255;
    i64 dx = (i64)tox - x, dy = (i64)toy - y;
    if (ex1 == ex2 && ey1 == ey2) {
        // one cell
    } else if (!dy) {
        gray_set_cell(ex2, ey2);
    } else if (!dx) {
        if (dy > 0) {
            do {
                i32 d = onecell - fy1;
                cover += d;
                area += d * 2 * fx1;
                fy1 = 0;
                ey1++;
                gray_set_cell(ex1, ey1);
            } while (ey1 != ey2);
        } else {
            do {
                cover -= fy1;
                area -= fy1 * 2 * fx1;
                fy1 = onecell;
                ey1--;
                gray_set_cell(ex1, ey1);
            } while (ey1 != ey2);
        }
    } else {
        i64 prod = dx * fy1 - dy * fx1;
        i32 rx = ex1 != ex2 ? reciprocal(dx) : 0;
        i32 ry = ey1 != ey2 ? reciprocal(dy) : 0;
        i64 dx256 = dx * onecell, dy256 = dy * onecell;
        // Each step leaves the current cell by one side; the walk cannot take
        // more steps than cells lie between the two ends.
        i64 steps = (ex1 > ex2 ? (i64)ex1 - ex2 : (i64)ex2 - ex1) + (ey1 > ey2 ? (i64)ey1 - ey2 : (i64)ey2 - ey1);
        while ((ex1 != ex2 || ey1 != ey2) && steps-- >= 0) {
            if (prod <= 0 && prod - dx256 > 0) {  // left
                i32 f = recipdiv(prod, rx);
                cover += f - fy1;
                area += (f - fy1) * fx1;
                prod -= dy256;
                fx1 = onecell;
                fy1 = f;
                ex1--;
            } else if (prod - dx256 <= 0 && prod - dx256 + dy256 > 0) {  // up
                prod -= dx256;
                i32 f = recipdiv(-prod, ry);
                cover += onecell - fy1;
                area += (onecell - fy1) * (fx1 + f);
                fx1 = f;
                fy1 = 0;
                ey1++;
            } else if (prod - dx256 + dy256 <= 0 && prod + dy256 >= 0) {  // right
                prod += dy256;
                i32 f = recipdiv(prod, rx);
                cover += f - fy1;
                area += (f - fy1) * (fx1 + onecell);
                fx1 = 0;
                fy1 = f;
                ex1++;
            } else {  // down
                i32 f = recipdiv(-prod, ry);
                cover -= fy1;
                area -= fy1 * (fx1 + f);
                prod += dx256;
                fx1 = f;
                fy1 = onecell;
                ey1--;
            }
            gray_set_cell(ex1, ey1);
        }
    }
    cover += fy2 - fy1;
    area += (fx1 + fx2) * (fy2 - fy1);
    x = tox;
    y = toy;
}

void vectorgray::gray_render_conic(i32 cx, i32 cy, i32 tox, i32 toy) {
    i32 y0 = y >> 8, y1 = cy >> 8, y2 = toy >> 8;
    // The curve stays within the hull of its three points, so these rows are enough to skip it.
    if ((y0 >= bandmax && y1 >= bandmax && y2 >= bandmax) || (y0 < bandmin && y1 < bandmin && y2 < bandmin)) {
        x = tox;
        y = toy;
        return;
    }
    i64 dx = (i64)x + tox - 2 * (i64)cx, dy = (i64)y + toy - 2 * (i64)cy;
    if (dx < 0) dx = -dx;
    if (dy < 0) dy = -dy;
    i64 d = dx > dy ? dx : dy;
    u32 n = 1;
    // Each halving of the arc divides its second difference by four, so n doubles until the rest
    // is at most 64: 1000 goes to 250 and 62, which makes four lines.
    while (d > 64) {
        d >>= 2;
        n <<= 1;
    }
    // Arcs as {end, control, start}; the top one begins at the current
    // position.
    struct arc {
        i32 ex, ey, cx, cy, sx, sy;
    };
    arc stack[40];
    u32 top = 0;
    stack[0] = {tox, toy, cx, cy, x, y};
    while (n) {
        // The trailing zero bits of the lines left say how often the top arc is still to be
        // halved. With n = 4 it is split twice, then not at all for 3, once for 2 and not for 1.
        for (u32 m = n; !(m & 1) && top + 1 < sizeof stack / sizeof stack[0]; m >>= 1) {
            arc& a = stack[top];
            i32 ax = midpoint(a.ex, a.cx), ay = midpoint(a.ey, a.cy);
            i32 bx = midpoint(a.cx, a.sx), by = midpoint(a.cy, a.sy);
            i32 mx = midpoint(ax, bx), my = midpoint(ay, by);
            // The half nearer the current position goes on top so that it is drawn first. It must
            // be written before a is overwritten.
            stack[top + 1] = {mx, my, bx, by, a.sx, a.sy};
            a = {a.ex, a.ey, ax, ay, mx, my};
            top++;
        }
        gray_render_line(stack[top].ex, stack[top].ey);
        if (top) top--;
        n--;
    }
}

void vectorgray::gray_sweep() {
    if (format == pixfmt_8 && clipmin >= 0 && clipmax <= imagexs) {
        gray_sweep8();
        return;
    }
    for (i32 r = bandmin; r < bandmax; r++) {
        i32 px = clipmin;
        i64 sum = 0;
        for (cell* c = rows[r - bandmin]; c; c = c->next) {
            if (sum && c->x > px) gray_hline(px, r, sum, c->x - px);
            sum += (i64)c->cover * 512;
            if (sum != c->area && c->x >= clipmin) gray_hline(c->x, r, sum - c->area, 1);
            px = c->x + 1;
        }
        if (sum) gray_hline(px, r, sum, clipmax - px);
    }
}

// The sweep of the grey glyphs and masks: gray_sweep's spans with the row
// found once. The clip columns lie inside the image and every cell inside
// them (or just left of them), so the spans need no clipping of their own.
void vectorgray::gray_sweep8() {
    for (i32 r = bandmin; r < bandmax; r++) {
        i32 row = imageys - 1 - r;
        if (row < 0 || row >= imageys) continue;
        u8* line = pixels + (u64)row * stride;
        i32 px = clipmin;
        i64 sum = 0;
        for (cell* c = rows[r - bandmin]; c; c = c->next) {
            if (sum && c->x > px) __builtin_memset(line + px, (int)coverage(sum), (usize)(c->x - px));
            sum += (i64)c->cover * 512;
            if (sum != c->area && c->x >= clipmin) line[c->x] = (u8)coverage(sum - c->area);
            px = c->x + 1;
        }
        if (sum && clipmax > px) __builtin_memset(line + px, (int)coverage(sum), (usize)(clipmax - px));
    }
}

// The grid's rows swept as the row lists are: a cell whose sums are zero
// changes nothing there, so every column counts as a cell. A pixel whose
// value is 0 is left alone.
void vectorgray::gray_sweepgrid() {
    bool direct = format == pixfmt_8 && clipmin >= 0 && clipmax <= imagexs;
    for (i32 r = bandmin; r < bandmax; r++) {
        const i32* g = grid + 2 * (u64)(u32)(r - bandmin) * gridcolumns;
        i64 sum = (i64)g[0] * 512;  // the column left of the clip columns
        i32 row = imageys - 1 - r;
        if (direct && row >= 0 && row < imageys) {
            u8* line = pixels + (u64)row * stride;
            for (i32 x = clipmin, k = 1; x < clipmax; x++, k++) {
                sum += (i64)g[2 * k] * 512;
                i64 v = sum - g[2 * k + 1];
                if (v) line[x] = (u8)coverage(v);
            }
            continue;
        }
        for (i32 x = clipmin, k = 1; x < clipmax; x++, k++) {
            sum += (i64)g[2 * k] * 512;
            i64 v = sum - g[2 * k + 1];
            if (v) gray_hline(x, r, v, 1);
        }
    }
}

void vectorgray::gray_hline(i32 hx, i32 hy, i64 value, i32 count) {
    u32 c = coverage(value);
    i32 row = imageys - 1 - hy;
    if (row < 0 || row >= imageys || count <= 0) return;
    i32 x0 = tmax(hx, 0), x1 = (i32)tmin<i64>((i64)hx + count, imagexs);
    if (x0 >= x1) return;
    switch (format) {
    case pixfmt_8: {
        u8* p = pixels + (u64)row * stride + x0;
        for (i32 i = x0; i < x1; i++) *p++ = (u8)c;
        break;
    }
    case pixfmt_565: {
        u16* p = (u16*)pixels + (u64)row * stride + x0;
        for (i32 i = x0; i < x1; i++, p++) {
            if (c >= 253) {
                *p = (u16)colour;
                continue;
            }
            u32 g = *p;
            *p = (u16)(((((colour & 0xF81F) * c + (g & 0xF81F) * (255 - c)) >> 8) & 0xF81F) |
                       ((((colour & 0x7E0) * c + (g & 0x7E0) * (255 - c)) >> 8) & 0x7E0));
        }
        break;
    }
    case pixfmt_888: {
        u32* p = (u32*)pixels + (u64)row * stride + x0;
        for (i32 i = x0; i < x1; i++, p++) {
            if (c >= 253) {
                *p = colour;
                continue;
            }
            u32 g = *p;
            *p = ((((colour & 0xFF00FF) * c + (g & 0xFF00FF) * (255 - c)) >> 8) & 0xFF00FF) |
                 ((((colour & 0xFF00) * c + (g & 0xFF00) * (255 - c)) >> 8) & 0xFF00);
        }
        break;
    }
    case pixfmt_8888: {
        u32* p = (u32*)pixels + (u64)row * stride + x0;
        for (i32 i = x0; i < x1; i++) *p++ = colour | c << 24;
        break;
    }
    default:
        printf("vectorgray ifmt %u\n", format);
        break;
    }
}

}  // namespace tw8
