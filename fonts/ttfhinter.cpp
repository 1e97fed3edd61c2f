// The TrueType hinting interpreter: its areas, the three kinds of program,
// the execution loop with its length and stack tables, and the instructions
// that work on the stack, the storage, the control values, the graphics
// state and the flow of control. The instructions that move points are in
// ttfhinter_points.cpp.
#include "fonts/ttfhinter.h"

#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

// Values an instruction pops and pushes by itself; the push, loop and delta
// instructions take the rest themselves. 0xFF: an instruction this
// interpreter does not implement.
struct opeffect {
    // All three tables are indexed by opcode. run uses the first two to check the stack before an
    // instruction executes, so they must agree with what execute really takes and leaves.
    u8 pops[256];
    u8 pushes[256];
    // 1 for an opcode at which run ends the program with a message, 0 for the others.
    u8 missing[256];
};

constexpr opeffect makeeffects() {
    // Everything starts at zero, so an opcode without an entry below pops and pushes nothing.
    opeffect e{};
    auto set = [&e](u32 from, u32 to, u8 p, u8 q) {
        for (u32 op = from; op <= to; op++) {
            e.pops[op] = p;
            e.pushes[op] = q;
        }
    };
    set(0x06, 0x0B, 2, 0);  // SPVTL SFVTL SPVFS SFVFS
    set(0x0C, 0x0D, 0, 2);  // GPV GFV
    set(0x0F, 0x0F, 5, 0);  // ISECT
    set(0x10, 0x17, 1, 0);  // SRPn SZPn SZPS SLOOP
    set(0x1A, 0x1A, 1, 0);  // SMD
    set(0x1C, 0x1F, 1, 0);  // JMPR SCVTCI SSWCI SSW
    set(0x20, 0x20, 1, 2);  // DUP
    set(0x21, 0x21, 1, 0);  // POP
    set(0x23, 0x23, 2, 2);  // SWAP
    set(0x24, 0x24, 0, 1);  // DEPTH
    set(0x25, 0x25, 1, 1);  // CINDEX
    set(0x26, 0x26, 1, 0);  // MINDEX
    set(0x27, 0x27, 2, 0);  // ALIGNPTS
    set(0x29, 0x29, 1, 0);  // UTP
    set(0x2A, 0x2A, 2, 0);  // LOOPCALL
    set(0x2B, 0x2C, 1, 0);  // CALL FDEF
    set(0x2E, 0x2F, 1, 0);  // MDAP
    set(0x34, 0x38, 1, 0);  // SHC SHZ SHPIX
    set(0x3A, 0x3B, 2, 0);  // MSIRP
    set(0x3E, 0x3F, 2, 0);  // MIAP
    set(0x42, 0x42, 2, 0);  // WS
    set(0x43, 0x43, 1, 1);  // RS
    set(0x44, 0x44, 2, 0);  // WCVTP
    set(0x45, 0x47, 1, 1);  // RCVT GC
    set(0x48, 0x48, 2, 0);  // SCFS
    set(0x49, 0x4A, 2, 1);  // MD
    set(0x4B, 0x4C, 0, 1);  // MPPEM MPS
    set(0x4F, 0x4F, 1, 0);  // DEBUG
    set(0x50, 0x55, 2, 1);  // LT LTEQ GT GTEQ EQ NEQ
    set(0x56, 0x57, 1, 1);  // ODD EVEN
    set(0x58, 0x58, 1, 0);  // IF
    set(0x5A, 0x5B, 2, 1);  // AND OR
    set(0x5C, 0x5C, 1, 1);  // NOT
    set(0x5D, 0x5F, 1, 0);  // DELTAP1 SDB SDS
    set(0x60, 0x63, 2, 1);  // ADD SUB DIV MUL
    set(0x64, 0x6F, 1, 1);  // ABS NEG FLOOR CEILING ROUND NROUND
    set(0x70, 0x70, 2, 0);  // WCVTF
    set(0x71, 0x77, 1, 0);  // DELTAP2 DELTAP3 DELTAC SROUND S45ROUND
    set(0x78, 0x79, 2, 0);  // JROT JROF
    set(0x7E, 0x7F, 1, 0);  // SANGW AA
    set(0x81, 0x82, 2, 0);  // FLIPRGON FLIPRGOFF
    set(0x85, 0x85, 1, 0);  // SCANCTRL
    set(0x86, 0x87, 2, 0);  // SDPVTL
    set(0x88, 0x88, 1, 1);  // GETINFO
    set(0x89, 0x89, 1, 0);  // IDEF
    set(0x8A, 0x8A, 3, 3);  // ROLL
    set(0x8B, 0x8C, 2, 1);  // MAX MIN
    set(0x8D, 0x8D, 1, 0);  // SCANTYPE
    set(0x8E, 0x8E, 2, 0);  // INSTCTRL
    set(0xC0, 0xDF, 1, 0);  // MDRP
    set(0xE0, 0xFF, 2, 0);  // MIRP
    const u32 missing[] = {0x1E, 0x1F, 0x27, 0x28, 0x29, 0x4F, 0x56, 0x57, 0x67, 0x6C, 0x6D, 0x6E, 0x6F,
                           0x77, 0x7B, 0x7E, 0x7F, 0x80, 0x82, 0x83, 0x84, 0x89};
    for (u32 op : missing) e.missing[op] = 1;
    for (u32 op = 0x8F; op <= 0xAF; op++) e.missing[op] = 1;
    return e;
}

