// Glyph loading of the TrueType font reader: simple and compound glyphs read
// from the glyf table, component transforms and offsets, the phantom points,
// scaling to 26.6 pixels, and the pixel box and metrics of the glyph.
#include "fonts/ttf.h"

#include "fonts/ttfhinter.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

// Flags of simple glyph points.
enum : u8 {
    point_on = 0x01,
    point_xshort = 0x02,
    point_yshort = 0x04,
    point_repeat = 0x08,
    point_xsame = 0x10,
    point_ysame = 0x20,
};

const u32 readahead = 16384;  // bytes of the glyf table read at once

// Bounds of one load: a compound glyph may refer to the same components
// many times over through several levels, so the work of a load is capped.
const u32 maxloads = 4096;      // component glyphs read for one load
const u32 maxpointsum = 65535;  // points of an assembled compound glyph

// Bytes that one point's flag asks of a coordinate array: a short delta
// one, a repeated coordinate none, a full delta two.
inline u32 coordinatebytes(u8 f, u8 shortbit, u8 samebit) {
    u32 isshort = (f & shortbit) != 0, same = (f & samebit) != 0;
    return isshort + 2 * ((isshort | same) ^ 1);
}

// One coordinate array of a simple glyph, whose bytes the caller has found
// to lie before end: deltas of one byte (short, with the sign in the same
// bit), none (same), or two bytes. While two bytes are left the delta is
// chosen without branches, the flags being as good as random. At most 65536
// deltas of -32768 to 32767 add up within 32 bits.
template <i32 vectorpoint::*axis>
const u8* readcoordinates(vectorpoint* pts, u32 n, const u8* q, const u8* end, u8 shortbit, u8 samebit) {
    i32 v = 0;
    u32 i = 0;
    for (; i < n && end - q >= 2; i++) {
        u32 f = pts[i].flags;
        i32 isshort = (f & shortbit) != 0, same = (f & samebit) != 0, negative = same ^ 1;
        i32 byte = ((i32)q[0] ^ -negative) + negative;
        i32 word = (i32)getbei16(q) & -negative;
        v += (byte & -isshort) | (word & (isshort - 1));
        q += coordinatebytes((u8)f, shortbit, samebit);
        pts[i].*axis = v;
    }
    for (; i < n; i++) {
        u16 f = pts[i].flags;
        if (f & shortbit) {
            i32 b = *q++;
            v += (f & samebit) ? b : -b;
        } else if (!(f & samebit)) {
            v += getbei16(q);
            q += 2;
        }
        pts[i].*axis = v;
    }
    return q;
}

// The scale of a 16.16 factor of at most 1.0 cannot leave 32 bits, so the
// usual sizes skip the saturation; the product is ttfscale's.
inline bool smallscale(i32 s) { return s >= -0x10000 && s <= 0x10000; }
inline i32 scalesmall(i32 v, i32 s) {
    i64 p = (i64)v * s;
    return (i32)((p + 0x8000 - (p < 0 ? 1 : 0)) >> 16);
}

}  // namespace

u32 ttf::load(unsigned short code, unsigned size, unsigned hintmode) {
    if (!(flags & flag_open)) return 0;
    glyphpool.rewind();
    glyph = (glyphstruct*)glyphpool.getmem0((int)sizeof(glyphstruct));
    i32 wanted = size > 0x7FFFFFFFu ? 0x7FFFFFFF : (i32)size;
    if (wanted != charsize) setcharsize(wanted, 0, 0, 0);
    if (hintmode <= hint_always) {
        bool on = hintmode == hint_always;
        if (hintmode == hint_gasp) {
            on = xppem >= 9 && xppem <= 2048;
            for (u32 i = 0; i < gaspcount; i++) {
                if (gasp[i].lowppem <= xppem && xppem <= gasp[i].highppem) {
                    on = gasp[i].grid != 0;
                    break;
                }
            }
        }
        if (on)
            loadflags |= loadflag_hinting;
        else
            loadflags &= (u8)~loadflag_hinting;
    }
    if (loadflags & loadflag_hinting) {
        if (!hinter) {
            hinter = (ttfhinter*)fontpool.getmem((int)sizeof(ttfhinter));
            hinter->open(&fontpool, maxfunctiondefs, maxstackelements, maxstorage, maxtwilightpoints,
                         tmax(maxpoints, maxcompositepoints), prep, preplength, fpgm, fpgmlength, cvtscaled,
                         cvtcount);
        }
        if (hinter->preppedsize != charsize) {
            hinter->charsize = charsize;
            hinter->ppem = hinter->xppem = xppem;
            hinter->yppem = yppem;
            hinter->xscale = xscale;
            hinter->yscale = yscale;
            hinter->runprep();
        }
    }
    loaddepth = 0;
    loadcount = 0;
    glyph->code = code;
    loadglyph(glyph, false);
    return glyph->loaded;
}

