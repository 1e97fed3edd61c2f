// Tag parameters: the expression language with its units, relative values,
// page constants and its own operator ranks, the colour reader, the value
// stacks behind opening and closing tags, and merged background rectangles.
#include <gtest/gtest.h>

#include <string>

#include "tests/document/layouttest.h"

using tw8test::layoutrun;

namespace {

const int pt = 256;
const int intmax = 0x7FFFFFFF;
const int intmin = -intmax - 1;

struct parcase {
    const char* text;
    int current;
    int value;
    const char* printed;
};

// On the default page (margins 50 pt, A4) with the first line at 50 pt.
const parcase parcases[] = {
    // plain values and relative ones
    {"8", 100 * pt, 8 * pt, ""},
    {"+8", 100 * pt, 108 * pt, ""},
    {"-8", 100 * pt, 92 * pt, ""},
    {" \t- 8", 100 * pt, 92 * pt, ""},
    {"-2*3", 100 * pt, 94 * pt, ""},
    // an empty parameter keeps the caller's default
    {"", 100 * pt, 100 * pt, ""},
    {"  ", 100 * pt, 100 * pt, ""},
    {"+", 100 * pt, 100 * pt, ""},
    {"- ,5", 100 * pt, 100 * pt, ""},
    {",5", 7, 7, ""},
    // numbers: thousandths, further digits skipped, hexadecimal
    {"1.5", 0, 384, ""},
    {"0.125", 0, 32, ""},
    {".75", 0, 192, ""},
    {"0.1", 0, 25, ""},
    {"1.05", 0, 268, ""},
    {"2.0009", 0, 512, ""},
    {"0x10", 0, 16 * pt, ""},
    {"0xFFFFFFFF", 0, intmax, ""},
    {"99999999999", 0, intmax, ""},
    // operators
    {"2*3", 0, 1536, ""},
    {"7/2", 0, 896, ""},
    {"7%2", 0, 256, ""},
    {"5%3", 0, 2 * pt, ""},
    {"7/0", 5, 0, ""},
    {"7%0.5", 5, 0, ""},
    {"(1+2)*3", 0, 9 * pt, ""},
    {"1+2*3", 0, 7 * pt, ""},
    {"10-4-3", 0, 3 * pt, ""},
    {"12/2/3", 0, 2 * pt, ""},
    {" ( 1 + 2 ) * ( 3 - 1 ) ", 0, 6 * pt, ""},
    // truth values are the raw integers 1 and 0
    {"3<5", 0, 1, ""},
    {"5<3", 0, 0, ""},
    {"3<=3", 0, 1, ""},
    {"4<=3", 0, 0, ""},
    {"2=2", 0, 1, ""},
    {"2==2", 0, 1, ""},
    {"2=3", 0, 0, ""},
    // "%" ranks with "+" when it arrives but goes before a following "*"
    {"7%4*2", 0, 6 * pt, ""},
    {"1+7%4", 0, 0, ""},
    {"2*7%4", 0, 2 * pt, ""},
    // a pending "=" is applied by whatever follows
    {"2=2+1", 0, 1 + pt, ""},
    {"2=2*3", 0, 3, ""},
    {"1+1=2", 0, 1, ""},
    // comparisons compare what stands on either side
    {"1+2<5", 0, 1, ""},
    {"1<2+3", 0, 1, ""},
    {"6<2+3", 0, 0, ""},
    {"(2<3)+1", 0, 1 + pt, ""},
    // page constants
    {"mediays-pagebottom+20", 0, 812 * pt, ""},
    {"pageleft,ypos", 0, 50 * pt, ""},
    {"ypos+1", 0, 51 * pt, ""},
    {"pagetop", 0, 50 * pt, ""},
    {"pagexs", 0, 595 * pt, ""},
    {"pageys/2", 0, 421 * pt, ""},
    {"mediaxs-pageleft-pageright", 0, 495 * pt, ""},
    {"+pageright", 10 * pt, 60 * pt, ""},
    // errors
    {"pageLeft", 0, 0, "tp var not found: pageLeft\n"},
    {"baseline+1", 0, pt, "tp get const var 0\n"},
    {"xpos", 0, 0, "tp get const var 9\n"},
    {"current_year", 0, 0, "tp get const var 13\n"},
    {"3$4", 9, 0, "text eval op $!!\n"},
    {"+3>4", 9, 0, "text eval op >!!\n"},
    // a second operand without an operator is ignored; so is an operator
    // without its operands
    {"1 2", 0, pt, ""},
    {"5+", 0, 5 * pt, ""},
    {"*5", 0, 5 * pt, ""},
    {"()", 3, 0, ""},
    {"(1+2", 0, 3 * pt, ""},
    {"1+2)*2", 0, 6 * pt, ""},
    // 64-bit intermediates saturated to 32 bits
    {"(0-32768)/(0-.004)", 0, intmax, ""},
    {"(0-32768)*32768", 0, intmin, ""},
    {"32768*32768", 0, intmax, ""},
    {"-8", intmin, intmin, ""},
    {"+8", intmax, intmax, ""},
    {"-(0-32768)*256", intmin + 5, 5, ""},
    {"(0-32768)*256/(0-1)", 0, intmax, ""},
};

TEST(getpar, expressions) {
    layoutrun run("x\n");
    ASSERT_TRUE(run.done());
    for (const parcase& c : parcases) {
        tw8test::capture cap;
        int v = run.tp.getpar((const unsigned char*)c.text, c.current);
        EXPECT_EQ(v, c.value) << "\"" << c.text << "\"";
        EXPECT_EQ(cap.text(), c.printed) << "\"" << c.text << "\"";
    }
    EXPECT_EQ(run.tp.getpar(nullptr, 77), 77);
}

TEST(getpar, stack_bounds) {
    layoutrun run("x\n");
    struct deep {
        std::string text;
        int value;
        const char* printed;
    } cases[] = {
        {std::string(64, '(') + "1" + std::string(64, ')'), pt, ""},
        {std::string(65, '(') + "1", 0, "text eval too deep\n"},
        {std::string(200, '('), 0, "text eval too deep\n"},
        {[] {
             std::string s;
             for (int i = 0; i < 64; i++) s += "1 ";
             return s;
         }(),
         pt, ""},
        {[] {
             std::string s;
             for (int i = 0; i < 65; i++) s += "1 ";
             return s;
         }(),
         0, "text eval too deep\n"},
        // operators that apply at once never pile up
        {[] {
             std::string s = "0";
             for (int i = 0; i < 1000; i++) s += "+1";
             return s;
         }(),
         1000 * pt, ""},
    };
    for (const deep& c : cases) {
        tw8test::capture cap;
        EXPECT_EQ(run.tp.getpar((const unsigned char*)c.text.c_str(), 3), c.value) << c.text;
        EXPECT_EQ(cap.text(), c.printed) << c.text;
    }
    // A name is read whole; its first 63 characters are reported.
    std::string longname(70, 'a');
    tw8test::capture cap;
    EXPECT_EQ(run.tp.getpar((const unsigned char*)(longname + "+1").c_str(), 0), pt);
    EXPECT_EQ(cap.text(), "tp var not found: " + std::string(63, 'a') + "\n");
}

TEST(getcolor, forms) {
    layoutrun run("x\n");
    struct {
        const char* text;
        unsigned colour;
    } cases[] = {
        {"#ff0000", 0xFF0000}, {"0xff0000", 0xFF0000}, {"#0xFF0000", 0xFF0000}, {"00FF00", 0x00FF00},
        {"fff", 0xFFF},        {"#12345678", 0x123456}, {"", 0},              {"zz", 0},
        {"#", 0},              {"12g4", 0x12},
    };
    for (const auto& c : cases) EXPECT_EQ(run.tp.getcolor((const unsigned char*)c.text), c.colour) << c.text;
    EXPECT_EQ(run.tp.getcolor(nullptr), 0u);
}

// Sixteen nested sizes: a stack keeps fifteen, so the oldest is gone; the
// last closing tag finds nothing and keeps the size in force.
TEST(valuestacks, overflow_drops_the_oldest) {
    std::string doc = "<font fixed1x1>";
    for (int i = 1; i <= 16; i++) doc += "<size " + std::to_string(i) + ">";
    doc += "a";
    for (int i = 1; i <= 15; i++) doc += "</size>";
    doc += "b</size>c\n";
    layoutrun run(doc);
    ASSERT_TRUE(run.done());
    EXPECT_EQ(run.printed, "pop 20 size\n");
    // a at 16 pt; b after fifteen pops at the size the second tag saved (1
    // pt), and c, after a closing tag with nothing to pop, the same.
    std::vector<tw8::linestruct*> ls = run.lines(run.page(0));
    ASSERT_EQ(ls.size(), 1u);
    std::vector<unsigned> sizes;
    for (tw8::u32 at = ls[0]->first; at <= ls[0]->last; at = run.tp.nextrecord(at))
        if (run.tp.record(at)->kind() == tw8::bt_word) sizes.push_back(run.tp.record(at)->wordb());
    EXPECT_EQ(sizes, (std::vector<unsigned>{16u * pt, 1u * pt, 1u * pt}));
}

// Closing tags that opened nothing keep what is in force.
TEST(valuestacks, stray_closing_tags) {
    layoutrun run("</font></mediaxs></mediays></size></linespace></color></id></align>AV\n");
    ASSERT_TRUE(run.done());
    EXPECT_EQ(run.printed,
              "pop 21 font\npop 41 mediaxs\npop 42 mediays\npop 20 size\npop 19 linespace\npop 40 color\n"
              "pop 51 id\npop 22 align\n");
    tw8::pagestruct* p = run.page(0);
    EXPECT_EQ(run.tp.pagecount, 1u);
    EXPECT_EQ(p->mediaxs, 595 * pt);
    EXPECT_EQ(p->mediays, 842 * pt);
    EXPECT_EQ(p->font, 38u);
    EXPECT_EQ(p->size, 12 * pt);
    EXPECT_EQ(p->linespace, 384);
    EXPECT_EQ(p->align, (tw8::u32)tw8::align_left);
    // Helvetica 12 pt: A and V, each 2732 * 3072 >> 12.
    std::vector<tw8::linestruct*> ls = run.lines(p);
    ASSERT_EQ(ls.size(), 1u);
    tw8::u32 at = ls[0]->first;
    while (run.tp.record(at)->kind() != tw8::bt_word) at = run.tp.nextrecord(at);
    EXPECT_EQ(run.word(at), "AV");
    EXPECT_EQ(run.tp.record(at)->worda(), 4098u);
    // Placing the line again for an output keeps the values and reports
    // nothing more.
    std::string printed;
    auto lines = tw8test::replay(run, p, 0, &printed);
    EXPECT_EQ(printed, "");
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 1u);
    EXPECT_EQ(lines[0][0].width, 4098);
    EXPECT_EQ(p->font, 38u);
    EXPECT_EQ(p->size, 12 * pt);
}