constexpr opeffect effects = makeeffects();

// Areas are the maxp limits rounded down and padded.
u32 padded(u32 v, u32 mask, u32 pad) { return (v & ~mask) + pad; }

// Keeps the low 32 bits, so arithmetic in font programs wraps instead of saturating: 0x7FFFFFFF
// plus 1 becomes the smallest negative value.
inline i32 wrap(i64 v) { return (i32)(u32)(u64)v; }

}  // namespace

// Clears the whole object without releasing anything: the areas belong to the pool. The -1 says
// that no control value program has run yet.
void ttfhinter::init(smem* p) {
    memset0(this, sizeof *this);
    pool = p;
    preppedsize = -1;
}

// Sets up the areas and runs the font program once, to collect its functions. It fails only
// without a pool; a font program that ends early still gives true. The programs and the control
// values are kept by pointer, so they must live as long as the hinter.
bool ttfhinter::open(smem* p, u32 maxfunctiondefs, u32 maxstackelements, u32 maxstorage, u32 maxtwilightpoints,
                     u32 maxglyphpoints, const u8* prepcode, u32 prepsize, const u8* fpgmcode, u32 fpgmsize,
                     i32* cvtvalues, u32 cvtvaluecount) {
    init(p);
    if (!pool) return false;
    prep = prepcode;
    preplength = prepcode ? prepsize : 0;
    fpgm = fpgmcode;
    fpgmlength = fpgmcode ? fpgmsize : 0;
    cvt = cvtvalues;
    cvtcount = cvtvalues ? cvtvaluecount : 0;
    // For example, a limit of 300 gives (300 & ~255) + 1024 = 1280 entries. The padding is larger
    // than what the rounding takes away, so the area is never below the limit.
    stackcap = padded(maxstackelements, 255, 1024);
    functioncap = padded(maxfunctiondefs, 15, 64);
    storagecap = padded(maxstorage, 255, 1024);
    twilight.capacity = padded(maxtwilightpoints, 255, 1024);
    glyph.capacity = padded(maxglyphpoints, 255, 1024);
    stack = (i32*)pool->getmem((int)(stackcap * sizeof(i32)));
    functions = (function*)pool->getmem0((int)(functioncap * sizeof(function)));
    storage = (i32*)pool->getmem0((int)(storagecap * sizeof(i32)));
    if (cvtcount) prepcvt = (i32*)pool->getmem0((int)(cvtcount * sizeof(i32)));
    twilight.points = (point*)pool->getmem0((int)(twilight.capacity * sizeof(point)));
    glyph.points = (point*)pool->getmem0((int)(glyph.capacity * sizeof(point)));
    twilight.number = twilightzone;
    glyph.number = glyphzone;
    // Functions may be stored only while this is set, that is during the font program here and the
    // control value program in runprep.
    definitions = true;
    run(fpgm, fpgmlength);
    definitions = false;
    return true;
}