// A glyph reaches from its own loca entry to the next one, so both must exist. On failure offset
// and length stay 0; on success offset counts from where glyfoffset counts, not from the start of
// the table.
bool ttf::getglyphrange(u32 index, u32& offset, u32& length) {
    offset = length = 0;
    if (index >= numglyphs || index + 1 >= locaentries) return false;
    u32 a, b;
    if (loadflags & loadflag_longloca) {
        a = getbe32(loca + 4 * index);
        b = getbe32(loca + 4 * index + 4);
    } else {
        // The short format stores half the offset: an entry of 50 means byte 100.
        a = 2u * getbe16(loca + 2 * index);
        b = 2u * getbe16(loca + 2 * index + 2);
    }
    // A range that runs backwards or starts behind the table fails, while one that only ends too
    // far is cut at the table's end.
    if (b < a || a > glyflength) return false;
    if (b > glyflength) b = glyflength;
    offset = glyfoffset + a;
    length = b - a;
    return true;
}

// The bytes of one glyph, from a read-ahead window; a glyph outside all of
// them fills the one used longest ago from its own start.
ttfbytes ttf::glyphdata(u32 offset, u32 length) {
    ttfbytes d = {nullptr, 0};
    windowclock++;
    windowstruct* oldest = window;
    for (windowstruct& w : window) {
        // The sum is taken in 64 bits because offset plus length could wrap in 32 and seem to fit.
        if (w.bytes && offset >= w.start && (u64)offset + length <= (u64)w.start + w.length) {
            w.used = windowclock;
            d.p = w.bytes + (offset - w.start);
            d.n = length;
            return d;
        }
        if (w.used < oldest->used) oldest = &w;
    }
    u64 tableend = (u64)glyfoffset + glyflength;
    // For a glyph of 300 bytes this asks for 4096, or for 1000 when only 1000 bytes of the table
    // remain. A longer glyph asks for its whole length.
    u32 want = (u32)tmin<u64>(tmax(length, readahead), tableend > offset ? tableend - offset : length);
    const u8* p = readat(offset, want);
    if (!p) {
        // Less is there than the window would hold: the glyph alone.
        want = length;
        p = readat(offset, want);
        if (!p) return d;
    }
    windowstruct& w = *oldest;
    if (want > w.cap) {
        if (w.bytes) mm->freemem(w.bytes);
        w.cap = want;
        w.bytes = (u8*)mm->getmem(w.cap);
    }
    memcpy(w.bytes, p, want);
    w.start = offset;
    w.length = want;
    w.used = windowclock;
    // The result points into the window and stays good only until a later call refills that
    // window.
    d.p = w.bytes;
    d.n = length;
    return d;
}

u32 ttf::getadrfromloca(u32 index) {
    u32 offset, length;
    return getglyphrange(index, offset, length) ? offset : 0;
}

u32 ttf::getglyfadr(unsigned code) { return getadrfromloca(getglyfid(code)); }