// Tags left open in an overlay are dropped with it, even when the overlay
// pushed so much that the oldest value outside it fell off the stack.
TEST(valuestacks, overlay_restores_the_depths) {
    std::string doc = "<size 5><pagecode>";
    for (int i = 1; i <= 20; i++) doc += "<size " + std::to_string(i) + ">";
    doc += "head</pagecode>a</size>b</size>c\n";
    layoutrun run(doc);
    ASSERT_TRUE(run.done());
    // The line that the size tag stands on closes when the overlay ends.
    EXPECT_EQ(run.printed, "nl 0\npop 20 size\npop 20 size\n");
    tw8::pagestruct* p = run.page(0);
    EXPECT_EQ(p->size, 5 * pt);
    ASSERT_NE(p->overlay, nullptr);
    EXPECT_EQ(p->overlay->size, 20 * pt);
    EXPECT_EQ(run.tp.pagecodedepth, 0u);
}

TEST(valuestacks, each_kind_saves_its_setting) {
    layoutrun run(
        "<imagewidth 10><pageleft 20><pageright 30><pagebottom 40><pagetop 60><linespace 2><size 9>"
        "<font courier><align right><background #123456><color #654321><mediaxs 300><mediays 400>"
        "<cellspace 5><cellyspace 6><tablelinewidth 1><tableborderwidth 2><id 7><underlinewidth 3>"
        "<overlinewidth 4>x"
        "</overlinewidth></underlinewidth></id></tableborderwidth></tablelinewidth></cellyspace>"
        "</cellspace></mediays></mediaxs></color></background></align></font></size></linespace>"
        "</pagetop></pagebottom></pageright></pageleft></imagewidth>\n");
    ASSERT_TRUE(run.done());
    tw8::pagestruct* p = run.page(0);
    // Restored: everything but the four margins and the image width, whose
    // closing tags only print.
    EXPECT_EQ(p->linespace, 384);
    EXPECT_EQ(p->size, 12 * pt);
    EXPECT_EQ(p->font, 38u);
    EXPECT_EQ(p->align, (tw8::u32)tw8::align_left);
    EXPECT_EQ(p->background, 0u);
    EXPECT_EQ(p->color, 0u);
    EXPECT_EQ(p->mediaxs, 595 * pt);
    EXPECT_EQ(p->mediays, 842 * pt);
    EXPECT_EQ(p->cellxspace, 3 * pt);
    // cellspace sets both spacings but saves only the horizontal one.
    EXPECT_EQ(p->cellyspace, 5 * pt);
    EXPECT_EQ(p->tablelinewidth, 32);
    EXPECT_EQ(p->tableborderwidth, pt);
    EXPECT_EQ(p->id, 0u);
    EXPECT_EQ(p->underlinewidth, 64);
    EXPECT_EQ(p->overlinewidth, 192);
    EXPECT_EQ(p->pageleft, 20 * pt);
    EXPECT_EQ(p->pageright, 30 * pt);
    EXPECT_EQ(p->pagetop, 60 * pt);
    EXPECT_EQ(p->pagebottom, 40 * pt);
    EXPECT_EQ(p->imagewidth, 10 * pt);
    // The closing align ends the line with x on it.
    EXPECT_EQ(run.printed,
              "nl 0\ncalcobj end pagetop\ncalcobj end pagebottom\ncalcobj end pageright\ncalcobj end pageleft\n"
              "calcobj end imagewidth\n");
    tw8test::capture c;
    run.tp.push(tw8::bt_b);
    EXPECT_EQ(c.text(), "push 17 b\n");
}