// The caller must have set charsize, the ppem values and the scales, since the program reads them.
void ttfhinter::runprep() {
    // With no points in the glyph zone, getpoint returns null for it, so this program can work
    // only on twilight points.
    zonepoints = 0;
    pointcount = 0;
    contours = 0;
    definitions = true;
    run(prep, preplength);
    definitions = false;
    preppedsize = charsize;
    // This copy of the control values as the program left them is what hintglyph restores before
    // each glyph.
    if (cvtcount) memcpy(prepcvt, cvt, cvtcount * (u32)sizeof(i32));
}

// Stores the coordinates from before hinting, with the four phantom points, so the array must hold
// n + 4 entries. It has to be called before hintglyph, which fills in the other fields but leaves
// these alone.
void ttfhinter::setorus(const vectorpoint* points, unsigned n, bool scaled) {
    orusscaled = scaled;
    // hintglyph makes the same test and refuses such a glyph, so old coordinates left here are not
    // used for it.
    if (!glyph.points || n + 4 > glyph.capacity) return;
    memset0(glyph.points, (n + 4) * (u32)sizeof(point));
    for (u32 i = 0; i < n + 4; i++) {
        glyph.points[i].ux = points[i].x;
        glyph.points[i].uy = points[i].y;
    }
}

// Runs a glyph's instructions on a copy of its points and writes the result back. On false the
// caller's points are unchanged.
bool ttfhinter::hintglyph(const u8* instructions, u32 length, vectorpoint* points, unsigned n, u32* ends,
                          unsigned contourcount) {
    if (!glyph.points || n + 4 > glyph.capacity) return false;
    // The contours must cover the points in order, as the loader makes them.
    for (u32 i = 0; i < contourcount; i++)
        if (ends[i] >= n || (i && ends[i] <= ends[i - 1])) return false;
    for (u32 i = 0; i < n + 4; i++) {
        point& p = glyph.points[i];
        p.tag = points[i].tag;
        p.touched = 0;
        // The original and the current position start out equal; the program moves the current one
        // and measures against the original.
        p.ox = p.cx = points[i].x;
        p.oy = p.cy = points[i].y;
    }
    endpoints = ends;
    contours = contourcount;
    pointcount = n;
    zonepoints = n + 4;
    // What one glyph program writes does not reach the next glyph.
    if (cvtcount && preppedsize >= 0) memcpy(cvt, prepcvt, cvtcount * (u32)sizeof(i32));
    // A program that ends early is no failure here: what it had moved by then is copied back all
    // the same.
    run(instructions, length);
    // Only the outline points return to the caller; changes to the phantom points stay in the
    // hinter.
    for (u32 i = 0; i < n; i++) {
        points[i].x = glyph.points[i].cx;
        points[i].y = glyph.points[i].cy;
        points[i].tag = glyph.points[i].tag;
    }
    zonepoints = pointcount = contours = 0;
    endpoints = nullptr;
    return true;
}

// The state each program starts with. run calls it first, so no program depends on what another
// left in these fields.
void ttfhinter::resetstate() {
    loop = 1;
    zp0 = zp1 = zp2 = &glyph;
    gep0 = gep1 = gep2 = glyphzone;
    roundstate = round_grid;
    pv = dv = fv = {unit, 0};
    autoflip = true;
    deltabase = 9;
    deltashift = 3;
    cvtcutin = 255;  // about four pixels
    rp0 = rp1 = rp2 = 0;
    scancontrol = false;
    singlewidth = singlewidthcutin = 0;
    // Distances have 6 fraction bits, so 64 is one pixel and the threshold of 32 is half a pixel.
    mindistance = 64;
    period = 64;
    phase = 0;
    threshold = 32;
    computemodes();
}

// Derives fdotp and the axis modes from the vectors, so it must be called after every change of
// pv, dv or fv.
void ttfhinter::computemodes() {
    i32 fp;
    if (fv.x == unit)
        fp = pv.x;
    else if (fv.y == unit)
        fp = pv.y;
    else
        fp = (i32)(((i64)fv.x * pv.x + (i64)fv.y * pv.y) >> 14);
    // When the vectors are nearly perpendicular, below 1/16, the product is replaced by one, since
    // dividing by it would throw points far away. With pv on x and fv on y it is 0 and becomes
    // unit. This must precede movemode, which tests the result.
    if (fp >= -1023 && fp <= 1023) fp = unit;
    fdotp = fp;
    projmode = pv.x == unit ? axis_x : pv.y == unit ? axis_y : axis_general;
    dualmode = dv.x == unit ? axis_x : dv.y == unit ? axis_y : axis_general;
    movemode = fdotp == unit && fv.x == unit ? axis_x : fdotp == unit && fv.y == unit ? axis_y : axis_general;
}

