// Page and line layout: small documents whose line, word and page positions
// are worked out by hand. Most use the fixed1x1 font, in which every
// character and every blank is one point wide, so that the positions can be
// read off the text.
#include <gtest/gtest.h>

#include <string>

#include "tests/document/layouttest.h"

using tw8test::layoutrun;
using tw8test::pagetext;

namespace {

const int pt = 256;

// Text from x = 10 to x = 80 on a page 100 pt wide.
const std::string narrow = "<font fixed1x1><mediaxs 100><pageleft 10><pageright 20>";

std::string words(int n) {
    std::string s;
    for (int i = 1; i <= n; i++) s += std::string(9, (char)('0' + i)) + " ";
    return s;
}

struct pagecase {
    const char* name;
    std::string doc;
    unsigned pages;
    std::vector<std::string> text;  // pagetext of each page
};

TEST(layout, pages_by_hand) {
    const std::string w1 = std::string(9, '1'), w8 = std::string(9, '8');
    const pagecase cases[] = {
        // Lines of 12 pt on steps of 12 + 12 * 0.5 from the top margin.
        {"plain text", "<font fixed1x1>one two<br>three\n", 1, {"50: one@50 two@54\n68: three@50\n"}},
        // 9-point words and a blank: seven fit below x = 80, the eighth
        // wraps.
        {"margins",
         narrow + words(8) + "\n",
         1,
         {"50: 111111111@10 222222222@20 333333333@30 444444444@40 555555555@50 666666666@60 "
          "777777777@70\n68: 888888888@10\n"}},
        // A single line end is a blank, an empty line ends the paragraph,
        // in pre every line end ends a line (the one after <pre> as well).
        {"line ends",
         "<font fixed1x1>a\nb\n\nc\n<pre>\nd\ne\n</pre>\n",
         1,
         {"50: a@50 b@52\n68: c@50\n86:\n104: d@50\n122: e@50\n140:\n"}},
        {"br on an empty line", "<font fixed1x1>a<br><br>b\n", 1, {"50: a@50\n68:\n86: b@50\n"}},
        {"line spacing", "<font fixed1x1><linespace 2>a<br>b<br>c\n", 1, {"50: a@50\n74: b@50\n98: c@50\n"}},
        {"align right", narrow + "<align right>aaa bb\n", 1, {"50: aaa@74 bb@78\n"}},
        {"align center", narrow + "<align center>aaa bb\n", 1, {"50: aaa@42 bb@46\n"}},
        {"align left", narrow + "<align left>aaa bb\n", 1, {"50: aaa@10 bb@14\n"}},
        // Gap (80 - 63 - 10) / 6 = 298/256 pt; the last word flush right.
        {"align block",
         narrow + "<align block>" + words(8) + "\n",
         1,
         {"50: 111111111@10 222222222@20.1640625 333333333@30.328125 444444444@40.4921875 "
          "555555555@50.65625 666666666@60.8203125 777777777@71\n68: 888888888@10\n"}},
        {"block, two words", narrow + "<align block>aa bb\n", 1, {"50: aa@10 bb@13\n"}},
        // Words written together (after a hyphen, around a tag) get no gap:
        // the room goes to the six blanks, (80 - 61 - 10) / 6 = 1.5 pt each.
        {"block, words written together",
         narrow + "<align block>1111111 22222222- 3333333<b>33</b> 444444444 555555555 666666666 777777777 "
                  "888888888\n",
         1,
         {"50: 1111111@10 22222222-@18.5 3333333@29 33@36 444444444@39.5 555555555@50 666666666@60.5 "
          "777777777@71\n68: 888888888@10\n"}},
        {"block, forced break",
         narrow + "<align block>aa bb cc<br>dd ee ff</align>gg hh ii\n",
         1,
         {"50: aa@10 bb@13 cc@16\n68: dd@10 ee@13 ff@16\n86: gg@10 hh@13 ii@16\n"}},
        // The last line before a heading, a table, another alignment or the
        // end stays as it is; a full line before them is justified.
        {"block, last lines", narrow + "<align block>" + words(8) + "<header>h</header><br>" + words(8) + "\n",
         1,
         {"50: 111111111@10 222222222@20.1640625 333333333@30.328125 444444444@40.4921875 "
          "555555555@50.65625 666666666@60.8203125 777777777@71\n68: 888888888@10\n86: h@10\n"
          "104: 111111111@10 222222222@20.1640625 333333333@30.328125 444444444@40.4921875 "
          "555555555@50.65625 666666666@60.8203125 777777777@71\n122: 888888888@10\n"}},
        {"block, end of the alignment", narrow + "<align block>aa bb cc</align>dd\n", 1,
         {"50: aa@10 bb@13 cc@16\n68: dd@10\n"}},
        // After left-aligned text the right-aligned part stays on its height
        // and starts where the text ended.
        {"align change on a line", narrow + "aa <align right>bb\n", 1, {"50: aa@10\n50: bb@78\n"}},
        // 200 points of word on a 70-point line: pieces of 69, 69 and 62,
        // after the line of the set-up tags.
        {"long word",
         narrow + std::string(200, 'a') + " bb\n",
         1,
         {"50:\n50: " + std::string(69, 'a') + "@10\n68: " + std::string(69, 'a') + "@10\n86: " + std::string(62, 'a') +
          "@10 bb@73\n"}},
        // No text width: an empty first piece, then one character a line.
        {"no width",
         "<font fixed1x1><mediaxs 100><pageleft 60><pageright 60>abc\n",
         1,
         {"50:\n50: @60\n68: a@60\n86: b@60\n104: c@60\n"}},
        // No text height: a line a page.
        {"no height",
         "<font fixed1x1><mediays 60>a<br>b<br>c<br>\n",
         3,
         {"50: a@50\n", "50: b@50\n", "50: c@50\n68:\n"}},
        // Page area 50 to 150: the sixth line (140 to 152) moves.
        {"page break",
         "<font fixed1x1><mediays 200>l1<br>l2<br>l3<br><color #ff0000>l4<br>l5<br>l6<br>l7<br>l8<br>\n",
         2,
         {"50: l1@50\n68: l2@50\n86: l3@50\n104: l4@50\n122: l5@50\n", "50: l6@50\n68: l7@50\n86: l8@50\n104:\n"}},
        // newpage: always, or when less than the height remains (730 pt
        // below the first line here), never on an empty page.
        {"newpage", narrow + "a <newpage> b\n", 2, {"50: a@10\n", "50: b@10\n"}},
        {"newpage 729", narrow + "a <newpage 729> b\n", 1, {"50: a@10 b@12\n"}},
        {"newpage 730", narrow + "a <newpage 730> b\n", 2, {"50: a@10\n", "50: b@10\n"}},
        {"newpage on an empty page", narrow + "<newpage>b\n", 1, {"50: b@10\n"}},
        // An item: indented by three blanks; the closing tag ends the line.
        {"item", "<font fixed1x1><item>a</item>b\n", 1, {"50:\n50: a@53\n68: b@50\n"}},
        {"x", "<font fixed1x1>a<x 100>b<x +5>c\n", 1, {"50: a@50 b@100 c@106\n"}},
        {"y", "<font fixed1x1>a<y 200>b\n", 1, {"50: a@50\n200: b@50\n"}},
        // A rule is a line of half the font size.
        {"hr", "<font fixed1x1>a<hr>b\n", 1, {"50: a@50\n68:\n74: b@50\n"}},
        {"closing pagecode", "<font fixed1x1></pagecode>a\n", 1, {"50: a@50\n"}},
        {"empty document", "", 1, {"50:\n"}},
    };
    for (const pagecase& c : cases) {
        layoutrun run(c.doc);
        ASSERT_TRUE(run.done()) << c.name;
        EXPECT_EQ(run.tp.pagecount, c.pages) << c.name;
        for (unsigned i = 0; i < c.text.size() && i < run.tp.pagecount; i++)
            EXPECT_EQ(pagetext(run, i), c.text[i]) << c.name << " page " << i;
    }
}

TEST(layout, line_records) {
    layoutrun run(narrow + words(8) + "<br>\n");
    std::vector<tw8::linestruct*> ls = run.lines(run.page(0));
    ASSERT_EQ(ls.size(), 3u);
    EXPECT_EQ(ls[0]->left, 10 * pt);
    EXPECT_EQ(ls[0]->right, 80 * pt);
    EXPECT_EQ(ls[0]->height, 12 * pt);
    EXPECT_EQ(ls[0]->textsize, 12 * pt);
    EXPECT_EQ(ls[0]->align, (tw8::u32)tw8::align_left);
    EXPECT_FALSE(ls[0]->flags & tw8::lineflag_break);
    EXPECT_TRUE(ls[0]->flags & tw8::lineflag_content);
    EXPECT_TRUE(ls[1]->flags & tw8::lineflag_break);
    EXPECT_EQ(ls[1]->prev, ls[0]);
    EXPECT_EQ(ls[0]->next, ls[1]);
    // The first line holds the page set-up tags and seven words.
    EXPECT_EQ(ls[0]->first, 0u);
    EXPECT_EQ(run.tp.record(ls[0]->first)->kind(), tw8::bt_font);
    EXPECT_EQ(run.word(ls[0]->last), std::string(9, '7'));
    EXPECT_EQ(run.word(ls[1]->first), std::string(9, '8'));
    // The empty last line has the line break's record only.
    EXPECT_EQ(ls[2]->textsize, 12 * pt);
    EXPECT_EQ(ls[2]->height, 0);
    // Layout words: width and size.
    EXPECT_EQ(run.tp.record(ls[1]->first)->worda(), 9u * pt);
    EXPECT_EQ(run.tp.record(ls[1]->first)->wordb(), 12u * pt);
    tw8::pagestruct* p = run.page(0);
    EXPECT_TRUE(p->flags & tw8::pageflag_content);
    EXPECT_EQ(p->start.pageleft, 10 * pt);
    EXPECT_EQ(p->fontbits, 1u);  // Helvetica before the font tag
}

// Every closed line prints its colour.
TEST(layout, nl_lines) {
    layoutrun run("<font fixed1x1><mediays 200>l1<br>l2<br>l3<br><color #ff0000>l4<br>l5<br>l6<br>l7<br>l8<br>\n");
    std::string expect = "nl 0\nnl 0\nnl 0\n";
    for (int i = 0; i < 5; i++) expect += "nl ff0000\n";
    EXPECT_EQ(run.printed, expect);
    // The new page goes on with the state in force.
    EXPECT_EQ(run.page(1)->color, 0xFF0000u);
    EXPECT_EQ(run.page(1)->font, 50u);
    EXPECT_EQ(run.page(1)->start.color, 0xFF0000u);
    EXPECT_EQ(run.page(0)->start.color, 0u);
}

TEST(layout, split_word_records) {
    layoutrun run(narrow + std::string(200, 'a') + "\n");
    std::vector<tw8::linestruct*> ls = run.lines(run.page(0));
    // The page set-up tags keep a line of their own: the word does not fit
    // after them.
    ASSERT_EQ(ls.size(), 4u);
    EXPECT_EQ(ls[0]->height, 0);
    ls.erase(ls.begin());
    tw8::u32 word = ls[0]->first;
    while (run.tp.record(word)->kind() != tw8::bt_word) word = run.tp.nextrecord(word);
    EXPECT_EQ(run.tp.record(word)->worda(), 0x80000000u | 200u * pt);
    tw8::u32 total = 0;
    for (tw8::linestruct* l : ls) {
        EXPECT_TRUE(l->flags & tw8::lineflag_piece);
        EXPECT_EQ(l->piecestart, total);
        EXPECT_EQ(l->piecewidth, (int)l->piecelength * pt);
        total += l->piecelength;
    }
    EXPECT_EQ(total, 200u);
    EXPECT_EQ(ls[1]->first, word);
    EXPECT_EQ(ls[2]->first, word);
    EXPECT_EQ(ls[2]->last, run.tp.storelen - 14);  // the line end joins it
    EXPECT_EQ(run.page(0)->x, (10 + 62) * pt);
    // calcline marks each piece and gives it the piece's width.
    run.tp.page = run.page(0);
    run.tp.restorepagestartparameter();
    run.tp.curline = ls[1];
    ASSERT_GE(run.tp.calcline(), 1u);
    EXPECT_EQ(run.tp.linecalc[0].kind, (tw8::u32)tw8::bt_piece);
    EXPECT_EQ(run.tp.linecalc[0].width, 69 * pt);
}

// Longer than the 65,535 units of a 16-bit piece field, over lines of no
// width and pages of no height: every character is placed, one a page.
TEST(layout, no_room_at_all) {
    std::string big(70000, 'x');
    layoutrun run("<font fixed1x1><mediaxs 20><mediays 20><pageleft 30><pageright 30>" + big + "\n");
    ASSERT_TRUE(run.done());
    tw8::u32 total = 0, lines = 0;
    for (tw8::u32 i = 0; i < run.tp.pagecount; i++)
        for (tw8::linestruct* l : run.lines(run.page(i))) {
            total += l->piecelength;
            lines++;
        }
    EXPECT_EQ(total, 70000u);
    // The set-up tags' line and the empty first piece, then a character a
    // line; the page's first line stays, every other one moves, the last
    // one too.
    EXPECT_EQ(lines, 70002u);
    EXPECT_EQ(run.tp.pagecount, 70002u);
}

TEST(layout, hostile_values_end) {
    const char* docs[] = {
        "<size (0-32768)/(0-.004)>ab cd<br>ef\n",
        "<size 0>ab cd ef\n",
        "<size -50>ab cd ef\n",
        "<typewriter><font courier><size 0>abc<br>def\n",
        "<mediaxs 0><mediays 0>hello world<br>again\n",
        "<pageleft 0x7FFFFFFF><pageright 0-0x7FFFFFFF>hello\n",
        "<linespace 0-1000>a<br>b<br>c\n",
        "<pagetop 0-100000>a<br>b\n",
        "<y 0x7FFFFF>a<br>b<y 0-0x7FFFFF>c\n",
        "<imagewidth 0x7FFFFFFF%>x\n",
        "<item><item><item>x</item></item></item></item>\n",
        "<drawline 1/0,(((,)))><drawline ,,,,>x\n",
    };
    for (const char* d : docs) {
        layoutrun run(d);
        EXPECT_TRUE(run.done()) << d;
        for (tw8::u32 i = 0; i < run.tp.pagecount; i++) tw8test::replay(run, run.page(i), i);
    }
}

// A pagecode body is laid out once, on an overlay page that every later page
// shares; what it leaves open does not reach the text after it.
TEST(layout, pagecode_overlay) {
    std::string doc = "<font fixed1x1><mediays 200><pagecode><size 20>HEAD <page>/<pages></pagecode>";
    for (int i = 1; i <= 12; i++) doc += "l" + std::to_string(i) + "<br>";
    layoutrun run(doc + "\n");
    ASSERT_TRUE(run.done());
    ASSERT_EQ(run.tp.pagecount, 3u);
    tw8::pagestruct* ov = run.page(0)->overlay;
    ASSERT_NE(ov, nullptr);
    EXPECT_EQ(run.page(1)->overlay, ov);
    EXPECT_EQ(run.page(2)->overlay, ov);
    EXPECT_EQ(ov->overlay, nullptr);
    EXPECT_TRUE(ov->flags & tw8::pageflag_nobreak);
    EXPECT_EQ(ov->size, 20 * pt);
    EXPECT_EQ(run.page(2)->size, 12 * pt);
    EXPECT_EQ(run.tp.pagecodedepth, 0u);
    // The tags before the overlay end their line; the text starts at the top.
    EXPECT_EQ(pagetext(run, 0), "50:\n50: l1@50\n68: l2@50\n86: l3@50\n104: l4@50\n122: l5@50\n");
    EXPECT_EQ(pagetext(run, 2), "50: l11@50\n68: l12@50\n86:\n");
    // On each page the overlay shows that page's number.
    for (unsigned index : {0u, 9u}) {
        auto lines = tw8test::replay(run, ov, index);
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(lines[0].size(), 4u);
        EXPECT_EQ(lines[0][0].text, "HEAD");
        EXPECT_EQ(lines[0][1].x, 55 * pt);
        EXPECT_EQ(lines[0][1].width, (index == 9 ? 2 : 1) * pt);
        EXPECT_EQ(lines[0][2].text, "/");
        EXPECT_EQ(lines[0][3].width, pt);  // 3 pages
    }
    // A later pagecode replaces it from its page on.
    layoutrun two("<pagecode>A</pagecode>x<newpage><pagecode>B</pagecode>y\n");
    ASSERT_EQ(two.tp.pagecount, 2u);
    ASSERT_NE(two.page(0)->overlay, nullptr);
    ASSERT_NE(two.page(1)->overlay, nullptr);
    EXPECT_NE(two.page(0)->overlay, two.page(1)->overlay);
    EXPECT_EQ(two.word(two.page(1)->overlay->firstline->first), "B");
    // No page breaks inside an overlay.
    layoutrun nobreak("<pagecode>a<newpage>b</pagecode>c\n");
    EXPECT_EQ(nobreak.tp.pagecount, 1u);
}

// The entries of the first line of the first page, placed as an output
// places them.
tw8::u32 placefirstline(layoutrun& run) {
    tw8::textprocessor& tp = run.tp;
    tp.page = run.page(0);
    tp.restorepagestartparameter();
    tp.curline = tp.page->firstline;
    return tp.calcline();
}

TEST(layout, entries_of_a_line) {
    layoutrun run("<font fixed1x1>ab<drawline 10,20,pagexs-10,+5,2><drawline><id 5>c<id +2>d</id>e\n");
    ASSERT_TRUE(run.done());
    tw8::textprocessor& tp = run.tp;
    tw8::u32 n = placefirstline(run);
    std::vector<const tw8::linecalcstruct*> draw, word;
    for (tw8::u32 k = 0; k < n; k++) {
        if (tp.linecalc[k].kind == tw8::bt_drawline) draw.push_back(&tp.linecalc[k]);
        if (tp.linecalc[k].kind == tw8::bt_word) word.push_back(&tp.linecalc[k]);
    }
    ASSERT_EQ(draw.size(), 2u);
    EXPECT_EQ(draw[0]->x, 10 * pt);
    EXPECT_EQ(draw[0]->y, 20 * pt);
    EXPECT_EQ(draw[0]->width, 585 * pt);
    EXPECT_EQ(draw[0]->height, 55 * pt);
    EXPECT_EQ(draw[0]->linewidth, 2 * pt);
    // Defaults: the current x and the line's y, the rule width.
    EXPECT_EQ(draw[1]->x, 52 * pt);
    EXPECT_EQ(draw[1]->y, 50 * pt);
    EXPECT_EQ(draw[1]->width, 52 * pt);
    EXPECT_EQ(draw[1]->height, 50 * pt);
    EXPECT_EQ(draw[1]->linewidth, pt);
    // Link ids are integers.
    ASSERT_EQ(word.size(), 4u);
    EXPECT_EQ(word[0]->id, 0u);
    EXPECT_EQ(word[1]->id, 5u);
    EXPECT_EQ(word[2]->id, 7u);
    EXPECT_EQ(word[3]->id, 5u);
    EXPECT_EQ(word[3]->font, 50u);
    EXPECT_EQ(word[3]->spacewidth, pt);
}

// Tags whose change the entries behind them carry take no entry of their own
// (the first of the line keeps its place): a line of 150,000 of them, a word
// and the line end holds three entries, and the word has the state they made.
TEST(layout, a_line_of_tags_holds_few_entries) {
    std::string doc;
    for (int i = 0; i < 50000; i++) doc += "<b><i></i>";
    doc += "<size 20><color 0xff0000>word</color></size>";
    for (int i = 0; i < 50000; i++) doc += "</b>";
    layoutrun run(doc + "\n");
    ASSERT_TRUE(run.done());
    tw8::textprocessor& tp = run.tp;
    ASSERT_EQ(placefirstline(run), 3u);
    EXPECT_EQ(tp.linecalc[0].kind, (tw8::u32)tw8::bt_b);
    const tw8::linecalcstruct& w = tp.linecalc[1];
    EXPECT_EQ(w.kind, (tw8::u32)tw8::bt_word);
    EXPECT_EQ(w.font, (tw8::u32)tw8::textprocessor::font_helvetica + 1);  // bold
    EXPECT_EQ(w.size, 20 * pt);
    EXPECT_EQ(w.color, 0xFF0000u);
    EXPECT_EQ(tp.linecalc[2].kind, (tw8::u32)tw8::bt_linebreak);
    EXPECT_LE(tp.linecalccap, 16u);
}

// Tags that the outputs draw (underline on and off) keep their entries; a
// line of more of them than a sixteenth of the store (or 4 MiB of entries)
// makes the document too large, before it takes the memory.
TEST(layout, a_line_of_too_many_drawn_tags_is_too_large) {
    std::string doc;
    for (int i = 0; i < 25000; i++) doc += "<u></u>";
    layoutrun fits(doc + "word\n");
    EXPECT_EQ(50002u, placefirstline(fits));
    for (int i = 0; i < 10000; i++) doc += "<u></u>";
    EXPECT_EXIT(
        {
            layoutrun run(doc + "word\n");
            placefirstline(run);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(layout, tags_of_the_page) {
    struct {
        const char* doc;
        int imagewidth;
    } widths[] = {
        {"<imagewidth 50%>x", 63360},  // half of 495 pt
        {"<imagewidth 100>x", 100 * pt},
        {"<imagewidth +10>x", 95040 + 10 * pt},
        {"<imagewidth>x", 95040},
    };
    for (const auto& w : widths) {
        layoutrun run(w.doc);
        EXPECT_EQ(run.page(0)->imagewidth, w.imagewidth) << w.doc;
    }
    layoutrun run("<linespace><size><mediaxs><pagetop 80>a<hr 2>b\n");
    tw8::pagestruct* p = run.page(0);
    EXPECT_EQ(p->linespace, 384);
    EXPECT_EQ(p->size, 12 * pt);
    EXPECT_EQ(p->mediaxs, 595 * pt);
    EXPECT_EQ(run.lines(p)[0]->y, 80 * pt);
    tw8::u32 at = 0;
    while (run.tp.record(at)->kind() != tw8::bt_hr) at = run.tp.nextrecord(at);
    EXPECT_EQ(run.tp.record(at)->worda(), 2u * pt);
}

TEST(layout, images_get_ids) {
    layoutrun run("<font fixed1x1><image pic.png>a<image other.png><image pic.png>\n");
    ASSERT_EQ(run.tp.imagecount, 2u);
    EXPECT_STREQ(run.tp.images[0].path, "pic.png");
    EXPECT_EQ(run.tp.images[0].id, 1u);
    EXPECT_EQ(run.tp.images[1].id, 2u);
    EXPECT_EQ(run.tp.findimage(2), &run.tp.images[1]);
    EXPECT_EQ(run.tp.findimage(3), nullptr);
    // Without a picture an image is not placed, but takes its room.
    EXPECT_EQ(run.page(0)->x, 50 * pt + 3 * 95040 + pt);
}

// A line that goes to the next page is drawn there in the state it began
// with (a font opened on the line before and closed on it), and the last
// line of the document moves like any other.
TEST(layout, a_moved_line_keeps_its_start) {
    std::string doc = "<size 12>";
    for (int i = 0; i < 40; i++) doc += "line<br>\n";
    layoutrun run(doc + "<font courier>mono<br>mono</font> plain<br>last\n");
    ASSERT_TRUE(run.done());
    ASSERT_EQ(run.tp.pagecount, 2u);
    pagetext(run, 0);  // the pages are replayed in order, as the renderers do
    EXPECT_EQ(pagetext(run, 1), "50: mono@50 plain@82.1640625\n68: last@50\n");
    tw8::textprocessor& tp = run.tp;
    pagetext(run, 0);
    tp.page = run.page(1);
    tp.pageindex = 1;
    tp.restorepagestartparameter();
    tp.curline = tp.page->firstline;
    ASSERT_GE(tp.calcline(), 2u);
    EXPECT_EQ(tp.linecalc[0].font, (tw8::u32)tw8::textprocessor::font_courier);
    // 41 lines of 18 points fill the page to 770; a 42nd line alone at the
    // end goes on to a second page.
    layoutrun last(doc + "line<br>\nend\n");
    EXPECT_EQ(last.tp.pagecount, 2u);
    EXPECT_EQ(pagetext(last, 1), "50: end@50\n");
}

// An over tag becomes a script that follows it in the store, even when
// sending the script moves the store.
TEST(layout, over_generates_a_script) {
    std::string doc;
    for (int i = 0; i < 40; i++)
        doc += std::string(100, 'f') + " <over \"first,text\"" + std::to_string(i) + ",second>\n";
    layoutrun run(doc);
    ASSERT_TRUE(run.done());
    int overs = 0, scripts = 0;
    for (tw8::u32 at = 0; at < run.tp.storelen; at = run.tp.nextrecord(at)) {
        const tw8::bintextobject* r = run.tp.record(at);
        EXPECT_NE(r->kind(), tw8::bt_over);
        if (r->kind() != tw8::bt_script) continue;
        std::string body((const char*)r->payload(), r->textlength());
        std::string s1 = "s1=\"first,text" + std::to_string(scripts) + "\";";
        EXPECT_NE(body.find(s1), std::string::npos) << body;
        EXPECT_NE(body.find("s2=\"second\";"), std::string::npos) << body;
        EXPECT_NE(body.find("vectorgraphic(l,1);"), std::string::npos) << body;
        EXPECT_NE(body.find("gprintf(x2,fs+1+offs,0x000000,s2);"), std::string::npos) << body;
        scripts++;
    }
    for (tw8::u32 at = 0; at < run.tp.storelen; at = run.tp.nextrecord(at))
        if (run.tp.record(at)->kind() == tw8::bt_none) overs++;
    EXPECT_EQ(scripts, 40);
    EXPECT_EQ(overs, 40);
    EXPECT_GT(run.tp.storecap, 4096u);
}

}  // namespace