// Loads one glyph, at the top or as a component, and reports through g->loaded, which every early
// return before the end of the work leaves at 0. For a component code already holds the glyph
// index; only the top glyph goes through getglyfid.
void ttf::loadglyph(glyphstruct* g, bool component) {
    u32 index = component ? g->code : getglyfid(g->code);
    u32 offset, length;
    if (!getglyphrange(index, offset, length)) return;
    // The count covers the top glyph and all components on every level, so nested references
    // cannot multiply the work without end.
    if (++loadcount > maxloads) return;
    g->index = index;
    g->offset = offset;
    i32 ascent_ = ascent(), descent_ = descent();
    if (!length) {
        // An empty glyph (the space): no outline, only its metrics.
        g->advance = index < hmetriccount && hmetrics[index].advance ? hmetrics[index].advance : spacewidth;
        g->lsb = index < hmetriccount ? hmetrics[index].lsb : 0;
        g->topbearing = ascent_;
        g->vadvance = ascent_ - descent_;
        if (!component) calcglyph();
        g->loaded = 1;
        return;
    }
    ttfbytes d = glyphdata(offset, length);
    if (!d.p || d.n < 10) return;
    g->contours = d.i16at(0);
    g->xmin = d.i16at(2);
    g->ymin = d.i16at(4);
    g->xmax = d.i16at(6);
    g->ymax = d.i16at(8);
    g->fwidth = g->xmax - g->xmin;
    g->fheight = g->ymax - g->ymin;
    if (g->fwidth < 10 || g->fheight < 10 || g->fwidth > boxwidth || g->fheight > boxheight) return;
    // A missing or zero advance falls back to spacewidth; a missing left side bearing becomes 0.
    g->advance = index < hmetriccount && hmetrics[index].advance ? hmetrics[index].advance : spacewidth;
    g->lsb = index < hmetriccount ? hmetrics[index].lsb : 0;
    g->topbearing = ascent_ - g->ymax;
    g->vadvance = ascent_ - descent_;
    if (g->contours <= 0) {
        if (!loadcompound(g, d)) return;
    } else if (!loadglyphdata(g, d)) {
        return;
    }
    if (!g->pointcount || g->contours <= 0) return;
    // The phantom points lie directly behind the outline points; both loaders allocate four extra
    // places for them.
    for (u32 i = 0; i < 4; i++) g->phantom[i] = g->points + g->pointcount + i;
    bool hinting = (loadflags & loadflag_hinting) && hinter;
    if (hinting) {
        calcphantom(g);
        // The hinter needs the unscaled coordinates, so this comes before scaling. A compound
        // glyph is put together from scaled components, and the last argument tells the hinter so.
        hinter->setorus(g->points, g->pointcount, g->scaled != 0);
    }
    // Here the outline is already in pixels and only the phantom points are still in font units.
    // For a simple glyph scaleglyph does both.
    if (g->scaled) {
        for (u32 i = 0; i < 4; i++) {
            g->phantom[i]->x = ttfscale(g->phantom[i]->x, xscale);
            g->phantom[i]->y = ttfscale(g->phantom[i]->y, yscale);
        }
    } else {
        scaleglyph(g);
    }
    if (hinting && g->instructions && g->instructionlength) {
        for (u32 i = 0; i < 4; i++) {
            g->phantom[i]->x = ttfround(g->phantom[i]->x);
            g->phantom[i]->y = ttfround(g->phantom[i]->y);
        }
        hinter->hintglyph(g->instructions, g->instructionlength, g->points, g->pointcount, g->endpoints,
                          (u32)g->contours);
    }
    // Only the top glyph is measured and shifted. A component has to keep its own origin, or its
    // offset in the compound glyph would be wrong.
    if (!component) calcglyph();
    g->loaded = 1;
}

