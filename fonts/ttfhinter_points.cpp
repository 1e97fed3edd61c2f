// The hinting interpreter's geometry: projections and moves along the
// projection and freedom vectors, rounding, vector normalisation, and the
// instructions that measure and move points (MDAP, MIAP, MDRP, MIRP, MSIRP,
// IP, IUP, the shifts, ALIGNRP, ISECT and the delta exceptions).
#include "fonts/ttfhinter.h"

#include "runtime/printf.h"

namespace tw8 {

namespace {

// Rounded products of 2.14 and 16.16 factors.
inline i32 round14(i64 p) { return ttfsat((p + 8192 - (p < 0 ? 1 : 0)) >> 14); }
// Taking 1 off a negative product sends exact halves away from zero, so results mirror around 0:
// 0x8000 gives 1 and -0x8000 gives -1, where the plain shift would give 0.
inline i32 round16(i64 p) { return ttfsat((p + 0x8000 - (p < 0 ? 1 : 0)) >> 16); }

// The smallest i64 has no positive counterpart, so muldiv and mul26 sort that product out before
// they call this.
inline i64 absolute(i64 v) { return v < 0 ? -v : v; }

// Products past 64 bits come only of points far out (hostile programs):
// they are taken in floating point, which every build rounds alike.
const double farlimit = 144115188075855872.0;  // 2^57, the most a 64-bit product gives

// ab / c held to 32 bits, for a product ab past 64 bits.
i32 farproduct(double ab, i64 c) {
    if (!c) return ab < 0 ? -0x7FFFFFFF : 0x7FFFFFFF;
    double q = ab / (double)c;
    // The bounds are tested before the cast because converting an out-of-range double to i32 is
    // undefined. A quotient in range is truncated here, not rounded as in muldiv.
    return q >= 2147483647.0 ? 0x7FFFFFFF : q <= -2147483648.0 ? -0x7FFFFFFF - 1 : (i32)q;
}

// a * b / c rounded, in 64 bits; +-0x7FFFFFFF for c = 0.
i32 muldiv(i64 a, i64 b, i64 c) {
    i64 ab;
    // A product equal to the smallest i64 does not count as an overflow, yet absolute cannot
    // negate it, so it takes the same way out.
    if (__builtin_mul_overflow(a, b, &ab) || ab == -0x7FFFFFFFFFFFFFFFll - 1)
        return farproduct((double)a * (double)b, c);
    bool negative = (ab < 0) != (c < 0);
    if (!c) return ab < 0 ? -0x7FFFFFFF : 0x7FFFFFFF;
    // Adding half the divisor could itself pass 64 bits, so the room for it is checked by
    // subtraction first.
    if (absolute(ab) > 0x7FFFFFFFFFFFFFFFll - absolute(c) / 2) return farproduct((double)ab, c);
    // Dividing magnitudes and putting the sign back rounds halves away from zero: -7 * 1 / 2
    // becomes (7 + 1) / 2 = 4, then -4.
    i64 r = (absolute(ab) + absolute(c) / 2) / absolute(c);
    return ttfsat(negative ? -r : r);
}

// A 26.6 product rounded to 26.6, for ISECT; held to what a 64-bit product
// gives when it passes 64 bits, so that ISECT's sums stay in them.
i64 mul26(i64 a, i64 b) {
    i64 p;
    if (__builtin_mul_overflow(a, b, &p) || p == -0x7FFFFFFFFFFFFFFFll - 1) {
        double q = (double)a * (double)b / 64;
        return q >= farlimit ? (i64)farlimit : q <= -farlimit ? -(i64)farlimit : (i64)q;
    }
    // The raw product has 12 fraction bits and the shift leaves 6: 96 * 96 (1.5 squared) is 9216,
    // which gives 144, or 2.25.
    i64 r = (absolute(p) + 32) >> 6;
    return p < 0 ? -r : r;
}

inline i32 diff(i32 a, i32 b) { return ttfsat((i64)a - b); }

}  // namespace

// The dot product with pv, rounded. The axis modes return the coordinate as it is, which agrees
// with the product only while pv points along that positive axis, so projmode has to be kept in
// step with pv.
i32 ttfhinter::project(i32 dx, i32 dy) const {
    if (projmode == axis_x) return dx;
    if (projmode == axis_y) return dy;
    return round14((i64)pv.x * dx + (i64)pv.y * dy);
}

i32 ttfhinter::dualproject(i32 dx, i32 dy) const {
    if (dualmode == axis_x) return dx;
    if (dualmode == axis_y) return dy;
    return round14((i64)dv.x * dx + (i64)dv.y * dy);
}

// The distance of a from b in the original outline: from the original
// positions in the twilight zone, else from the unscaled ones, scaled.
i32 ttfhinter::origdistance(const point* a, const point* b) const {
    if (gep0 == twilightzone || gep1 == twilightzone) return dualproject(diff(a->ox, b->ox), diff(a->oy, b->oy));
    // 0x10000 is a factor of 1.0: coordinates that are already scaled pass through unchanged.
    i32 sx = orusscaled ? 0x10000 : xscale, sy = orusscaled ? 0x10000 : yscale;
    i32 dx = diff(a->ux, b->ux), dy = diff(a->uy, b->uy);
    // With one scale for both axes the projection can come first, which leaves a single scaling to
    // round. With two scales each axis has to be scaled before the projection mixes them.
    if (sx == sy) return round16((i64)dualproject(dx, dy) * sx);
    return dualproject(round16((i64)dx * sx), round16((i64)dy * sy));
}

// Moves the point along the freedom vector until its projection has changed by distance. Dividing
// by fdotp makes up for the angle between the two vectors: with fv.x, fv.y and fdotp all 0x2D41, a
// distance of 64 moves the point by 64 in x and by 64 in y. The axis modes are the case where that
// factor is 1.
void ttfhinter::move(point* p, i32 distance, bool touch) {
    if (movemode == axis_x) {
        p->cx = ttfsat((i64)p->cx + distance);
        if (touch) p->touched |= touch_x;
        return;
    }
    if (movemode == axis_y) {
        p->cy = ttfsat((i64)p->cy + distance);
        if (touch) p->touched |= touch_y;
        return;
    }
    // An axis the freedom vector does not reach is neither moved nor marked, so iup still treats
    // the point as untouched there.
    if (fv.x) {
        p->cx = ttfsat((i64)p->cx + muldiv(distance, fv.x, fdotp));
        if (touch) p->touched |= touch_x;
    }
    if (fv.y) {
        p->cy = ttfsat((i64)p->cy + muldiv(distance, fv.y, fdotp));
        if (touch) p->touched |= touch_y;
    }
}

// A twilight point's original position, distance along the freedom vector
// from where it stands.
void ttfhinter::moveoriginal(point* p, i32 distance) {
    // Unlike move, this does not divide by fdotp and marks no touch: distance is a length along fv
    // itself, not a change in projection.
    p->ox = ttfsat((i64)p->ox + round14((i64)distance * fv.x));
    p->oy = ttfsat((i64)p->oy + round14((i64)distance * fv.y));
}

i32 ttfhinter::round(i32 x) const {
    // The 64-bit copy lets the smallest i32 be negated and the rounding offsets be added near the
    // ends of the range without overflow.
    i64 v = x, r;
    switch (roundstate) {
    case round_off:
        return x;
    case round_grid:
        // Negative values are rounded by magnitude, so the modes are symmetric around 0: 95 gives
        // 64, 96 gives 128 and -96 gives -128.
        if (v >= 0) return ttfsat((v + 32) & ~(i64)63);
        r = -((-v + 32) & ~(i64)63);
        return r >= 0 ? 0 : ttfsat(r);
    case round_down:
        // Down means toward zero and up, below, away from it: -70 gives -64 here and -128 there.
        return ttfsat(v >= 0 ? v & ~(i64)63 : -(-v & ~(i64)63));
    case round_up:
        return ttfsat(v >= 0 ? (v + 63) & ~(i64)63 : -((-v + 63) & ~(i64)63));
    case round_halfgrid:
        // The result is the middle of the pixel the value lies in, never 0: 70 gives 96, 0 gives
        // 32 and -1 gives -32.
        return ttfsat(v >= 0 ? (v & ~(i64)63) + 32 : -((-v & ~(i64)63) + 32));
    case round_doublegrid:
        if (v >= 0) return ttfsat((v + 16) & ~(i64)31);
        r = -((-v + 16) & ~(i64)31);
        return r >= 0 ? 0 : ttfsat(r);
    case round_super:
        if (v >= 0) {
            // The mask works only for a period that is a power of two, which setsuperround
            // provides. With period 64, phase 16 and threshold 32, a value of 70 becomes (86 &
            // -64) + 16 = 80.
            r = ((v - phase + threshold) & -(i64)period) + phase;
            // Rounding must not change the sign: a positive value that would land below 0 becomes
            // the phase, and a negative one its mirror image.
            return r < 0 ? phase : ttfsat(r);
        }
        r = -(((-v - phase + threshold) & -(i64)period) + phase);
        return r > 0 ? -phase : ttfsat(r);
    default:
        return x;
    }
}

// Unpacks period (bits 6 and 7), phase (bits 4 and 5, in quarters of the period) and threshold
// (the low four bits). Selector 0x48 with a unit of 0x4000 gives period 64, phase 0 and threshold
// 32, the same as rounding to the grid.
void ttfhinter::setsuperround(i32 selector) {
    i32 p214;
    switch ((selector >> 6) & 3) {
    case 0: p214 = unit / 2; break;
    case 2: p214 = unit * 2; break;
    default: p214 = unit; break;
    }
    i32 phase214 = p214 * ((selector >> 4) & 3) / 4;
    i32 bits = selector & 15;
    // Zero bits stand for the largest threshold below a whole period, which rounds up whatever is
    // not already on a step. Values 1 to 3 give a negative threshold.
    i32 threshold214 = bits ? (bits - 4) * p214 / 8 : p214 - 1;
    // Eight bits fewer take 2.14 to the 26.6 that round works in.
    period = p214 >> 8;
    phase = phase214 >> 8;
    threshold = threshold214 >> 8;
}

// Scales a vector to length 1 in 2.14 without a square root or floating point, by refining a
// correction factor. A zero vector returns false and leaves out as it was. For (3, 4) the result
// is close to 0.6 and 0.8 of the unit.
bool ttfhinter::normalise(i32 x, i32 y, vector& out) const {
    if (!x && !y) return false;
    if (!x) {
        out = {0, y > 0 ? unit : -unit};
        return true;
    }
    if (!y) {
        out = {x > 0 ? unit : -unit, 0};
        return true;
    }
    // Negating as unsigned keeps the magnitude right even for the smallest i32, which becomes
    // 2^31.
    u32 u = x < 0 ? 0u - (u32)x : (u32)x, v = y < 0 ? 0u - (u32)y : (u32)y;
    // The longer side plus half the shorter estimates the length, at most about 12 percent too
    // long before truncation.
    u32 l = (u > v ? u : v) + (u > v ? v : u) / 2;
    i32 top = 31;
    while (!(l >> top)) top--;
    // Picks the shift that brings the estimate to between about 2/3 and 4/3 of 0x10000, close
    // enough for the iteration below to start from. For (3, 4) the estimate is 5 and the shift 13.
    i32 s = 16 - top - (l >= (0xAAAAAAAAu >> (31 - top)) ? 1 : 0);
    if (s > 0) {
        u <<= s;
        v <<= s;
        // Estimated afresh, since halving a small side dropped a bit that counts after the shift:
        // (3, 4) gives 45056 here, while 5 << 13 would be 40960.
        l = (u > v ? u : v) + (u > v ? v : u) / 2;
    } else {
        u >>= -s;
        v >>= -s;
        l >>= -s;
    }
    i32 b = (i32)(0x10000 - l);
    i32 uu, vv;
    i64 z;
    for (int guard = 0; guard < 32; guard++) {
        uu = (i32)u + (i32)(((i64)(i32)u * b) >> 16);
        vv = (i32)v + (i32)(((i64)(i32)v * b) >> 16);
        // The squared length is near 2^32: as a signed 32-bit number it is
        // the small difference from it.
        i32 square = (i32)((u32)uu * (u32)uu + (u32)vv * (u32)vv);
        // A Newton step for the inverse length: half the error of the squared length, times the
        // present factor 1 + b / 0x10000.
        z = (i64)((b + 0x10000) >> 8) * (square / -512);
        b += (i32)(z >> 16);
        // Ends once the step would no longer raise b by at least 1; the guard bounds the loop in
        // any case.
        if (z <= 0xFFFF) break;
    }
    i32 rx = x < 0 ? -uu : uu, ry = y < 0 ? -vv : vv;
    out = {rx / 4, ry / 4};
    return true;
}

void ttfhinter::vectorsfromline(bool freedom, bool dual) {
    point* p2 = getpoint(zp2, args[1]);
    point* p1 = getpoint(zp1, args[0]);
    if (!p1 || !p2) return;
    bool rotate = opcode & ttbit_a;
    auto make = [&](i32 dx, i32 dy, bool mayrotate, vector& target) {
        // Two points in the same place give no direction, so the x axis stands in. This also means
        // normalise is never handed a zero vector and target is always set.
        if (!dx && !dy) dx = unit;
        if (mayrotate) {
            i32 t = dx;
            // A quarter turn counterclockwise: (dx, dy) becomes (-dy, dx).
            dx = ttfsat(-(i64)dy);
            dy = t;
        }
        normalise(dx, dy, target);
    };
    if (dual) {
        i32 dx = diff(p1->ox, p2->ox), dy = diff(p1->oy, p2->oy);
        // The dual vector comes from the original outline and pv from the current one. When the
        // original points coincide, dv stays on the x axis and is not turned.
        make(dx, dy, rotate && (dx || dy), dv);
        make(diff(p1->cx, p2->cx), diff(p1->cy, p2->cy), rotate, pv);
    } else {
        vector v;
        make(diff(p1->cx, p2->cx), diff(p1->cy, p2->cy), rotate, v);
        if (freedom) {
            fv = v;
        } else {
            pv = dv = v;
        }
    }
    // project, dualproject and move go by the stored modes and fdotp, not by the vectors alone, so
    // these have to follow every change of a vector.
    computemodes();
}

void ttfhinter::isect() {
    point* b1 = getpoint(zp0, args[4]);
    point* b0 = getpoint(zp0, args[3]);
    point* a1 = getpoint(zp1, args[2]);
    point* a0 = getpoint(zp1, args[1]);
    point* p = getpoint(zp2, args[0]);
    if (!b1 || !b0 || !a1 || !a0 || !p) return;
    i64 ux = (i64)b1->cx - b0->cx, uy = (i64)b1->cy - b0->cy;
    i64 vx = (i64)a1->cx - a0->cx, vy = (i64)a1->cy - a0->cy;
    i64 wx = (i64)b0->cx - a0->cx, wy = (i64)b0->cy - a0->cy;
    i64 cross = mul26(ux, vy) - mul26(uy, vx);
    i64 dot = mul26(ux, vx) + mul26(uy, vy);
    // Holds when the lines meet at more than about 3 degrees, the tangent being above 1/19. It is
    // false when both products are 0, as for a line of no length, so cross is never 0 in the
    // divisions.
    if (absolute(dot) < 19 * absolute(cross)) {
        // value / cross is how far along the line from a0 to a1 the crossing lies. For a from (64,
        // 0) to (64, 128) and b from (0, 64) to (128, 64) it is 128 / 256, giving (64, 64).
        i64 value = mul26(ux, wy) - mul26(uy, wx);
        p->cx = ttfsat(a0->cx + (i64)muldiv(value, vx, cross));
        p->cy = ttfsat(a0->cy + (i64)muldiv(value, vy, cross));
    } else {
        p->cx = ttfsat(((i64)a0->cx + a1->cx + b0->cx + b1->cx) / 4);
        p->cy = ttfsat(((i64)a0->cy + a1->cy + b0->cy + b1->cy) / 4);
    }
    // Both axes are marked whatever the freedom vector is, since both coordinates were set.
    p->touched |= touch_x | touch_y;
}

void ttfhinter::mdap() {
    point* p = getpoint(zp0, args[0]);
    if (!p) return;
    i32 d = 0;
    if (opcode & ttbit_a) {
        i32 now = project(p->cx, p->cy);
        d = diff(round(now), now);
    }
    // Without the rounding bit d is 0, but the call still matters: it marks the point as touched.
    move(p, d);
    rp0 = rp1 = (u32)args[0];
}

void ttfhinter::miap() {
    point* p = getpoint(zp0, args[0]);
    if (!p) return;
    i32 n = args[1];
    i32 d = n >= 0 && (u32)n < cvtcount ? cvt[n] : 0;
    // A twilight point gets its place from the control value itself, so this has to come before
    // its position is projected.
    if (zp0 == &twilight) {
        p->ox = p->cx = round14((i64)d * fv.x);
        p->oy = p->cy = round14((i64)d * fv.y);
    }
    i32 now = project(p->cx, p->cy);
    if (opcode & ttbit_a) {
        // A control value too far from the present position gives way to it. With a cut-in of 68,
        // a value of 200 and a point at 100, the point's own 100 is rounded, to 128 on the grid.
        if (absolute((i64)d - now) > cvtcutin) d = now;
        d = round(d);
    }
    move(p, diff(d, now));
    rp0 = rp1 = (u32)args[0];
}

// The minimum distance, on the side of the original distance.
static i32 atleast(i32 d, i32 original, i32 minimum) {
    // The side comes from original because d may have been rounded to 0: with a minimum of 64, a d
    // of 0 becomes -64 if the original was -15.
    if (original >= 0) return d < minimum ? minimum : d;
    return d > -minimum ? ttfsat(-(i64)minimum) : d;
}

// Moves the point to distance d from the reference point rp0 (measured
// along the projection vector) and sets the reference points as MDRP, MIRP
// and MSIRP do.
void ttfhinter::placerelative(point* p, const point* ref, i32 d, bool setrp0) {
    move(p, diff(d, project(diff(p->cx, ref->cx), diff(p->cy, ref->cy))));
    // rp1 has to take the old rp0 before setrp0 replaces it.
    rp1 = rp0;
    rp2 = (u32)args[0];
    if (setrp0) rp0 = (u32)args[0];
}

void ttfhinter::mdrp() {
    point* ref = getpoint(zp0, (i32)rp0);
    point* p = getpoint(zp1, args[0]);
    if (!ref || !p) return;
    i32 original = origdistance(p, ref);
    i32 d = (opcode & ttbit_round) ? round(original) : original;
    // The minimum comes after rounding, so that a short distance rounded to 0 is raised again.
    if (opcode & ttbit_minimum) d = atleast(d, original, mindistance);
    placerelative(p, ref, d, (opcode & ttbit_setrp0) != 0);
}

void ttfhinter::mirp() {
    point* ref = getpoint(zp0, (i32)rp0);
    point* p = getpoint(zp1, args[0]);
    if (!ref || !p) return;
    i32 n = args[1];
    i32 value = n >= 0 && (u32)n < cvtcount ? cvt[n] : 0;
    if (zp1 == &twilight) {
        // The twilight point is rebuilt from the reference point's original position, before
        // original is measured below.
        p->ox = ref->ox;
        p->oy = ref->oy;
        moveoriginal(p, value);
        p->cx = p->ox;
        p->cy = p->oy;
    }
    i32 original = dualproject(diff(p->ox, ref->ox), diff(p->oy, ref->oy));
    // The exclusive or is negative when the signs differ. Flipping before the cut-in test lets a
    // value of 100 match an original of -95: it becomes -100, only 5 away.
    if (autoflip && ((original ^ value) < 0)) value = ttfsat(-(i64)value);
    i32 d = value;
    if (opcode & ttbit_round) {
        // The cut-in applies only when both points are in the same zone.
        if (gep0 == gep1 && absolute((i64)value - original) > cvtcutin) d = original;
        d = round(d);
    }
    if (opcode & ttbit_minimum) d = atleast(d, original, mindistance);
    placerelative(p, ref, d, (opcode & ttbit_setrp0) != 0);
}

void ttfhinter::msirp() {
    point* ref = getpoint(zp0, (i32)rp0);
    point* p = getpoint(zp1, args[0]);
    if (!ref || !p) return;
    i32 d = args[1];
    if (zp1 == &twilight) {
        if (movemode == axis_x) {
            p->ox = ttfsat((i64)ref->ox + d);
            p->oy = ref->oy;
        } else if (movemode == axis_y) {
            p->ox = ref->ox;
            p->oy = ttfsat((i64)ref->oy + d);
        } else {
            printf("move_orig %d.%d  %d %d  m=%d\n", twilight.points[0].ox, twilight.points[0].oy, args[0], d,
                   (int)movemode);
        }
        p->cx = p->ox;
        p->cy = p->oy;
    }
    placerelative(p, ref, d, (opcode & ttbit_a) != 0);
}

void ttfhinter::iup(bool xaxis) {
    if (!contours || !endpoints) return;
    u8 flag = xaxis ? touch_x : touch_y;
    point* pts = glyph.points;
    // Accessors of the coordinate being interpolated.
    auto o = [xaxis](const point& p) { return xaxis ? p.ox : p.oy; };
    auto c = [xaxis](point& p) -> i32& { return xaxis ? p.cx : p.cy; };
    auto u = [xaxis](const point& p) { return xaxis ? p.ux : p.uy; };
    u32 start = 0;
    // start is advanced while k still names the finished contour, so the order in the loop header
    // matters.
    for (u32 k = 0; k < contours; start = endpoints[k] + 1, k++) {
        u32 end = endpoints[k];
        u32 first = start;
        while (first <= end && !(pts[first].touched & flag)) first++;
        if (first > end) continue;
        u32 a = first;
        do {
            // The next touched point after a, cyclically.
            u32 b = a;
            do b = b == end ? start : b + 1;
            while (!(pts[b].touched & flag) && b != a);
            if (b == a) {
                // One touched point: the contour moves with it.
                i32 shift = diff(c(pts[a]), o(pts[a]));
                for (u32 i = start; i <= end; i++)
                    if (i != a) c(pts[i]) = ttfsat((i64)o(pts[i]) + shift);
                break;
            }
            point* lo = &pts[a];
            point* hi = &pts[b];
            // Sorted by unscaled coordinate, so that ud is not negative and the points between the
            // two fall between lo and hi.
            if (u(*lo) > u(*hi)) {
                point* t = lo;
                lo = hi;
                hi = t;
            }
            i32 loo = o(*lo), hio = o(*hi), loc = c(*lo), hic = c(*hi), lou = u(*lo);
            i64 ud = (i64)u(*hi) - lou, cd = (i64)hic - loc;
            // Without a span in font units there is nothing to divide by, and without a current
            // span every point between lands on loc.
            bool flat = !ud || !cd;
            // Current distance per font unit in 16.16, rounded on magnitudes. For 640 over 1000
            // units it is 41943, and a point 500 units from lo lands 320 from loc.
            i64 scale = flat ? 0 : ((absolute(cd) << 16) + absolute(ud) / 2) / absolute(ud);
            if (cd < 0) scale = -scale;
            for (u32 i = a == end ? start : a + 1; i != b; i = i == end ? start : i + 1) {
                point& p = pts[i];
                i32 po = o(p);
                // Points outside the two touched ones are not interpolated; they shift with the
                // nearer one.
                if (po <= loo)
                    c(p) = ttfsat((i64)po + loc - loo);
                else if (po >= hio)
                    c(p) = ttfsat((i64)po + hic - hio);
                else
                    c(p) = flat ? loc : ttfsat((i64)loc + round16(((i64)u(p) - lou) * scale));
            }
            a = b;
        } while (a != first);
    }
}

void ttfhinter::ip() {
    // With too few values on the stack nothing is popped, but the loop count still goes back to 1,
    // as on every way out.
    if (depth < loop) {
        loop = 1;
        return;
    }
    point* r1 = getpoint(zp0, (i32)rp1);
    point* r2 = getpoint(zp1, (i32)rp2);
    if (!r1 || !r2) {
        // The point numbers are dropped even though no point moves, so later instructions find the
        // stack as they expect it.
        depth -= loop;
        loop = 1;
        return;
    }
    bool twilit = gep0 == twilightzone || gep1 == twilightzone || gep2 == twilightzone;
    // Only the ratio of the original distances counts, so they are taken
    // unscaled: a scaled and rounded measure would move points by the
    // rounding of their distance from rp1.
    bool samescale = orusscaled || xscale == yscale;
    auto original = [&](const point* a, const point* b) {
        if (twilit) return dualproject(diff(a->ox, b->ox), diff(a->oy, b->oy));
        if (samescale) return dualproject(diff(a->ux, b->ux), diff(a->uy, b->uy));
        return origdistance(a, b);
    };
    i32 range = original(r2, r1);
    i32 currange = project(diff(r2->cx, r1->cx), diff(r2->cy, r1->cy));
    for (u32 i = 0; i < loop && !stop; i++) {
        point* p = getpoint(zp2, stack[--depth]);
        if (!p) continue;
        i32 d = original(p, r1);
        // Keeps the point's share of the span: with an original range of 1000 now measuring 640, a
        // distance of 250 becomes 160.
        i32 nd = (!d || !range) ? d : muldiv(d, currange, range);
        move(p, diff(nd, project(diff(p->cx, r1->cx), diff(p->cy, r1->cy))));
    }
    loop = 1;
}

// Finds how far the reference point has moved from its original position along pv, and turns that
// into a step along fv as move does. A missing reference point leaves ref null, which callers must
// check before using the step.
void ttfhinter::displacement(u32 flag, i32& dx, i32& dy, point*& ref, zone*& refzone) {
    refzone = flag ? zp0 : zp1;
    ref = getpoint(refzone, (i32)(flag ? rp1 : rp2));
    if (!ref) return;
    i32 d = project(diff(ref->cx, ref->ox), diff(ref->cy, ref->oy));
    dx = muldiv(d, fv.x, fdotp);
    dy = muldiv(d, fv.y, fdotp);
}

static void shift(ttfhinter::point* p, const ttfhinter::vector& fv, i32 dx, i32 dy, bool touch) {
    if (fv.x) {
        p->cx = ttfsat((i64)p->cx + dx);
        if (touch) p->touched |= ttfhinter::touch_x;
    }
    if (fv.y) {
        p->cy = ttfsat((i64)p->cy + dy);
        if (touch) p->touched |= ttfhinter::touch_y;
    }
}

void ttfhinter::shp() {
    if (depth < loop) {
        loop = 1;
        return;
    }
    i32 dx = 0, dy = 0;
    point* ref = nullptr;
    zone* refzone = nullptr;
    // Taken once before the loop, so the step stays the same even if the reference point is among
    // those shifted.
    displacement(opcode & ttbit_a, dx, dy, ref, refzone);
    if (!ref) {
        depth -= loop;
        loop = 1;
        return;
    }
    for (u32 i = 0; i < loop && !stop; i++) {
        point* p = getpoint(zp2, stack[--depth]);
        if (p) shift(p, fv, dx, dy, true);
    }
    loop = 1;
}

void ttfhinter::shc() {
    i32 dx = 0, dy = 0;
    point* ref = nullptr;
    zone* refzone = nullptr;
    displacement(opcode & ttbit_a, dx, dy, ref, refzone);
    if (!ref) return;
    i32 c = args[0];
    if (c < 0 || (u32)c >= contours || !endpoints) return;
    u32 first = c ? endpoints[c - 1] + 1 : 0;
    // One past the last point. In the twilight zone the contour's end is not used; the limit is
    // the zone's capacity or the point count, whichever is smaller.
    u32 last = zp2 == &twilight ? tmin(pointcount, zp2->capacity) : endpoints[c] + 1;
    for (u32 i = first; i < last; i++) {
        point* p = zp2->points + i;
        // The reference point has already made this move. Pointers are compared, so a point of the
        // same number in another zone is still shifted.
        if (p != ref) shift(p, fv, dx, dy, true);
    }
}

void ttfhinter::shz() {
    i32 dx = 0, dy = 0;
    point* ref = nullptr;
    zone* refzone = nullptr;
    displacement(opcode & ttbit_a, dx, dy, ref, refzone);
    if (!ref) return;
    u32 last = tmin(pointcount, zp2 == &twilight ? zp2->capacity : zonepoints);
    for (u32 i = 0; i < last; i++) {
        point* p = zp2->points + i;
        // Touch flags stay as they are here, so iup can still interpolate these points.
        if (p != ref) shift(p, fv, dx, dy, false);
    }
}

void ttfhinter::shpix() {
    if (depth < loop) {
        loop = 1;
        return;
    }
    i32 d = args[0];
    // The distance is measured along fv itself, so neither the projection vector nor fdotp takes
    // part.
    i32 dx = round14((i64)d * fv.x), dy = round14((i64)d * fv.y);
    for (u32 i = 0; i < loop && !stop; i++) {
        point* p = getpoint(zp2, stack[--depth]);
        if (p) shift(p, fv, dx, dy, true);
    }
    loop = 1;
}

void ttfhinter::alignrp() {
    if (depth < loop) {
        loop = 1;
        return;
    }
    point* ref = getpoint(zp0, (i32)rp0);
    if (!ref) {
        depth -= loop;
        loop = 1;
        return;
    }
    for (u32 i = 0; i < loop && !stop; i++) {
        point* p = getpoint(zp1, stack[--depth]);
        // Moving by minus the current distance brings the projected distance from the reference
        // point to 0.
        if (p) move(p, ttfsat(-(i64)project(diff(p->cx, ref->cx), diff(p->cy, ref->cy))));
    }
    loop = 1;
}

// The step of a delta exception: -8 to -1 and 1 to 8 in 1 / 2^shift pixels.
static i32 deltastep(i32 argument, i32 shift) {
    // The low four bits run from 0 to 15, and the next line skips a step of 0. A value of 9 gives
    // 2, which at shift 3 is 2 * 8 = 16, a quarter of a pixel.
    i32 step = (argument & 15) - 8;
    if (step >= 0) step++;
    if (shift < 0) shift = 0;
    if (shift > 31) shift = 31;
    return shift <= 6 ? step * (1 << (6 - shift)) : step * 64 / (i32)(1u << shift);
}

void ttfhinter::deltap(u32 base) {
    i32 n = args[0];
    for (i32 i = 0; i < n && !stop; i++) {
        if (depth < 2) {
            depth = 0;
            return;
        }
        i32 pointnumber = stack[--depth];
        i32 argument = stack[--depth];
        // Bits 4 to 7 name the size the exception is for: delta base 9, base 0 and argument 0x3A
        // apply at 12 pixels per em, with step 3. Both values are already popped, so a pair for
        // another size is passed over cleanly.
        i64 at = (i64)deltabase + base + ((argument & 0xFF) >> 4);
        if (at != (i64)ppem) continue;
        point* p = getpoint(zp0, pointnumber);
        if (p) move(p, deltastep(argument, deltashift));
    }
}

void ttfhinter::deltac(u32 base) {
    i32 n = args[0];
    for (i32 i = 0; i < n; i++) {
        if (depth < 2) return;
        i32 index = stack[--depth];
        i32 argument = stack[--depth];
        i64 at = (i64)deltabase + base + ((argument & 0xFF) >> 4);
        if (at != (i64)ppem || index < 0 || (u32)index >= cvtcount) continue;
        // The change stays in the table, so miap and mirp see it whenever they read this entry
        // afterwards.
        cvt[index] = ttfsat((i64)cvt[index] + deltastep(argument, deltashift));
    }
}

}  // namespace tw8
