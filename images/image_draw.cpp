// Drawing into an image: lines of any width, filled circles, rectangles,
// elliptic arcs and sectors, the edge lists of a filled shape, and spans.
//
// Parameters come from scripts, so every walk is clipped before it starts:
// a line is walked only over the steps that can touch the image, a circle is
// a table of row half-widths painted row by row, and a wide stroke paints the
// union of its circles once per row. Float parameters pass through ftrunc,
// which maps NaN to 0 and clamps the rest, and step counts are integers.
#include "image.h"

#include "runtime/calendar.h"

namespace tw8 {

namespace {

const i64 circlemax = (i64)1 << 17;   // largest circle radius drawn
const i64 arcmaxradius = (i64)1 << 18;  // radius beyond which arc steps get no finer
const i64 intlo = -0x7FFFFFFFll - 1, inthi = 0x7FFFFFFFll;
const float pi = 3.1415927f;

inline i64 clamp64(i64 v, i64 lo, i64 hi) { return v < lo ? lo : v > hi ? hi : v; }
inline i64 abs64(i64 v) { return v < 0 ? -v : v; }

// Truncation toward zero of a float that may be NaN or out of range.
i64 ftrunc(float f) {
    if (f != f) return 0;
    if (f >= 2147483648.0f) return inthi;
    if (f <= -2147483648.0f) return intlo;
    return (i64)f;
}

// The largest integer k with k <= f.
i64 ffloor(float f) {
    i64 t = ftrunc(f);
    if (f == f && f < 2147483648.0f && f > -2147483648.0f && (float)t > f) t--;
    return t;
}

// The thin line's walk: both axes step when err - minor < 0, else the major
// axis alone. After i steps the error is (e0 - i * minor) modulo major, which
// gives the minor steps taken so far without walking there; only the steps
// whose major coordinate lies inside the box are walked. Coordinates are in
// the int range, so every product below fits in 64 bits.
template <class F>
void walkline(i64 x1, i64 y1, i64 x2, i64 y2, i64 bx0, i64 bx1, i64 by0, i64 by1, F visit) {
    u64 dx = (u64)abs64(x1 - x2), dy = (u64)abs64(y1 - y2);
    i64 sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
    bool xmajor = dy < dx;
    u64 major = xmajor ? dx : dy, minor = xmajor ? dy : dx;
    i64 mstart = xmajor ? x1 : y1, nstart = xmajor ? y1 : x1;
    i64 ms = xmajor ? sx : sy, ns = xmajor ? sy : sx;
    i64 mlo = xmajor ? bx0 : by0, mhi = xmajor ? bx1 : by1;
    i64 nlo = xmajor ? by0 : bx0, nhi = xmajor ? by1 : bx1;
    i64 ia = ms > 0 ? mlo - mstart : mstart - mhi;
    i64 ib = ms > 0 ? mhi - mstart : mstart - mlo;
    if (ia < 0) ia = 0;
    if (ib > (i64)major) ib = (i64)major;
    if (ia > ib) return;
    u64 e0 = major >> 1;
    u64 done = (u64)ia * minor;
    u64 k = done <= e0 ? 0 : (done - e0 + major - 1) / major;
    u64 err = e0 + k * major - done;
    for (i64 i = ia;; i++) {
        i64 m = mstart + ms * i, n = nstart + ns * (i64)k;
        if (n >= nlo && n <= nhi) {
            if (xmajor)
                visit(m, n, i);
            else
                visit(n, m, i);
        }
        if (i == ib) break;
        if (err < minor) {
            k++;
            err += major - minor;
        } else {
            err -= minor;
        }
    }
}

// A filled circle as the half-width of each row y + d and y - d (-1: the row
// is not touched), made by the midpoint rule with its float decision value.
struct circle {
    mem* mm;
    i32* w;
    i64 rows;  // entries of w

