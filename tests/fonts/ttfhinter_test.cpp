// The hinting interpreter, instruction by instruction: each case runs a
// small program on a hand-made state (a stack, the graphics state, a square
// of points) and compares what the instruction leaves with what the
// instruction set gives.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "fonts/ttfhinter.h"
#include "tests/fonts/fontbuilder.h"
#include "tests/fonts/fonttest.h"
#include "tests/testsupport.h"

using namespace tw8;  // the instruction names: tt_*
using tw8::ttfhinter;
using tw8::vectorpoint;

namespace {

typedef std::vector<unsigned char> code;

// NPUSHW of the values, then the instructions.
code push(std::initializer_list<int> values, std::initializer_list<int> ops = {}) {
    code c = {tt_npushw, (unsigned char)values.size()};
    for (int v : values) {
        c.push_back((unsigned char)((v >> 8) & 0xFF));
        c.push_back((unsigned char)(v & 0xFF));
    }
    for (int op : ops) c.push_back((unsigned char)op);
    return c;
}
code operator+(code a, const code& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An interpreter at 10 ppem (640 on 2048 units); control values 64, 100,
// 128, -40; a glyph of one square contour, (0,0) (0,640) (640,640) (640,0)
// in 26.6, unscaled 0 and 2048, and its four phantom points.
struct hinting {
    tw8::smem pool;
    code fpgmcopy;  // the functions point into their program, which must live on
    ttfhinter h;
    tw8::i32 cvt[4] = {64, 100, 128, -40};
    vectorpoint pts[8];
    tw8::u32 ends[1] = {3};
    hinting(const code& fpgm = {}) : fpgmcopy(fpgm) {
        pool.init(nullptr);
        h.open(&pool, 16, 256, 64, 16, 32, nullptr, 0, fpgmcopy.empty() ? nullptr : fpgmcopy.data(),
               (tw8::u32)fpgmcopy.size(), cvt, 4);
        h.charsize = 640;
        h.ppem = h.xppem = h.yppem = 10;
        h.xscale = h.yscale = 20480;
        const int sq[4][2] = {{0, 0}, {0, 640}, {640, 640}, {640, 0}};
        for (int i = 0; i < 8; i++) {
            pts[i] = {};
            if (i < 4) {
                pts[i].x = sq[i][0];
                pts[i].y = sq[i][1];
                pts[i].tag = 1;
            }
        }
    }
    std::vector<int> stack(const code& c) {
        h.run(c.data(), (tw8::u32)c.size());
        return std::vector<int>(h.stack, h.stack + h.depth);
    }
    // Runs c as the glyph's program; the points come back hinted.
    void glyph(const code& c) {
        vectorpoint orus[8];
        for (int i = 0; i < 8; i++) {
            orus[i] = pts[i];
            orus[i].x = (tw8::i32)((long long)pts[i].x * 2048 / 640);
            orus[i].y = (tw8::i32)((long long)pts[i].y * 2048 / 640);
        }
        h.setorus(orus, 4);
        h.hintglyph(c.data(), (tw8::u32)c.size(), pts, 4, ends, 1);
    }
};

struct stackcase {
    const char* what;
    code program;
    std::vector<int> stack;
};

TEST(ttfhinter, stackandarithmetic) {
    const stackcase cases[] = {
        {"PUSHB", {tt_pushb2, 200, 7}, {200, 7}},
        {"PUSHW", {tt_pushw2, 0xFF, 0xFE, 0x01, 0x00}, {-2, 256}},
        {"NPUSHB", {tt_npushb, 3, 1, 2, 255}, {1, 2, 255}},
        {"NPUSHW", push({-1, 32767}), {-1, 32767}},
        {"DUP POP SWAP", push({1, 2, 3}, {tt_dup, tt_pop, tt_swap}), {1, 3, 2}},
        {"CLEAR DEPTH", push({1, 2}, {tt_clear, tt_depth, tt_depth}), {0, 1}},
        {"CINDEX", push({10, 20, 30, 2}, {tt_cindex}), {10, 20, 30, 20}},
        {"CINDEX out of reach", push({10, 5}, {tt_cindex}), {10, 0}},
        {"CINDEX 0", push({10, 0}, {tt_cindex}), {10, 0}},
        {"MINDEX", push({10, 20, 30, 3}, {tt_mindex}), {20, 30, 10}},
        {"MINDEX out of reach", push({10, 20, 9}, {tt_mindex}), {10, 20}},
        {"ROLL", push({1, 2, 3}, {tt_roll}), {2, 3, 1}},
        {"ADD SUB", push({5, 7, 3}, {tt_sub, tt_add}), {9}},
        {"DIV", push({64, 3}, {tt_div}), {1365}},
        {"DIV by 0", push({100, 0}, {tt_div}), {0}},
        {"DIV negative", push({-100, 64}, {tt_div}), {-100}},
        {"MUL", push({96, 96}, {tt_mul}), {144}},
        {"MUL negative", push({-96, 96}, {tt_mul}), {-144}},
        {"ABS", push({-70}, {tt_abs}), {70}},
        {"NEG", push({-70, 70}, {tt_neg, tt_swap, tt_neg}), {-70, 70}},
        {"FLOOR", push({70, -70}, {tt_floor, tt_swap, tt_floor}), {-128, 64}},
        {"LT", push({1, 2, 2, 2}, {tt_lt, tt_roll, tt_roll, tt_lt}), {0, 1}},
        {"LTEQ GT GTEQ", push({2, 2}, {tt_lteq}) + push({3, 2}, {tt_gt}) + push({1, 2}, {tt_gteq}), {1, 1, 0}},
        {"EQ NEQ", push({4, 4}, {tt_eq}) + push({4, 4}, {tt_neq}), {1, 0}},
        {"AND OR NOT", push({1, 0}, {tt_and}) + push({1, 0}, {tt_or}) + push({5}, {tt_not}), {0, 1, 0}},
        {"MAX MIN", push({-3, 9}, {tt_max}) + push({-3, 9}, {tt_min}), {9, -3}},
        {"IF ELSE EIF", push({0}, {tt_if, tt_pushb1, 1, tt_else, tt_pushb1, 2, tt_eif}), {2}},
        {"IF nested, skipped",
         push({0}, {tt_if, tt_if, tt_pushb1, 9, tt_else, tt_pushb1, 8, tt_eif, tt_else, tt_pushb1, 3, tt_eif}), {3}},
        {"IF true", push({1}, {tt_if, tt_pushb1, 1, tt_else, tt_pushb1, 2, tt_eif}), {1}},
        {"JMPR", push({3}, {tt_jmpr, tt_pushb1, 1, tt_pushb1, 2}), {2}},
        {"JROT JROF", push({3, 1}, {tt_jrot, tt_pushb1, 1, tt_pushb1, 2}) + push({3, 1}, {tt_jrof, tt_pushb1, 5}),
         {2, 5}},
        {"RS WS", push({3, 77}, {tt_ws}) + push({3}, {tt_rs}) + push({999}, {tt_rs}) + push({-1, 5}, {tt_ws}),
         {77, 0}},
        {"RCVT WCVTP WCVTF",
         push({1, 200}, {tt_wcvtp}) + push({1}, {tt_rcvt}) + push({2, 2048}, {tt_wcvtf}) + push({2}, {tt_rcvt}),
         {200, 640}},
        {"RCVT outside", push({4}, {tt_rcvt}), {0}},
        {"MPPEM GETINFO", push({1, 2}, {tt_getinfo, tt_swap, tt_getinfo, tt_mppem}), {0, 3, 10}},
        {"SVTCA GPV GFV", {tt_svtca_y, tt_gpv, tt_sfvtca_x, tt_gfv}, {0, 0x4000, 0x4000, 0}},
        {"SPVFS", push({300, 400}, {tt_spvfs, tt_gpv}), {9830, 13107}},
        {"SPVFS zero", push({0, 0}, {tt_spvfs, tt_gpv}), {0x4000, 0}},
        {"SFVTPV", push({-1, 0}, {tt_spvfs, tt_sfvtpv, tt_gfv}), {-0x4000, 0}},
    };
    for (const stackcase& c : cases) {
        hinting t;
        EXPECT_EQ(t.stack(c.program), c.stack) << c.what;
    }
}

// ROUND in every round state; SROUND's period, phase and threshold.
TEST(ttfhinter, rounding) {
    struct row {
        code state;
        int value, rounded;
    };
    const row rows[] = {
        {{tt_rtg}, 20, 0},
        {{tt_rtg}, 40, 64},
        {{tt_rtg}, -40, -64},
        {{tt_rtg}, -20, 0},
        {{tt_rtdg}, 20, 32},
        {{tt_rtdg}, 40, 32},
        {{tt_rtdg}, 50, 64},
        {{tt_rtdg}, -50, -64},
        {{tt_rthg}, 10, 32},
        {{tt_rthg}, 70, 96},
        {{tt_rthg}, -10, -32},
        {{tt_rdtg}, 100, 64},
        {{tt_rdtg}, -100, -64},
        {{tt_rutg}, 100, 128},
        {{tt_rutg}, -1, -64},
        {{tt_roff}, 100, 100},
        {push({0x48}, {tt_sround}), 95, 64},
        {push({0x48}, {tt_sround}), 96, 128},
        {push({0x48}, {tt_sround}), -96, -128},
        {push({0x5A}, {tt_sround}), 10, 16},  // phase 1/4, threshold 3/4
        {push({0x00}, {tt_sround}), 30, 32},  // half a pixel
        {push({0x80}, {tt_sround}), 100, 128},  // two
    };
    for (const row& r : rows) {
        hinting t;
        EXPECT_EQ(t.stack(r.state + push({r.value}, {tt_round_gray})), std::vector<int>({r.rounded}))
            << tw8::ttfopname(r.state.back()) << " " << r.value;
    }
}

TEST(ttfhinter, functions) {
    // Function 1 adds 1; function 2 calls 1 twice. A second definition of 1
    // does not replace it.
    code fpgm = push({1}, {tt_fdef, tt_pushb1, 1, tt_add, tt_endf}) +
                push({2}, {tt_fdef, tt_pushb1, 1, tt_call, tt_pushb1, 1, tt_call, tt_endf}) +
                push({1}, {tt_fdef, tt_pushb1, 100, tt_add, tt_endf});
    hinting t(fpgm);
    EXPECT_EQ(t.stack(push({0, 1}, {tt_call})), std::vector<int>({1}));
    EXPECT_EQ(t.stack(push({5, 2}, {tt_call})), std::vector<int>({7}));
    EXPECT_EQ(t.stack(push({0, 3, 1}, {tt_loopcall})), std::vector<int>({3}));
    EXPECT_EQ(t.stack(push({9, 0, 1}, {tt_loopcall})), std::vector<int>({9}));
    // An undefined function ends the run.
    EXPECT_EQ(t.stack(push({4, 7}, {tt_call, tt_pushb1, 1})), std::vector<int>({4}));
    // A glyph program may not define functions that outlive it.
    tw8::u32 before = t.h.silentends;
    t.glyph(push({9}, {tt_fdef, tt_pushb1, 50, tt_endf}) + push({9}, {tt_call}));
    EXPECT_EQ(t.h.silentends, before + 1);
    // Recursion stops at the call depth limit instead of the stack.
    hinting r(push({3}, {tt_fdef, tt_pushb1, 3, tt_call, tt_endf}));
    r.stack(push({3}, {tt_call}));
    EXPECT_LE(r.h.executed, 1000u);
}

TEST(ttfhinter, endsofruns) {
    hinting t;
    // An endless loop of JMPR -1 ends after the instruction limit.
    t.stack({tt_pushw1, 0xFF, 0xFD, tt_jmpr});
    EXPECT_EQ(t.h.executed, ttfhinter::maxinstructions + 1);
    EXPECT_EQ(t.h.silentends, 1u);
    tw8test::capture out;
    t.stack({tt_pop});
    EXPECT_EQ(out.text(), "ttfhint too few args op 21\n");
    out.clear();
    t.stack(push({1}, {tt_utp, tt_pushb1, 1}));
    EXPECT_EQ(out.text(), "ttfhint op error 29\n");
    EXPECT_STREQ(tw8::ttfopname(t.h.failedop), "UTP");
    EXPECT_EQ(t.h.messageends, 2u);
    // Code that ends inside a push; a jump outside the code; a stack that
    // would overflow.
    for (const code& c : {code{tt_npushw, 3, 0, 1}, push({-100}, {tt_jmpr}), code{tt_npushb, 255}}) t.stack(c);
    std::vector<unsigned char> flood;
    for (int i = 0; i < 1300; i++) flood.insert(flood.end(), {tt_pushb1, 1});
    t.stack(flood);
    EXPECT_EQ(t.h.depth, 1280u);  // 256 rounded down and 1024 more
    EXPECT_EQ(t.h.silentends, 5u);
    // A control value program that only pushes leaves the glyph programs
    // their defaults.
    t.stack(push({1, 2}, {tt_roff}));
    t.stack(push({40}, {tt_round_gray}));
    EXPECT_EQ(t.h.stack[0], 64);
}

struct pointcase {
    const char* what;
    code program;
    std::vector<std::pair<int, int>> points;  // the square's four points afterwards
    std::function<void(hinting&)> setup;      // before the run
    std::function<void(hinting&)> more;       // after it
};

TEST(ttfhinter, points) {
    const std::vector<std::pair<int, int>> square = {{0, 0}, {0, 640}, {640, 640}, {640, 0}};
    constexpr int far = 1 << 29;
    auto x = code{tt_svtca_x};
    const int mdrp_min_round = tt_mdrp | ttbit_minimum | ttbit_round;
    const int mirp_round = tt_mirp | ttbit_round;
    const pointcase cases[] = {
        // MDAP[r] rounds point 2, moved to 630 first.
        {"MDAP", x + push({2, -10}, {tt_shpix}) + push({2}, {tt_mdap_round}), square, nullptr, nullptr},
        {"MDAP unrounded touches", x + push({1}, {tt_mdap, tt_iup_x}), square, nullptr, nullptr},
        // SHPIX moves a point along the freedom vector; IUP[x] then moves the
        // untouched ones of its contour with it, or between two touched ones.
        {"SHPIX IUP", x + push({2, 100}, {tt_shpix, tt_iup_x}), {{100, 0}, {100, 640}, {740, 640}, {740, 0}},
         nullptr, nullptr},
        {"SHPIX with loop", x + push({0, 2, 64}, {tt_pushb1, 2, tt_sloop, tt_shpix, tt_iup_x}),
         {{64, 0}, {64, 640}, {704, 640}, {704, 0}}, nullptr, nullptr},
        // Point 1 (at 320 of 640) between touched 0 and 3 (moved 64) goes to
        // 352; point 2, level with 3, moves with it.
        {"IUP interpolates", x + push({3, 64}, {tt_shpix}) + push({0}, {tt_mdap, tt_iup_x}),
         {{0, 0}, {352, 640}, {704, 640}, {704, 0}},
         [](hinting& t) { t.pts[1].x = 320; }, nullptr},
        // MIAP[r] with cvt 2 (128) within the cut-in, and beyond a smaller one.
        {"MIAP", x + push({0, 2}, {tt_miap_round}), {{128, 0}, {0, 640}, {640, 640}, {640, 0}}, nullptr, nullptr},
        {"MIAP cut-in", x + push({10}, {tt_scvtci}) + push({0, 2}, {tt_miap_round}), square, nullptr, nullptr},
        // MDRP[min, round]: point 3, moved 3 away, back at its original
        // distance 640 from rp0 = 0 (2048 units at the scale).
        {"MDRP", x + push({3, 3}, {tt_shpix}) + push({0}, {tt_srp0}) + push({3}, {mdrp_min_round}), square, nullptr,
         nullptr},
        // MIRP[round] with cvt 1 (100) rounded to 128, point 3 from rp0 = 0;
        // then from rp0 = 3 to point 0, the value taking the sign of the
        // original distance.
        {"MIRP", x + push({1000}, {tt_scvtci}) + push({0}, {tt_srp0}) + push({3, 1}, {mirp_round}),
         {{0, 0}, {0, 640}, {640, 640}, {128, 0}}, nullptr, nullptr},
        {"MIRP flipped", x + push({1000}, {tt_scvtci}) + push({3}, {tt_srp0}) + push({0, 1}, {mirp_round}),
         {{512, 0}, {0, 640}, {640, 640}, {640, 0}}, nullptr, nullptr},
        {"MIRP cut-in", x + push({0}, {tt_srp0}) + push({3, 1}, {mirp_round}), square, nullptr, nullptr},
        // MSIRP: point 2 at distance 200 in y from rp0 = 0.
        {"MSIRP", code{tt_svtca_y} + push({0}, {tt_srp0}) + push({2, 200}, {tt_msirp}),
         {{0, 0}, {0, 640}, {640, 200}, {640, 0}}, nullptr, nullptr},
        // SHP moves point 3 by rp2's displacement (point 1 moved 50).
        {"SHP", x + push({1, 50}, {tt_shpix}) + push({1}, {tt_srp2}) + push({3}, {tt_shp}),
         {{0, 0}, {50, 640}, {640, 640}, {690, 0}}, nullptr, nullptr},
        // SHC and SHZ shift a contour and the zone, the reference excepted.
        {"SHC", x + push({1, 50}, {tt_shpix}) + push({1}, {tt_srp2}) + push({0}, {tt_shc}),
         {{50, 0}, {50, 640}, {690, 640}, {690, 0}}, nullptr, nullptr},
        {"SHZ", x + push({1, 50}, {tt_shpix}) + push({1}, {tt_srp2}) + push({1}, {tt_shz}),
         {{50, 0}, {50, 640}, {690, 640}, {690, 0}}, nullptr, nullptr},
        // ALIGNRP: point 2, moved 30, back onto rp0 = 3 in x.
        {"ALIGNRP", x + push({2, 30}, {tt_shpix}) + push({3}, {tt_srp0}) + push({2}, {tt_alignrp}), square, nullptr,
         nullptr},
        // IP: point 1 (at 320) between rp1 = 0 and rp2 = 3, once 3 moved 64.
        {"IP", x + push({3, 64}, {tt_shpix}) + push({0}, {tt_srp1}) + push({3}, {tt_srp2}) + push({1}, {tt_ip}),
         {{0, 0}, {352, 640}, {640, 640}, {704, 0}},
         [](hinting& t) { t.pts[1].x = 320; }, nullptr},
        // ISECT: point 0 where the diagonals 1-3 and 0-2 cross.
        {"ISECT", push({0, 1, 3, 0, 2}, {tt_isect}), {{320, 320}, {0, 640}, {640, 640}, {640, 0}}, nullptr, nullptr},
        // Lines far out, whose products pass 64 bits: the crossing is still
        // found.
        {"ISECT far out", push({0, 1, 3, 0, 2}, {tt_isect}),
         {{0, 0}, {-far, far}, {far, far}, {far, -far}},
         [](hinting& t) {
             const int xy[4][2] = {{-far, -far}, {-far, far}, {far, far}, {far, -far}};
             for (int i = 0; i < 4; i++) t.pts[i].x = xy[i][0], t.pts[i].y = xy[i][1];
         },
         nullptr},
        // SCFS sets point 1 to x 100; GC reads it back, and its original 0.
        {"SCFS GC", x + push({1, 100}, {tt_scfs}) + push({1}, {tt_gc}) + push({1}, {tt_gc_orig}),
         {{0, 0}, {100, 640}, {640, 640}, {640, 0}}, nullptr,
         [](hinting& t) {
             EXPECT_EQ(t.h.stack[0], 100);
             EXPECT_EQ(t.h.stack[1], 0);
         }},
        // MD of the original and of the current outline, once point 2 moved 64.
        {"MD", x + push({2, 64}, {tt_shpix}) + push({0, 2}, {tt_md_orig}) + push({0, 2}, {tt_md}),
         {{0, 0}, {0, 640}, {704, 640}, {640, 0}}, nullptr,
         [](hinting& t) {
             EXPECT_EQ(t.h.stack[0], -640);
             EXPECT_EQ(t.h.stack[1], -704);
         }},
        // DELTAP1 at 10 ppem = delta base 9 + 1: argument low nibble 8 is a
        // step of +1, in 1/8 pixel (shift 3); an exception for 13 ppem does
        // nothing.
        {"DELTAP1", x + push({0x18, 2, 0x48, 2, 2}, {tt_deltap1}), {{0, 0}, {0, 640}, {648, 640}, {640, 0}}, nullptr,
         nullptr},
        {"DELTAC1", push({0x1F, 0, 1}, {tt_deltac1}) + push({0}, {tt_rcvt}), square, nullptr,
         [](hinting& t) { EXPECT_EQ(t.h.stack[0], 64 + 64); }},
        // FLIPRGON makes points 1 to 2 on-curve points.
        {"FLIPRGON", push({1, 2}, {tt_fliprgon}), square, [](hinting& t) { t.pts[1].tag = 0; },
         [](hinting& t) { EXPECT_EQ(t.pts[1].tag & 1, 1); }},
        // The twilight zone: MIAP places twilight point 1 at cvt 2 (128) in x.
        {"twilight MIAP", x + push({0}, {tt_szp0}) + push({1, 2}, {tt_miap}), square, nullptr,
         [](hinting& t) {
             EXPECT_EQ(t.h.twilight.points[1].ox, 128);
             EXPECT_EQ(t.h.twilight.points[1].cx, 128);
         }},
        // Point numbers outside the zone are passed over.
        {"outside the zone", x + push({99, 40, 2, 40}, {tt_shpix, tt_shpix}), {{0, 0}, {0, 640}, {680, 640}, {640, 0}},
         nullptr, nullptr},
        // A diagonal projection: SPVTL along the square's diagonal 0-2.
        {"SPVTL", push({2, 0}, {tt_spvtl, tt_gpv}), square, nullptr,
         [](hinting& t) {
             EXPECT_EQ(t.h.stack[0], 11585);
             EXPECT_EQ(t.h.stack[1], 11585);
         }},
    };
    for (const pointcase& c : cases) {
        hinting t;
        if (c.setup) c.setup(t);
        t.glyph(c.program);
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < 4; i++) got.push_back({t.pts[i].x, t.pts[i].y});
        EXPECT_EQ(got, c.points) << c.what;
        if (c.more) c.more(t);
        EXPECT_EQ(t.h.silentends + t.h.messageends, 0u) << c.what;
    }
}

}  // namespace

