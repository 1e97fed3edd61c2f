// Replaying laid-out lines for output: the replay of a line's tags must give
// every word the font and width that the layout measured it with, and must
// not add fonts to the page that the layout did not use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/document/layouttest.h"

using tw8test::layoutrun;

namespace {

struct word {
    std::string text;
    unsigned font;
    int width;
    unsigned measured;  // the width the layout stored in the record
};

// The words of page 0 as calcline places them.
std::vector<word> replaywords(layoutrun& run) {
    std::vector<word> out;
    tw8::textprocessor& tp = run.tp;
    tw8::pagestruct* p = run.page(0);
    tp.page = p;
    tp.pageindex = 0;
    tp.restorepagestartparameter();
    for (tw8::linestruct* l = p->firstline; l; l = l->next) {
        tp.curline = l;
        tw8::u32 n = tp.calcline();
        for (tw8::u32 k = 0; k < n; k++) {
            const tw8::linecalcstruct& e = tp.linecalc[k];
            if (e.kind == tw8::bt_word && !(e.flags & tw8::lcflag_closing))
                out.push_back({run.word(e.record), e.font, e.width, tp.record(e.record)->worda()});
        }
    }
    return out;
}

// Typewriter mode forces Courier on every face switch; the replay knows the
// mode from the tag and from the page's start.
TEST(layoutreplay, typewriter_mode) {
    const std::string courier2 = "3690";  // two Courier characters at 12 pt, 24.8
    struct {
        const char* name;
        std::string doc;
        std::vector<unsigned> fonts;
        unsigned fontbits;
    } cases[] = {
        {"on and off on a line", "ab <typewriter>ab <b>ab</b> <i>ab</i></typewriter> <b>ab</b> ab\n",
         {38, 38, 47, 46, 47, 46}, 0x301},
        // The second page starts in typewriter mode: its start keeps it.
        {"from the page start", "<typewriter>x <newpage>z <b>ab</b> <i>ab</i>\n", {}, 0},
    };
    {
        layoutrun run(cases[0].doc);
        ASSERT_TRUE(run.done());
        tw8::u32 bits = run.page(0)->fontbits;
        EXPECT_EQ(bits, cases[0].fontbits);
        std::vector<word> w = replaywords(run);
        ASSERT_EQ(w.size(), cases[0].fonts.size());
        for (size_t i = 0; i < w.size(); i++) {
            EXPECT_EQ(w[i].font, cases[0].fonts[i]) << i;
            EXPECT_EQ((unsigned)w[i].width, w[i].measured) << i;
        }
        for (size_t i = 2; i < w.size(); i++) EXPECT_EQ(std::to_string(w[i].width), courier2) << i;
        EXPECT_EQ(run.page(0)->fontbits, bits);  // the replay selected nothing new
    }
    {
        layoutrun run(cases[1].doc);
        ASSERT_TRUE(run.done());
        ASSERT_GE(run.tp.pagecount, 2u);
        EXPECT_TRUE(run.page(1)->start.flags & tw8::pageflag_typewriter);
        tw8::textprocessor& tp = run.tp;
        tw8::pagestruct* p = run.page(1);
        tp.page = p;
        tp.pageindex = 1;
        tp.restorepagestartparameter();
        std::vector<unsigned> fonts;
        for (tw8::linestruct* l = p->firstline; l; l = l->next) {
            tp.curline = l;
            tw8::u32 n = tp.calcline();
            for (tw8::u32 k = 0; k < n; k++)
                if (tp.linecalc[k].kind == tw8::bt_word) fonts.push_back(tp.linecalc[k].font);
        }
        // z in Helvetica (the mode alone changes no font), then Courier-Bold
        // and Courier from the face switches.
        EXPECT_EQ(fonts, (std::vector<unsigned>{38, 47, 46}));
    }
}

// A word split over lines is measured character by character with the
// font's character widths, and says nothing while it is.
TEST(layoutreplay, split_words_measure_by_character) {
    std::string word(300, 'W');
    layoutrun run("<mediaxs 300>" + word + "\n");
    ASSERT_TRUE(run.done());
    EXPECT_EQ(run.printed.find("calcword"), std::string::npos) << run.printed;
    tw8::textprocessor& tp = run.tp;
    unsigned short one[2] = {'W', 0};
    unsigned w = 0, h = 0;
    tp.calcword(one, w, h);
    EXPECT_EQ(w, 2900u);  // 0.944 em at 12 pt
    unsigned total = 0;
    unsigned pieces = 0;
    for (tw8::linestruct* l : run.lines(run.page(0))) {
        if (!(l->flags & tw8::lineflag_piece)) continue;
        pieces++;
        EXPECT_EQ((unsigned)l->piecewidth, l->piecelength * w) << pieces;
        total += l->piecelength;
    }
    EXPECT_EQ(total, 300u);
    EXPECT_GT(pieces, 10u);
}

}  // namespace
