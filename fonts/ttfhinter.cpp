// The TrueType hinting interpreter: its areas, the three kinds of program,
// the execution loop with its table of the instructions (stack effect and
// name), and the instructions that work on the stack, the storage, the
// control values, the graphics state and the flow of control, or measure
// points. The instructions that move points are in ttfhinter_points.cpp.
#include "fonts/ttfhinter.h"

#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

// What each instruction pops and pushes by itself (the push, loop and delta
// instructions take the rest themselves), whether this interpreter leaves
// it out, and its name.
struct optable {
    u8 pops[256];
    u8 pushes[256];
    u8 missing[256];
    const char* names[256];
};

// The table is filled while compiling, in order: the first entry marks all 256 codes as undefined,
// and each later entry overwrites its own codes. An instruction that gets no entry therefore stays
// marked as missing, and run stops at it.
constexpr optable makeoptable() {
    optable t{};
    auto ops = [&t](u32 from, u32 to, const char* name, u8 pops, u8 pushes) {
        for (u32 op = from; op <= to; op++) {
            t.names[op] = name;
            t.pops[op] = pops;
            t.pushes[op] = pushes;
            // Takes back the mark that the undefined fill set on this code, so a plain entry is
            // enough to make an instruction available.
            t.missing[op] = 0;
        }
    };
    auto op = [&ops](u32 code, const char* name, u8 pops, u8 pushes) { ops(code, code, name, pops, pushes); };
    // Left out: the run ends with a message once the arguments are there.
    auto missing = [&t, &ops](u32 from, u32 to, const char* name, u8 pops, u8 pushes) {
        ops(from, to, name, pops, pushes);
        // Has to follow ops, which clears the mark for the same codes.
        for (u32 code = from; code <= to; code++) t.missing[code] = 1;
    };
    missing(0, 255, "undefined", 0, 0);  // until an instruction below takes the code
    ops(tt_svtca_y, tt_svtca_x, "SVTCA", 0, 0);
    ops(tt_spvtca_y, tt_spvtca_x, "SPVTCA", 0, 0);
    ops(tt_sfvtca_y, tt_sfvtca_x, "SFVTCA", 0, 0);
    ops(tt_spvtl, tt_spvtl_perp, "SPVTL", 2, 0);
    ops(tt_sfvtl, tt_sfvtl_perp, "SFVTL", 2, 0);
    op(tt_spvfs, "SPVFS", 2, 0);
    op(tt_sfvfs, "SFVFS", 2, 0);
    op(tt_gpv, "GPV", 0, 2);
    op(tt_gfv, "GFV", 0, 2);
    op(tt_sfvtpv, "SFVTPV", 0, 0);
    op(tt_isect, "ISECT", 5, 0);
    op(tt_srp0, "SRP0", 1, 0);
    op(tt_srp1, "SRP1", 1, 0);
    op(tt_srp2, "SRP2", 1, 0);
    op(tt_szp0, "SZP0", 1, 0);
    op(tt_szp1, "SZP1", 1, 0);
    op(tt_szp2, "SZP2", 1, 0);
    op(tt_szps, "SZPS", 1, 0);
    op(tt_sloop, "SLOOP", 1, 0);
    op(tt_rtg, "RTG", 0, 0);
    op(tt_rthg, "RTHG", 0, 0);
    op(tt_smd, "SMD", 1, 0);
    op(tt_else, "ELSE", 0, 0);
    op(tt_jmpr, "JMPR", 1, 0);
    op(tt_scvtci, "SCVTCI", 1, 0);
    missing(tt_sswci, tt_sswci, "SSWCI", 1, 0);
    missing(tt_ssw, tt_ssw, "SSW", 1, 0);
    op(tt_dup, "DUP", 1, 2);
    op(tt_pop, "POP", 1, 0);
    op(tt_clear, "CLEAR", 0, 0);
    op(tt_swap, "SWAP", 2, 2);
    op(tt_depth, "DEPTH", 0, 1);
    op(tt_cindex, "CINDEX", 1, 1);
    op(tt_mindex, "MINDEX", 1, 0);
    missing(tt_alignpts, tt_alignpts, "ALIGNPTS", 2, 0);
    missing(tt_utp, tt_utp, "UTP", 1, 0);
    op(tt_loopcall, "LOOPCALL", 2, 0);
    op(tt_call, "CALL", 1, 0);
    op(tt_fdef, "FDEF", 1, 0);
    op(tt_endf, "ENDF", 0, 0);
    ops(tt_mdap, tt_mdap_round, "MDAP", 1, 0);
    ops(tt_iup_y, tt_iup_x, "IUP", 0, 0);
    ops(tt_shp, tt_shp_rp1, "SHP", 0, 0);
    ops(tt_shc, tt_shc_rp1, "SHC", 1, 0);
    ops(tt_shz, tt_shz_rp1, "SHZ", 1, 0);
    op(tt_shpix, "SHPIX", 1, 0);
    op(tt_ip, "IP", 0, 0);
    ops(tt_msirp, tt_msirp_rp0, "MSIRP", 2, 0);
    op(tt_alignrp, "ALIGNRP", 0, 0);
    op(tt_rtdg, "RTDG", 0, 0);
    ops(tt_miap, tt_miap_round, "MIAP", 2, 0);
    op(tt_npushb, "NPUSHB", 0, 0);
    op(tt_npushw, "NPUSHW", 0, 0);
    op(tt_ws, "WS", 2, 0);
    op(tt_rs, "RS", 1, 1);
    op(tt_wcvtp, "WCVTP", 2, 0);
    op(tt_rcvt, "RCVT", 1, 1);
    ops(tt_gc, tt_gc_orig, "GC", 1, 1);
    op(tt_scfs, "SCFS", 2, 0);
    ops(tt_md, tt_md_orig, "MD", 2, 1);
    op(tt_mppem, "MPPEM", 0, 1);
    op(tt_mps, "MPS", 0, 1);
    op(tt_flipon, "FLIPON", 0, 0);
    op(tt_flipoff, "FLIPOFF", 0, 0);
    missing(tt_debug, tt_debug, "DEBUG", 1, 0);
    op(tt_lt, "LT", 2, 1);
    op(tt_lteq, "LTEQ", 2, 1);
    op(tt_gt, "GT", 2, 1);
    op(tt_gteq, "GTEQ", 2, 1);
    op(tt_eq, "EQ", 2, 1);
    op(tt_neq, "NEQ", 2, 1);
    // The counts matter even for an instruction that is left out, because run checks the arguments
    // before the mark: ODD on an empty stack is reported as too few args, not as an op error.
    missing(tt_odd, tt_odd, "ODD", 1, 1);
    missing(tt_even, tt_even, "EVEN", 1, 1);
    op(tt_if, "IF", 1, 0);
    op(tt_eif, "EIF", 0, 0);
    op(tt_and, "AND", 2, 1);
    op(tt_or, "OR", 2, 1);
    op(tt_not, "NOT", 1, 1);
    op(tt_deltap1, "DELTAP1", 1, 0);
    op(tt_sdb, "SDB", 1, 0);
    op(tt_sds, "SDS", 1, 0);
    op(tt_add, "ADD", 2, 1);
    op(tt_sub, "SUB", 2, 1);
    op(tt_div, "DIV", 2, 1);
    op(tt_mul, "MUL", 2, 1);
    op(tt_abs, "ABS", 1, 1);
    op(tt_neg, "NEG", 1, 1);
    op(tt_floor, "FLOOR", 1, 1);
    missing(tt_ceiling, tt_ceiling, "CEILING", 1, 1);
    ops(tt_round_gray, tt_round_4, "ROUND", 1, 1);
    missing(tt_nround, tt_nround_last, "NROUND", 1, 1);
    op(tt_wcvtf, "WCVTF", 2, 0);
    op(tt_deltap2, "DELTAP2", 1, 0);
    op(tt_deltap3, "DELTAP3", 1, 0);
    op(tt_deltac1, "DELTAC1", 1, 0);
    op(tt_deltac2, "DELTAC2", 1, 0);
    op(tt_deltac3, "DELTAC3", 1, 0);
    op(tt_sround, "SROUND", 1, 0);
    missing(tt_s45round, tt_s45round, "S45ROUND", 1, 0);
    op(tt_jrot, "JROT", 2, 0);
    op(tt_jrof, "JROF", 2, 0);
    op(tt_roff, "ROFF", 0, 0);
    op(tt_rutg, "RUTG", 0, 0);
    op(tt_rdtg, "RDTG", 0, 0);
    missing(tt_sangw, tt_sangw, "SANGW", 1, 0);
    missing(tt_aa, tt_aa, "AA", 1, 0);
    missing(tt_flippt, tt_flippt, "FLIPPT", 0, 0);
    op(tt_fliprgon, "FLIPRGON", 2, 0);
    missing(tt_fliprgoff, tt_fliprgoff, "FLIPRGOFF", 2, 0);
    op(tt_scanctrl, "SCANCTRL", 1, 0);
    ops(tt_sdpvtl, tt_sdpvtl_perp, "SDPVTL", 2, 0);
    op(tt_getinfo, "GETINFO", 1, 1);
    missing(tt_idef, tt_idef, "IDEF", 1, 0);
    op(tt_roll, "ROLL", 3, 3);
    op(tt_max, "MAX", 2, 1);
    op(tt_min, "MIN", 2, 1);
    op(tt_scantype, "SCANTYPE", 1, 0);
    op(tt_instctrl, "INSTCTRL", 2, 0);
    ops(tt_pushb1, tt_pushb8, "PUSHB", 0, 0);
    ops(tt_pushw1, tt_pushw8, "PUSHW", 0, 0);
    ops(tt_mdrp, tt_mdrp_last, "MDRP", 1, 0);
    ops(tt_mirp, tt_mirp_last, "MIRP", 2, 0);
    return t;
}