// The flags give the sizes of both coordinate arrays, so the bounds of all
// coordinate bytes are checked once, before they are read.
bool ttf::loadglyphdata(glyphstruct* g, ttfbytes d) {
    u32 contours = (u32)g->contours;
    if (!d.has(10, 2 * contours + 2)) return false;
    u32* ends = (u32*)glyphpool.getmem(checkedsize(contours, sizeof(u32)));
    i64 previous = -1;
    for (u32 i = 0; i < contours; i++) {
        u32 e = getbe16(d.p + 10 + 2 * i);
        if ((i64)e <= previous) return false;  // end points must increase
        ends[i] = e;
        previous = e;
    }
    u32 n = ends[contours - 1] + 1;
    u32 at = 10 + 2 * contours;
    u32 ilength = getbe16(d.p + at);
    at += 2;
    if (!d.has(at, ilength)) return false;
    if (ilength) {
        g->instructions = (u8*)glyphpool.getmem((int)ilength);
        memcpy(g->instructions, d.p + at, ilength);
        g->instructionlength = ilength;
    }
    at += ilength;
    vectorpoint* pts = (vectorpoint*)glyphpool.getmem0(checkedsize((u64)n + 4, sizeof(vectorpoint)));
    u32 xbytes = 0, ybytes = 0;
    for (u32 i = 0; i < n;) {
        if (at >= d.n) return false;
        u8 f = d.p[at++];
        u32 repeat = 0;
        if (f & point_repeat) {
            if (at >= d.n) return false;
            repeat = d.p[at++];
        }
        f &= (u8)~point_repeat;
        u32 count = tmin(repeat + 1, n - i);
        xbytes += count * coordinatebytes(f, point_xshort, point_xsame);
        ybytes += count * coordinatebytes(f, point_yshort, point_ysame);
        u8 tag = (f & point_on) ? vectortag_on : vectortag_conic;
        for (u32 end = i + count; i < end; i++) {
            pts[i].flags = f;
            pts[i].tag = tag;
        }
    }
    for (u32 k = 0, i = 0; k < contours; k++)
        for (; i <= ends[k]; i++) pts[i].contour = (u16)k;
    if (!d.has(at, xbytes + ybytes)) return false;
    const u8* end = d.p + at + xbytes + ybytes;
    const u8* ys = readcoordinates<&vectorpoint::x>(pts, n, d.p + at, end, point_xshort, point_xsame);
    readcoordinates<&vectorpoint::y>(pts, n, ys, end, point_yshort, point_ysame);
    g->endpoints = ends;
    g->points = pts;
    g->pointcount = n;
    return true;
}

// Reads the whole component list first, then loads, places and joins the components. It fails at
// maxdepth and on a malformed entry, but one component that cannot be loaded is merely left out.
bool ttf::loadcompound(glyphstruct* g, ttfbytes d) {
    if (loaddepth >= maxdepth) return false;
    for (u32 i = 0; i < loaddepth; i++)
        if (loadchain[i] == g->index) return false;  // a glyph made of itself
    g->components = (glyphstruct**)glyphpool.getmem0((int)(maxcomponents * sizeof(glyphstruct*)));
    u32 at = 10;
    u32 f = 0;
    u32 n = 0;
    do {
        if (n == maxcomponents || !d.has(at, 4)) break;
        f = d.u16at(at);
        u32 index = d.u16at(at + 2);
        at += 4;
        glyphstruct* c = (glyphstruct*)glyphpool.getmem0((int)sizeof(glyphstruct));
        if (f & comp_argwords) {
            if (!d.has(at, 4)) return false;
            c->argument1 = d.i16at(at);
            c->argument2 = d.i16at(at + 2);
            at += 4;
        } else {
            if (!d.has(at, 2)) return false;
            c->argument1 = (i8)d.p[at];
            c->argument2 = (i8)d.p[at + 1];
            at += 2;
        }
        // The transform has one value for both axes, one for each axis, or a full matrix of four;
        // the first flag set in this order wins.
        u32 values = (f & comp_scale) ? 1 : (f & comp_xyscale) ? 2 : (f & comp_twobytwo) ? 4 : 0;
        if (!d.has(at, 2 * values)) return false;
        for (u32 k = 0; k < values; k++) c->transform[k] = d.i16at(at + 2 * k);
        at += 2 * values;
        if (index >= numglyphs) return false;
        c->code = index;
        c->componentflags = f;
        g->components[n++] = c;
    } while (f & comp_more);
    if ((f & comp_instructions) && d.has(at, 2)) {
        u32 length = d.u16at(at);
        if (length && d.has(at + 2, length)) {
            g->instructions = (u8*)glyphpool.getmem((int)length);
            memcpy(g->instructions, d.p + at + 2, length);
            g->instructionlength = length;
        }
    }
    g->componentcount = n;
    // The data read for this glyph is not used below: the components read
    // their own.
    loadchain[loaddepth++] = g->index;
    // The glyph's own index is on loadchain during this loop, so a component on any level that
    // refers back to it is refused.
    for (u32 i = 0; i < n; i++) {
        loadglyph(g->components[i], true);
        translateglyph(g->components[i]);
    }
    loaddepth--;
    combinecompoundglyph(g);
    // The components were scaled by their own loads, so this keeps loadglyph from scaling the
    // joined outline again.
    g->scaled = 1;
    return true;
}

