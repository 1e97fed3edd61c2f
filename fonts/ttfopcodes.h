// The TrueType instruction set: every opcode named once with its meaning.
// An instruction whose low bits are flags has a name per variant; MDRP and
// MIRP, 32 variants each, are named by their first and last code, and their
// flag bits below.
#pragma once
#include "runtime/types.h"

namespace tw8 {

enum : u8 {
    tt_svtca_y = 0x00,      // all vectors to the y axis
    tt_svtca_x = 0x01,      // all vectors to the x axis
    tt_spvtca_y = 0x02,     // projection and dual projection vector to the y axis
    tt_spvtca_x = 0x03,     // projection and dual projection vector to the x axis
    tt_sfvtca_y = 0x04,     // freedom vector to the y axis
    tt_sfvtca_x = 0x05,     // freedom vector to the x axis
    tt_spvtl = 0x06,        // projection vector along the line through two points
    tt_spvtl_perp = 0x07,   // projection vector across that line
    tt_sfvtl = 0x08,        // freedom vector along the line through two points
    tt_sfvtl_perp = 0x09,   // freedom vector across that line
    tt_spvfs = 0x0A,        // projection vector from the stack
    tt_sfvfs = 0x0B,        // freedom vector from the stack
    tt_gpv = 0x0C,          // push the projection vector
    tt_gfv = 0x0D,          // push the freedom vector
    tt_sfvtpv = 0x0E,       // freedom vector to the projection vector
    tt_isect = 0x0F,        // a point to where two lines cross
    tt_srp0 = 0x10,         // set reference point 0
    tt_srp1 = 0x11,         // set reference point 1
    tt_srp2 = 0x12,         // set reference point 2
    tt_szp0 = 0x13,         // set zone pointer 0
    tt_szp1 = 0x14,         // set zone pointer 1
    tt_szp2 = 0x15,         // set zone pointer 2
    tt_szps = 0x16,         // set all three zone pointers
    tt_sloop = 0x17,        // loop count of the next instruction that loops
    tt_rtg = 0x18,          // round to the grid
    tt_rthg = 0x19,         // round to the half grid
    tt_smd = 0x1A,          // set the minimum distance
    tt_else = 0x1B,         // skip to the matching EIF
    tt_jmpr = 0x1C,         // jump by an offset
    tt_scvtci = 0x1D,       // set the control value cut-in
    tt_sswci = 0x1E,        // set the single width cut-in (not implemented)
    tt_ssw = 0x1F,          // set the single width (not implemented)
    tt_dup = 0x20,          // duplicate the top value
    tt_pop = 0x21,          // drop the top value
    tt_clear = 0x22,        // empty the stack
    tt_swap = 0x23,         // swap the two top values
    tt_depth = 0x24,        // push the depth of the stack
    tt_cindex = 0x25,       // copy the k-th value to the top
    tt_mindex = 0x26,       // move the k-th value to the top
    tt_alignpts = 0x27,     // align two points (not implemented)
    tt_utp = 0x29,          // untouch a point (not implemented)
    tt_loopcall = 0x2A,     // call a function a number of times
    tt_call = 0x2B,         // call a function
    tt_fdef = 0x2C,         // define a function: its body up to ENDF
    tt_endf = 0x2D,         // end of a function body: return
    tt_mdap = 0x2E,         // touch a point where it is
    tt_mdap_round = 0x2F,   // move a point to the grid
    tt_iup_y = 0x30,        // interpolate the untouched points in y
    tt_iup_x = 0x31,        // interpolate the untouched points in x
    tt_shp = 0x32,          // shift points by rp2's displacement
    tt_shp_rp1 = 0x33,      // shift points by rp1's displacement
    tt_shc = 0x34,          // shift a contour by rp2's displacement
    tt_shc_rp1 = 0x35,      // shift a contour by rp1's displacement
    tt_shz = 0x36,          // shift a zone by rp2's displacement
    tt_shz_rp1 = 0x37,      // shift a zone by rp1's displacement
    tt_shpix = 0x38,        // shift points by a distance along the freedom vector
    tt_ip = 0x39,           // interpolate points between rp1 and rp2
    tt_msirp = 0x3A,        // a point at a distance from rp0
    tt_msirp_rp0 = 0x3B,    // the same, and the point becomes rp0
    tt_alignrp = 0x3C,      // points onto rp0 along the projection vector
    tt_rtdg = 0x3D,         // round to the double grid
    tt_miap = 0x3E,         // a point to a control value
    tt_miap_round = 0x3F,   // the same, rounded and with the cut-in
    tt_npushb = 0x40,       // push n bytes; n is the next byte
    tt_npushw = 0x41,       // push n words; n is the next byte
    tt_ws = 0x42,           // write the storage area
    tt_rs = 0x43,           // read the storage area
    tt_wcvtp = 0x44,        // write a control value in pixels
    tt_rcvt = 0x45,         // read a control value
    tt_gc = 0x46,           // push a point's projected current position
    tt_gc_orig = 0x47,      // push a point's dual-projected original position
    tt_scfs = 0x48,         // move a point to a projected position
    tt_md = 0x49,           // push the projected current distance of two points
    tt_md_orig = 0x4A,      // push their original distance
    tt_mppem = 0x4B,        // push the pixels per em
    tt_mps = 0x4C,          // push the point size (the pixels per em here)
    tt_flipon = 0x4D,       // auto flip on
    tt_flipoff = 0x4E,      // auto flip off
    tt_debug = 0x4F,        // debugger call (not implemented)
    tt_lt = 0x50,           // less than
    tt_lteq = 0x51,         // less than or equal
    tt_gt = 0x52,           // greater than
    tt_gteq = 0x53,         // greater than or equal
    tt_eq = 0x54,           // equal
    tt_neq = 0x55,          // not equal
    tt_odd = 0x56,          // odd after rounding (not implemented)
    tt_even = 0x57,         // even after rounding (not implemented)
    tt_if = 0x58,           // when false, skip to the matching ELSE or EIF
    tt_eif = 0x59,          // end of IF
    tt_and = 0x5A,          // logical and
    tt_or = 0x5B,           // logical or
    tt_not = 0x5C,          // logical not
    tt_deltap1 = 0x5D,      // point exceptions from the delta base
    tt_sdb = 0x5E,          // set the delta base
    tt_sds = 0x5F,          // set the delta shift
    tt_add = 0x60,          // add
    tt_sub = 0x61,          // subtract
    tt_div = 0x62,          // divide 26.6 values
    tt_mul = 0x63,          // multiply 26.6 values
    tt_abs = 0x64,          // absolute value
    tt_neg = 0x65,          // negate
    tt_floor = 0x66,        // round down to a pixel
    tt_ceiling = 0x67,      // round up to a pixel (not implemented)
    tt_round_gray = 0x68,   // round by the round state (the engine compensation is 0)
    tt_round_black = 0x69,  // the same for a black distance
    tt_round_white = 0x6A,  // the same for a white distance
    tt_round_4 = 0x6B,      // the same for the fourth distance type
    tt_nround = 0x6C,       // compensate without rounding, 0x6C-0x6F (not implemented)
    tt_nround_last = 0x6F,
    tt_wcvtf = 0x70,        // write a control value in font units
    tt_deltap2 = 0x71,      // point exceptions from the delta base + 16
    tt_deltap3 = 0x72,      // point exceptions from the delta base + 32
    tt_deltac1 = 0x73,      // control value exceptions from the delta base
    tt_deltac2 = 0x74,      // control value exceptions from the delta base + 16
    tt_deltac3 = 0x75,      // control value exceptions from the delta base + 32
    tt_sround = 0x76,       // super rounding: period, phase and threshold
    tt_s45round = 0x77,     // super rounding at 45 degrees (not implemented)
    tt_jrot = 0x78,         // jump by an offset when true
    tt_jrof = 0x79,         // jump by an offset when false
    tt_roff = 0x7A,         // rounding off
    tt_rutg = 0x7C,         // round up to the grid
    tt_rdtg = 0x7D,         // round down to the grid
    tt_sangw = 0x7E,        // set the angle weight (not implemented)
    tt_aa = 0x7F,           // adjust angle (not implemented)
    tt_flippt = 0x80,       // flip points on and off the curve (not implemented)
    tt_fliprgon = 0x81,     // make a range of points on-curve points
    tt_fliprgoff = 0x82,    // make a range of points off-curve points (not implemented)
    tt_scanctrl = 0x85,     // scan converter control
    tt_sdpvtl = 0x86,       // dual and projection vector along the line through two points
    tt_sdpvtl_perp = 0x87,  // dual and projection vector across that line
    tt_getinfo = 0x88,      // push what the engine is
    tt_idef = 0x89,         // define an instruction (not implemented)
    tt_roll = 0x8A,         // roll the three top values
    tt_max = 0x8B,          // the greater of two values
    tt_min = 0x8C,          // the smaller of two values
    tt_scantype = 0x8D,     // scan converter mode
    tt_instctrl = 0x8E,     // instruction control
    tt_pushb1 = 0xB0,       // push the next 1 to 8 bytes
    tt_pushb2 = 0xB1,
    tt_pushb3 = 0xB2,
    tt_pushb4 = 0xB3,
    tt_pushb5 = 0xB4,
    tt_pushb6 = 0xB5,
    tt_pushb7 = 0xB6,
    tt_pushb8 = 0xB7,
    tt_pushw1 = 0xB8,       // push the next 1 to 8 words
    tt_pushw2 = 0xB9,
    tt_pushw3 = 0xBA,
    tt_pushw4 = 0xBB,
    tt_pushw5 = 0xBC,
    tt_pushw6 = 0xBD,
    tt_pushw7 = 0xBE,
    tt_pushw8 = 0xBF,
    tt_mdrp = 0xC0,         // a point at its original distance from rp0, 0xC0-0xDF
    tt_mdrp_last = 0xDF,
    tt_mirp = 0xE0,         // a point at a control value's distance from rp0, 0xE0-0xFF
    tt_mirp_last = 0xFF,
};
// The codes the instruction set leaves undefined: 0x28, 0x7B, 0x83, 0x84
// and these.
enum : u8 { tt_undefined_first = 0x8F, tt_undefined_last = 0xAF };

// Flag bits of the instructions that carry them in their low bits.
enum : u8 {
    ttbit_a = 0x01,        // tells a pair apart: the x axis (SVTCA, SPVTCA, SFVTCA), across the
                           // line (SPVTL, SFVTL, SDPVTL), rounded (MDAP, MIAP), rp1 in zp0 (SHP,
                           // SHC, SHZ), rp0 set (MSIRP)
    ttbit_round = 0x04,    // MDRP, MIRP: round the distance
    ttbit_minimum = 0x08,  // MDRP, MIRP: keep the minimum distance
    ttbit_setrp0 = 0x10,   // MDRP, MIRP: the point becomes rp0
};

// The instruction's mnemonic ("MIRP"); "undefined" for the codes that are none.
const char* ttfopname(u32 opcode);

}  // namespace tw8
