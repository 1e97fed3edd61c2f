// The font reader against FreeType (a test-only oracle, never linked into
// pdf): over the DejaVu fonts and both fonts of a TrueType collection, the
// full name, the glyph of every mapped code, advance widths, kerning pairs,
// and the unhinted outlines at whole ppem sizes (points, tags and contour
// ends relative to the glyph box).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_ADVANCES_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fonts/ttf.h"
#include "fonts/ttfhinter.h"
#include "runtime/file.h"
#include "tests/fonts/fonttest.h"
#include "tests/testsupport.h"

namespace {

struct oraclefont {
    const char* path;
    unsigned index;
    // Hinted glyphs, in 1/1000, that must come out as FreeType's version 35
    // interpreter places them (0: not hinted by this test).
    unsigned samepermille;
};

const oraclefont oraclefonts[] = {
    // The bold faces use instructions the interpreter leaves out (their
    // programs then end early), which costs them a few glyphs.
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, 999},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0, 998},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0, 999},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", 0, 999},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 0, 999},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", 0, 996},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0, 0},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 1, 0},
};

struct freetype {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    freetype(const char* path, unsigned index) {
        if (FT_Init_FreeType(&lib)) return;
        if (FT_New_Face(lib, path, (FT_Long)index, &face)) face = nullptr;
    }
    ~freetype() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

// The full name as the reader takes it: the first name record 4 of platform
// 1 (bytes) or 3 (low bytes of UTF-16), with < > . made into _.
std::string expectedname(FT_Face face) {
    FT_UInt n = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < n; i++) {
        FT_SfntName s;
        if (FT_Get_Sfnt_Name(face, i, &s) || s.name_id != 4) continue;
        if (s.platform_id != 1 && s.platform_id != 3) continue;
        std::string r;
        if (s.platform_id == 1)
            r.assign((const char*)s.string, s.string_len);
        else
            for (FT_UInt k = 0; k + 1 < s.string_len; k += 2) r += (char)s.string[k + 1];
        r = r.substr(0, r.find('\0'));
        for (char& c : r)
            if (c == '<' || c == '>' || c == '.') c = '_';
        return r;
    }
    return "";
}

// Levels of a compound glyph whose components round their offsets.
int roundinglevels(const tw8::ttf::glyphstruct* g) {
    int most = 0;
    for (unsigned i = 0; i < g->componentcount; i++) {
        const tw8::ttf::glyphstruct* c = g->components[i];
        int levels = roundinglevels(c) + ((c->componentflags & tw8::ttf::comp_roundxy) ? 1 : 0);
        if (levels > most) most = levels;
    }
    return most;
}

class oracle : public ::testing::TestWithParam<oraclefont> {};

