// Records of the text processor's scripts: the compiled script of a script
// record (its kind, its box on the page, its code image), the drawing state
// of a vector script's run into the PDF, and the limits that keep the box
// arithmetic and the drawing of hostile scripts bounded.
#pragma once
#include "document/scripthost.h"
#include "document/textprocessor.h"
#include "fonts/ttf.h"
#include "images/image.h"

namespace tw8 {

enum : u8 {  // scriptstruct::flags
    scriptflag_compiled = 0x01,
    scriptflag_bold = 0x02,    // as setfont last set it in a drawing phase
    scriptflag_italic = 0x04,
};

enum : u32 {  // scriptstruct::type
    scripttype_none = 0,     // declared neither: takes no room, draws nothing
    scripttype_raster = 60,  // '<': graphic(), its own RGB image
    scripttype_vector = 61,  // '=': vectorgraphic(), path operators
};

enum : u32 {  // scripthost::phase
    scriptphase_none = 0,
    scriptphase_check = 59,
    scriptphase_raster = 60,
    scriptphase_vectorpdf = 62,
    scriptphase_vectorimage = 63,
};

// Host function numbers of the prelude's extern functions.
enum : u32 {
    hostfn_graphic = 64,
    hostfn_vectorgraphic = 65,
    hostfn_document = 66,
    hostfn_drawline = 67,
    hostfn_drawlineto = 68,
    hostfn_drawrect = 69,
    hostfn_fillrect = 70,
    hostfn_setpixel = 71,
    hostfn_gprintf = 72,
    hostfn_drawarc = 73,
    hostfn_fillarc = 74,
    hostfn_setfont = 75,
    hostfn_textlen = 76,
    hostfn_clear = 77,
    hostfn_getfontsize = 78,
    hostfn_path = 79,
    hostfn_pathopen = 80,
    hostfn_pathfill = 81,
    hostfn_pathdraw = 82,
    hostfn_pathline = 83,
};

// Argument slots of the path methods: every method names the object's
// first member, and the members are x, y, col and w in that order.
enum : u32 { patharg_x = 0, patharg_y = 1, patharg_col = 2, patharg_w = 3 };

// Limits. A raster graphic is at most 4096 pixels a side (64 MiB of 888
// pixels); a vector graphic's box at most 14400 points (the largest PDF
// page) and its coordinate range at most 1000000 units a side, so that
// every box and extent fits 24.8. Drawn coordinates are clamped to 32767
// points, an arc is at most 20000 steps.
const i32 scriptmaxpixels = 4096;
const i32 scriptmaxbox = 14400;
const i32 scriptmaxextent = 1000000;
const float scriptmaxcoord = 32767.0f;
const u32 scriptmaxarcsteps = 20000;
const float scriptmaxradius = 1.0e6f;
const u32 scriptfontselectsize = 32;
const u32 scriptfirstlinemax = 60;  // of a script named in a diagnostic

struct scriptstruct {
    u8 flags;
    u32 id;  // from the image id counter, shared with image files
    // A raster graphic: its size in pixels; a vector graphic: its
    // coordinate range x 256.
    u32 extentwidth, extentheight;
    i32 boxwidth, boxheight;  // on the page, 24.8 points
    u32 page;                 // page index + 1 at compilation
    u32 type;
    u32 rotationslot;  // global slot of textrotation
    u32 font;          // what text drawn by the script uses
    i32 size;
    u32 codesize;  // bytes
    u32* code;     // copy of the code image, layout arena
    image* picture;  // the raster graphic's image (layout arena)
    char fontselect[scriptfontselectsize];  // written by setfont for the PDF
    u32 record;  // store offset of the script record, for diagnostics
    // The host functions the script calls, by number and name (layout
    // arena), so that a message about a call can name it.
    tw8pl::externstruct* calls;
    u32 callcount;
};

// The run of a vector script into the PDF page content. Points are the
// script's coordinates times the scale (points), relative to the box's
// top-left corner, y downward.
struct pdfvectorstruct {
    float originx, originy;  // the box's top-left corner in PDF coordinates
    float scalex, scaley;
    float startx, starty;  // of the last open
    float curx, cury;      // of the last line
    u32 colour;            // written last (0 at the start)
    float linewidth;       // written last (-1 at the start: none)
    // The path of open and line, gathered until fill or draw paints it, so
    // that colour and width are set outside the path object.
    char* path;
    u32 pathlength, pathcap;
};

// The run of a vector script into a preview image (one pixel per point):
// the path in 26.6 pixels, y upward from the box's bottom, as the
// rasteriser takes it, and the mask it is filled into.
const u32 imgvectorpoints = 64;  // of which 63 are used
struct imgvectorstruct {
    i32 boxx, boxy, boxwidth, boxheight;  // pixels of the target image
    u32 count;  // points of the path
    float scalex, scaley;
    image* target;
    vectorpoint points[imgvectorpoints];
    // 8-bit, the part of the box inside the target image, which begins at
    // (maskx, masky) in the box; opened at the first open of a run.
    image mask;
    i32 maskx, masky;
};

// For the time a script of a laid-out line draws, the page record's font
// and size are those in force at the script's entry (after calcline the
// record holds the state at the line's end).
struct scriptentryfont {
    pagestruct* page;
    u32 font;
    i32 size;
    scriptentryfont(pagestruct* p, const linecalcstruct* e) : page(p), font(p->font), size(p->size) {
        p->font = e->font;
        p->size = e->size;
    }
    ~scriptentryfont() {
        page->font = font;
        page->size = size;
    }
};

// For the time of a measurement or a text run, the page record is in the
// script's font and size, with their space width.
struct scriptpagefont {
    textprocessor& t;
    u32 font;
    i32 size, space;
    scriptpagefont(textprocessor& tp, const scriptstruct* s)
        : t(tp), font(tp.page->font), size(tp.page->size), space(tp.page->spacewidth) {
        tp.page->font = s->font;
        tp.page->size = s->size;
        tp.page->spacewidth = (i32)tp.getspacewidth();
    }
    ~scriptpagefont() {
        t.page->font = font;
        t.page->size = size;
        t.page->spacewidth = space;
    }
};

// The scale of a script's coordinates: points (pixels in the preview) per
// unit of its range.
inline void scriptscale(const scriptstruct* s, float& x, float& y) {
    x = s->extentwidth ? (float)s->boxwidth / (float)s->extentwidth : 0.0f;
    y = s->extentheight ? (float)s->boxheight / (float)s->extentheight : 0.0f;
}

// A colour argument: the slot's value, whatever its type.
u32 scriptcolour(tw8pl& e, tw8pl::varstruct* slot);

// The arguments mx, my, rx, ry, a1, a2, am of drawarc and fillarc as reals;
// false for values that draw no arc (not finite, negative or huge radii).
struct scriptarc {
    float mx, my, rx, ry, a1, a2, am;
};
bool scriptarcargs(tw8pl& e, tw8pl::varstruct* args, scriptarc& a);

// The font of a setfont name: Helvetica or Courier in one of four faces;
// 0 for any other name.
u32 scriptfont(const char* name, bool bold, bool italic);

}  // namespace tw8