constexpr optable optab = makeoptable();

bool isnpush(u8 op) { return op == tt_npushb || op == tt_npushw; }
// One range test is enough because the eight PUSHW codes follow directly on the eight PUSHB codes;
// pushcount relies on the low three bits counting up from 0 in both groups.
bool ispush(u8 op) { return op >= tt_pushb1 && op <= tt_pushw8; }
// Values a PUSHB or PUSHW instruction pushes: 1 to 8.
u32 pushcount(u8 op) { return (op & 7) + 1u; }

// Areas are the maxp limits rounded down and padded.
u32 padded(u32 v, u32 mask, u32 pad) { return (v & ~mask) + pad; }

// Keeps the low 32 bits, so arithmetic done in 64 bits wraps around as 32-bit arithmetic would,
// without signed overflow: 0x7FFFFFFF + 1 becomes -0x80000000.
inline i32 wrap(i64 v) { return (i32)(u32)(u64)v; }

// MUL: the product of two 26.6 values, rounded, modulo 2^32.
inline i32 mul26(i32 a, i32 b) {
    i64 p = (i64)a * b;
    // A half is rounded away from zero on both sides, which takes 1 less for a negative product. 1
    // times 32 gives 32 + 32 = 64, shifted to 1; -1 times 32 gives -32 + 31 = -1, shifted to -1,
    // where adding 32 would have given 0.
    p += 32 - (p < 0 ? 1 : 0);
    return wrap(p >> 6);
}

}  // namespace