    circle(mem* pool, float radius) : mm(pool) {
        float r = radius != radius ? 0.0f : radius;
        if (r > (float)circlemax) r = (float)circlemax;
        if (r < -(float)circlemax) r = -(float)circlemax;
        i64 cy = (i64)r;
        rows = abs64(cy) + 2;
        w = (i32*)mm->getmem(checkedsize(rows, 4));
        for (i64 i = 0; i < rows; i++) w[i] = -1;
        mark(cy, 0);
        mark(0, cy);
        float d = 3.0f - 2.0f * r;
        i64 m = 0;
        while (m <= cy) {
            if (d > 0) {
                d += (float)(4 * (m - cy + 2) + 10);
                cy -= 1;
            } else {
                d += (float)(4 * (m + 1) + 6);
            }
            m += 1;
            mark(cy, m);
            mark(m, cy);
        }
    }
    ~circle() { mm->freemem(w); }
    void mark(i64 row, i64 half) {
        row = abs64(row);
        half = abs64(half);
        if (row < rows && half > w[row]) w[row] = (i32)half;
    }
};

// The union of equal circles along a path of points, painted once per row.
// Where consecutive points lie at most one column apart, the spans that their
// circles give a row overlap or touch, so each row keeps one open interval
// per run of consecutive points and paints it when the run ends.
struct strokeunion {
    struct rowrun {
        i32 lo, hi;
        u32 last;  // id of the point that last touched the row; 0: no interval
    };
    image& img;
    u32 value;
    circle c;
    rowrun* runs;
    u32 id;
    i64 lastx;

    strokeunion(image& im, u32 v, float radius) : img(im), value(v), c(im.mm, radius), id(1), lastx(0) {
        runs = (rowrun*)img.mm->getmem0(checkedsize((u32)img.ys, sizeof(rowrun)));
    }
    ~strokeunion() {
        for (i32 y = 0; y < img.ys; y++)
            if (runs[y].last) img.hspan(y, runs[y].lo, runs[y].hi, value);
        img.mm->freemem(runs);
    }
    i64 reach() const { return c.rows; }