// The length of the instruction at `at`; false when it reaches beyond the
// code.
bool ttfhinter::nextinstruction(u32 at, u32& length) const {
    // Push data has to be stepped over with its instruction, or a search through the code would
    // take data bytes for opcodes.
    if (at >= codelength) return false;
    u8 op = code[at];
    if (op == 0x40 || op == 0x41) {
        if (at + 1 >= codelength) return false;
        u32 n = code[at + 1];
        // The opcode and the count byte make the 2: a count of 5 gives 7 bytes for byte values and
        // 12 for words.
        length = 2 + (op == 0x41 ? 2 * n : n);
    } else if (op >= 0xB0 && op <= 0xB7) {
        length = op - 0xB0 + 2u;
    } else if (op >= 0xB8 && op <= 0xBF) {
        // 0xB8 carries one word and takes 3 bytes, 0xB9 carries two and takes 5.
        length = 2u * (op - 0xB8) + 3;
    } else {
        length = 1;
    }
    // at is below codelength here, so the subtraction cannot wrap.
    return length <= codelength - at;
}

// Executes one program from its start with an empty stack and no open calls. Storage, functions,
// control values and twilight points carry over from earlier runs. The caller learns of an early
// end only through the counters and failedop.
void ttfhinter::run(const u8* program, u32 length) {
    if (!program || !length || !stack) return;
    code = program;
    codelength = length;
    pc = 0;
    depth = 0;
    calldepth = 0;
    executed = 0;
    stop = false;
    resetstate();
    bool ended = false, messageend = false;
    while (!stop) {
        if (pc >= codelength) {
            // Reaching the end of the code is a proper end only outside functions; a function body
            // has to leave through its ENDF.
            ended = !calldepth;
            break;
        }
        // Bounds programs that loop forever through jumps or calls.
        if (++executed > maxinstructions) break;
        if (!nextinstruction(pc, oplength)) break;
        opcode = code[pc];
        u32 p = effects.pops[opcode], q = effects.pushes[opcode];
        // This test is why execute can read its arguments without checking the depth again.
        if (depth < p) {
            printf("ttfhint too few args op %x\n", (u32)opcode);
            messageend = true;
            break;
        }
        // The push instructions have no entry in the table; their number comes from the count byte
        // or from the low opcode bits, so 0xB3 pushes 4.
        u32 pushed = q;
        if (opcode == 0x40 || opcode == 0x41) pushed = code[pc + 1];
        if (opcode >= 0xB0 && opcode <= 0xBF) pushed = (opcode & 7) + 1u;
        if (depth - p + pushed > stackcap) break;
        if (effects.missing[opcode]) {
            printf("ttfhint op error %x\n", (u32)opcode);
            messageend = true;
            break;
        }
        // The popped values stay in memory above depth, where args points. The first push
        // overwrites args[0], so an instruction that pushes more than once must copy its arguments
        // first.
        depth -= p;
        args = stack + depth;
        // An instruction that sets pc itself clears this, otherwise its new position would be
        // moved on by oplength.
        advance = true;
        execute();
        if (advance) pc += oplength;
    }
    if (!ended) {
        if (messageend)
            messageends++;
        else
            silentends++;
        // 0x100 is no opcode and stands for an end behind the last instruction.
        failedop = pc < codelength ? code[pc] : 0x100;
    }
    code = nullptr;
    codelength = 0;
}

// Takes n further values for instructions whose number of arguments is known only while they run.
// On false the program is being stopped and args must not be used.
bool ttfhinter::popmore(u32 n) {
    if (depth < n) {
        stop = true;
        return false;
    }
    depth -= n;
    args = stack + depth;
    return true;
}

// gep receives the number even when it names no zone; zp then keeps its old zone.
bool ttfhinter::setzone(i32 which, zone*& zp, u32& gep) {
    gep = (u32)which;
    if (which == 0)
        zp = &twilight;
    else if (which == 1)
        zp = &glyph;
    else
        return false;
    return true;
}