TEST(fillrects, merge_runs_of_one_colour) {
    layoutrun run("x\n");
    tw8::textprocessor& tp = run.tp;
    tw8::pagestruct* p = run.page(0);
    // Two runs side by side, interleaved; a run broken by a gap; another
    // colour at the same place.
    for (int i = 0; i < 200; i++) {
        tp.calcfillrect(0, 10 * i, 100, 10, 0xFF);
        tp.calcfillrect(200, 10 * i, 50, 10, 0xFF);
        tp.calcfillrect(0, 10 * i, 100, 10, 0xF0);
    }
    tp.calcfillrect(0, 2010, 100, 5, 0xFF);
    tp.calcfillrect(0, 2015, 100, 5, 0xFF);
    std::string got;
    for (tw8::fillrectstruct* r = p->fillrects; r; r = r->next)
        got += std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
               std::to_string(r->height) + " " + std::to_string(r->colour) + "\n";
    EXPECT_EQ(got, "0,0 100x2000 255\n200,0 50x2000 255\n0,0 100x2000 240\n0,2010 100x10 255\n");
}

// Backgrounds of consecutive lines become one rectangle per run.
TEST(fillrects, line_backgrounds) {
    layoutrun run("<background #00ff00>a<br>b<br>c<br></background><background #0000ff>d<br>\n");
    ASSERT_TRUE(run.done());
    std::string got;
    for (tw8::fillrectstruct* r = run.page(0)->fillrects; r; r = r->next)
        got += tw8test::pts(r->x) + "," + tw8test::pts(r->y) + " " + tw8test::pts(r->width) + "x" +
               tw8test::pts(r->height) + " " + std::to_string(r->colour) + "\n";
    // Lines of 12 pt on 18 pt steps from 50 pt.
    EXPECT_EQ(got, "50,50 495x54 65280\n50,104 495x18 255\n");
}

}  // namespace