// The loader takes this object as raw memory from the font pool, so clearing it here is what gives
// the fields their first values. The size of -1 equals no real charsize, so the first load with
// hinting finds a difference and calls runprep.
void ttfhinter::init(smem* p) {
    memset0(this, sizeof *this);
    pool = p;
    preppedsize = -1;
}

// Sets up the areas once per font and runs the font program, whose lasting result is the function
// table. The programs and the control values are kept as pointers, not copied, so they must live
// as long as this object. The control value program waits for runprep, since it depends on the
// size.
bool ttfhinter::open(smem* p, u32 maxfunctiondefs, u32 maxstackelements, u32 maxstorage, u32 maxtwilightpoints,
                     u32 maxglyphpoints, const u8* prepcode, u32 prepsize, const u8* fpgmcode, u32 fpgmsize,
                     i32* cvtvalues, u32 cvtvaluecount) {
    init(p);
    if (!pool) return false;
    prep = prepcode;
    // A null program gets length 0 whatever the caller passed, so the length alone tells whether
    // there is something to run.
    preplength = prepcode ? prepsize : 0;
    fpgm = fpgmcode;
    fpgmlength = fpgmcode ? fpgmsize : 0;
    cvt = cvtvalues;
    cvtcount = cvtvalues ? cvtvaluecount : 0;
    // A limit of 300 gives 256 + 1024 = 1280 entries. The padding is larger than what the rounding
    // takes off, so an area is never smaller than the font's own limit.
    stackcap = padded(maxstackelements, 255, 1024);
    functioncap = padded(maxfunctiondefs, 15, 64);
    storagecap = padded(maxstorage, 255, 1024);
    twilight.capacity = padded(maxtwilightpoints, 255, 1024);
    glyph.capacity = padded(maxglyphpoints, 255, 1024);
    // The stack may start with arbitrary contents because slots are read only after a push. The
    // areas below are cleared because programs can read them before writing, and because a zero
    // number1 marks a free function slot.
    stack = (i32*)pool->getmem(checkedsize(stackcap, sizeof(i32)));
    functions = (function*)pool->getmem0(checkedsize(functioncap, sizeof(function)));
    storage = (i32*)pool->getmem0(checkedsize(storagecap, sizeof(i32)));
    if (cvtcount) prepcvt = (i32*)pool->getmem0(checkedsize(cvtcount, sizeof(i32)));
    twilight.points = (point*)pool->getmem0(checkedsize(twilight.capacity, sizeof(point)));
    glyph.points = (point*)pool->getmem0(checkedsize(glyph.capacity, sizeof(point)));
    twilight.number = twilightzone;
    glyph.number = glyphzone;
    // FDEF stores a function only while this is set. Function bodies are pointers into the running
    // program, and glyph instructions lie in the glyph pool, which is rewound at the next load.
    definitions = true;
    // No size has been copied in yet, so ppem and the scales are still 0 while the font program
    // runs.
    run(fpgm, fpgmlength);
    definitions = false;
    return true;
}

// Runs the control value program for the current size. The caller first sets charsize, ppem and
// the scales, as load does, because MPPEM and WCVTF read them during the run.
void ttfhinter::runprep() {
    // With no glyph at hand the glyph zone is empty: getpoint then answers null for each of its
    // points, while the twilight zone stays usable.
    zonepoints = 0;
    pointcount = 0;
    contours = 0;
    definitions = true;
    run(prep, preplength);
    definitions = false;
    // Set even when the program ended early, so a failing program is not run again for each glyph
    // of the same size.
    preppedsize = charsize;
    // Copied after the run so that it includes what the program wrote; hintglyph starts each glyph
    // from this copy.
    if (cvtcount) memcpy(prepcvt, cvt, cvtcount * (u32)sizeof(i32));
}