    void point(i64 x, i64 y) {
        id += abs64(x - lastx) <= 1 ? 1 : 2;
        lastx = x;
        i64 r0 = tmax(y - c.rows + 1, (i64)0), r1 = tmin(y + c.rows - 1, (i64)img.ys - 1);
        for (i64 r = r0; r <= r1; r++) {
            i32 w = c.w[abs64(r - y)];
            if (w < 0) continue;
            i32 lo = (i32)clamp64(x - w, -1, img.xs), hi = (i32)clamp64(x + w, -1, img.xs);
            rowrun& rr = runs[r];
            if (rr.last && rr.last == id - 1) {
                rr.lo = tmin(rr.lo, lo);
                rr.hi = tmax(rr.hi, hi);
            } else {
                if (rr.last) img.hspan(r, rr.lo, rr.hi, value);
                rr.lo = lo;
                rr.hi = hi;
            }
            rr.last = id;
        }
    }
};

// The point of an ellipse for angle a, rotated by -rotation (s, c).
struct ellipse {
    float cx, cy, rx, ry, s, c;
    void at(float a, i64& x, i64& y) const {
        float sa, ca;
        fsincos(a, sa, ca);
        x = ftrunc(rx * c * ca - ry * s * sa + cx);
        y = ftrunc(ry * c * sa + rx * s * ca + cy);
    }
};

// The angle step of an arc and the most points one full turn needs.
float arcstep(int rx, int ry, u32& maxpoints) {
    i64 r = tmax(abs64(rx), abs64(ry));
    r = clamp64(r, 1, arcmaxradius);
    maxpoints = (u32)(16 * r + 2);
    return pi / (float)(8 * r);
}

// Edge recording: an x outside the image is kept as -1 or xs, which fills
// the same pixels.
inline void record(int* rowmin, int* rowmax, i64 xs, i64 x, i64 y) {
    i32 v = (i32)clamp64(x, -1, xs);
    if (v < rowmin[y]) rowmin[y] = v;
    if (v > rowmax[y]) rowmax[y] = v;
}

}  // namespace

void image::drawline(int x1, int y1, int x2, int y2, unsigned colour, float width) {
    if (!pixels) return;
    u32 v = imagepixelvalue(format, colour);
    if (!(width > 1.0f)) {
        if (x1 == x2) {
            for (i64 y = tmax((i64)tmin(y1, y2), (i64)0), y9 = tmin((i64)tmax(y1, y2), (i64)ys - 1); y <= y9; y++)
                hspan(y, x1, x1, v);
        } else if (y1 == y2) {
            hspan(y1, x1, x2, v);
        } else {
            walkline(x1, y1, x2, y2, 0, xs - 1, 0, ys - 1, [&](i64 x, i64 y, i64) { hspan(y, x, x, v); });
        }
        return;
    }
    float h = width * 0.5f;
    if (x1 == x2 || y1 == y2) {
        bool vertical = x1 == x2;
        float mid = (float)(vertical ? x1 : y1);
        i64 k0 = ftrunc(mid - h), k1 = ffloor(mid + h);
        i64 lo = vertical ? tmin(y1, y2) : tmin(x1, x2), hi = vertical ? tmax(y1, y2) : tmax(x1, x2);
        i64 r0 = vertical ? lo : k0, r1 = vertical ? hi : k1;
        i64 c0 = vertical ? k0 : lo, c1 = vertical ? k1 : hi;
        for (i64 y = tmax(r0, (i64)0), y9 = tmin(r1, (i64)ys - 1); y <= y9; y++) hspan(y, c0, c1, v);
        return;
    }
    strokeunion stroke(*this, v, h);
    i64 e = stroke.reach();
    walkline(x1, y1, x2, y2, -e, xs - 1 + e, -e, ys - 1 + e, [&](i64 x, i64 y, i64) { stroke.point(x, y); });
}

void image::fillcircle(int x, int y, float radius, unsigned colour) {
    if (!pixels) return;
    u32 v = imagepixelvalue(format, colour);
    circle c(mm, radius);
    for (i64 d = 0; d < c.rows; d++) {
        if (c.w[d] < 0) continue;
        hspan((i64)y + d, (i64)x - c.w[d], (i64)x + c.w[d], v);
        if (d) hspan((i64)y - d, (i64)x - c.w[d], (i64)x + c.w[d], v);
    }
}

void image::drawrect(int x, int y, int w, int h, unsigned colour) {
    if (!pixels) return;
    i64 right = clamp64((i64)x + w - 1, intlo, inthi), bottom = clamp64((i64)y + h - 1, intlo, inthi);
    i64 top1 = clamp64((i64)y + 1, intlo, inthi);
    i64 left1 = clamp64((i64)x + 1, intlo, inthi), right1 = clamp64((i64)x + w - 2, intlo, inthi);
    drawline(x, y, (int)right, y, colour, 1.0f);
    drawline(x, (int)top1, x, (int)bottom, colour, 1.0f);
    drawline((int)right, (int)top1, (int)right, (int)bottom, colour, 1.0f);
    drawline((int)left1, (int)bottom, (int)right1, (int)bottom, colour, 1.0f);
}

void image::fillrect(int x, int y, int w, int h, unsigned colour) {
    if (!pixels) return;
    i64 x0 = x, y0 = y, ww = w, hh = h;
    if (x0 < 0) {
        ww += x0;
        x0 = 0;
    }
    if (y0 < 0) {
        hh += y0;
        y0 = 0;
    }
    ww = tmin(ww, (i64)xs - x0);
    hh = tmin(hh, (i64)ys - y0);
    if (ww <= 0 || hh <= 0) return;
    u32 v = (format == pixfmt_888 || format == pixfmt_8888) ? colour : imagepixelvalue(format, colour);
    for (i64 r = y0; r < y0 + hh; r++) hspan(r, x0, x0 + ww - 1, v);
}

void image::drawarc(int cx, int cy, int rx, int ry, float start, float end, float rotation, unsigned colour,
                    float width) {
    if (!pixels) return;
    u32 v = imagepixelvalue(format, colour);
    ellipse el = {(float)cx, (float)cy, (float)rx, (float)ry, 0, 0};
    fsincos(-rotation, el.s, el.c);
    u32 maxpoints;
    float step = arcstep(rx, ry, maxpoints);
    if (!(width > 1.0f)) {
        float a = start;
        for (u32 i = 0; i < maxpoints && a <= end; i++, a += step) {
            i64 x, y;
            el.at(a, x, y);
            if (x >= 0 && x < xs) hspan(y, x, x, v);
        }
        return;
    }
    strokeunion stroke(*this, v, width * 0.5f);
    i64 e = stroke.reach(), lastx = 0, lasty = 0;
    bool have = false;
    float a = start;
    for (u32 i = 0; i < maxpoints && a <= end; i++, a += step) {
        i64 x, y;
        el.at(a, x, y);
        if ((have && x == lastx && y == lasty) || x < -e || y < -e || x >= xs + e || y >= ys + e) continue;
        stroke.point(x, y);
        have = true;
        lastx = x;
        lasty = y;
    }
}

void image::fillarc(int cx, int cy, int rx, int ry, float start, float end, float rotation, unsigned colour) {
    if (!pixels) return;
    int* rowmin = (int*)mm->getmem(checkedsize((u32)ys, 2 * sizeof(int)));
    int* rowmax = rowmin + ys;
    for (i32 i = 0; i < ys; i++) {
        rowmin[i] = imagerowempty_min;
        rowmax[i] = imagerowempty_max;
    }
    ellipse el = {(float)cx, (float)cy, (float)rx, (float)ry, 0, 0};
    fsincos(-rotation, el.s, el.c);
    u32 maxpoints;
    float step = arcstep(rx, ry, maxpoints);
    float a = start;
    for (u32 i = 0; i < maxpoints && a <= end; i++, a += step) {
        i64 x, y;
        el.at(a, x, y);
        if (y >= 0 && y < ys) record(rowmin, rowmax, xs, x, y);
    }
    i64 x, y;
    el.at(start, x, y);
    drawfline(cx, cy, (int)x, (int)y, rowmin, rowmax);
    el.at(end, x, y);
    drawfline(cx, cy, (int)x, (int)y, rowmin, rowmax);
    fillf(rowmin, rowmax, colour);
    mm->freemem(rowmin);
}

// The steps of a line left or right of the image record -1 or xs on their
// rows; those rows follow from the minor steps alone, so only the part of the
// line over the image is walked.
void image::drawfline(int x1, int y1, int x2, int y2, int* rowmin, int* rowmax) {
    if (!pixels || !rowmin || !rowmax) return;
    if (x1 == x2) {
        for (i64 y = tmax((i64)tmin(y1, y2), (i64)0), y9 = tmin((i64)tmax(y1, y2), (i64)ys - 1); y <= y9; y++)
            record(rowmin, rowmax, xs, x1, y);
        return;
    }
    if (y1 == y2) {
        if (y1 < 0 || y1 >= ys) return;
        record(rowmin, rowmax, xs, x1, y1);
        record(rowmin, rowmax, xs, x2, y1);
        return;
    }
    u64 dx = (u64)abs64((i64)x1 - x2), dy = (u64)abs64((i64)y1 - y2);
    if (dy >= dx) {
        walkline(x1, y1, x2, y2, intlo, inthi, 0, ys - 1,
                 [&](i64 x, i64 y, i64) { record(rowmin, rowmax, xs, x, y); });
        return;
    }
    // x is the major axis: the walk over the columns -1 to xs, and the rows
    // of the steps before and after it with the clamped value of their side.
    bool over = false;
    i64 firsty = 0, lasty = 0;
    walkline(x1, y1, x2, y2, -1, xs, intlo, inthi, [&](i64 x, i64 y, i64) {
        if (!over) firsty = y;
        over = true;
        lasty = y;
        if (y >= 0 && y < ys) record(rowmin, rowmax, xs, x, y);
    });
    // A step of an x-major line moves one column, so the first and the last
    // step over the image lie on column -1 or xs: their rows take the value
    // of the side once more, which changes nothing.
    auto side = [&](i64 from, i64 to, i64 xv) {
        for (i64 y = tmax(tmin(from, to), (i64)0), y9 = tmin(tmax(from, to), (i64)ys - 1); y <= y9; y++)
            record(rowmin, rowmax, xs, xv, y);
    };
    i64 startside = x1 < 0 ? -1 : xs, endside = x2 < 0 ? -1 : xs;
    if (!over) {  // the whole line lies beside the image
        side(y1, y2, startside);
        return;
    }
    if (x1 < -1 || x1 > xs) side(y1, firsty, startside);
    if (x2 < -1 || x2 > xs) side(lasty, y2, endside);
}

void image::fillf(int* rowmin, int* rowmax, unsigned colour) {
    if (!pixels || !rowmin || !rowmax) return;
    u32 v = imagepixelvalue(format, colour);
    for (i32 i = 0; i < ys; i++)
        if (rowmin[i] < rowmax[i]) hspan(i, rowmin[i], rowmax[i], v);
}

}  // namespace tw8
