// Vector scripts drawn into the PDF page content and into preview images:
// the script's coordinate range mapped onto its box, lines, rectangles,
// elliptic arcs (in the PDF as stepped polylines), filled sectors, paths,
// text; in the PDF the colour and width operators, written only when they
// change, in the preview paths filled by the anti-aliased rasteriser.
#include "document/script.h"
#include "runtime/calendar.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "script/tw8pl_vm.h"

namespace tw8 {

namespace {

typedef tw8pl::varstruct slot;

const float halfpi = 3.1415927f / 2.0f;
const u32 textunits = 511;  // of one gprintf text: a 1 KiB scratch buffer

// Points to 24.8, clamped to the coordinates a page can have; NaN is 0.
i32 fixed(float v) {
    if (!(v == v)) return 0;
    if (v > scriptmaxcoord) v = scriptmaxcoord;
    if (v < -scriptmaxcoord) v = -scriptmaxcoord;
    return (i32)(v * 256.0f);
}

// An ellipse about a centre, rotated; all in scaled script coordinates.
struct arcstruct {
    float mx, my, rx, ry;
    float s, c;  // sine and cosine of the rotation, negated
    float a1, a2, am;
};

void arcpoint(const arcstruct& a, float angle, float& x, float& y) {
    float sa, ca;
    fsincos(angle, sa, ca);
    x = a.mx + a.rx * a.c * ca - a.ry * a.s * sa;
    y = a.my + a.ry * a.c * sa + a.rx * a.s * ca;
}

// False for radii too large to step.
bool scalearc(const scriptarc& v, float scalex, float scaley, arcstruct& a) {
    a.mx = v.mx * scalex;
    a.my = v.my * scaley;
    a.rx = v.rx * scalex;
    a.ry = v.ry * scaley;
    if (!(a.rx <= scriptmaxradius && a.ry <= scriptmaxradius)) return false;
    a.a1 = v.a1;
    a.a2 = v.a2;
    a.am = v.am;
    fsincos(-v.am, a.s, a.c);
    return true;
}

// The arc of a drawarc or fillarc call (fn) in scaled coordinates; false,
// and a line saying so, for one that draws nothing.
bool readarc(tw8pl& e, slot* args, float scalex, float scaley, unsigned fn, arcstruct& a) {
    scriptarc v;
    if (scriptarcargs(e, args, v) && scalearc(v, scalex, scaley, a)) return true;
    printf(fn == hostfn_drawarc ? "drawarc refused\n" : "fillarc refused\n");
    return false;
}

// setfont in a drawing phase: the font, its faces and size for the text that
// follows; for the PDF also its selection text.
void setscriptfont(textprocessor& t, slot* args, bool pdf) {
    tw8pl& e = *t.host.engine;
    scriptstruct* s = t.host.script;
    char* name = t.mm->gettmp1k();
    e.vm_getstring(&args[0], name);
    float size = e.vm_getreal(&args[1]);
    if (!(size > 0.0f)) size = 0.0f;
    if (size > scriptmaxcoord) size = scriptmaxcoord;
    bool bold = e.vm_getint(&args[2]) != 0, italic = e.vm_getint(&args[3]) != 0;
    s->flags = (u8)((s->flags & ~(scriptflag_bold | scriptflag_italic)) | (bold ? scriptflag_bold : 0) |
                    (italic ? scriptflag_italic : 0));
    if (u32 font = scriptfont(name, bold, italic)) {
        s->font = font;
        if (pdf)
            vprinter(s->fontselect, scriptfontselectsize - 1, "/%s %f Tf\n", textprocessor::fontresourcename(font),
                     size);
    } else {
        printf(pdf ? "pdf vec font %s\n" : "img vec font %s\n", name);
    }
    s->size = (i32)(size * 256.0f);
    t.mm->freetmp1k();
}

}  // namespace

void textprocessor::script_vectorpdf_setcol(unsigned col) {
    pdfvectorstruct& v = *host.pdfvector;
    if (col == v.colour) return;
    v.colour = col;
    pdfoutrgb(col);
    outstring("sc ");
    pdfoutrgb(col);
    outstring("SC\n");
}

void textprocessor::script_vectorpdf_setcollw(unsigned col, float width) {
    script_vectorpdf_setcol(col);
    pdfvectorstruct& v = *host.pdfvector;
    if (!(width > 0.0f)) width = 0.0f;  // no negative widths, NaN none
    if (width == v.linewidth) return;
    v.linewidth = width;
    pdfoutstring("%h w\n", fixed(width));
}

namespace {

inline i32 pdfx(const pdfvectorstruct& v, float x) { return fixed(v.originx + x); }
inline i32 pdfy(const pdfvectorstruct& v, float y) { return fixed(v.originy - y); }

// One "x y op" of the path being gathered: formatted into the output and
// moved aside.
void pathpoint(textprocessor& t, float x, float y, const char* fmt) {
    pdfvectorstruct& v = *t.host.pdfvector;
    u64 before = t.fileoffset;
    t.pdfoutstring(fmt, pdfx(v, x), pdfy(v, y));
    u32 n = (u32)(t.fileoffset - before);
    if (v.pathlength + n > v.pathcap) {
        u32 cap = checkedsize(tmax((u64)v.pathcap * 2, (u64)v.pathlength + n + 256));
        v.path = (char*)t.mm->resize(v.path, cap);
        v.pathcap = cap;
    }
    memcpy(v.path + v.pathlength, t.outbuf + t.outwrite - n, n);
    v.pathlength += n;
    t.outwrite -= n;
    t.outunread -= n;
    t.fileoffset -= n;
    t.streamlength -= n;
}

// The gathered path into the content, before its painting operator.
void pathflush(textprocessor& t) {
    pdfvectorstruct& v = *t.host.pdfvector;
    t.outbytes((const unsigned char*)v.path, v.pathlength);
    v.pathlength = 0;
}

void arcsteps(textprocessor& t, const arcstruct& a) {
    pdfvectorstruct& v = *t.host.pdfvector;
    if (!(a.a2 >= a.a1)) return;
    float big = tmax(a.rx, a.ry);
    float d = big > 0.0f ? halfpi / big : 0.0f;
    double span = (double)a.a2 - a.a1;
    u32 n = 0;
    if (d > 0.0f) {
        double count = span / d;
        if (count > scriptmaxarcsteps) {
            n = scriptmaxarcsteps;
            d = (float)(span / scriptmaxarcsteps);
        } else {
            n = (u32)count;
        }
    }
    for (u32 k = 0; k <= n; k++) {
        float angle = a.a1 + (float)((double)k * d);
        if (angle > a.a2) break;
        float x, y;
        arcpoint(a, angle, x, y);
        t.pdfoutstring("%h %h l\n", pdfx(v, x), pdfy(v, y));
    }
}

// The script's font in a code table: its own selection text in the first.
void selectscriptfont(textprocessor& t, const scriptstruct* s, u32 table) {
    if (!table && s->fontselect[0]) {
        t.outstring(s->fontselect);
        if (textprocessor::fontresourcename(s->font)) t.pdf.pagefonts |= 1u << (s->font - textprocessor::font_helvetica);
    } else {
        t.pdfselectfont(s->font, s->size, table);
    }
}

// A gprintf text as PDF literal strings: one per run of characters in one
// code table, the font selected in each run's table.
void literals(textprocessor& t, const scriptstruct* s, const unsigned short* text) {
    u32 table = 0;
    for (u32 i = 0; i < textunits && text[i]; i++) {
        u32 at = t.pdfchartable(text[i]);
        if (at != pdfnotable) {
            table = at;
            break;
        }
    }
    selectscriptfont(t, s, table);
    u8* out = (u8*)t.mm->gettmp1k();
    u32 n = 0;
    t.outstring("(");
    for (u32 i = 0; i < textunits && text[i]; i++) {
        u32 at = t.pdfchartable(text[i]);
        if (at != pdfnotable && at != table) {
            t.outbytes(out, n);
            n = 0;
            t.outstring(") Tj ");
            table = at;
            selectscriptfont(t, s, table);
            t.outstring("(");
        }
        unsigned char code = t.pdfconvertchar(text[i]);
        if (code == '\\' || code == '(' || code == ')') out[n++] = '\\';
        out[n++] = code;
    }
    t.outbytes(out, n);
    t.outstring(") Tj");
    t.mm->freetmp1k();
}

}  // namespace

// What both vector phases answer alike: the declaration, which the check
// phase took, and the font of the texts (the PDF's own selection or not).
bool textprocessor::script_vectorshared(unsigned fn, tw8pl::varstruct* args, bool pdf) {
    tw8pl& e = *host.engine;
    switch (fn) {
    case hostfn_vectorgraphic:
        return true;
    case hostfn_setfont:
        setscriptfont(*this, args, pdf);
        return true;
    case hostfn_textlen:
        e.vm_return((int)script_textlen(e.vm_getstring(&args[0])));
        return true;
    case hostfn_getfontsize:
        e.vm_return(host.script->size >> 8);
        return true;
    default:
        return false;
    }
}

u32 textprocessor::script_vectorpdf(unsigned fn, tw8pl::varstruct* args) {
    tw8pl& e = *host.engine;
    scriptstruct* s = host.script;
    pdfvectorstruct& v = *host.pdfvector;
    auto X = [&](u32 k) { return e.vm_getreal(&args[k]) * v.scalex; };
    auto Y = [&](u32 k) { return e.vm_getreal(&args[k]) * v.scaley; };
    if (script_vectorshared(fn, args, true)) return 1;
    switch (fn) {
    case hostfn_drawline: {
        float x1 = X(0), y1 = Y(1), x2 = X(2), y2 = Y(3);
        script_vectorpdf_setcollw(scriptcolour(e, &args[4]), e.vm_getreal(&args[5]) * v.scalex);
        pdfoutstring("%h %h m %h %h l S\n", pdfx(v, x1), pdfy(v, y1), pdfx(v, x2), pdfy(v, y2));
        return 1;
    }
    case hostfn_drawrect:
    case hostfn_fillrect: {
        float x = X(0), y = Y(1), xs = X(2), ys = Y(3);
        if (fn == hostfn_drawrect)
            script_vectorpdf_setcollw(scriptcolour(e, &args[4]), e.vm_getreal(&args[5]) * v.scalex);
        else
            script_vectorpdf_setcol(scriptcolour(e, &args[4]));
        pdfoutstring("%h %h m ", pdfx(v, x), pdfy(v, y));
        pdfoutstring("%h %h l ", pdfx(v, x + xs), pdfy(v, y));
        pdfoutstring("%h %h l ", pdfx(v, x + xs), pdfy(v, y + ys));
        pdfoutstring(fn == hostfn_drawrect ? "%h %h l h S\n" : "%h %h l h f\n", pdfx(v, x), pdfy(v, y + ys));
        return 1;
    }
    case hostfn_gprintf: {
        float x = X(0), y = Y(1);
        u32 col = scriptcolour(e, &args[2]);
        const unsigned short* text = e.vm_getstring(&args[3]);
        for (u32 i = 0; i < textunits && text[i]; i++)
            if (text[i] == '%') printf("gprintf token\n");
        i32 rotation = e.vm_getint(s->rotationslot);
        pdfoutstring("q 1 0 0 1 %h %h cm\n", pdfx(v, x), pdfy(v, y));
        if (rotation == 90)
            outstring("0 1 -1 0 0 0 cm\n");
        else if (rotation)
            printf("text rotation %d\n", rotation);
        // The colour set inside q ... Q is gone after it.
        u32 colour = v.colour;
        script_vectorpdf_setcol(col);
        outstring("BT 0 0 Td\n");
        literals(*this, s, text);
        outstring(" ET Q\n");
        v.colour = colour;
        return 1;
    }
    case hostfn_drawarc:
    case hostfn_fillarc: {
        arcstruct a;
        if (!readarc(e, args, v.scalex, v.scaley, fn, a)) return 1;
        float x, y;
        if (fn == hostfn_drawarc) {
            script_vectorpdf_setcollw(scriptcolour(e, &args[7]), e.vm_getreal(&args[8]) * v.scalex);
            arcpoint(a, a.a1, x, y);
            pdfoutstring("%h %h m\n", pdfx(v, x), pdfy(v, y));
        } else {
            script_vectorpdf_setcol(scriptcolour(e, &args[7]));
            pdfoutstring("%h %h m\n", pdfx(v, a.mx), pdfy(v, a.my));
            arcpoint(a, a.a1, x, y);
            pdfoutstring("%h %h l\n", pdfx(v, x), pdfy(v, y));
        }
        arcsteps(*this, a);
        arcpoint(a, a.a2, x, y);
        pdfoutstring("%h %h l\n", pdfx(v, x), pdfy(v, y));
        outstring(fn == hostfn_drawarc ? "S\n" : "h f\n");
        return 1;
    }
    case hostfn_pathopen: {
        v.startx = X(patharg_x);
        v.starty = Y(patharg_y);
        pathpoint(*this, v.startx, v.starty, "%h %h m\n");
        return 1;
    }
    case hostfn_pathline: {
        v.curx = X(patharg_x);
        v.cury = Y(patharg_y);
        if (!v.pathlength) {  // no open: the path starts here
            v.startx = v.curx;
            v.starty = v.cury;
            pathpoint(*this, v.curx, v.cury, "%h %h m\n");
        } else {
            pathpoint(*this, v.curx, v.cury, "%h %h l\n");
        }
        return 1;
    }
    case hostfn_pathfill:
        if (!v.pathlength) return 1;
        script_vectorpdf_setcol(scriptcolour(e, &args[patharg_col]));
        pathflush(*this);
        outstring("h f\n");
        return 1;
    case hostfn_pathdraw:
        if (!v.pathlength) return 1;
        script_vectorpdf_setcollw(scriptcolour(e, &args[patharg_col]), e.vm_getreal(&args[patharg_w]) * v.scalex);
        pathflush(*this);
        outstring(v.startx == v.curx && v.starty == v.cury ? "h S\n" : "S\n");
        return 1;
    default:
        scriptunanswered("pdf vec", fn);
        return 0;
    }
}

void textprocessor::renderpdfvectorscript(scriptstruct* script, int x, int y) {
    if (!script || !(script->flags & scriptflag_compiled) || !script->code || script->type != scripttype_vector)
        return;
    if (!host.pdfvector) host.pdfvector = (pdfvectorstruct*)layoutmem.getmem0((int)sizeof(pdfvectorstruct));
    pdfvectorstruct& v = *host.pdfvector;
    memset0(&v, sizeof v);
    v.linewidth = -1.0f;  // none written yet: the first width always is
    v.originx = (float)x / 256.0f;
    v.originy = (float)((i64)page->mediays - y) / 256.0f;
    scriptscale(script, v.scalex, v.scaley);
    script->font = page->font;
    script->size = page->size;
    script->fontselect[0] = 0;  // a selection of an earlier run names a font of its page
    script_drawrun(script, scriptphase_vectorpdf);
    if (v.path) mm->freemem(v.path);
    memset0(&v, sizeof v);
}

// ---- into a preview image ----

namespace {

// Scaled coordinates to whole pixels, truncated; bounded so that no float
// is converted out of range.
i32 pixel(float v) {
    if (!(v == v)) return 0;
    if (v > 1.0e9f) return 1000000000;
    if (v < -1.0e9f) return -1000000000;
    return (i32)v;
}

// A path point in 26.6 pixels, y upward from the box's bottom; within half
// of what the rasteriser takes, so that it stays in range when the mask
// begins inside the box.
i32 point26(float v) {
    float limit = (float)(vectorgray::maxcoordinate / 2);
    if (!(v == v)) return 0;
    if (v > limit) v = limit;
    if (v < -limit) v = -limit;
    return (i32)v;
}

// The mask covers the part of the box that lies in the target image.
void openmask(imgvectorstruct& v) {
    i64 x0 = tmax<i64>(0, -(i64)v.boxx), y0 = tmax<i64>(0, -(i64)v.boxy);
    i64 x1 = tmin<i64>(v.boxwidth, (i64)v.target->xs - v.boxx);
    i64 y1 = tmin<i64>(v.boxheight, (i64)v.target->ys - v.boxy);
    if (x1 <= x0 || y1 <= y0) return;
    if (!v.mask.open((u32)(x1 - x0), (u32)(y1 - y0), pixfmt_8)) return;
    v.mask.clear(0);
    v.maskx = (i32)x0;
    v.masky = (i32)y0;
}

// The path's coverage in the mask, blended over the target in the colour;
// the mask is left clear again for the next fill.
void fillpath(textprocessor& t, imgvectorstruct& v, u32 col) {
    image& mask = v.mask;
    image& target = *v.target;
    vectorpoint shifted[imgvectorpoints];
    i32 dy = (v.boxheight - (v.masky + mask.ys)) * 64;
    for (u32 k = 0; k < v.count; k++) {
        shifted[k] = v.points[k];
        shifted[k].x -= v.maskx * 64;
        shifted[k].y -= dy;
    }
    vectorgray& r = t.rasteriser;
    if (!r.render(mask, shifted, v.count, 0)) return;
    for (i32 j = 0; j < r.renderheight; j++) {
        i32 my = r.rendery + j;
        if (my < 0 || my >= mask.ys) continue;
        u8* row = mask.pixels + (u64)my * mask.stride;
        for (i32 i = 0; i < r.renderwidth; i++) {
            i32 mx = r.renderx + i;
            if (mx < 0 || mx >= mask.xs || !row[mx]) continue;
            u32 a = row[mx];
            row[mx] = 0;
            i32 tx = v.boxx + v.maskx + mx, ty = v.boxy + v.masky + my;
            u32 under = target.getrgb(tx, ty), blended = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                u32 c = (col >> shift) & 255, b = (under >> shift) & 255;
                blended |= ((a * c + (255 - a) * b) >> 8) << shift;
            }
            target.setpixel(tx, ty, blended);
        }
    }
}

}  // namespace