void ttf::translateglyph(glyphstruct* c) {
    if (!c->loaded || !c->points) return;
    u32 f = c->componentflags;
    vectorpoint* p = c->points;
    u32 n = c->pointcount;
    bool transformed = (f & (comp_scale | comp_xyscale | comp_twobytwo)) != 0;
    if (transformed) {
        i32 xx = 0x10000, xy = 0, yx = 0, yy = 0x10000;
        const i32* t = c->transform;
        if (f & comp_scale) {
            // Transform values have 14 fraction bits and the factors here 16, hence the 4: 0x2000,
            // one half, becomes 0x8000.
            xx = yy = t[0] * 4;
        } else if (f & comp_xyscale) {
            xx = t[0] * 4;
            yy = t[1] * 4;
        } else {
            xx = t[0] * 4;
            xy = t[1] * 4;
            yx = t[2] * 4;
            yy = t[3] * 4;
        }
        for (u32 i = 0; i < n; i++) {
            // Both old coordinates are kept, because the new y still needs the old x.
            i32 x = p[i].x, y = p[i].y;
            p[i].x = ttfsat((i64)ttfscale(x, xx) + ttfscale(y, yx));
            p[i].y = ttfsat((i64)ttfscale(y, yy) + ttfscale(x, xy));
        }
    }
    if (!(f & comp_argsxy)) {
        printf("ttf: flags are points\n");
        return;
    }
    if (!c->argument1 && !c->argument2) return;
    if ((f & comp_scaledoffset) && transformed) printf("ttf scale...\n");
    // Offsets are in font units while the points are already in pixels, so they are scaled before
    // they are added.
    i32 dx = ttfscale(c->argument1, xscale);
    i32 dy = ttfscale(c->argument2, yscale);
    if (f & comp_roundxy) {
        dx = ttfround(dx);
        dy = ttfround(dy);
    }
    for (u32 i = 0; i < n; i++) {
        p[i].x = ttfsat((i64)p[i].x + dx);
        p[i].y = ttfsat((i64)p[i].y + dy);
    }
}

void ttf::combinecompoundglyph(glyphstruct* g) {
    u32 points = 0;
    for (u32 i = 0; i < g->componentcount; i++) {
        const glyphstruct* c = g->components[i];
        if (!c->loaded || !c->points || !c->pointcount) continue;
        if (points + c->pointcount > maxpointsum) break;
        points += c->pointcount;
    }
    vectorpoint* out = (vectorpoint*)glyphpool.getmem0(checkedsize((u64)points + 4, sizeof(vectorpoint)));
    // Contours are counted from the points: a component's own numbering may
    // have been cut short.
    u32 k = 0, contour = 0;
    bool any = false;
    u32* ends = (u32*)glyphpool.getmem(checkedsize((u64)points + 1, sizeof(u32)));
    for (u32 i = 0; i < g->componentcount && k < points; i++) {
        const glyphstruct* c = g->components[i];
        if (!c->loaded || !c->points || !c->pointcount) continue;
        for (u32 j = 0; j < c->pointcount && k < points; j++, k++) {
            bool fresh = j == 0 || c->points[j].contour != c->points[j - 1].contour;
            if (fresh && any) contour++;
            any = true;
            out[k] = c->points[j];
            out[k].contour = (u16)contour;
            ends[contour] = k;
        }
    }
    g->points = out;
    g->pointcount = points;
    g->contours = points ? (i32)(contour + 1) : 0;
    if (!points) ends[0] = 0xFFFFFFFFu;
    g->endpoints = ends;
}