// Stores the outline as it is before scaling, so loadglyph calls it ahead of scaleglyph, and ahead
// of hintglyph, which leaves ux and uy alone. For a compound glyph the points are already in
// pixels, and orusscaled records that.
void ttfhinter::setorus(const vectorpoint* points, unsigned n, bool scaled) {
    orusscaled = scaled;
    // The 4 are the phantom points behind the outline. A glyph too large for the zone is passed
    // over here, and hintglyph refuses it by the same test, so stale coordinates are not used.
    if (!glyph.points || n + 4 > glyph.capacity) return;
    memset0(glyph.points, (n + 4) * (u32)sizeof(point));
    for (u32 i = 0; i < n + 4; i++) {
        glyph.points[i].ux = points[i].x;
        glyph.points[i].uy = points[i].y;
    }
}

// Copies the scaled outline into the glyph zone, runs the program and copies the result back. On
// false the caller's points are untouched. True does not mean that the program reached its end:
// after an early stop the points keep whatever moves were made until then.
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
        // Original and current position start out equal; the difference that builds up later is
        // what the program has moved.
        p.ox = p.cx = points[i].x;
        p.oy = p.cy = points[i].y;
    }
    endpoints = ends;
    contours = contourcount;
    pointcount = n;
    // The program may address the phantom points as n to n + 3, while pointcount covers the
    // outline alone.
    zonepoints = n + 4;
    // What one glyph program writes does not reach the next glyph.
    if (cvtcount && preppedsize >= 0) memcpy(cvt, prepcvt, cvtcount * (u32)sizeof(i32));
    run(instructions, length);
    // The phantom points are left out, so moving them has no effect on the caller's records;
    // calcglyph takes the advance from the font's metrics.
    for (u32 i = 0; i < n; i++) {
        points[i].x = glyph.points[i].cx;
        points[i].y = glyph.points[i].cy;
        points[i].tag = glyph.points[i].tag;
    }
    // Closes the zone again and drops the pointer to the end points, which belong to the glyph
    // pool and do not outlast the load.
    zonepoints = pointcount = contours = 0;
    endpoints = nullptr;
    return true;
}

// Each run begins with these defaults. Distances are 26.6, so 64 is one pixel and the threshold of
// 32 half a pixel.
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
    mindistance = 64;
    period = 64;
    phase = 0;
    threshold = 32;
    // The modes and fdotp are derived from the three vectors, so this call has to follow any
    // change to them.
    computemodes();
}

// Derives fdotp, the dot product of the freedom and projection vectors, and the three modes.
// Vector parts are 2.14 numbers, with unit as 1.0, hence the shift by 14. When the freedom vector
// lies on an axis the product is just one part of pv.
void ttfhinter::computemodes() {
    i32 fp;
    if (fv.x == unit)
        fp = pv.x;
    else if (fv.y == unit)
        fp = pv.y;
    else
        fp = (i32)(((i64)fv.x * pv.x + (i64)fv.y * pv.y) >> 14);
    // Nearly perpendicular vectors, with a product below 1/16 (1024 of 16384) in size, count as
    // parallel, so fdotp is never zero or close to it.
    if (fp >= -1023 && fp <= 1023) fp = unit;
    fdotp = fp;
    // Only the positive directions count as an axis; a vector of (-unit, 0) is handled as general.
    projmode = pv.x == unit ? axis_x : pv.y == unit ? axis_y : axis_general;
    dualmode = dv.x == unit ? axis_x : dv.y == unit ? axis_y : axis_general;
    // The axis modes need fdotp at unit as well as a freedom vector on the axis. With freedom
    // along x and projection along y the product 0 was raised to unit above, so this pair gives
    // axis_x too.
    movemode = fdotp == unit && fv.x == unit ? axis_x : fdotp == unit && fv.y == unit ? axis_y : axis_general;
}

// The length of the instruction at `at`; false when it reaches beyond the
// code.
bool ttfhinter::nextinstruction(u32 at, u32& length) const {
    if (at >= codelength) return false;
    u8 op = code[at];
    // The data bytes belong to the length, so that code which skips ahead does not take them for
    // instructions. NPUSHW with a count of 3 is 2 + 6 = 8 bytes long.
    if (isnpush(op)) {
        if (at + 1 >= codelength) return false;
        u32 n = code[at + 1];
        length = 2 + (op == tt_npushw ? 2 * n : n);
    } else if (ispush(op)) {
        // For the third of each group PUSHB gives 1 + 3 = 4 bytes and PUSHW 1 + 6 = 7.
        length = 1 + (op >= tt_pushw1 ? 2 : 1) * pushcount(op);
    } else {
        length = 1;
    }
    // The subtraction cannot go below zero, since at was found to be inside the code.
    return length <= codelength - at;
}