TEST_P(oracle, tables) {
    const oraclefont& f = GetParam();
    freetype ft(f.path, f.index);
    ASSERT_TRUE(ft.face) << f.path;
    tw8test::openfont font(f.path, f.index);
    ASSERT_TRUE(font.ok) << f.path;
    tw8::ttf& t = font.t;

    EXPECT_EQ(std::string(t.fontname), expectedname(ft.face));
    // The family and the style bits that other formats name the font by.
    ASSERT_NE(t.familyname, nullptr);
    EXPECT_EQ(std::string(t.familyname), ft.face->family_name);
    EXPECT_EQ((t.macstyle & 1) != 0, (ft.face->style_flags & FT_STYLE_FLAG_BOLD) != 0);
    EXPECT_EQ((t.macstyle & 2) != 0, (ft.face->style_flags & FT_STYLE_FLAG_ITALIC) != 0);
    EXPECT_EQ(t.numglyphs, (unsigned)ft.face->num_glyphs);
    EXPECT_EQ(t.unitsperem, ft.face->units_per_EM);
    EXPECT_EQ(t.fontcount, f.path[strlen(f.path) - 1] == 'c' ? 2u : 1u);

    // Every mapped code of the Basic Multilingual Plane: the same glyph, or
    // none where the glyph carries more codes than the three kept.
    std::map<FT_UInt, int> codespergl;
    std::vector<std::pair<FT_ULong, FT_UInt>> mapped;
    FT_UInt g;
    for (FT_ULong c = FT_Get_First_Char(ft.face, &g); g; c = FT_Get_Next_Char(ft.face, c, &g)) {
        if (c < 32 || c > 0xFFFF) continue;
        mapped.push_back({c, g});
        codespergl[g]++;
    }
    ASSERT_GT(mapped.size(), 1000u);
    unsigned dropped = 0;
    for (auto& m : mapped) {
        unsigned ours = t.getglyfid((unsigned)m.first);
        if (ours == 0 && codespergl[m.second] > 3) {
            dropped++;
            continue;
        }
        ASSERT_EQ(ours, m.second) << "code " << m.first;
    }
    EXPECT_LT(dropped, mapped.size() / 100);
    // And nothing that FreeType leaves unmapped.
    for (unsigned c = 32; c <= 0xFFFF; c++)
        if (t.getglyfid(c)) {
            ASSERT_EQ(FT_Get_Char_Index(ft.face, c), t.getglyfid(c)) << c;
        }

    // Advance widths of every glyph (the reader gives the space width for
    // an advance of 0).
    for (unsigned i = 0; i < t.numglyphs; i++) {
        FT_Fixed adv = 0;
        ASSERT_EQ(FT_Get_Advance(ft.face, i, FT_LOAD_NO_SCALE, &adv), 0);
        unsigned expect = adv ? (unsigned)adv : t.spacewidth;
        ASSERT_EQ(t.getcharwidth((int)i), expect) << "glyph " << i;
    }

    // Kerning pairs whose glyphs both carry a code.
    unsigned checked = 0;
    for (unsigned i = 0; i < t.kerncount; i++) {
        const tw8::ttf::kernpair& k = t.kernpairs[i];
        if (!k.left || !k.right) continue;
        FT_Vector v;
        ASSERT_EQ(FT_Get_Kerning(ft.face, t.getglyfid(k.left), t.getglyfid(k.right), FT_KERNING_UNSCALED, &v), 0);
        ASSERT_EQ(v.x, k.value) << k.left << " " << k.right;
        checked++;
    }
    if (FT_HAS_KERNING(ft.face)) {
        EXPECT_GT(checked, 100u);
    }
}