void ttf::calcphantom(glyphstruct* g) {
    i32 ascent_ = ascent(), descent_ = descent();
    g->topbearing = ascent_ - g->ymax;
    g->vadvance = ascent_ - descent_;
    vectorpoint* p = g->points + g->pointcount;
    p[0].x = g->xmin - g->lsb;
    p[0].y = 0;
    // The font's own advance: a mark of advance 0 is placed by its program
    // relative to both phantom points, which then coincide; the space width
    // that stands in for such an advance is only the glyph's metric.
    u32 own = g->index < hmetriccount ? hmetrics[g->index].advance : 0;
    p[1].x = p[0].x + (i32)own;
    p[1].y = 0;
    p[2].x = 0;
    p[2].y = g->topbearing + g->ymax;
    p[3].x = 0;
    p[3].y = p[2].y - g->vadvance;
}

void ttf::scaleglyph(glyphstruct* g) {
    vectorpoint* p = g->points;
    u32 n = g->pointcount + 4;
    i32 sx = xscale, sy = yscale;
    if (smallscale(sx) && smallscale(sy)) {
        for (u32 i = 0; i < n; i++) {
            p[i].x = scalesmall(p[i].x, sx);
            p[i].y = scalesmall(p[i].y, sy);
        }
    } else {
        for (u32 i = 0; i < n; i++) {
            p[i].x = ttfscale(p[i].x, sx);
            p[i].y = ttfscale(p[i].y, sy);
        }
    }
    g->scaled = 1;
}

// The box encloses the off-curve points as well, so it can be larger than the curves themselves.
// The phantom points do not count.
void ttf::calccbox() {
    glyphstruct* g = glyph;
    if (!g->pointcount || !g->points) {
        g->boxleft = g->boxright = g->boxbottom = g->boxtop = 0;
        return;
    }
    i32 xmin = g->points[0].x, xmax = xmin, ymin = g->points[0].y, ymax = ymin;
    for (u32 i = 1; i < g->pointcount; i++) {
        const vectorpoint& p = g->points[i];
        if (p.x < xmin) xmin = p.x;
        if (p.x > xmax) xmax = p.x;
        if (p.y < ymin) ymin = p.y;
        if (p.y > ymax) ymax = p.y;
    }
    g->boxleft = ttffloor(xmin);
    g->boxbottom = ttffloor(ymin);
    g->boxright = ttfceil(xmax);
    g->boxtop = ttfceil(ymax);
}

void ttf::calcglyph() {
    glyphstruct* g = glyph;
    i32 ascent_ = ascent(), descent_ = descent();
    g->topbearing = ascent_ - g->ymax;
    g->vadvance = ascent_ - descent_;
    calccbox();
    i32 dx = g->xshift = ttfsat(-(i64)g->boxleft);
    i32 dy = g->yshift = ttfsat(-(i64)g->boxbottom);
    vectorpoint* p = g->points;
    u32 n = g->pointcount;
    // Every point lies in the box, so a box whose sides fit 32 bits moves
    // without saturating.
    if (g->boxright - (i64)g->boxleft <= 0x7FFFFFFF && g->boxtop - (i64)g->boxbottom <= 0x7FFFFFFF &&
        g->boxleft > -0x7FFFFFFF && g->boxbottom > -0x7FFFFFFF) {
        for (u32 i = 0; i < n; i++) {
            p[i].x += dx;
            p[i].y += dy;
        }
    } else {
        for (u32 i = 0; i < n; i++) {
            p[i].x = ttfsat((i64)p[i].x + dx);
            p[i].y = ttfsat((i64)p[i].y + dy);
        }
    }
    g->width = ttfsat(((i64)g->boxright - g->boxleft) >> 6);
    g->height = ttfsat(((i64)g->boxtop - g->boxbottom) >> 6);
    g->advancepx = ttfround(ttfscale(g->advance, xscale));
    g->glyphtop = g->boxtop;
    g->glyphleft = g->boxleft;
}

}  // namespace tw8