ttfhinter::point* ttfhinter::getpoint(zone* z, i32 index) {
    // The glyph zone ends behind the four phantom points of the current glyph, while the twilight
    // zone is open over its whole capacity.
    u32 limit = z == &glyph ? zonepoints : z->capacity;
    // A point outside its zone is passed over: the instruction does nothing
    // with it, and the program goes on.
    if (index < 0 || (u32)index >= limit || !z->points) return nullptr;
    return z->points + index;
}

// Skips to behind the matching ELSE (toelse) or EIF; false when the code
// ends first.
bool ttfhinter::skipconditional(bool toelse) {
    // Starts at 1 for the IF whose branch is being skipped. An inner IF adds one and its EIF takes
    // it away, so an inner ELSE is not mistaken for the matching one.
    u32 nest = 1;
    u32 at = pc + oplength;
    u32 len;
    while (nextinstruction(at, len)) {
        u8 op = code[at];
        // Moving on before the tests puts pc behind the ELSE or EIF that ends the search.
        at += len;
        if (op == 0x58) {
            nest++;
        } else if (op == 0x59) {
            if (--nest == 0) {
                pc = at;
                return true;
            }
        } else if (op == 0x1B && toelse && nest == 1) {
            pc = at;
            return true;
        }
    }
    return false;
}

// The offset counts from the jump instruction itself: at pc 10, -4 leads to 6. A target exactly at
// the end of the code is allowed and ends it; beyond that the program stops.
void ttfhinter::jump(i32 offset) {
    i64 to = (i64)pc + offset;
    if (to < 0 || to > codelength) {
        stop = true;
        return;
    }
    pc = (u32)to;
    advance = false;
}

void ttfhinter::definefunction(i32 number) {
    if (number < 0 || number > 0xFFFF) return;  // the body runs as ordinary code
    u32 start = pc + oplength, at = start, len;
    while (nextinstruction(at, len)) {
        u8 op = code[at];
        if (op == 0x2C || op == 0x89) {
            // Another definition before the end: nothing is defined.
            pc = at + len;
            advance = false;
            return;
        }
        at += len;
        if (op != 0x2D) continue;
        // The body is skipped here and runs only when it is called.
        pc = at;
        advance = false;
        // Functions live as long as the programs that define them: only the
        // font and control value programs may.
        if (!definitions) return;
        function* free = nullptr;
        // The table starts zeroed and number1 is the function number plus 1, so 0 marks a free
        // entry and function 0 can still be told apart from it.
        for (u32 i = 0; i < functioncap; i++) {
            if (functions[i].number1 == (u32)number + 1) return;  // never redefined
            if (!functions[i].number1 && !free) free = functions + i;
        }
        if (!free) return;
        free->number1 = (u32)number + 1;
        // The body is not copied, so the program that defines it has to stay in memory.
        free->body = code + start;
        // The length includes the ENDF, which must be executed to return to the caller.
        free->length = at - start;
        return;
    }
    // Without an ENDF there is no telling where the body stops, so the program ends.
    stop = true;
}

// Switches execution to the function's body, to be run count times; ENDF does the repeating and
// the return. A count of 0 or less skips the call, and an unknown function stops the program.
void ttfhinter::callfunction(i32 number, i32 count) {
    if (count <= 0) return;
    if (calldepth > maxcalldepth) return;
    const function* f = nullptr;
    // Functions defined in the order 0, 1, 2 lie in the entry of their own number, so this is
    // tried before the search through the table.
    if (number >= 0 && (u32)number < functioncap && functions[number].number1 == (u32)number + 1) {
        f = functions + number;
    } else {
        for (u32 i = 0; i < functioncap && !f; i++)
            if (functions[i].number1 && functions[i].number1 == (u32)number + 1) f = functions + i;
    }
    if (!f || number < 0) {
        stop = true;
        return;
    }
    callrecord& c = calls[calldepth++];
    c.calllength = codelength;
    // Execution resumes behind the call instruction, not at it.
    c.returnpc = pc + oplength;
    c.loops = (u32)count;
    c.function = (u32)(f - functions);
    c.code = code;
    code = f->body;
    codelength = f->length;
    pc = 0;
    advance = false;
}