// Unhinted outlines: the reader moves a glyph so that its pixel box starts at
// (0, 0); FreeType keeps it where it is.
TEST_P(oracle, outlines) {
    const oraclefont& f = GetParam();
    freetype ft(f.path, f.index);
    ASSERT_TRUE(ft.face);
    tw8test::openfont font(f.path, f.index);
    ASSERT_TRUE(font.ok);
    tw8::ttf& t = font.t;
    // The collection is large: a sample of its codes.
    unsigned stride = t.numglyphs > 20000 ? 23 : 1;
    const unsigned sizes[] = {9, 12, 17, 24, 40};
    unsigned compared = 0, refused = 0, differing = 0;
    for (unsigned ppem : sizes) {
        ASSERT_EQ(FT_Set_Char_Size(ft.face, 0, ppem * 64, 72, 72), 0);
        unsigned n = 0;
        FT_UInt g;
        for (FT_ULong c = FT_Get_First_Char(ft.face, &g); g; c = FT_Get_Next_Char(ft.face, c, &g)) {
            if (c < 32 || c > 0xFFFF || t.getglyfid((unsigned)c) != g) continue;
            if (n++ % stride) continue;
            ASSERT_EQ(FT_Load_Glyph(ft.face, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
            const FT_Outline& o = ft.face->glyph->outline;
            if (!t.load((unsigned short)c, ppem * 64, 0)) {
                // Only glyphs too small for the reader's box test.
                const tw8::ttf::glyphstruct* gl = t.glyph;
                EXPECT_TRUE(gl->fwidth < 10 || gl->fheight < 10) << "code " << c;
                refused++;
                continue;
            }
            const tw8::ttf::glyphstruct* gl = t.glyph;
            ASSERT_EQ(gl->pointcount, (unsigned)o.n_points) << "code " << c;
            if (!o.n_points) continue;
            ASSERT_EQ(gl->contours, o.n_contours) << "code " << c;
            // Component offsets: the reader rounds them to whole pixels where the
            // glyph asks for it; FreeType does only when hinting. Within a
            // contour the two then differ by one constant of under a pixel.
            FT_Pos slack = 63 * roundinglevels(gl);
            // FreeType puts the origin at the first phantom point, xmin - lsb.
            FT_Pos origin = tw8::ttfscale(gl->xmin - gl->lsb, t.xscale);
            bool same = true;
            for (int i = 0, k = 0; i < o.n_contours; i++) {
                ASSERT_EQ(gl->endpoints[i], (unsigned)o.contours[i]) << "code " << c;
                FT_Pos ddx = 0, ddy = 0;
                for (int first = k; k <= o.contours[i]; k++) {
                    const tw8::vectorpoint& p = gl->points[k];
                    ASSERT_EQ(p.tag & 1, o.tags[k] & 1) << "code " << c << " point " << k;
                    FT_Pos ex = p.x - gl->xshift - origin - o.points[k].x, ey = p.y - gl->yshift - o.points[k].y;
                    if (k == first) {
                        ddx = ex;
                        ddy = ey;
                    }
                    if (ex != ddx || ey != ddy) same = false;
                }
                if (labs(ddx) > slack || labs(ddy) > slack) same = false;
            }
            if (!same && getenv("TW8_ORACLE_DEBUG") && differing < 3) {
                printf("code %lu ppem %u glyph %u contours %d\n", (unsigned long)c, ppem, g, gl->contours);
                for (int i = 0; i < o.n_points; i++)
                    printf("  %d %d | %ld %ld\n", gl->points[i].x - gl->xshift, gl->points[i].y - gl->yshift,
                           (long)o.points[i].x, (long)o.points[i].y);
            }
            if (!same) differing++;
            // The pixel box starts at (0, 0) and holds the outline tightly.
            tw8::i32 lx = gl->points[0].x, ly = gl->points[0].y, hx = lx, hy = ly;
            for (unsigned i = 0; i < gl->pointcount; i++) {
                lx = std::min(lx, gl->points[i].x);
                ly = std::min(ly, gl->points[i].y);
                hx = std::max(hx, gl->points[i].x);
                hy = std::max(hy, gl->points[i].y);
            }
            ASSERT_TRUE(lx >= 0 && lx < 64 && ly >= 0 && ly < 64) << "code " << c;
            ASSERT_TRUE(hx <= gl->width * 64 && hx > gl->width * 64 - 64) << "code " << c;
            ASSERT_TRUE(hy <= gl->height * 64 && hy > gl->height * 64 - 64) << "code " << c;
            ASSERT_EQ(gl->advancepx, tw8::ttfround(tw8::ttfscale(gl->advance, t.xscale)));
            compared++;
        }
    }
    // Exact for fonts of 2048 units per em.
    EXPECT_EQ(differing, 0u) << "of " << compared;

    EXPECT_GT(compared, 1000u);
    EXPECT_LT(refused, compared / 50 + 1);
}

// Hinted outlines of the DejaVu fonts at 9 to 24 ppem: every glyph program
// runs to its end, no point moves more than 2 pixels from where the
// unhinted outline has it, and the glyphs whose hinted points all equal
// those of FreeType's interpreter (version 35, the same family of
// instruction semantics) up to one translation of the whole glyph are at
// least the font's share; the share and the points within 1/64 pixel are
// printed. TW8_ORACLE_DEBUG=1 lists the glyphs that differ.
class hintoracle : public ::testing::TestWithParam<oraclefont> {};

TEST_P(hintoracle, hinted) {
    const oraclefont& f = GetParam();
    freetype ft(f.path, f.index);
    tw8test::capture messages;
    ASSERT_TRUE(ft.face);
    FT_UInt v35 = 35;
    ASSERT_EQ(FT_Property_Set(ft.lib, "truetype", "interpreter-version", &v35), 0);
    tw8test::openfont font(f.path, f.index);
    ASSERT_TRUE(font.ok);
    tw8::ttf& t = font.t;
    unsigned glyphs = 0, same = 0, points = 0, closepoints = 0, worst = 0, farmoves = 0, farpoints = 0;
    std::vector<tw8::vectorpoint> plain;
    for (unsigned ppem = 9; ppem <= 24; ppem++) {
        ASSERT_EQ(FT_Set_Char_Size(ft.face, 0, ppem * 64, 72, 72), 0);
        FT_UInt g;
        for (FT_ULong c = FT_Get_First_Char(ft.face, &g); g; c = FT_Get_Next_Char(ft.face, c, &g)) {
            if (c < 32 || c > 0xFFFF || t.getglyfid((unsigned)c) != g) continue;
            if (!t.load((unsigned short)c, ppem * 64, tw8::ttf::hint_never)) continue;
            const tw8::ttf::glyphstruct* gl = t.glyph;
            plain.assign(gl->points, gl->points + gl->pointcount);
            for (auto& p : plain) {
                p.x -= gl->xshift;
                p.y -= gl->yshift;
            }
            unsigned before = t.hinter ? t.hinter->silentends : 0;
            ASSERT_TRUE(t.load((unsigned short)c, ppem * 64, tw8::ttf::hint_always));
            gl = t.glyph;
            ASSERT_EQ(t.hinter->silentends, before)
                << "code " << c << " at " << ppem << " ppem, ended at " << tw8::ttfopname(t.hinter->failedop);
            ASSERT_EQ(gl->pointcount, plain.size());
            ASSERT_EQ(FT_Load_Glyph(ft.face, g, FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP), 0);
            const FT_Outline& o = ft.face->glyph->outline;
            bool comparable = (unsigned)o.n_points == gl->pointcount && o.n_points;
            // FreeType's outline stands on its first phantom point: put it
            // where ours stands by the commonest difference of the points.
            long ox = 0, oy = 0;
            if (comparable) {
                std::map<std::pair<long, long>, int> votes;
                int best = 0;
                for (int i = 0; i < o.n_points; i++) {
                    std::pair<long, long> d(gl->points[i].x - gl->xshift - o.points[i].x,
                                            gl->points[i].y - gl->yshift - o.points[i].y);
                    if (++votes[d] > best) {
                        best = votes[d];
                        ox = d.first;
                        oy = d.second;
                    }
                }
            }
            for (unsigned i = 0; i < gl->pointcount; i++) {
                int dx = abs(gl->points[i].x - gl->xshift - plain[i].x);
                int dy = abs(gl->points[i].y - gl->yshift - plain[i].y);
                int moved = std::max(dx, dy);
                worst = std::max(worst, (unsigned)moved);
                if (moved <= 128) continue;
                // Farther only where FreeType's interpreter moves the point
                // about as far.
                ASSERT_TRUE(comparable) << "code " << c << " point " << i << " at " << ppem << " ppem";
                long fx = labs(o.points[i].x + ox - plain[i].x), fy = labs(o.points[i].y + oy - plain[i].y);
                ASSERT_LE(moved, std::max(fx, fy) + 64) << "code " << c << " point " << i << " at " << ppem << " ppem";
                farmoves++;
            }
            if (!comparable) continue;
            glyphs++;
            bool all = true;
            for (unsigned i = 0; i < gl->pointcount; i++) {
                long dx = gl->points[i].x - gl->xshift - o.points[i].x - ox;
                long dy = gl->points[i].y - gl->yshift - o.points[i].y - oy;
                points++;
                if (!dx && !dy) closepoints++;
                if (labs(dx) > 16 || labs(dy) > 16) farpoints++;
                if (dx || dy) all = false;
            }
            if (all) same++;
            if (!all && getenv("TW8_ORACLE_DEBUG")) {
                long most = 0;
                for (unsigned i = 0; i < gl->pointcount; i++)
                    most = std::max(most, std::max(labs(gl->points[i].x - gl->xshift - o.points[i].x - ox),
                                                   labs(gl->points[i].y - gl->yshift - o.points[i].y - oy)));
                printf("differs: code %lu at %u ppem by %ld\n", (unsigned long)c, ppem, most);
            }
        }
    }
    printf("hinted %s: %u of %u glyphs as FreeType's (%.1f%%), %.2f%% of points, %.3f%% of points more than 1/4 "
           "px away; farthest move %.2f px, %u points beyond 2 px; %u programs ended by the interpreter's "
           "rules (too few arguments, an instruction it leaves out)\n",
           f.path + strlen("/usr/share/fonts/truetype/dejavu/"), same, glyphs, 100.0 * same / glyphs,
           100.0 * closepoints / points, 100.0 * farpoints / points, worst / 64.0, farmoves,
           t.hinter->messageends);
    EXPECT_GT(glyphs, 1000u);
    EXPECT_GE(same * 1000ull, (unsigned long long)glyphs * f.samepermille) << same << " of " << glyphs;
}

std::string fontname(const ::testing::TestParamInfo<oraclefont>& info) {
    std::string s = info.param.path;
    s = s.substr(s.rfind('/') + 1);
    s = s.substr(0, s.find('.')) + std::to_string(info.param.index);
    for (char& c : s)
        if (!isalnum((unsigned char)c)) c = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(fonts, oracle, ::testing::ValuesIn(oraclefonts), fontname);
INSTANTIATE_TEST_SUITE_P(dejavu, hintoracle, ::testing::ValuesIn(oraclefonts, oraclefonts + 6), fontname);

}  // namespace