// Runs one program from its first byte with an empty stack and fresh graphics state; storage,
// functions, control values and twilight points keep what earlier runs left. Errors are not
// returned but counted, with the opcode at which the run ended in failedop.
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
            // Running off the end is the normal finish outside a function. A stored body includes
            // its ENDF, so getting past its end means that a jump led there, and the run counts as
            // failed.
            ended = !calldepth;
            break;
        }
        // Bounds the work of a program that loops by backward jumps or large LOOPCALL counts.
        if (++executed > maxinstructions) break;
        // Also makes sure that the count byte and the data of a push instruction lie inside the
        // code, which the lines below and pushfromcode rely on.
        if (!nextinstruction(pc, oplength)) break;
        opcode = code[pc];
        u32 p = optab.pops[opcode], q = optab.pushes[opcode];
        if (depth < p) {
            printf("ttfhint too few args op %x\n", (u32)opcode);
            messageend = true;
            break;
        }
        u32 pushed = isnpush(opcode) ? code[pc + 1] : ispush(opcode) ? pushcount(opcode) : q;
        // Room is checked once for the net effect, before anything is popped: with 10 values on
        // the stack ADD needs 10 - 2 + 1 = 9.
        if (depth - p + pushed > stackcap) break;
        if (optab.missing[opcode]) {
            printf("ttfhint op error %x\n", (u32)opcode);
            messageend = true;
            break;
        }
        // The arguments are popped but still readable in place, the deepest as args[0]. The first
        // push overwrites args[0], so an instruction that pushes several values must copy its
        // arguments first.
        depth -= p;
        args = stack + depth;
        // Instructions that set pc themselves clear this, so that the length of the old
        // instruction is not added to the new position.
        advance = true;
        execute();
        if (advance) pc += oplength;
    }
    if (!ended) {
        if (messageend)
            messageends++;
        else
            silentends++;
        // Must be read before code is given up below; pc still stands at the instruction that
        // ended the run, or behind the code.
        failedop = pc < codelength ? (u32)code[pc] : (u32)failed_endofcode;
    }
    code = nullptr;
    codelength = 0;
}

// A number other than 0 or 1 is recorded in gep but leaves the zone pointer as it was, so zp0, zp1
// and zp2 never become null.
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
    // The glyph zone ends with the current glyph, not with its capacity, so points left over from
    // an earlier, larger glyph are out of reach. Callers have to test for null.
    u32 limit = z == &glyph ? zonepoints : z->capacity;
    // A point outside its zone is passed over: the instruction does nothing
    // with it, and the program goes on.
    if (index < 0 || (u32)index >= limit || !z->points) return nullptr;
    return z->points + index;
}

// Skips to behind the matching ELSE (toelse) or EIF; false when the code
// ends first.
bool ttfhinter::skipconditional(bool toelse) {
    // Counts the IF or ELSE now being executed. In IF, IF, ELSE, EIF, ELSE the inner ELSE is met
    // at 2 and passed over, the EIF brings the count back to 1, and the outer ELSE ends the skip.
    u32 nest = 1;
    u32 at = pc + oplength;
    u32 len;
    while (nextinstruction(at, len)) {
        u8 op = code[at];
        at += len;
        if (op == tt_if) {
            nest++;
        } else if (op == tt_eif) {
            if (--nest == 0) {
                pc = at;
                return true;
            }
        } else if (op == tt_else && toelse && nest == 1) {
            pc = at;
            return true;
        }
    }
    return false;
}

void ttfhinter::jump(i32 offset) {
    // The offset counts from the jump's own opcode, not from the instruction after it. A target
    // exactly at the end of the code is allowed and finishes the program.
    i64 to = (i64)pc + offset;
    if (to < 0 || to > codelength) {
        stop = true;
        return;
    }
    pc = (u32)to;
    advance = false;
}

// Looks for the ENDF, stores the code up to it under the given number and continues behind it, so
// that the body runs when called and not where it is defined.
void ttfhinter::definefunction(i32 number) {
    if (number < 0 || number > 0xFFFF) return;  // the body runs as ordinary code
    u32 start = pc + oplength, at = start, len;
    while (nextinstruction(at, len)) {
        u8 op = code[at];
        if (op == tt_fdef || op == tt_idef) {
            // Another definition before the end: nothing is defined.
            pc = at + len;
            advance = false;
            return;
        }
        at += len;
        if (op != tt_endf) continue;
        // Set before the tests below, so a definition that is refused still has its body skipped.
        pc = at;
        advance = false;
        // Functions live as long as the programs that define them: only the
        // font and control value programs may.
        if (!definitions) return;
        function* free = nullptr;
        for (u32 i = 0; i < functioncap; i++) {
            // Numbers are stored plus one, which leaves 0 for a free slot. Because the first
            // definition stays, running the control value program again for another size does not
            // fill the table with copies.
            if (functions[i].number1 == (u32)number + 1) return;  // never redefined
            if (!functions[i].number1 && !free) free = functions + i;
        }
        if (!free) return;
        free->number1 = (u32)number + 1;
        free->body = code + start;
        // The ENDF is part of the body: endfunction needs to meet it in order to return.
        free->length = at - start;
        return;
    }
    stop = true;
}