namespace {

// The seeds of the hinter and rasteriser fuzz targets come from DejaVu Sans
// (its programs and limits, a few glyph programs and outlines): run with
// TW8_WRITE_FIXTURES=1 to write them again. Without, the seeds must be there
// and a glyph program of them must run to its end.
TEST(ttfhinter, fuzzseeds) {
    std::string dir = tw8test::sourcedir() + "/tests/fixtures/";
    tw8test::openfont font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(font.ok);
    tw8::ttf& t = font.t;
    auto put = [](const std::string& path, const std::vector<unsigned char>& b) {
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_TRUE(out) << path;
        fwrite(b.data(), 1, b.size(), out);
        fclose(out);
    };
    bool write = getenv("TW8_WRITE_FIXTURES") != nullptr;
    if (write) tw8test::run("mkdir -p '" + dir + "hinter' '" + dir + "vectorgray'");
    // A small font with DejaVu's programs, control values and four of its
    // glyphs, for the font reader's fuzz target.
    {
        std::string file = tw8test::readfile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        auto table = [&](const char* tag) {
            tw8::u32 length;
            tw8::u32 at = t.gettabadr(tag, length);
            return tw8test::bytes(file.begin() + at, file.begin() + at + length);
        };
        tw8test::fontbuilder f;
        f.tables["fpgm"] = table("fpgm");
        f.tables["prep"] = table("prep");
        f.tables["cvt "] = table("cvt ");
        f.tables["gasp"] = table("gasp");
        for (unsigned code : {0u, (unsigned)'a', (unsigned)'W', (unsigned)'&', 0xC4u}) {
            tw8::u32 g = t.getglyfid(code), offset, length;
            ASSERT_TRUE(t.getglyphrange(g, offset, length));
            unsigned n = f.addglyph(tw8test::bytes(file.begin() + offset, file.begin() + offset + length),
                                    t.getcharwidth((int)g), t.hmetrics[g].lsb);
            if (code) f.codes[code] = n;
        }
        // DejaVu's limits (its control value program needs its stack), for
        // five glyphs.
        f.tables["maxp"] = table("maxp");
        tw8test::setbe16(f.tables["maxp"], 4, (unsigned)f.glyphs.size());
        std::string path = dir + "fonts/hinted.ttf";
        if (write) put(path, f.build());
        tw8test::openfont hinted(path);
        ASSERT_TRUE(hinted.ok);
        EXPECT_EQ(hinted.t.load('a', 12 * 64, tw8::ttf::hint_always), 1u);
        EXPECT_EQ(hinted.t.hinter->silentends, 0u) << tw8::ttfopname(hinted.t.hinter->failedop);
    }
    for (const char* chars : {"a", "W", "g", "&"}) {
        ASSERT_EQ(t.load((unsigned char)chars[0], 12 * 64, tw8::ttf::hint_never), 1u);
        std::vector<unsigned char> b = {(unsigned char)(t.maxstackelements / 4), (unsigned char)t.maxstorage,
                                        (unsigned char)t.maxfunctiondefs, (unsigned char)t.maxtwilightpoints, 6,
                                        (unsigned char)(t.fpgmlength >> 8), (unsigned char)t.fpgmlength,
                                        (unsigned char)(t.preplength >> 8), (unsigned char)t.preplength};
        b.insert(b.end(), t.fpgm, t.fpgm + t.fpgmlength);
        b.insert(b.end(), t.prep, t.prep + t.preplength);
        b.insert(b.end(), t.glyph->instructions, t.glyph->instructions + t.glyph->instructionlength);
        std::string path = dir + "hinter/dejavu-" + (chars[0] == '&' ? std::string("amp") : std::string(chars));
        if (write) put(path, b);
        EXPECT_TRUE(tw8test::readfile(path).size() > 100) << path;
        for (unsigned size : {12u, 30u}) {
            ASSERT_EQ(t.load((unsigned char)chars[0], size * 64, tw8::ttf::hint_always), 1u);
            std::vector<unsigned char> o = {0, 60, 0, 60};
            for (unsigned i = 0; i < t.glyph->pointcount; i++) {
                const vectorpoint& p = t.glyph->points[i];
                bool fresh = i && p.contour != t.glyph->points[i - 1].contour;
                o.push_back((unsigned char)((p.tag & 3) | (fresh ? 0x80 : 0)));
                for (int v : {p.x / 8, p.y / 8}) {
                    o.push_back((unsigned char)(v >> 8));
                    o.push_back((unsigned char)v);
                }
            }
            std::string vpath = dir + "vectorgray/dejavu-" +
                                (chars[0] == '&' ? std::string("amp") : std::string(chars)) + std::to_string(size);
            if (write) put(vpath, o);
            EXPECT_TRUE(tw8test::readfile(vpath).size() > 20) << vpath;
        }
    }
}

}  // namespace

