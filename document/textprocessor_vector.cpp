// Vector scripts drawn into the PDF page content: the script's coordinate
// range mapped onto its box, lines, rectangles, elliptic arcs as stepped
// polylines, filled sectors, paths, text, and the colour and width
// operators, written only when they change.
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
    float a1, a2;
};

void arcpoint(const arcstruct& a, float angle, float& x, float& y) {
    float sa, ca;
    fsincos(angle, sa, ca);
    x = a.mx + a.rx * a.c * ca - a.ry * a.s * sa;
    y = a.my + a.ry * a.c * sa + a.rx * a.s * ca;
}

bool readarc(tw8pl& e, slot* args, float scalex, float scaley, arcstruct& a) {
    scriptarc v;
    if (!scriptarcargs(e, args, v)) return false;
    a.mx = v.mx * scalex;
    a.my = v.my * scaley;
    a.rx = v.rx * scalex;
    a.ry = v.ry * scaley;
    if (!(a.rx <= scriptmaxradius && a.ry <= scriptmaxradius)) return false;
    a.a1 = v.a1;
    a.a2 = v.a2;
    fsincos(-v.am, a.s, a.c);
    return true;
}

}  // namespace

void textprocessor::script_vectorpdf_setcol(unsigned col) {
    pdfvectorstruct& v = *pdfvector;
    if (col == v.colour) return;
    v.colour = col;
    pdfoutrgb(col);
    outstring("sc ");
    pdfoutrgb(col);
    outstring("SC\n");
}

void textprocessor::script_vectorpdf_setcollw(unsigned col, float width) {
    script_vectorpdf_setcol(col);
    pdfvectorstruct& v = *pdfvector;
    if (!(width > 0.0f)) width = 0.0f;  // no negative widths, NaN none
    if (width == v.linewidth) return;
    v.linewidth = width;
    pdfoutstring("%h w\n", fixed(width));
}

namespace {

inline i32 pdfx(const textprocessor::pdfvectorstruct& v, float x) { return fixed(v.originx + x); }
inline i32 pdfy(const textprocessor::pdfvectorstruct& v, float y) { return fixed(v.originy - y); }

// One "x y op" of the path being gathered: formatted into the output and
// moved aside.
void pathpoint(textprocessor& t, float x, float y, const char* fmt) {
    textprocessor::pdfvectorstruct& v = *t.pdfvector;
    u32 before = t.fileoffset;
    t.pdfoutstring(fmt, pdfx(v, x), pdfy(v, y));
    u32 n = t.fileoffset - before;
    if ((u64)v.pathlength + n > 0x7FFFF000u) toolarge();
    if (v.pathlength + n > v.pathcap) {
        u32 cap = tmax(v.pathcap * 2, v.pathlength + n + 256);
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
    textprocessor::pdfvectorstruct& v = *t.pdfvector;
    t.outbytes((const unsigned char*)v.path, v.pathlength);
    v.pathlength = 0;
}

void arcsteps(textprocessor& t, const arcstruct& a) {
    textprocessor::pdfvectorstruct& v = *t.pdfvector;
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

// The bytes of a gprintf text in a PDF literal string.
u32 literal(textprocessor& t, const unsigned short* text, u8* out) {
    u32 n = 0;
    for (u32 i = 0; i < textunits && text[i]; i++) {
        unsigned char code = t.pdfconvertchar(text[i]);
        if (code == '\\' || code == '(' || code == ')') out[n++] = '\\';
        out[n++] = code;
    }
    return n;
}

}  // namespace

u32 textprocessor::script_vectorpdf(unsigned fn, tw8pl::varstruct* args) {
    tw8pl& e = *curengine;
    scriptstruct* s = curscript;
    pdfvectorstruct& v = *pdfvector;
    auto X = [&](u32 k) { return e.vm_getreal(&args[k]) * v.scalex; };
    auto Y = [&](u32 k) { return e.vm_getreal(&args[k]) * v.scaley; };
    switch (fn) {
    case hostfn_vectorgraphic:
        return 1;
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
        u8* bytes = (u8*)mm->gettmp1k();
        u32 n = literal(*this, text, bytes);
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
        if (s->fontselect[0]) {
            outstring(s->fontselect);
            if (fontresourcename(s->font)) pdfpagefonts |= 1u << (s->font - font_helvetica);
        } else {
            pdfselectfont(s->font, s->size);
        }
        outstring("(");
        outbytes(bytes, n);
        outstring(") Tj ET Q\n");
        v.colour = colour;
        mm->freetmp1k();
        return 1;
    }
    case hostfn_drawarc:
    case hostfn_fillarc: {
        arcstruct a;
        if (!readarc(e, args, v.scalex, v.scaley, a)) {
            printf(fn == hostfn_drawarc ? "drawarc refused\n" : "fillarc refused\n");
            return 1;
        }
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
    case hostfn_setfont: {
        char* name = mm->gettmp1k();
        e.vm_getstring(&args[0], name);
        float size = e.vm_getreal(&args[1]);
        if (!(size > 0.0f)) size = 0.0f;
        if (size > scriptmaxcoord) size = scriptmaxcoord;
        bool bold = e.vm_getint(&args[2]) != 0, italic = e.vm_getint(&args[3]) != 0;
        s->flags = (u8)((s->flags & ~(scriptflag_bold | scriptflag_italic)) | (bold ? scriptflag_bold : 0) |
                        (italic ? scriptflag_italic : 0));
        if (u32 font = scriptfont(name, bold, italic)) {
            s->font = font;
            vprinter(s->fontselect, scriptfontselectsize - 1, "/%s %f Tf\n", fontresourcename(s->font), size);
        } else {
            printf("pdf vec font %s\n", name);
        }
        s->size = (i32)(size * 256.0f);
        mm->freetmp1k();
        return 1;
    }
    case hostfn_textlen:
        e.vm_return((int)script_textlen(e.vm_getstring(&args[0])));
        return 1;
    case hostfn_getfontsize:
        e.vm_return(s->size >> 8);
        return 1;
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
        printf("pdf vec fct %u\n", fn);
        return 0;
    }
}

void textprocessor::renderpdfvectorscript(scriptstruct* script, int x, int y) {
    if (!script || !(script->flags & scriptflag_compiled) || !script->code || script->type != scripttype_vector)
        return;
    if (!pdfvector) pdfvector = (pdfvectorstruct*)layoutmem.getmem0((int)sizeof(pdfvectorstruct));
    pdfvectorstruct& v = *pdfvector;
    memset0(&v, sizeof v);
    v.linewidth = -1.0f;  // none written yet: the first width always is
    tw8pl engine;
    curscript = script;
    curengine = &engine;
    scriptphase = scriptphase_vectorpdf;
    engine.load(script->code, script->codesize);
    engine.outpin.peer = &inpin;
    v.originx = (float)x / 256.0f;
    v.originy = (float)((i64)page->mediays - y) / 256.0f;
    v.scalex = script->extentwidth ? (float)script->boxwidth / (float)script->extentwidth : 0.0f;
    v.scaley = script->extentheight ? (float)script->boxheight / (float)script->extentheight : 0.0f;
    script->font = page->font;
    script->size = page->size;
    script->fontselect[0] = 0;  // a selection of an earlier run names a font of its page
    script_run(engine);
    if (v.path) mm->freemem(v.path);
    memset0(&v, sizeof v);
    curengine = nullptr;
    curscript = nullptr;
    scriptphase = scriptphase_none;
}

}  // namespace tw8