// Enters the function by switching code, codelength and pc to its body; endfunction switches back.
// A count of 0 or less, or calls nested too deep, leave advance set, so the program goes on behind
// the call.
void ttfhinter::callfunction(i32 number, i32 count) {
    if (count <= 0) return;
    if (calldepth > maxcalldepth) return;
    const function* f = nullptr;
    // Definitions take the first free slot, so a font that defines 0, 1, 2 and so on in order has
    // each function at its own number. The search is for the other fonts.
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
    // oplength is still that of the call instruction, so the return goes to the one behind it.
    c.returnpc = pc + oplength;
    c.loops = (u32)count;
    c.function = (u32)(f - functions);
    c.code = code;
    code = f->body;
    codelength = f->length;
    pc = 0;
    advance = false;
}

// The instructions that take more than a line; those that move points are
// in ttfhinter_points.cpp.

void ttfhinter::setaxis(u8 op) {
    vector axis = (op & ttbit_a) ? vector{unit, 0} : vector{0, unit};
    // The order of the opcodes does the choosing: SPVTCA passes only this test, SFVTCA only the
    // next, and SVTCA both.
    if (op <= tt_spvtca_x) pv = dv = axis;
    if (op <= tt_svtca_x || op >= tt_sfvtca_y) fv = axis;
    computemodes();
}

void ttfhinter::vectorfromstack(bool freedom) {
    vector v;
    // Each part is taken from the low 16 bits of its argument. If normalise fails, the old vectors
    // stay in force.
    if (normalise((i16)args[0], (i16)args[1], v)) {
        if (freedom)
            fv = v;
        else
            pv = dv = v;
    }
    computemodes();
}

void ttfhinter::setzones(i32 which) {
    // Another value than 0 or 1 leaves zp0, and zp1 and zp2 follow it.
    setzone(which, zp0, gep0);
    zp1 = zp2 = zp0;
    gep0 = gep1 = gep2 = (u32)which;
}

void ttfhinter::skipto(bool toelse) {
    // The skip has already placed pc behind the ELSE or EIF; a conditional without an end stops
    // the run.
    if (!skipconditional(toelse)) stop = true;
    advance = false;
}

void ttfhinter::endfunction() {
    // An ENDF outside a call does nothing. One is met when definefunction rejects a number and the
    // body runs as ordinary code.
    if (!calldepth) return;
    callrecord& c = calls[calldepth - 1];
    advance = false;
    // loops includes the run that is just ending: a LOOPCALL of 3 restarts the body at 3 and at 2,
    // and returns at 1. The stack is left alone, so values pass from one round to the next.
    if (c.loops > 1) {
        c.loops--;
        pc = 0;
        return;
    }
    code = c.code;
    codelength = c.calllength;
    pc = c.returnpc;
    calldepth--;
}

void ttfhinter::swap() {
    i32 x = args[0], y = args[1];
    push(y);
    push(x);
}

void ttfhinter::roll() {
    // All three are copied before the first push overwrites them. With z on top, x y z becomes y z
    // x.
    i32 x = args[0], y = args[1], z = args[2];
    push(y);
    push(z);
    push(x);
}

// Counts from the top after the index itself was popped: with 10 20 30 on the stack an index of 2
// pushes 20. A bad index pushes 0, so the depth comes out the same.
void ttfhinter::cindex(i32 k) { push(k >= 1 && (u32)k <= depth ? stack[depth - (u32)k] : 0); }

void ttfhinter::mindex(i32 k) {
    if (k <= 0 || (u32)k > depth) return;
    u32 at = depth - (u32)k;
    i32 v = stack[at];
    // Closes the gap and leaves the top slot for the value taken out: 10 20 30 with an index of 3
    // becomes 20 30 10. The depth does not change.
    for (u32 i = at; i + 1 < depth; i++) stack[i] = stack[i + 1];
    stack[depth - 1] = v;
}

void ttfhinter::pushfromcode() {
    bool words = opcode == tt_npushw || opcode >= tt_pushw1;
    u32 n = isnpush(opcode) ? code[pc + 1] : pushcount(opcode);
    const u8* p = code + pc + (isnpush(opcode) ? 2 : 1);
    // Bytes are pushed as 0 to 255, words with their sign; the last value in the code ends up on
    // top.
    for (u32 i = 0; i < n; i++) push(words ? (i32)getbei16(p + 2 * i) : (i32)p[i]);
}

// GC: the projected current position, or the dual-projected original one.
void ttfhinter::gc() {
    point* p = getpoint(zp2, args[0]);
    if (!p) return;
    push(opcode == tt_gc_orig ? dualproject(p->ox, p->oy) : project(p->cx, p->cy));
}

void ttfhinter::scfs() {
    point* p = getpoint(zp2, args[0]);
    if (!p) return;
    // Moves the point by what is missing to the wanted coordinate: for 128 wanted and 100
    // measured, by 28 along the freedom vector.
    move(p, wrap((i64)args[1] - project(p->cx, p->cy)));
    if (zp2 == &twilight) {
        // A twilight point has no outline position of its own, so the new place also becomes its
        // original one, for later measurements that start from originals.
        p->ox = p->cx;
        p->oy = p->cy;
    }
}