namespace {

// Points of DejaVu Sans glyphs that FreeType's version 35 interpreter
// places, in 26.6 from the glyph's origin: IP between points whose
// original distances do not scale to whole 1/64 pixels ("B"), and a mark of
// advance 0 that its program places from its second phantom point, which
// then stands on the first.
TEST(ttfhinter, dejavuasfreetype) {
    tw8test::openfont font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(font.ok);
    tw8::ttf& t = font.t;
    struct pointcase {
        unsigned short code;
        unsigned ppem;
        unsigned point;
        int x;
    };
    const pointcase cases[] = {
        {'B', 12, 2, 268}, {'B', 12, 3, 327}, {'B', 12, 7, 327}, {'B', 12, 8, 268},
        {0x05B4, 9, 0, 128}, {0x05B4, 9, 1, 192},
    };
    for (const pointcase& c : cases) {
        ASSERT_EQ(t.load(c.code, c.ppem * 64, tw8::ttf::hint_always), 1u);
        ASSERT_LT(c.point, t.glyph->pointcount);
        EXPECT_EQ(t.glyph->points[c.point].x - t.glyph->xshift, c.x)
            << "U+" << std::hex << c.code << std::dec << " point " << c.point << " at " << c.ppem << " ppem";
    }
}

}  // namespace
