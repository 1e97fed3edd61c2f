// The TrueType hinting interpreter: runs a font's font program once, its
// control value program at every size and each glyph's instructions, which
// move the glyph's scaled points onto the pixel grid. Everything it holds
// lives in the font pool of the font reader that made it.
#pragma once
#include "fonts/ttf.h"
#include "fonts/ttfopcodes.h"

namespace tw8 {

struct ttfhinter {
    enum : u8 { touch_x = 0x10, touch_y = 0x20 };
    enum : u32 {  // round states
        round_off = 1,
        round_grid = 2,
        round_down = 3,
        round_up = 4,
        round_halfgrid = 5,
        round_doublegrid = 6,
        round_super = 7,
    };
    enum : u32 { axis_x = 0, axis_y = 1, axis_general = 2 };  // projection and move modes
    enum : u32 {
        maxinstructions = 1048577,  // instructions of one run
        maxcalldepth = 120,         // a call at a greater depth is skipped
        twilightzone = 0,
        glyphzone = 1,
        failed_endofcode = 0x100,
    };
    static const i32 unit = 0x4000;  // 1.0 in 2.14

    struct point {      // one point of a zone
        u8 tag;         // the vectorpoint tag; bit 0 on the curve
        u8 touched;     // touch_x, touch_y
        i32 ox, oy;     // original: scaled, before hinting
        i32 cx, cy;     // current
        i32 ux, uy;     // unscaled (see setorus)
    };
    struct function {
        u32 number1;  // function number + 1, 0 a free record
        u32 length;   // of the body, its ENDF included
        const u8* body;
    };
    struct callrecord {
        u32 calllength;  // of the calling code
        u32 returnpc;
        u32 loops;       // runs of the body still to come, this one included
        u32 function;
        const u8* code;  // the calling code
    };
    struct vector {
        i32 x, y;  // 2.14
    };
    struct zone {
        point* points;
        u32 capacity;
        u32 number;  // 0 twilight, 1 glyph
    };

    smem* pool;
    const u8* prep;
    u32 preplength;
    const u8* fpgm;
    u32 fpgmlength;
    i32* cvt;  // the font reader's scaled control values, read and written in place
    u32 cvtcount;
    // The glyph being hinted.
    u32* endpoints;
    u32 contours;
    u32 pointcount;  // outline points; the zone holds four phantom points more
    u32 zonepoints;  // points addressable in the glyph zone: pointcount + 4 while a glyph runs
    // Decoder.
    const u8* code;
    u32 codelength;
    u32 pc;
    u32 oplength;
    u8 opcode;
    bool advance;  // pc moves on by oplength after the instruction
    bool stop;
    bool definitions;  // FDEF may define functions (the font and control value programs)
    u32 executed;      // instructions of this run
    // Runs that ended before the end of their program: with a message (too
    // few arguments, an instruction not implemented), or silently (stack
    // overflow, code or calls running out of bounds, the instruction limit);
    // the instruction the last of them ended at.
    u32 messageends;
    u32 silentends;
    u32 failedop;  // an opcode, or failed_endofcode (the end of a function body); ttfopname names it
    i32* stack;
    u32 stackcap;
    u32 depth;
    i32* args;  // the values the instruction popped, deepest first
    u32 functioncap;
    function* functions;
    u32 calldepth;
    callrecord calls[maxcalldepth + 2];
    i32* storage;
    u32 storagecap;
    // The control values as the control value program left them: every
    // glyph program starts from them.
    i32* prepcvt;
    zone twilight;
    zone glyph;
    zone* zp0;
    zone* zp1;
    zone* zp2;
    u32 gep0, gep1, gep2;
    // Graphics state.
    u32 loop;
    i32 fdotp;  // freedom . projection, 2.14
    i32 preppedsize;  // the character size the control value program last ran at; -1 none
    bool scancontrol;
    bool autoflip;
    i32 scantype;
    i32 cvtcutin;
    u32 rp0, rp1, rp2;
    i32 deltabase, deltashift;
    i32 mindistance;
    i32 singlewidth, singlewidthcutin;
    vector pv, dv, fv;  // projection, dual projection, freedom
    u32 roundstate;
    u32 projmode, dualmode, movemode;
    i32 period, phase, threshold;  // super rounding, 26.6
    // Size, from the font reader.
    i32 charsize;
    u32 ppem, xppem, yppem;
    i32 xscale, yscale;
    bool orusscaled;  // the unscaled coordinates are in 26.6 already (compound glyphs)

    ttfhinter() { init(nullptr); }
    void init(smem* p);
    bool open(smem* p, u32 maxfunctiondefs, u32 maxstackelements, u32 maxstorage, u32 maxtwilightpoints,
              u32 maxglyphpoints, const u8* prep, u32 preplength, const u8* fpgm, u32 fpgmlength, i32* cvt,
              u32 cvtcount);
    void runprep();
    // Clears n + 4 glyph-zone points and takes the coordinates of the n + 4
    // given points as their unscaled ones; scaled: they are 26.6 already.
    void setorus(const vectorpoint* points, unsigned n, bool scaled = false);
    // Runs a glyph program over n points and the four phantom points behind
    // them; the n points get their hinted positions and tags back. False
    // when the glyph has more points than the zone holds (nothing moves).
    bool hintglyph(const u8* instructions, u32 length, vectorpoint* points, unsigned n, u32* ends,
                   unsigned contourcount);
    void run(const u8* program, u32 length);

    // The machinery (ttfhinter_*.cpp), public for the tests.
    void resetstate();
    void computemodes();
    void execute();
    point* getpoint(zone* z, i32 index);
    bool setzone(i32 which, zone*& zp, u32& gep);
    i32 project(i32 dx, i32 dy) const;
    i32 dualproject(i32 dx, i32 dy) const;
    i32 origdistance(const point* a, const point* b) const;
    void move(point* p, i32 distance, bool touch = true);
    void moveoriginal(point* p, i32 distance);
    i32 round(i32 distance) const;
    void setsuperround(i32 selector);
    bool normalise(i32 x, i32 y, vector& out) const;
    bool skipconditional(bool toelse);
    bool nextinstruction(u32 at, u32& length) const;
    void definefunction(i32 number);
    void callfunction(i32 number, i32 count);
    void jump(i32 offset);
    void push(i32 v) { stack[depth++] = v; }  // the run loop has made the room
    void pushvector(const vector& v) {
        push(v.x);
        push(v.y);
    }
    // Instructions of more than a line.
    void setaxis(u8 op);
    void vectorfromstack(bool freedom);
    void setzones(i32 which);
    void skipto(bool toelse);
    void endfunction();
    void swap();
    void roll();
    void cindex(i32 k);
    void mindex(i32 k);
    void pushfromcode();
    void gc();
    void scfs();
    void md();
    void fliprgon(i32 lo, i32 hi);
    void vectorsfromline(bool freedom, bool dual);
    void isect();
    void mdap();
    void miap();
    void mdrp();
    void mirp();
    void msirp();
    void placerelative(point* p, const point* ref, i32 d, bool setrp0);
    void iup(bool xaxis);
    void ip();
    void shp();
    void shc();
    void shz();
    void shpix();
    void alignrp();
    void deltap(u32 base);
    void deltac(u32 base);
    void displacement(u32 flag, i32& dx, i32& dy, point*& ref, zone*& refzone);
};

}  // namespace tw8