// MD: the distance of two points, current or original.
void ttfhinter::md() {
    point* p2 = getpoint(zp1, args[1]);
    point* p1 = getpoint(zp0, args[0]);
    if (!p1 || !p2) return;
    push(opcode == tt_md_orig ? origdistance(p1, p2) : project(wrap((i64)p1->cx - p2->cx), wrap((i64)p1->cy - p2->cy)));
}

void ttfhinter::fliprgon(i32 lo, i32 hi) {
    // A range that reaches beyond the glyph's points is dropped as a whole, not cut short.
    if (lo < 0 || hi < lo || (u32)hi >= zonepoints) return;
    for (i32 i = lo; i <= hi; i++) glyph.points[i].tag |= vectortag_on;
}

// Turns the failedop of a run into text, including the value that run stores when pc was behind
// the code.
const char* ttfopname(u32 opcode) { return opcode < ttfhinter::failed_endofcode ? optab.names[opcode] : "end of code"; }

// One instruction, its arguments popped into args.
void ttfhinter::execute() {
    const i32* a = args;
    u8 op = opcode;
    switch (op) {
    // ---- vectors
    case tt_svtca_y:
    case tt_svtca_x:
    case tt_spvtca_y:
    case tt_spvtca_x:
    case tt_sfvtca_y:
    case tt_sfvtca_x:
        setaxis(op);
        break;
    case tt_spvtl:
    case tt_spvtl_perp:
        vectorsfromline(false, false);
        break;
    case tt_sfvtl:
    case tt_sfvtl_perp:
        vectorsfromline(true, false);
        break;
    case tt_sdpvtl:
    case tt_sdpvtl_perp:
        vectorsfromline(false, true);
        break;
    case tt_spvfs:
        vectorfromstack(false);
        break;
    case tt_sfvfs:
        vectorfromstack(true);
        break;
    case tt_gpv:
        pushvector(pv);
        break;
    case tt_gfv:
        pushvector(fv);
        break;
    case tt_sfvtpv:
        fv = pv;
        computemodes();
        break;
    case tt_isect:
        isect();
        break;
    // ---- graphics state
    case tt_srp0:
        rp0 = (u32)a[0];
        break;
    case tt_srp1:
        rp1 = (u32)a[0];
        break;
    case tt_srp2:
        rp2 = (u32)a[0];
        break;
    case tt_szp0:
        setzone(a[0], zp0, gep0);
        break;
    case tt_szp1:
        setzone(a[0], zp1, gep1);
        break;
    case tt_szp2:
        setzone(a[0], zp2, gep2);
        break;
    case tt_szps:
        setzones(a[0]);
        break;
    case tt_sloop:
        if (a[0] >= 0) loop = (u32)a[0];
        break;
    case tt_rtg:
        roundstate = round_grid;
        break;
    case tt_rthg:
        roundstate = round_halfgrid;
        break;
    case tt_rtdg:
        roundstate = round_doublegrid;
        break;
    case tt_roff:
        roundstate = round_off;
        break;
    case tt_rutg:
        roundstate = round_up;
        break;
    case tt_rdtg:
        roundstate = round_down;
        break;
    case tt_sround:
        setsuperround(a[0]);
        roundstate = round_super;
        break;
    case tt_smd:
        mindistance = a[0];
        break;
    case tt_scvtci:
        cvtcutin = a[0];
        break;
    case tt_sdb:
        deltabase = a[0];
        break;
    case tt_sds:
        deltashift = a[0];
        break;
    case tt_flipon:
        autoflip = true;
        break;
    case tt_flipoff:
        autoflip = false;
        break;
    case tt_scanctrl:
        scancontrol = a[0] != 0;
        break;
    case tt_scantype:
        if (a[0] >= 0) scantype = a[0];
        break;
    case tt_instctrl:
        break;
    // ---- flow
    case tt_else:
        // An ELSE is reached by execution only after a true branch, since a false IF jumps behind
        // it; what follows up to the EIF is therefore skipped.
        skipto(false);
        break;
    case tt_if:
        if (!a[0]) skipto(true);
        break;
    case tt_eif:
        break;
    case tt_jmpr:
        jump(a[0]);
        break;
    case tt_jrot:
        // The condition lies on top of the stack and the offset below it.
        if (a[1]) jump(a[0]);
        break;
    case tt_jrof:
        if (!a[1]) jump(a[0]);
        break;
    case tt_loopcall:
        // The function number is on top and the count below it, the reverse of callfunction's
        // parameter order.
        callfunction(a[1], a[0]);
        break;
    case tt_call:
        callfunction(a[0], 1);
        break;
    case tt_fdef:
        definefunction(a[0]);
        break;
    case tt_endf:
        endfunction();
        break;
    // ---- the stack
    case tt_dup:
        push(a[0]);  // a[0] is the slot the first copy goes to
        push(a[0]);
        break;
    case tt_pop:
        break;
    case tt_clear:
        depth = 0;
        break;
    case tt_swap:
        swap();
        break;
    case tt_depth:
        push((i32)depth);
        break;
    case tt_cindex:
        cindex(a[0]);
        break;
    case tt_mindex:
        mindex(a[0]);
        break;
    case tt_roll:
        roll();
        break;
    case tt_npushb:
    case tt_npushw:
    case tt_pushb1:
    case tt_pushb2:
    case tt_pushb3:
    case tt_pushb4:
    case tt_pushb5:
    case tt_pushb6:
    case tt_pushb7:
    case tt_pushb8:
    case tt_pushw1:
    case tt_pushw2:
    case tt_pushw3:
    case tt_pushw4:
    case tt_pushw5:
    case tt_pushw6:
    case tt_pushw7:
    case tt_pushw8:
        pushfromcode();
        break;
    // ---- storage and control values
    case tt_ws:
        if (a[0] >= 0 && (u32)a[0] < storagecap) storage[a[0]] = a[1];
        break;
    case tt_rs:
        push(a[0] >= 0 && (u32)a[0] < storagecap ? storage[a[0]] : 0);
        break;
    case tt_wcvtp:
        if (a[0] >= 0 && (u32)a[0] < cvtcount) cvt[a[0]] = a[1];
        break;
    case tt_wcvtf:
        // Takes font units and scales them, where WCVTP stores pixels as they come: with xscale at
        // 0x8000 a value of 100 is stored as 50.
        if (a[0] >= 0 && (u32)a[0] < cvtcount) cvt[a[0]] = ttfscale(a[1], xscale);
        break;
    case tt_rcvt:
        push(a[0] >= 0 && (u32)a[0] < cvtcount ? cvt[a[0]] : 0);
        break;
    // ---- measuring
    case tt_gc:
    case tt_gc_orig:
        gc();
        break;
    case tt_scfs:
        scfs();
        break;
    case tt_md:
    case tt_md_orig:
        md();
        break;
    case tt_mppem:
    case tt_mps:
        push((i32)ppem);
        break;
    case tt_getinfo:
        push((a[0] & 1) ? 3 : 0);
        break;
    // ---- arithmetic and logic
    case tt_lt:
        push(a[0] < a[1]);
        break;
    case tt_lteq:
        push(a[0] <= a[1]);
        break;
    case tt_gt:
        push(a[0] > a[1]);
        break;
    case tt_gteq:
        push(a[0] >= a[1]);
        break;
    case tt_eq:
        push(a[0] == a[1]);
        break;
    case tt_neq:
        push(a[0] != a[1]);
        break;
    case tt_and:
        push(a[0] && a[1]);
        break;
    case tt_or:
        push(a[0] || a[1]);
        break;
    case tt_not:
        push(!a[0]);
        break;
    case tt_add:
        push(wrap((i64)a[0] + a[1]));
        break;
    case tt_sub:
        push(wrap((i64)a[0] - a[1]));
        break;
    case tt_div:
        // The factor 64 keeps the quotient in 26.6: 64 / 128 gives 4096 / 128 = 32, half a pixel.
        // It is cut towards zero, and dividing by 0 gives 0.
        push(a[1] ? wrap((i64)a[0] * 64 / a[1]) : 0);
        break;
    case tt_mul:
        push(mul26(a[0], a[1]));
        break;
    case tt_abs:
        push(a[0] < 0 ? wrap(-(i64)a[0]) : a[0]);
        break;
    case tt_neg:
        push(wrap(-(i64)a[0]));
        break;
    case tt_floor:
        // Rounds towards minus infinity, so -1 becomes -64 and not 0.
        push(a[0] & ~63);
        break;
    case tt_round_gray:
    case tt_round_black:
    case tt_round_white:
    case tt_round_4:
        // The four codes differ in the kind of distance they name, but all round alike here, by
        // the current round state.
        push(round(a[0]));
        break;
    case tt_max:
        push(a[0] > a[1] ? a[0] : a[1]);
        break;
    case tt_min:
        push(a[0] < a[1] ? a[0] : a[1]);
        break;
    // ---- points
    case tt_mdap:
    case tt_mdap_round:
        mdap();
        break;
    case tt_miap:
    case tt_miap_round:
        miap();
        break;
    case tt_msirp:
    case tt_msirp_rp0:
        msirp();
        break;
    case tt_iup_y:
    case tt_iup_x:
        iup(op == tt_iup_x);
        break;
    case tt_shp:
    case tt_shp_rp1:
        shp();
        break;
    case tt_shc:
    case tt_shc_rp1:
        shc();
        break;
    case tt_shz:
    case tt_shz_rp1:
        shz();
        break;
    case tt_shpix:
        shpix();
        break;
    case tt_ip:
        ip();
        break;
    case tt_alignrp:
        alignrp();
        break;
    case tt_deltap1:
        deltap(0);
        break;
    case tt_deltap2:
        deltap(16);
        break;
    case tt_deltap3:
        deltap(32);
        break;
    case tt_deltac1:
        deltac(0);
        break;
    case tt_deltac2:
        deltac(16);
        break;
    case tt_deltac3:
        deltac(32);
        break;
    case tt_fliprgon:
        fliprgon(a[0], a[1]);
        break;
    default:  // MDRP and MIRP, 32 codes each; the run loop passes no other code here
        if (op >= tt_mirp)
            mirp();
        else if (op >= tt_mdrp)
            mdrp();
        break;
    }
}

}  // namespace tw8