// Carries out the instruction at pc. run has already taken its arguments off the stack, with a[0]
// the deepest of them, and has checked that there is room for its results.
void ttfhinter::execute() {
    i32* a = args;
    u8 op = opcode;
    switch (op) {
    // ---- vectors
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05: {
        // The low bit selects the x axis. 0x00 and 0x01 set all vectors, 0x02 and 0x03 the
        // projection and dual vectors, 0x04 and 0x05 only the freedom vector.
        vector axis = (op & 1) ? vector{unit, 0} : vector{0, unit};
        if (op < 0x04) pv = dv = axis;
        if (op < 0x02 || op >= 0x04) fv = axis;
        computemodes();
        break;
    }
    case 0x06:
    case 0x07:
        vectorsfromline(false, false);
        break;
    case 0x08:
    case 0x09:
        vectorsfromline(true, false);
        break;
    case 0x86:
    case 0x87:
        vectorsfromline(false, true);
        break;
    case 0x0A:
    case 0x0B: {
        vector v;
        // The components are the low 16 bits of the stack values. When normalise fails, the old
        // vectors stay.
        if (normalise((i16)a[0], (i16)a[1], v)) {
            if (op == 0x0A)
                pv = dv = v;
            else
                fv = v;
        }
        computemodes();
        break;
    }
    case 0x0C:
    case 0x0D: {
        const vector& v = op == 0x0C ? pv : fv;
        stack[depth++] = v.x;
        stack[depth++] = v.y;
        break;
    }
    case 0x0E:
        fv = pv;
        computemodes();
        break;
    case 0x0F:
        isect();
        break;
    // ---- graphics state
    case 0x10:
        rp0 = (u32)a[0];
        break;
    case 0x11:
        rp1 = (u32)a[0];
        break;
    case 0x12:
        rp2 = (u32)a[0];
        break;
    case 0x13:
        setzone(a[0], zp0, gep0);
        break;
    case 0x14:
        setzone(a[0], zp1, gep1);
        break;
    case 0x15:
        setzone(a[0], zp2, gep2);
        break;
    case 0x16:
        // Another value leaves zp0, and zp1 and zp2 follow it.
        setzone(a[0], zp0, gep0);
        zp1 = zp2 = zp0;
        gep0 = gep1 = gep2 = (u32)a[0];
        break;
    case 0x17:
        // A negative count is ignored and the former loop value stays.
        if (a[0] >= 0) loop = (u32)a[0];
        break;
    case 0x18:
        roundstate = round_grid;
        break;
    case 0x19:
        roundstate = round_halfgrid;
        break;
    case 0x3D:
        roundstate = round_doublegrid;
        break;
    case 0x7A:
        roundstate = round_off;
        break;
    case 0x7C:
        roundstate = round_up;
        break;
    case 0x7D:
        roundstate = round_down;
        break;
    case 0x76:
        setsuperround(a[0]);
        roundstate = round_super;
        break;
    case 0x1A:
        mindistance = a[0];
        break;
    case 0x1D:
        cvtcutin = a[0];
        break;
    case 0x5E:
        deltabase = a[0];
        break;
    case 0x5F:
        deltashift = a[0];
        break;
    case 0x4D:
        autoflip = true;
        break;
    case 0x4E:
        autoflip = false;
        break;
    case 0x85:
        scancontrol = a[0] != 0;
        break;
    case 0x8D:
        if (a[0] >= 0) scantype = a[0];
        break;
    case 0x8E:
        break;
    // ---- flow
    case 0x1B:
        // ELSE is reached only by running the branch before it, so everything up to the EIF is
        // passed over.
        if (!skipconditional(false)) stop = true;
        advance = false;
        break;
    case 0x58:
        if (!a[0]) {
            if (!skipconditional(true)) stop = true;
            advance = false;
        }
        break;
    case 0x59:
        break;
    case 0x1C:
        jump(a[0]);
        break;
    case 0x78:
        // The condition is on top of the stack and the offset below it.
        if (a[1]) jump(a[0]);
        break;
    case 0x79:
        if (!a[1]) jump(a[0]);
        break;
    case 0x2A:
        // The function number is on top of the stack and the count below it.
        callfunction(a[1], a[0]);
        break;
    case 0x2B:
        callfunction(a[0], 1);
        break;
    case 0x2C:
        definefunction(a[0]);
        break;
    case 0x2D:
        // Outside a call ENDF does nothing, and run moves on.
        if (!calldepth) break;
        {
            callrecord& c = calls[calldepth - 1];
            advance = false;
            // A count of 3 restarts the body twice, with loops going from 3 to 1, and the third
            // ENDF returns.
            if (c.loops > 1) {
                c.loops--;
                pc = 0;
                break;
            }
            code = c.code;
            codelength = c.calllength;
            pc = c.returnpc;
            calldepth--;
        }
        break;
    // ---- the stack
    case 0x20: {
        i32 v = a[0];
        stack[depth++] = v;
        stack[depth++] = v;
        break;
    }
    case 0x21:
        break;
    case 0x22:
        depth = 0;
        break;
    case 0x23: {
        i32 x = a[0], y = a[1];
        stack[depth++] = y;
        stack[depth++] = x;
        break;
    }
    case 0x24:
        // The value pushed is the depth before the push.
        stack[depth] = (i32)depth;
        depth++;
        break;
    case 0x25: {
        i32 k = a[0];
        // The index itself is already popped, so 1 means the value now on top. An index out of
        // range yields 0, so that one value is pushed in either case.
        stack[depth] = k >= 1 && (u32)k <= depth ? stack[depth - (u32)k] : 0;
        depth++;
        break;
    }
    case 0x26: {
        i32 k = a[0];
        if (k <= 0 || (u32)k > depth) break;
        u32 at = depth - (u32)k;
        i32 v = stack[at];
        // Closes the gap and puts the value on top: with k = 3, the values 1 2 3 become 2 3 1.
        for (u32 i = at; i + 1 < depth; i++) stack[i] = stack[i + 1];
        stack[depth - 1] = v;
        break;
    }
    case 0x8A: {
        i32 x = a[0], y = a[1], z = a[2];
        stack[depth++] = y;
        stack[depth++] = z;
        stack[depth++] = x;
        break;
    }
    case 0x40:
    case 0x41:
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB6:
    case 0xB7:
    case 0xB8:
    case 0xB9:
    case 0xBA:
    case 0xBB:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF: {
        bool words = op == 0x41 || op >= 0xB8;
        u32 n = op == 0x40 || op == 0x41 ? code[pc + 1] : (op & 7) + 1u;
        const u8* p = code + pc + (op == 0x40 || op == 0x41 ? 2 : 1);
        // Words are sign-extended and bytes are not; the last value in the code ends up on top.
        // nextinstruction has made sure that the data lies within the code.
        for (u32 i = 0; i < n; i++) stack[depth++] = words ? (i32)getbei16(p + 2 * i) : (i32)p[i];
        break;
    }
    // ---- storage and control values
    case 0x42:
        // Writes outside the area are dropped, and reads outside it give 0.
        if (a[0] >= 0 && (u32)a[0] < storagecap) storage[a[0]] = a[1];
        break;
    case 0x43:
        stack[depth++] = a[0] >= 0 && (u32)a[0] < storagecap ? storage[a[0]] : 0;
        break;
    case 0x44:
        if (a[0] >= 0 && (u32)a[0] < cvtcount) cvt[a[0]] = a[1];
        break;
    case 0x70:
        // This value comes in font units and is scaled, while the instruction above stores pixel
        // values as they are.
        if (a[0] >= 0 && (u32)a[0] < cvtcount) cvt[a[0]] = ttfscale(a[1], xscale);
        break;
    case 0x45:
        stack[depth++] = a[0] >= 0 && (u32)a[0] < cvtcount ? cvt[a[0]] : 0;
        break;
    // ---- measuring
    case 0x46:
    case 0x47: {
        point* p = getpoint(zp2, a[0]);
        if (!p) break;
        // The first form measures the current position along the projection vector, the second the
        // original position along the dual vector.
        stack[depth++] = op == 0x46 ? project(p->cx, p->cy) : dualproject(p->ox, p->oy);
        break;
    }
    case 0x48: {
        point* p = getpoint(zp2, a[0]);
        if (!p) break;
        // Moves the point by the difference between the wanted and its current coordinate.
        move(p, wrap((i64)a[1] - project(p->cx, p->cy)));
        // Twilight points do not come from an outline, so the new position also becomes the
        // original one for later measuring.
        if (zp2 == &twilight) {
            p->ox = p->cx;
            p->oy = p->cy;
        }
        break;
    }
    case 0x49:
    case 0x4A: {
        point* p2 = getpoint(zp1, a[1]);
        point* p1 = getpoint(zp0, a[0]);
        if (!p1 || !p2) break;
        i32 d;
        if (op == 0x49)
            d = project(wrap((i64)p1->cx - p2->cx), wrap((i64)p1->cy - p2->cy));
        else
            d = origdistance(p1, p2);
        stack[depth++] = d;
        break;
    }
    case 0x4B:
    case 0x4C:
        stack[depth++] = (i32)ppem;
        break;
    case 0x88:
        stack[depth++] = (a[0] & 1) ? 3 : 0;
        break;
    // ---- arithmetic and logic
    case 0x50:
        stack[depth++] = a[0] < a[1];
        break;
    case 0x51:
        stack[depth++] = a[0] <= a[1];
        break;
    case 0x52:
        stack[depth++] = a[0] > a[1];
        break;
    case 0x53:
        stack[depth++] = a[0] >= a[1];
        break;
    case 0x54:
        stack[depth++] = a[0] == a[1];
        break;
    case 0x55:
        stack[depth++] = a[0] != a[1];
        break;
    case 0x5A:
        stack[depth++] = a[0] && a[1];
        break;
    case 0x5B:
        stack[depth++] = a[0] || a[1];
        break;
    case 0x5C:
        stack[depth++] = !a[0];
        break;
    case 0x60:
        stack[depth++] = wrap((i64)a[0] + a[1]);
        break;
    case 0x61:
        stack[depth++] = wrap((i64)a[0] - a[1]);
        break;
    case 0x62:
        // Multiplying by 64 first keeps the 6 fraction bits: 64 by 128, one divided by two, gives
        // 32. Dividing by zero gives 0.
        stack[depth++] = a[1] ? wrap((i64)a[0] * 64 / a[1]) : 0;
        break;
    case 0x63: {
        i64 p = (i64)a[0] * a[1];
        // Rounds halves away from zero: a product of 32 becomes 1 and -32 becomes -1, while 31 and
        // -31 both become 0.
        p += 32 - (p < 0 ? 1 : 0);
        stack[depth++] = wrap(p >> 6);
        break;
    }
    case 0x64:
        stack[depth++] = a[0] < 0 ? wrap(-(i64)a[0]) : a[0];
        break;
    case 0x65:
        stack[depth++] = wrap(-(i64)a[0]);
        break;
    case 0x66:
        // Clearing the fraction bits rounds down for negative values too: -10 becomes -64.
        stack[depth++] = a[0] & ~63;
        break;
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
        stack[depth++] = round(a[0]);
        break;
    case 0x8B:
        stack[depth++] = a[0] > a[1] ? a[0] : a[1];
        break;
    case 0x8C:
        stack[depth++] = a[0] < a[1] ? a[0] : a[1];
        break;
    // ---- points
    case 0x2E:
    case 0x2F:
        mdap();
        break;
    case 0x3E:
    case 0x3F:
        miap();
        break;
    case 0x3A:
    case 0x3B:
        msirp();
        break;
    case 0x30:
    case 0x31:
        iup(op == 0x31);
        break;
    case 0x32:
    case 0x33:
        shp();
        break;
    case 0x34:
    case 0x35:
        shc();
        break;
    case 0x36:
    case 0x37:
        shz();
        break;
    case 0x38:
        shpix();
        break;
    case 0x39:
        ip();
        break;
    case 0x3C:
        alignrp();
        break;
    case 0x5D:
        deltap(0);
        break;
    case 0x71:
        // The three forms cover successive groups of 16 sizes: with a delta base of 9 they start
        // at 9, 25 and 41 pixels per em.
        deltap(16);
        break;
    case 0x72:
        deltap(32);
        break;
    case 0x73:
        deltac(0);
        break;
    case 0x74:
        deltac(16);
        break;
    case 0x75:
        deltac(32);
        break;
    case 0x81: {
        i32 lo = a[0], hi = a[1];
        // Checking both ends once keeps the whole loop inside the zone; a bad range changes
        // nothing.
        if (lo < 0 || hi < lo || (u32)hi >= zonepoints) break;
        // hintglyph copies the tags back, so this changes the outline itself and not just the
        // hinter's copy.
        for (i32 i = lo; i <= hi; i++) glyph.points[i].tag |= 1;
        break;
    }
    default:
        if (op >= 0xC0 && op <= 0xDF)
            mdrp();
        else if (op >= 0xE0)
            mirp();
        break;
    }
}

}  // namespace tw8