u32 textprocessor::script_vectorimg(unsigned fn, tw8pl::varstruct* args) {
    tw8pl& e = *host.engine;
    scriptstruct* s = host.script;
    imgvectorstruct& v = *host.imgvector;
    image& target = *v.target;
    auto X = [&](u32 k) { return e.vm_getreal(&args[k]) * v.scalex; };
    auto Y = [&](u32 k) { return e.vm_getreal(&args[k]) * v.scaley; };
    auto px = [&](float x) { return (i32)fxadd(v.boxx, pixel(x)); };
    auto py = [&](float y) { return (i32)fxadd(v.boxy, pixel(y)); };
    if (script_vectorshared(fn, args, false)) return 1;
    switch (fn) {
    case hostfn_drawline: {
        float x1 = X(0), y1 = Y(1), x2 = X(2), y2 = Y(3);
        target.drawline(px(x1), py(y1), px(x2), py(y2), scriptcolour(e, &args[4]), e.vm_getreal(&args[5]) * v.scalex);
        return 1;
    }
    case hostfn_drawrect:
    case hostfn_fillrect: {
        float x = X(0), y = Y(1), xs = X(2), ys = Y(3);
        if (fn == hostfn_drawrect)
            target.drawrect(px(x), py(y), pixel(xs), pixel(ys), scriptcolour(e, &args[4]));
        else
            target.fillrect(px(x), py(y), pixel(xs), pixel(ys), scriptcolour(e, &args[4]));
        return 1;
    }
    case hostfn_gprintf: {
        float x = X(0), y = Y(1);
        const unsigned short* text = e.vm_getstring(&args[3]);
        unsigned short* copy = (unsigned short*)mm->gettmp1k();
        u32 n = 0;
        // The preview's text runs are little-endian units, like the records'.
        for (; n < textunits && text[n]; n++) {
            if (text[n] == '%') printf("gprintf token\n");
            putle16((u8*)(copy + n), text[n]);
        }
        putle16((u8*)(copy + n), 0);
        if (i32 rotation = e.vm_getint(s->rotationslot)) printf("text rotation %d\n", rotation);
        {
            scriptpagefont font(*this, s);
            renderimageword(target, px(x), py(y), scriptcolour(e, &args[2]), s->font, (u32)s->size, copy, 0);
        }
        mm->freetmp1k();
        return 1;
    }
    case hostfn_drawarc:
    case hostfn_fillarc: {
        arcstruct a;
        if (!readarc(e, args, v.scalex, v.scaley, fn, a)) return 1;
        if (fn == hostfn_drawarc)
            target.drawarc(px(a.mx), py(a.my), pixel(a.rx), pixel(a.ry), a.a1, a.a2, a.am, scriptcolour(e, &args[7]),
                           e.vm_getreal(&args[8]) * v.scalex);
        else
            target.fillarc(px(a.mx), py(a.my), pixel(a.rx), pixel(a.ry), a.a1, a.a2, a.am, scriptcolour(e, &args[7]));
        return 1;
    }
    case hostfn_pathopen:
    case hostfn_pathline: {
        if (fn == hostfn_pathopen) {
            v.count = 0;
            if (!v.mask.isopen()) openmask(v);
        }
        if (v.count >= imgvectorpoints - 1) return 1;  // the first 63 points are kept
        vectorpoint& q = v.points[v.count++];
        q.tag = vectortag_on;
        q.flags = 0;
        q.contour = 0;
        q.x = point26(X(patharg_x) * 64.0f);
        q.y = point26((float)v.boxheight * 64.0f - Y(patharg_y) * 64.0f);
        return 1;
    }
    case hostfn_pathfill:
        if (v.count && v.mask.isopen()) fillpath(*this, v, scriptcolour(e, &args[patharg_col]));
        return 1;
    case hostfn_pathdraw: {
        if (v.count < 2) return 1;
        u32 col = scriptcolour(e, &args[patharg_col]);
        float w = e.vm_getreal(&args[patharg_w]) * v.scalex;
        for (u32 k = 0; k + 1 < v.count; k++) {
            const vectorpoint& a = v.points[k];
            const vectorpoint& b = v.points[k + 1];
            target.drawline(v.boxx + (a.x >> 6), v.boxy + v.boxheight - (a.y >> 6), v.boxx + (b.x >> 6),
                            v.boxy + v.boxheight - (b.y >> 6), col, w);
        }
        return 1;
    }
    default:
        scriptunanswered("img vec", fn);
        return 0;
    }
}

}  // namespace tw8
