// Records of the text processor's layout: pages, lines, the entries of a line
// being placed, value stacks, background rectangles, table lines and images,
// and the 24.8 fixed-point helpers that all layout arithmetic goes through.
// Lengths are 24.8 points (256 = 1 pt), y measured downward from the page top.
#pragma once
#include "runtime/types.h"

namespace tw8 {

// ---- 24.8 fixed point ----
// Every product and quotient is formed in 64 bits and saturated to 32, so no
// value of a document can overflow or trap (a division by zero gives 0).

const i32 fxmax = 0x7FFFFFFF;
const i32 fxmin = -fxmax - 1;

inline i32 fxsat(i64 v) { return v > fxmax ? fxmax : v < fxmin ? fxmin : (i32)v; }
inline i32 fxadd(i32 a, i32 b) { return fxsat((i64)a + b); }
inline i32 fxsub(i32 a, i32 b) { return fxsat((i64)a - b); }
// a * b >> 8
inline i32 fxmul(i32 a, i32 b) { return fxsat(((i64)a * b) >> 8); }
// (a << 8) / b, 0 when b is 0
inline i32 fxdiv(i32 a, i32 b) { return b ? fxsat(((i64)a * 256) / b) : 0; }
// a * b / c in 64 bits, 0 when c is 0
inline i32 fxmuldiv(i32 a, i32 b, i32 c) { return c ? fxsat(((i64)a * b) / c) : 0; }

// ---- records ----

struct linestruct;
struct tablestruct;  // an open table (the table code)

enum : u32 {  // pagestruct::flags
    pageflag_nobreak = 0x01,  // the pagecode overlay, or a table is open
    pageflag_content = 0x02,
    pageflag_pre = 0x04,
    pageflag_contents = 0x08,  // a table-of-contents page
    pageflag_underline = 0x10,
    pageflag_overline = 0x20,
    pageflag_typewriter = 0x40,
    // kept with the start parameters
    pageflag_started = pageflag_pre | pageflag_underline | pageflag_overline | pageflag_typewriter,
};

enum : u32 {  // alignments, pagestruct::align and linestruct::align
    align_left = 53,
    align_right = 54,
    align_center = 55,
    align_block = 56,
};

// The settings a page started with; the renderers restore them before they
// replay the page's lines.
struct pagestartstruct {
    u32 flags;  // pre, underline, overline and typewriter only
    i32 pageleft, pageright, pagetop, pagebottom;
    u32 font;
    i32 size;
    i32 spacewidth;
    i32 linespace;
    u32 align;
    i32 itemindent;
    u32 itemfactor;
    i32 hrwidth;
    i32 underlinewidth;
    i32 overlinewidth;
    i32 imagewidth;
    u32 color;
    u32 background;
    i32 cellxspace, cellyspace;
    i32 tablelinewidth;
    i32 tableborderwidth;
    u32 id;
};

// A background rectangle; those of consecutive lines merge into one.
struct fillrectstruct {
    i32 x, y, width, height;
    u32 colour;
    fillrectstruct* next;
    fillrectstruct* hashnext;  // the page's lookup by bottom edge
};

// A table line (recorded by the table code, drawn by the renderers).
struct drawlinestruct {
    i32 x1, y1, x2, y2, width;
    u32 colour;
    u32 flags;  // pageflag_typewriter: drawn as characters, as where the line was made
    // The text state where the line was made, which its characters take.
    u32 font;
    i32 size, spacewidth, linespace;
    drawlinestruct* next;
};

// An underline or overline being drawn by a page renderer.
struct pagerunstruct {
    u32 state;  // 0 none, 1 running
    i32 startx, endx, y;
};

// A page (in the layout arena): one per page, and one per pagecode overlay.
// A new page starts as a copy of the page before.
struct stacksnapshot;

struct pagestruct {
    u32 flags;
    i32 mediaxs;  // inside a table cell: the cell's right edge
    i32 mediays;
    i32 x;  // current horizontal position
    i32 y;  // y of the current line
    u32 fontbits;  // font-use bits, bit (id - 38) of the standard fonts
    u32 checkedfont;
    i32 checkedsize;
    i32 pageleft, pageright, pagetop, pagebottom;
    u32 font;
    i32 size;
    i32 spacewidth;
    i32 linespace;  // factor, 24.8
    u32 align;
    i32 itemindent;
    u32 itemfactor;  // blanks of indent per item
    i32 hrwidth;
    i32 underlinewidth;
    i32 overlinewidth;
    i32 imagewidth;
    u32 color;       // 0xRRGGBB
    u32 background;  // 0xRRGGBB, 0 none
    i32 cellxspace, cellyspace;
    i32 tablelinewidth;
    i32 tableborderwidth;
    i32 tablemediaxs;  // mediaxs while a table narrows it
    // Text state of the page renderers: what the output selected last.
    u32 curfont;
    u32 curtable;  // the code table of the font selected
    i32 cursize;
    i32 curspacewidth;
    u32 curcolor;  // all bits set: none yet
    u32 tabledepth;
    u32 id;  // link id
    pagestartstruct start;
    const stacksnapshot* startstacks;  // null: every stack empty
    u8 startstacksknown;               // 0: past the snapshots' budget
    pagestruct* overlay;  // the pagecode overlay in force; null on the overlay itself
    linestruct* firstline;
    tablestruct* table;  // innermost open table
    drawlinestruct* drawlines;
    fillrectstruct* fillrects;
    // The layout's bookkeeping of the background rectangles.
    fillrectstruct* lastfillrect;
    fillrectstruct** fillhash;
    u32 fillhashcap;
    u32 fillcount;
    // The page renderers' runs.
    pagerunstruct underlinerun;
    pagerunstruct overlinerun;
    i32 lastwordend;
};

enum : u8 {  // linestruct::flags
    lineflag_content = 0x01,
    lineflag_break = 0x02,  // ended by br or a paragraph end
    lineflag_piece = 0x04,  // holds a piece of a split word
    lineflag_underline = 0x08,
    lineflag_overline = 0x10,
};
const u32 line_empty = 0xFFFFFFFFu;  // linestruct::first of a line without records
const u32 pagewhite = 0xFFFFFF;        // the colour of the page where nothing is drawn

// A line (zeroed, in the layout arena). Its records are those of the store
// from first to last, by offset.
struct linestruct {
    u8 flags;
    u32 piecestart;   // first unit of the split word's piece on this line
    u32 piecelength;  // units of the piece
    i32 piecewidth;
    i32 left;   // itemindent + pageleft at the line's start
    i32 right;  // mediaxs - pageright
    i32 y;      // top of the line
    i32 height;
    i32 textsize;  // largest font size of its words
    u32 first, last;
    u32 align;
    linestruct* prev;
    linestruct* next;
};

enum : u32 {  // linecalcstruct::flags
    lcflag_closing = 0x01,
    lcflag_underline = 0x02,
    lcflag_overline = 0x04,
    lcflag_typewriter = 0x08,  // the typewriter mode in force where the record stands
};

// One record of the line being placed (calcline).
struct linecalcstruct {
    u32 flags;
    u32 record;  // offset in the store
    u32 kind;    // the record's kind, 254 for the piece of a split word
    i32 x, y;
    i32 linewidth;  // of a drawline
    u32 id;
    u32 font;
    i32 size;
    i32 spacewidth;
    u32 color;
    u32 background;
    i32 width;   // drawline: the end x
    i32 height;  // drawline: the end y
    i32 underlinewidth, overlinewidth;  // in force where the record stands
    // The record's payload (UTF-16 units for words and pieces, UTF-8 text for
    // tags), or a generated text; null for a record without payload. Valid
    // until the store next grows.
    void* text;
};

// The values saved by one tag kind.
const u32 valuestackslots = 16;
struct valuestack {
    u32 count;
    u32 values[valuestackslots];
};
const u32 valuestackkinds = 58;  // record kinds 6 to 63
const u32 stackdepthlevels = 4;

// The value stacks as a page began: the count of each kind, and after the
// record (at stacksnapshothead) the values of the kinds in turn, oldest
// first. The renderers restore them, so that a page drawn by itself closes
// what an earlier page opened, as the PDF's pages do one after another.
struct stacksnapshot {
    u8 counts[valuestackkinds];
};
const u32 stacksnapshothead = (sizeof(stacksnapshot) + 3) & ~3u;
// The snapshots of one layout take at most this much; past it a page keeps
// none and is drawn from the stacks as they are.
const u32 stacksnapshotbudget = 4u << 20;

// What the layout and the outputs do with a record kind: the page field
// that its value stack saves, how its opening and closing records change
// that field, which records calcline only reports, which entries of a laid-out
// line the page renderers pass over or report, and which style a change of
// state makes the ODT writer look at.
enum : u8 {  // tagrule::flags
    tagflag_set = 0x01,         // opening: push, the field = the parameter (default: the field)
    tagflag_colour = 0x02,      // opening: push, the field = the parameter as a colour
    tagflag_pop = 0x04,         // closing: pop the field
    tagflag_font = 0x08,        // the font state is refreshed after the change
    tagflag_worda = 0x10,       // layout word A takes the field after the change
    tagflag_replay = 0x20,      // calcline replays the change on every output
    tagflag_linemsg = 0x40,     // calcline reports an opening record
    tagflag_lineendmsg = 0x80,  // calcline reports a closing record
};
enum : u8 {  // tagrule::render, for the entries that a page renderer draws nothing for
    // A closing entry passed over: calcline has replayed its change, or it
    // ends a region that stands in lines too (a pagecode overlay, an id).
    // Other closing entries are reported.
    tagrender_passclosing = 0x01,
    // An opening entry reported by the PDF page or the preview: a kind that
    // cannot stand in a laid-out line. Other opening entries are passed over.
    tagrender_reportpdf = 0x02,
    tagrender_reportimage = 0x04,
    tagrender_report = tagrender_reportpdf | tagrender_reportimage,
};
enum : u8 {  // tagrule::odt
    tagodt_none = 0,       // the ODT passes leave the state as it is
    tagodt_text = 1,       // they replay the change (tagopen, tagclose); it selects a text style
    tagodt_paragraph = 2,  // the same; it selects a paragraph style
};
const u16 tagnofield = 0xFFFF;
struct tagrule {
    u16 field;  // byte offset of the page field in pagestruct; tagnofield: none
    u8 flags;
    u8 render;
    u8 odt;
};
// The rule of any record kind; kinds above 57 have no field, calcline and
// the page renderers report them (the contents entry only when closing).
const tagrule& tagruleof(unsigned kind);
// The page field of a tag kind's value stack; null for kinds without one.
u32* tagfield(pagestruct* p, unsigned kind);

enum : u32 {
    imageflag_bottomup = 0x01,
    imageflag_alpha = 0x02,   // its rows carry alpha (8888): a soft mask in the PDF
    imageflag_broken = 0x04,  // its data failed while the PDF was written: not placed
};

// An image of the document: a file, or a raster script's picture.
struct imagestruct {
    u32 flags;
    u32 id;
    u32 objnum;  // PDF object
    u32 width, height;  // pixels
    char* path;  // empty for a script image
    void* picture;  // the raster script's image
    void* script;   // its compiled script
    u32 ground;     // 0xRRGGBB the picture first lies on: where a PDF 1.0 blends its alpha
};

}  // namespace tw8
