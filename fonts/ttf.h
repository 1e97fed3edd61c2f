// The TrueType font reader: a module that reads one font (a plain font file
// or one font of a collection) from its input, keeps its names, metrics,
// character map, kerning, gasp ranges and hinting programs, and loads single
// glyphs as scaled outlines of vectorpoint records (ttf_glyph.cpp).
#pragma once
#include "runtime/byteorder.h"
#include "runtime/mem.h"
#include "runtime/module.h"

namespace tw8 {

// One outline point. Coordinates are 26.6 pixels, y upward (font units until
// a glyph is scaled); a contour is a run of points with the same contour
// number, closed from its last point back to its first.
struct vectorpoint {
    u8 tag;     // bits 0-1: 1 on the curve, 0 conic control, 2 cubic control
    u16 flags;  // the glyph data's flag byte, repeat bit cleared; 0 from other producers
    u16 contour;
    i32 x;
    i32 y;
};
enum : u8 { vectortag_conic = 0, vectortag_on = 1, vectortag_cubic = 2, vectortag_kind = 3 };

// A bounded view of font bytes: a field that does not lie wholly inside
// reads as 0.
struct ttfbytes {
    const u8* p;
    u32 n;
    bool has(u32 offset, u32 count) const { return p && offset <= n && count <= n - offset; }
    u16 u16at(u32 offset) const { return has(offset, 2) ? getbe16(p + offset) : 0; }
    i16 i16at(u32 offset) const { return (i16)u16at(offset); }
    u32 u32at(u32 offset) const { return has(offset, 4) ? getbe32(p + offset) : 0; }
    u8 u8at(u32 offset) const { return has(offset, 1) ? p[offset] : 0; }
};

// 16.16 and 26.6 arithmetic of the font engine. A product of a value and a
// 16.16 factor is rounded half away from zero; results saturate to 32 bits.
inline i32 ttfsat(i64 v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF - 1 ? -0x7FFFFFFF - 1 : (i32)v; }
inline i32 ttfscale(i32 v, i32 s) {
    i64 p = (i64)v * s;
    p += 0x8000 - (p < 0 ? 1 : 0);
    return ttfsat(p >> 16);
}
inline i32 ttfround(i32 v) { return ttfsat(((i64)v + 32) & ~(i64)63); }
inline i32 ttfceil(i32 v) { return ttfsat(((i64)v + 63) & ~(i64)63); }
inline i32 ttffloor(i32 v) { return v & ~63; }

struct ttfhinter;

u32 ttf_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct ttf : module {
    enum : u8 { loadflag_longloca = 0x01, loadflag_hinting = 0x02 };  // loadflags
    enum : u32 { hint_never = 0, hint_gasp = 1, hint_always = 2 };    // load's hintmode
    enum : u16 { macstyle_bold = 0x01, macstyle_italic = 0x02 };      // bits of macstyle
    enum : u32 {
        gaspmax = 5,
        maxcomponents = 128,
        maxdepth = 16,           // compound glyphs nest at most this deep
        glyphpoolblock = 8192,
        namemax = 1023,          // characters of the full name (a 1 KiB scratch buffer)
        unitsperemmin = 16,
        unitsperemmax = 16384,
    };
    // Flags of compound glyph components.
    enum : u32 {
        comp_argwords = 0x01,
        comp_argsxy = 0x02,
        comp_roundxy = 0x04,
        comp_scale = 0x08,
        comp_more = 0x20,
        comp_xyscale = 0x40,
        comp_twobytwo = 0x80,
        comp_instructions = 0x100,
        comp_scaledoffset = 0x800,
    };

    struct direntry {  // one table of the font
        char tag[8];   // four tag bytes and four zeros
        u32 offset;    // in the file
        u32 length;
    };
    struct cmaprecord {
        u32 tableoffset;  // of the subtable within the cmap table
        u32 fileoffset;
        u16 format;
        u16 length;
        u16 platform;
        u16 encoding;
    };
    struct gasprange {
        u8 grid;
        u8 grey;
        u32 lowppem;
        u32 highppem;
    };
    struct hmetric {
        u16 advance;
        i16 lsb;
    };
    struct kernpair {
        u16 left;    // first character code of the left glyph, 0 none
        u16 right;
        i32 value;   // font units
        i32 scaled;  // at the current size, whole pixels in 26.6
    };

    // The glyph record of a load and of each of its components (glyph pool).
    struct glyphstruct {
        u8 loaded;  // an outline was loaded and measured (or the glyph is empty)
        u8 scaled;  // the points are in 26.6 pixels
        u32 code;   // character code; for a component its glyph index
        u32 index;  // glyph index, 0 when the character has none
        u32 offset; // of the glyph's data in the file
        i32 advance;     // font units
        i32 vadvance;    // ascent - descent, font units
        i32 lsb;         // font units
        i32 topbearing;  // ascent - ymax, font units
        i32 xshift;      // what moved the pixel box to (0, 0), 26.6
        i32 yshift;
        i32 width;       // the pixel box in whole pixels
        i32 height;
        i32 boxleft;     // the pixel box before the move, 26.6, floored and ceiled
        i32 boxright;
        i32 boxbottom;
        i32 boxtop;
        i32 advancepx;   // advance at the size, whole pixels in 26.6
        i32 glyphtop;    // boxtop and boxleft for the callers
        i32 glyphleft;
        i32 contours;    // negative in the data means compound
        i32 xmin, ymin, xmax, ymax;  // the header's box, font units
        i32 fwidth, fheight;
        u8* instructions;
        u32 instructionlength;
        u32* endpoints;  // per contour the index of its last point
        u32 pointcount;  // the four phantom points not counted
        u32 componentflags;
        i32 argument1, argument2;
        glyphstruct** components;
        u32 componentcount;
        i32 transform[4];  // F2Dot14 values as read
        vectorpoint* points;  // pointcount + 4 records, the phantom points last
        vectorpoint* phantom[4];
    };

    direntry* directory;
    u32 tablecount;
    cmaprecord* cmaprecords;
    u32 cmapcount;
    glyphstruct* glyph;  // of the last load
    char* fontname;      // full name, in the font pool
    char* familyname;    // family name as UTF-8, in the font pool; null when the font names none
    smem fontpool;   // everything that lives as long as the font
    smem glyphpool;  // the current glyph and its components
    gasprange gasp[gaspmax];
    u8 loadflags;
    u16 headflags;
    u16 unitsperem;
    i16 fontxmin, fontxmax, fontymin, fontymax;
    u16 spacewidth;  // advance of the space glyph, font units
    u16 lowestppem;
    i32 lineheight;  // ascender - descender + line gap
    u16 macstyle;
    u16 numglyphs, maxpoints, maxcontours, maxcompositepoints, maxcompositecontours, maxzones,
        maxtwilightpoints, maxstorage, maxfunctiondefs, maxinstructiondefs, maxstackelements,
        maxsizeofinstructions, maxcomponentelements, maxcomponentdepth;
    i16 ascender, descender, linegap;  // hhea, the first two clamped to the font box
    u16 advancemax;
    u16 hmetriccount;  // entries of hmetrics: numGlyphs, or hhea's count when hmtx has fewer
    hmetric* hmetrics;
    i32 boxwidth, boxheight;
    i32 charsize, charwidth;  // 26.6
    i32 ascentpx;             // ascender at the size, whole pixels in 26.6
    i16 os2version, typoascender, typodescender;
    u16* glyphchars;  // three character codes per glyph, 0 free
    u32 glyphcount;
    u32 maxcode;
    u16* codeglyph;   // 65536 entries: the glyph getglyfid answers for each code
    kernpair* kernpairs;
    u32 kerncount;
    u32 gaspcount;
    u32 fpgmlength, preplength, cvtcount;
    u8* fpgm;
    u8* prep;
    i16* cvt;
    i32* cvtscaled;
    i32 xscale, yscale;  // 16.16, font units to 26.6
    u32 xppem, yppem;
    ttfhinter* hinter;
    u32 fontcount;
    // Kept for glyph loading: the loca table (entries of 2 or 4 bytes) and
    // where the glyf table lies.
    u8* loca;
    u32 locaentries;
    u32 glyfoffset;
    u32 glyflength;
    // A read that did not come whole in one piece is gathered here.
    u8* gather;
    u32 gathercap;
    // Glyph data is read ahead into windows of the glyf table, so that
    // glyphs near each other (and the components that accented letters
    // share) cost one read; the window used longest ago is filled anew.
    enum : u32 { windows = 8 };
    struct windowstruct {
        u8* bytes;
        u32 cap;
        u32 start;  // file offset of bytes[0]
        u32 length;
        u32 used;   // when it was last used
    };
    windowstruct window[windows];
    u32 windowclock;
    // The glyphs being loaded, outermost first: the chain that a compound
    // glyph must not come back to.
    u32 loadchain[maxdepth + 1];
    u32 loaddepth;
    u32 loadcount;  // glyphs read for the current load

    ttf() { init(nullptr); }
    ~ttf() { exit(true); }
    void init(mem* m);
    void exit(bool final);

    bool open(unsigned index);
    void setcharsize(int width, int height, int hres, int vres);
    u32 getglyfid(unsigned code);
    u32 getcharwidth(int glyph);
    u32 load(unsigned short code, unsigned size, unsigned hintmode);

    // Reading the font. Offsets are absolute in the file.
    const u8* readat(u32 offset, u32 length);
    bool gettables(u32 diroffset);
    u32 gettabadr(const char* name);
    u32 gettabadr(const char* name, u32& length);
    ttfbytes loadtable(const char* name);
    bool getname();
    void getfamilyname(ttfbytes names);
    bool getheader();
    void getmaxp();
    void getunicodecmap();
    void getmetrics();
    void getidxtable();
    void addchartotable(u32 glyph, u32 code);
    void getcodeglyphs();
    void getspacewidth();
    void getkern();
    void getgasp();
    void getfpgm();
    void getprep();
    void getcvt();
    u8* copytable(const char* name, u32& length);

    // Glyph loading (ttf_glyph.cpp).
    void loadglyph(glyphstruct* g, bool component);
    bool loadglyphdata(glyphstruct* g, ttfbytes data);
    bool loadcompound(glyphstruct* g, ttfbytes data);
    u32 getglyfadr(unsigned code);
    u32 getadrfromloca(u32 index);
    bool getglyphrange(u32 index, u32& offset, u32& length);
    ttfbytes glyphdata(u32 offset, u32 length);
    void translateglyph(glyphstruct* c);
    void combinecompoundglyph(glyphstruct* g);
    void calcphantom(glyphstruct* g);
    void scaleglyph(glyphstruct* g);
    void calcglyph();
    void calccbox();
    i32 ascent() const { return os2version ? typoascender : ascender; }
    i32 descent() const { return os2version ? typodescender : descender; }
};
TW8_MODULE_LAYOUT(ttf)

}  // namespace tw8
