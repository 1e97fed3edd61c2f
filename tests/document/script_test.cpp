// Scripts in documents: the check run's kinds and boxes, the host functions
// of the check phase, the layout of script boxes, the PDF operators of
// vector scripts, the over tag, scripts that fail to compile or fail while
// they run, hostile scripts; and the pages as poppler renders them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/script.h"
#include "tests/document/apptest.h"
#include "tests/document/layouttest.h"
#include "tests/testsupport.h"

using tw8::scriptstruct;
using tw8::textprocessor;
using tw8test::layoutrun;
using tw8test::pts;

namespace {

// The compiled scripts of a laid-out document, in store order (null for a
// script that did not compile).
std::vector<scriptstruct*> scripts(layoutrun& run) {
    std::vector<scriptstruct*> v;
    textprocessor& tp = run.tp;
    for (tw8::u32 at = 0; at < tp.storelen; at = tp.nextrecord(at))
        if (tp.record(at)->kind() == tw8::bt_script && !tp.record(at)->closing()) v.push_back(tp.recordscript(at));
    return v;
}

std::string doc(const std::string& body) { return "<size 12>" + body + "\n"; }

// The content stream of page 1 of a PDF 1.0 document laid out and written in
// this process, and what it printed.
struct contentrun {
    std::string content;
    std::string printed;
    std::string pdf;
};

contentrun content(const std::string& text) {
    contentrun r;
    std::string stream = tw8test::encodepushed(doc(text));
    tw8test::piecesource src;
    src.init(&stream, 0);
    textprocessor tp;
    tp.tpflags |= textprocessor::tpflag_pdf10;
    tw8::connect(&src, &tp);
    tw8test::capture c;
    r.pdf = tw8test::drainoutput(tp);
    r.printed = tw8test::withoutnl(c.text());
    size_t a = r.pdf.find("stream\n");
    size_t b = r.pdf.find("\nendstream");
    if (a != std::string::npos && b != std::string::npos) r.content = r.pdf.substr(a + 7, b - a - 7);
    return r;
}

// The part of a content stream that one vector script wrote.
std::string scriptpart(const std::string& content, unsigned n = 0) {
    size_t at = 0;
    for (unsigned i = 0; i <= n; i++) {
        at = content.find("q /DeviceRGB cs /DeviceRGB CS\n", at);
        if (at == std::string::npos) return "";
        at += 30;
    }
    size_t end = content.find("\nQ\n", at);
    return content.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

// A page rendered by poppler at 72 dpi: one pixel per point, rows from the top.
struct pixels {
    int width = 0, height = 0;
    std::string rgb;
    bool ok() const { return width > 0; }
    unsigned at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
        size_t i = ((size_t)y * width + x) * 3;
        return (unsigned)(unsigned char)rgb[i] << 16 | (unsigned)(unsigned char)rgb[i + 1] << 8 |
               (unsigned char)rgb[i + 2];
    }
};

pixels render(const std::string& pdf, int page = 1) {
    pixels p;
    tw8test::tempdir d;
    std::string cmd = "pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf +
                      "' '" + d.file("p") + "' 2>&1";
    std::string out;
    if (tw8test::run(cmd, &out) != 0 || !out.empty()) return p;
    std::string img = tw8test::readfile(d.file("p-" + std::to_string(page) + ".ppm"));
    if (img.empty()) img = tw8test::readfile(d.file("p-0" + std::to_string(page) + ".ppm"));
    int maxval = 0, n = 0;
    if (std::sscanf(img.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &n) != 3 || maxval != 255) {
        p.width = 0;
        return p;
    }
    p.rgb = img.substr((size_t)n + 1);
    if (p.rgb.size() < (size_t)p.width * p.height * 3) p.width = 0;
    return p;
}

// Colour channels near each other: anti-aliasing and colour management
// move them a little.
bool near(unsigned a, unsigned b) {
    for (int s = 0; s < 24; s += 8) {
        int d = (int)((a >> s) & 255) - (int)((b >> s) & 255);
        if (d < -24 || d > 24) return false;
    }
    return true;
}

// A document converted by the pdf program; its output and its file.
struct programrun {
    tw8test::tempdir dir;
    std::string out;
    int status = -1;
    std::string pdf() const { return dir.file("s.pdf"); }
};

void convert(programrun& r, const std::string& text) {
    r.dir.write("s.txt", doc(text));
    r.status = tw8test::runpdf(r.dir.path(), "s.txt silent -nopreview", &r.out);
    r.out = tw8test::withoutnl(r.out);
}

// qpdf and pdfcheck.py find nothing wrong, and poppler reads it silently.
void expectvalid(const programrun& r, const std::string& what) {
    std::string out;
    EXPECT_EQ(0, tw8test::run("qpdf --check '" + r.pdf() + "' 2>&1", &out)) << what << out;
    EXPECT_EQ(0, tw8test::run("/usr/bin/python3 '" + tw8test::sourcedir() + "/tests/document/pdfcheck.py' '" +
                                  r.pdf() + "' 2>&1",
                              &out))
        << what << out;
    EXPECT_EQ(0, tw8test::run("pdftoppm -r 10 '" + r.pdf() + "' '" + r.dir.file("v") + "' 2>&1", &out)) << what;
    EXPECT_EQ("", out) << what;
}

}  // namespace

// ---- the check phase ----

TEST(scripts, kinds_and_boxes) {
    struct {
        const char* body;
        tw8::u32 type;
        const char* box;     // width x height in points
        const char* extent;  // pixels, or coordinate units
    } cases[] = {
        {"graphic(200,100);", tw8::scripttype_raster, "200x100", "200x100"},
        {"graphic(200,100,144);", tw8::scripttype_raster, "100x50", "200x100"},
        {"graphic(0,0);", tw8::scripttype_raster, "72x72", "72x72"},
        {"graphic(20000,5);", tw8::scripttype_raster, "4096x5", "4096x5"},
        {"vectorgraphic(100,50,1000,500);", tw8::scripttype_vector, "100x50", "1000x500"},
        {"vectorgraphic(100,50);", tw8::scripttype_vector, "100x50", "100x50"},
        {"vectorgraphic(0,0);", tw8::scripttype_vector, "72x72", "72x72"},
        {"vectorgraphic(2000000000,30,2000000000,1);", tw8::scripttype_vector, "14400x30", "1000000x1"},
        {"vectorgraphic(textlen(\"abc\"),10);", tw8::scripttype_vector, "19x10", "19x10"},
        // The first declaration holds; graphic ends the check run.
        {"vectorgraphic(10,10); graphic(50,50);", tw8::scripttype_vector, "10x10", "10x10"},
        {"graphic(30,30); vectorgraphic(10,10);", tw8::scripttype_raster, "30x30", "30x30"},
        {"x=1;", tw8::scripttype_none, "0x0", "0x0"},
        {"graphic(-5,10);", tw8::scripttype_none, "0x0", "0x0"},
        {"vectorgraphic(10,10,-1,5);", tw8::scripttype_none, "0x0", "0x0"},
        {"graphic(10,10,-72);", tw8::scripttype_none, "0x0", "0x0"},
    };
    for (const auto& c : cases) {
        layoutrun run(doc(std::string("<script>") + c.body + "</script>"));
        ASSERT_TRUE(run.done()) << c.body;
        std::vector<scriptstruct*> s = scripts(run);
        ASSERT_EQ(1u, s.size()) << c.body;
        ASSERT_TRUE(s[0]) << c.body << run.printed;
        EXPECT_EQ(c.type, s[0]->type) << c.body;
        EXPECT_EQ(c.box, pts(s[0]->boxwidth) + "x" + pts(s[0]->boxheight)) << c.body;
        tw8::u32 unit = c.type == tw8::scripttype_vector ? 256 : 1;
        EXPECT_EQ(c.extent, std::to_string(s[0]->extentwidth / unit) + "x" + std::to_string(s[0]->extentheight / unit))
            << c.body;
        if (c.type == tw8::scripttype_none && std::string(c.body) != "x=1;") {
            EXPECT_NE(std::string::npos, run.printed.find("refused")) << c.body << run.printed;
        }
    }
}

TEST(scripts, boxes_on_the_line) {
    // The box advances the line like a word, and one that does not fit goes
    // to the next line; the line is as high as its highest box.
    layoutrun run(doc("a <script>vectorgraphic(100,40);</script> b <script>vectorgraphic(400,30);</script> c"));
    ASSERT_TRUE(run.done());
    std::vector<tw8::linestruct*> ls = run.lines(run.page(0));
    ASSERT_EQ(2u, ls.size()) << run.printed;
    EXPECT_EQ("40", pts(ls[0]->height));
    EXPECT_EQ("30", pts(ls[1]->height));
    std::string page = tw8test::pagetext(run, 0);
    // a at 50; the box from 50 + a + blank; b after the box and a blank.
    EXPECT_NE(std::string::npos, page.find("a@50 b@")) << page;
    textprocessor& tp = run.tp;
    tp.page = run.page(0);
    tp.restorepagestartparameter();
    tp.curline = ls[0];
    tw8::u32 n = tp.calcline();
    const tw8::linecalcstruct* box = nullptr;
    const tw8::linecalcstruct* b = nullptr;
    for (tw8::u32 k = 0; k < n; k++) {
        if (tp.linecalc[k].kind == tw8::bt_script) box = &tp.linecalc[k];
        if (tp.linecalc[k].kind == tw8::bt_word && !b && k > 1) b = &tp.linecalc[k];
    }
    ASSERT_TRUE(box && b);
    EXPECT_EQ("100", pts(box->width));
    EXPECT_EQ("40", pts(box->height));
    EXPECT_EQ(pts(box->x + box->width + tp.page->spacewidth), pts(b->x));
}

TEST(scripts, centred_lines_take_their_boxes_along) {
    layoutrun run(doc("<align center>a <script>vectorgraphic(100,20);</script> b</align>"));
    ASSERT_TRUE(run.done());
    textprocessor& tp = run.tp;
    tp.page = run.page(0);
    tp.restorepagestartparameter();
    tp.curline = run.lines(tp.page)[0];
    tw8::u32 n = tp.calcline();
    int left = 0, right = 0;
    for (tw8::u32 k = 0; k < n; k++) {
        const tw8::linecalcstruct& e = tp.linecalc[k];
        if (e.kind == tw8::bt_word && !left) left = e.x;
        if (e.kind == tw8::bt_word) right = e.x + e.width;
        if (e.kind == tw8::bt_script) { EXPECT_GT(e.x, left); }
    }
    // The words and the box between them are centred together.
    EXPECT_NEAR(left - 50 * 256, 545 * 256 - right, 256);
}

TEST(scripts, check_phase_fonts) {
    // setfont marks Helvetica and Courier faces for the page's resources;
    // other names are refused; the page's own font state is left as it was.
    layoutrun run(doc("x <script>setfont(\"courier\",40,1,1);setfont(\"times\",12);vectorgraphic(5,5);</script> y z"));
    ASSERT_TRUE(run.done());
    EXPECT_NE(std::string::npos, run.printed.find("pdf vec font times\n")) << run.printed;
    tw8::pagestruct* p = run.page(0);
    EXPECT_TRUE(p->fontbits & (1u << (textprocessor::font_courierboldoblique - textprocessor::font_helvetica)));
    EXPECT_FALSE(p->fontbits & (1u << (textprocessor::font_timesroman - textprocessor::font_helvetica)));
    std::string page = tw8test::pagetext(run, 0);
    // y and z stay one Helvetica blank apart (3.33 points at 12).
    layoutrun plain(doc("x <script>vectorgraphic(5,5);</script> y z"));
    EXPECT_EQ(tw8test::pagetext(plain, 0), page);
}

// ---- vector scripts in the PDF ----

// A gprintf text whose characters lie in two code tables (the document has
// used 127 characters above ASCII before it): one literal string in each,
// the font selected in the second table's dictionary before its string.
TEST(scripts, vector_text_of_two_code_tables) {
    std::string text;
    for (unsigned c = 0x411; c < 0x411 + 127; c++) {
        char buf[3] = {(char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 63)), 0};
        text += std::string(buf) + " ";
    }
    contentrun r = content(text + "<script>vectorgraphic(100,100); gprintf(0,0,0,\"\xd0\x90" "caf\xc3\xa9(\");</script>");
    std::string part = scriptpart(r.content);
    EXPECT_NE(std::string::npos, part.find("BT 0 0 Td\n/F1 12 Tf (\xff" "caf) Tj /F1.1 12 Tf (\x80\\() Tj ET Q\n"))
        << part << r.printed;
    EXPECT_NE(std::string::npos, r.pdf.find("/F1.1 ")) << r.pdf.substr(0, 3000);
}

TEST(scripts, vector_operators) {
    struct {
        const char* body;
        const char* expect;  // in the script's part of the content
    } cases[] = {
        // Black is where it starts; the width is written once.
        {"vectorgraphic(100,100); drawline(0,0,100,100);", "1 w\n50 792 m 150 692 l S\n"},
        {"vectorgraphic(100,100,200,200); drawline(0,0,100,100); drawline(0,0,200,0);",
         "0.5 w\n50 792 m 100 742 l S\n50 792 m 150 792 l S\n"},
        {"vectorgraphic(100,100); drawline(0,0,10,0,0xff0000,2);", "1 0 0 sc 1 0 0 SC\n2 w\n"},
        {"vectorgraphic(100,100); drawrect(10,20,30,40,0,1);", "60 772 m 90 772 l 90 732 l 60 732 l h S\n"},
        {"vectorgraphic(100,100); fillrect(10,20,30,40,0x00ff00);",
         "0 1 0 sc 0 1 0 SC\n60 772 m 90 772 l 90 732 l 60 732 l h f\n"},
        // A path ending where it began is closed; colour and width come
        // before the path.
        {"vectorgraphic(100,100); path p; p.open(0,0); p.line(10,0); p.line(10,10); p.line(0,0); p.draw(0x0000ff,3);",
         "0 0 1 sc 0 0 1 SC\n3 w\n50 792 m\n60 792 l\n60 782 l\n50 792 l\nh S\n"},
        {"vectorgraphic(100,100); path p; p.open(0,0); p.line(10,0); p.line(10,10); p.draw();",
         "50 792 m\n60 792 l\n60 782 l\nS\n"},
        {"vectorgraphic(100,100); path p; p.open(0,0); p.line(10,0); p.line(10,10); p.fill(0xff0000);",
         "1 0 0 sc 1 0 0 SC\n50 792 m\n60 792 l\n60 782 l\nh f\n"},
        // Text: at the mapped point, in the page's font before any setfont.
        {"vectorgraphic(100,100); gprintf(10,20,0,\"ab(c)\");",
         "q 1 0 0 1 60 772 cm\nBT 0 0 Td\n/F1 12 Tf (ab\\(c\\)) Tj ET Q\n"},
        {"vectorgraphic(100,100); setfont(\"Courier\",10,1); gprintf(0,0,0,\"x\");",
         "BT 0 0 Td\n/Fa 10.0 Tf\n(x) Tj ET Q\n"},
        {"vectorgraphic(100,100); textrotation=90; gprintf(0,0,0,\"x\");", "cm\n0 1 -1 0 0 0 cm\n"},
        // The colour set for text is gone after its Q: a line in the same
        // colour sets it again.
        {"vectorgraphic(100,100); gprintf(0,0,0xff,\"x\"); drawline(0,0,1,1,0xff);",
         "ET Q\n0 0 1 sc 0 0 1 SC\n1 w\n"},
        {"vectorgraphic(100,100); setfont(\"helvetica\",20); vectorgraphic(textlen(\"abc\"),getfontsize());"
         "drawline(0,0,textlen(\"abc\"),getfontsize());",
         "50 792 m 82 772 l S\n"},
    };
    for (const auto& c : cases) {
        contentrun r = content(std::string("<script>") + c.body + "</script>");
        std::string part = scriptpart(r.content);
        EXPECT_NE(std::string::npos, part.find(c.expect)) << c.body << "\n" << part << r.printed;
    }
}

TEST(scripts, vector_arcs) {
    // The lower half of an ellipse about (50, 50), traced from 0 to pi in
    // steps of pi/40, then its end point; a sector starts at the centre.
    contentrun r = content("<script>vectorgraphic(100,100); drawarc(50,50,20,10,0,3.1415927,0,0,1);"
                           "fillarc(50,50,10,10,0,1.5707964,0,0xff0000);</script>");
    std::string arc = scriptpart(r.content);
    size_t s = arc.find(" m\n");
    ASSERT_NE(std::string::npos, s) << arc;
    EXPECT_EQ("120 742 m", arc.substr(arc.rfind('\n', s) + 1, s + 2 - arc.rfind('\n', s) - 1)) << arc;
    size_t end = arc.find("S\n", s);
    std::string steps = arc.substr(s, end - s);
    EXPECT_GE(count(steps, " l\n"), 41u);
    EXPECT_LE(count(steps, " l\n"), 42u);
    // Every point lies on the ellipse's lower half (PDF y at or below 742).
    float x = 0, y = 0;
    for (size_t at = steps.find('\n'); at != std::string::npos; at = steps.find('\n', at + 1)) {
        if (std::sscanf(steps.c_str() + at + 1, "%f %f l", &x, &y) != 2) continue;
        EXPECT_LE(y, 742.01f);
        float dx = (x - 100) / 20, dy = (y - 742) / 10;
        EXPECT_NEAR(1.0f, dx * dx + dy * dy, 0.01f) << x << " " << y;
    }
    EXPECT_NEAR(80.0f, x, 0.01f);
    EXPECT_NE(std::string::npos, arc.find("1 0 0 sc 1 0 0 SC\n100 742 m\n110 742 l\n")) << arc;
    EXPECT_NE(std::string::npos, arc.find("h f\n")) << arc;
}

TEST(scripts, messages_of_the_drawing_phase) {
    contentrun r = content("<script>vectorgraphic(10,10); setpixel(1,1); textrotation=45; gprintf(0,0,0,\"50%\");"
                           "setfont(\"times\",9); nosuchfunction(1); clear();</script>");
    // Calls the phase does not answer are named as the script names them.
    EXPECT_NE(std::string::npos, r.printed.find("pdf vec fct 71 setpixel\n")) << r.printed;
    EXPECT_NE(std::string::npos, r.printed.find("pdf vec fct 84 nosuchfunction\npdf vec fct 77 clear\n"))
        << r.printed;
    EXPECT_NE(std::string::npos, r.printed.find("text rotation 45\n")) << r.printed;
    EXPECT_NE(std::string::npos, r.printed.find("gprintf token\n")) << r.printed;
    EXPECT_NE(std::string::npos, r.printed.find("pdf vec font times\n")) << r.printed;
    EXPECT_EQ(std::string::npos, scriptpart(r.content).find("0 1 -1")) << r.content;
}

TEST(scripts, fonts_of_scripts_are_in_the_resources) {
    programrun r;
    convert(r, "<script>vectorgraphic(100,40); setfont(\"courier\",12,0,1); gprintf(0,20,0,\"Oblique\");"
               "setfont(\"helvetica\",12,1); gprintf(0,35,0,\"Bold\");</script>");
    ASSERT_EQ(0, r.status) << r.out;
    expectvalid(r, "fonts");
    std::string out;
    tw8test::run("/usr/bin/python3 '" + tw8test::sourcedir() + "/tests/document/pdfcheck.py' '" + r.pdf() + "'", &out);
    EXPECT_NE(std::string::npos, out.find("page 1 fonts F1,F2,Fb selected F2,Fb")) << out;
    tw8test::run("pdftotext '" + r.pdf() + "' -", &out);
    EXPECT_NE(std::string::npos, out.find("Oblique")) << out;
    EXPECT_NE(std::string::npos, out.find("Bold")) << out;
}

TEST(scripts, vector_graphics_as_rendered) {
    programrun r;
    // The box's top-left corner is at (50, 50) on the page.
    convert(r, "<script>vectorgraphic(200,100,400,200);"
               "fillrect(0,0,100,50,0xff0000);"
               "drawline(200,0,400,200,0x0000ff,4);"
               "fillarc(300,40,40,40,0,6.2831853,0,0x00aa00);"
               "path p; p.open(0,200); p.line(100,100); p.line(200,200); p.fill(0xffcc00);"
               "setfont(\"helvetica\",24); gprintf(220,190,0,\"Text\");</script>");
    ASSERT_EQ(0, r.status) << r.out;
    expectvalid(r, "vector");
    pixels px = render(r.pdf());
    ASSERT_TRUE(px.ok());
    struct {
        int x, y;
        unsigned colour;
    } probes[] = {
        {60, 60, 0xFF0000},   // inside the rectangle (0..50 x 0..25 points)
        {110, 60, 0xFFFFFF},  // right of it
        {200, 100, 0x0000FF}, // on the line from (150, 50) to (250, 150)
        {200, 70, 0x00AA00},  // inside the disc about (200, 70)
        {100, 140, 0xFFCC00}, // inside the triangle
        {100, 95, 0xFFFFFF},  // above its apex
        {300, 60, 0xFFFFFF},  // outside the box
    };
    for (const auto& p : probes)
        EXPECT_TRUE(near(p.colour, px.at(p.x, p.y))) << p.x << "," << p.y << " " << std::hex << px.at(p.x, p.y);
    // The text stands on its baseline at y 145, from x 160 on: dark pixels.
    int dark = 0;
    for (int y = 128; y < 146; y++)
        for (int x = 160; x < 215; x++) dark += (px.at(x, y) & 0xFF) < 0x40;
    EXPECT_GT(dark, 40);
}

TEST(scripts, bar_chart_from_data) {
    programrun r;
    convert(r, "Sales<br><script>\n"
               "data = \"30,80,55,100\";\n"
               "vectorgraphic(200,100);\n"
               "drawline(0,100,200,100,0,1);\n"
               "i = 0;\n"
               "while (getcomma(data, v)) {\n"
               "  h = atoi(v);\n"
               "  fillrect(10 + i * 50, 100 - h, 30, h, 0x3366cc);\n"
               "  i = i + 1;\n"
               "}\n"
               "</script>");
    ASSERT_EQ(0, r.status) << r.out;
    expectvalid(r, "chart");
    pixels px = render(r.pdf());
    ASSERT_TRUE(px.ok());
    // The box's top is the second line's top; the bars stand on its bottom.
    int top = 0;
    for (int y = 60; y < 120 && !top; y++)
        if (near(0x3366CC, px.at(225, y))) top = y;  // the fourth bar, 100 high
    ASSERT_GT(top, 0);
    int bottom = top + 100;
    int heights[] = {30, 80, 55, 100};
    for (int i = 0; i < 4; i++) {
        int x = 50 + 10 + i * 50 + 15;
        EXPECT_TRUE(near(0x3366CC, px.at(x, bottom - heights[i] + 3))) << i;
        EXPECT_TRUE(near(0xFFFFFF, px.at(x, bottom - heights[i] - 3))) << i;
    }
}

// ---- over ----

TEST(scripts, over_shows_both_texts) {
    programrun r;
    convert(r, "x <over abc,defgh> y <over \"a,b\",c\\d> z");
    ASSERT_EQ(0, r.status) << r.out;
    expectvalid(r, "over");
    std::string out;
    tw8test::run("pdftotext '" + r.pdf() + "' -", &out);
    for (const char* w : {"abc", "defgh", "a,b", "c\\d"}) EXPECT_NE(std::string::npos, out.find(w)) << w << out;
    EXPECT_EQ(std::string::npos, r.out.find("error")) << r.out;
    // The first text above the line, the second below, centred.
    contentrun c = content("<over abc,defgh>");
    std::string part = scriptpart(c.content);
    EXPECT_NE(std::string::npos, part.find("(abc) Tj")) << part;
    EXPECT_NE(std::string::npos, part.find("(defgh) Tj")) << part;
    EXPECT_NE(std::string::npos, part.find(" l S\n")) << part;
}

// ---- failures ----

TEST(scripts, failures_leave_a_valid_pdf) {
    struct {
        const char* body;
        const char* printed;  // lines the run prints, in this order
    } cases[] = {
        {"<script>\nx = (1 + ;\nfoo(\n</script>", "error script: x=(1+;foo("},
        {"<script>\nvectorgraphic(50,50);\nwhile(1){}\n</script>",
         "vm error! endless loop? vm stopped!\nerror script run: vectorgraphic(50,50);\n"},
        {"<script>f(n) { return f(n+1); }\nvectorgraphic(50,50);\nf(1);\n</script>", "error script run: f(n)"},
        {"<script>graphic(100000000,-5);</script>", "graphic 100000000 -5 72 refused"},
        {"<script>vectorgraphic(50,50); drawarc(25,25,1000000000.0,5,0,6.3,0,0,1);"
         "fillarc(25,25,-5,10,0,1,0,0); z=0.0/0.0; drawarc(25,25,10,10,z,1);"
         "drawarc(25,25,10,10,0,1000000000.0,0,0,1);</script>",
         "drawarc refused\nfillarc refused\ndrawarc refused\n"},
        {"<script>vectorgraphic(50,50); z=0.0/0.0; i=1.0/0.0; drawline(z,z,i,-i,0,z); fillrect(z,i,z,i);"
         "setfont(\"courier\",i); gprintf(z,i,0,\"nan\"); path p; p.line(z,i); p.fill(); p.draw(); p.fill();</script>",
         ""},
        // A box larger than the page: the text after it lies off the page.
        {"<script>vectorgraphic(2000000000,2000000000,1,1); drawline(0,0,1,1);</script>", ""},
        {"<script>graphic(100000,10,7200); fillrect(-2000000000,0,2147483647,5,0xff);"
         "drawline(0,0,4000,4000,0,100000.0); drawarc(2,2,1000000,1000000,0,1000000.0,0,0,50);"
         "fillarc(2,2,5,5,0,1.0/0.0);</script>",
         "fillarc refused\n"},
        // graphic ends the check run; the drawing run loops.
        {"<script>graphic(20,20); while(1){}</script>", "vm error! endless loop? vm stopped!\nerror script run: graphic"},
        {"<script>vectorgraphic(5,5); exit(); drawline(0,0,5,5);</script>", ""},
        {"<script>vectorgraphic(5,5); sleep(10); drawline(0,0,5,5);</script>", ""},
    };
    for (const auto& c : cases) {
        programrun r;
        convert(r, std::string("before ") + c.body + " after");
        EXPECT_EQ(0, r.status) << c.body << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.printed)) << c.body << r.out;
        EXPECT_NE(std::string::npos, r.out.find("generated s.pdf")) << c.body << r.out;
        expectvalid(r, c.body);
        std::string text;
        tw8test::run("pdftotext '" + r.pdf() + "' -", &text);
        EXPECT_NE(std::string::npos, text.find("before")) << c.body;
        if (!strstr(c.body, "2000000000")) { EXPECT_NE(std::string::npos, text.find("after")) << c.body; }
    }
}

// A script that fails while it runs keeps on the page what it drew before:
// the line before the endless loop is in the page content, the one after
// it is not.
TEST(scripts, a_run_that_fails_keeps_what_it_drew) {
    contentrun r = content("<script>vectorgraphic(100,100); drawline(0,0,100,100,0,1); while (1) { x = x + 1; }"
                           "drawline(0,100,100,0,0,1);</script>");
    EXPECT_NE(std::string::npos, r.printed.find("error script run: ")) << r.printed;
    EXPECT_NE(std::string::npos, r.content.find("50 792 m 150 692 l S\n")) << r.content;
    EXPECT_EQ(std::string::npos, r.content.find("50 692 m")) << r.content;
}

TEST(scripts, a_failed_script_takes_no_room) {
    layoutrun run(doc("a <script>x = (1 + ;</script> b"));
    ASSERT_TRUE(run.done());
    std::vector<scriptstruct*> s = scripts(run);
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(nullptr, s[0]);
    layoutrun plain(doc("a <script>x=1;</script> b"));
    EXPECT_EQ(tw8test::pagetext(plain, 0), tw8test::pagetext(run, 0));
}

// ---- raster scripts ----

namespace {

// A raster script of a laid-out document drawn into its image.
struct rasterrun {
    layoutrun run;
    scriptstruct* s = nullptr;
    tw8::image* picture = nullptr;
    std::string printed;
    explicit rasterrun(const std::string& body) : run(doc("<script>" + body + "</script>")) {
        std::vector<scriptstruct*> v = scripts(run);
        if (v.size() != 1 || !v[0]) return;
        s = v[0];
        tw8test::capture c;
        run.tp.script_exec(s);
        printed = c.text();
        picture = s->picture;
    }
    unsigned at(int x, int y) const { return picture->getrgb(x, y) & 0xFFFFFF; }
};

}  // namespace

TEST(scripts, raster_drawing) {
    rasterrun r("graphic(200,100); fillrect(10,20,30,40,0xff0000); drawline(0,99,199,99,0x0000ff);"
                "setpixel(150,10,0x00ff00); drawrect(100,50,20,20,0x123456);");
    ASSERT_TRUE(r.picture && r.picture->isopen()) << r.run.printed;
    EXPECT_EQ(200, r.picture->xs);
    EXPECT_EQ(100, r.picture->ys);
    EXPECT_EQ(tw8::pixfmt_888, r.picture->format);
    struct {
        int x, y;
        unsigned colour;
    } probes[] = {
        {0, 0, 0xFFFFFF},   {10, 20, 0xFF0000}, {39, 59, 0xFF0000}, {40, 60, 0xFFFFFF},
        {100, 99, 0x0000FF}, {150, 10, 0x00FF00}, {100, 50, 0x123456}, {110, 60, 0xFFFFFF},
    };
    for (const auto& p : probes) EXPECT_EQ(p.colour, r.at(p.x, p.y)) << p.x << "," << p.y;
    // The image is in the document's image list under the script's id.
    tw8::imagestruct* e = r.run.tp.findimage(r.s->id);
    ASSERT_TRUE(e);
    EXPECT_EQ(r.picture, e->picture);
    EXPECT_EQ(200u, e->width);
    EXPECT_EQ(100u, e->height);
}

TEST(scripts, raster_pen_clear_text_and_arcs) {
    rasterrun r("graphic(100,60); clear(0x000000); drawlineto(10,10,0xffffff); drawlineto(90,10,0xffffff);"
                "drawlineto(0,0); drawlineto(50,50,0xff0000); drawlineto(60,50,0xff0000);"
                "gprintf(2,45,0xffff00,\"a%b\\xe4\");"
                "fillarc(80,40,10,10,0,6.2831853,0,0x00ff00); drawarc(20,40,10,5,0,6.2831853,0,0x0000ff,1);");
    ASSERT_TRUE(r.picture && r.picture->isopen()) << r.run.printed;
    EXPECT_EQ(0x000000u, r.at(5, 5));
    EXPECT_EQ(0xFFFFFFu, r.at(50, 10));   // the first stroke
    EXPECT_EQ(0x000000u, r.at(30, 30));   // drawlineto(0,0) lifted the pen
    EXPECT_EQ(0xFF0000u, r.at(55, 50));   // drawn from where the pen was set down
    EXPECT_EQ(0x000000u, r.at(45, 50));
    EXPECT_EQ(0x00FF00u, r.at(80, 40));   // inside the disc
    EXPECT_EQ(0x0000FFu, r.at(30, 40));   // on the ellipse's right end
    EXPECT_EQ(0x000000u, r.at(20, 40));   // its centre stays clear
    EXPECT_NE(std::string::npos, r.printed.find("gprintf token\n")) << r.printed;
    EXPECT_NE(std::string::npos, r.printed.find("gprintf uc\n")) << r.printed;
    int yellow = 0;
    for (int y = 45; y < 60; y++)
        for (int x = 0; x < 20; x++) yellow += r.at(x, y) == 0xFFFF00;
    EXPECT_GT(yellow, 10);  // "ab" in 6x13 text
}

TEST(scripts, raster_hostile_values_stay_bounded) {
    rasterrun r("graphic(50,50); z=0.0/0.0; drawline(-2000000000,-2000000000,2000000000,2000000000,0xff,z);"
                "drawline(0,0,49,49,0xff,1000000000.0); fillrect(-2000000000,-2000000000,2147483647,2147483647,0);"
                "drawarc(25,25,2000000000,2000000000,0,6.3,0,0,1); fillarc(25,25,10,10,z,1,0,0);"
                "drawarc(25,25,10,10,0,1000000000.0,0,0,3); setfont(\"x\",1); vectorgraphic(1,1); drawlineto(5,5);");
    ASSERT_TRUE(r.picture && r.picture->isopen()) << r.run.printed;
    EXPECT_NE(std::string::npos, r.printed.find("drawarc refused\nfillarc refused\n")) << r.printed;
    EXPECT_NE(std::string::npos, r.printed.find("script_image fct 75 setfont\nscript_image fct 65 vectorgraphic\n"))
        << r.printed;
}

// ---- scripts in preview images ----

namespace {

// The first script of a laid-out document drawn into a white 888 image of
// the page's size, its box where the layout put it (the line's top, the
// page's left margin).
struct previewrun {
    layoutrun run;
    tw8::image target;
    std::string printed;
    explicit previewrun(const std::string& text) : run(doc(text)) {
        std::vector<scriptstruct*> v = scripts(run);
        target.open(595, 842, tw8::pixfmt_888);
        target.clear(0xFFFFFF);
        if (v.empty() || !v[0]) return;
        scriptstruct* s = v[0];
        textprocessor& tp = run.tp;
        tp.page = run.page(0);
        tp.restorepagestartparameter();
        tp.curline = run.lines(tp.page)[0];
        tw8test::capture c;
        tp.calcline();  // the page's state as its line sets it (the font)
        tp.renderimagescript(target, s->boxwidth >> 8, s->boxheight >> 8, 50, 50, s);
        printed = c.text();
    }
    unsigned at(int x, int y) { return target.getrgb(x, y) & 0xFFFFFF; }
};

}  // namespace

TEST(scripts, vector_preview) {
    // The box at (50, 50), coordinates halved; a triangle filled anti-aliased.
    previewrun r("<script>vectorgraphic(200,100,400,200);"
                 "fillrect(0,0,100,50,0xff0000);"
                 "drawline(200,0,400,200,0x0000ff,4);"
                 "fillarc(300,40,40,40,0,6.2831853,0,0x00aa00);"
                 "path p; p.open(0,200); p.line(100,100); p.line(200,200); p.fill(0xffcc00);"
                 "path q; q.open(250,150); q.line(350,150); q.line(350,190); q.draw(0x000000,2);"
                 "drawrect(380,180,10,10,0xff00ff,1);</script>");
    ASSERT_EQ(0u, r.at(0, 0) ^ 0xFFFFFF) << r.run.printed << r.printed;
    struct {
        int x, y;
        unsigned colour;
    } probes[] = {
        {60, 60, 0xFF0000},   {99, 74, 0xFF0000}, {101, 76, 0xFFFFFF}, {200, 100, 0x0000FF},
        {200, 70, 0x00AA00},  {100, 140, 0xFFCC00}, {100, 95, 0xFFFFFF}, {60, 148, 0xFFCC00},
        {200, 125, 0x000000}, {225, 135, 0x000000}, {240, 140, 0xFF00FF}, {300, 60, 0xFFFFFF},
    };
    for (const auto& p : probes)
        EXPECT_TRUE(near(p.colour, r.at(p.x, p.y))) << p.x << "," << p.y << " " << std::hex << r.at(p.x, p.y);
    // The triangle's slanted edges are blended: pixels between its colour
    // and white.
    int partial = 0;
    for (int y = 101; y < 149; y++)
        for (int x = 50; x < 150; x++) {
            unsigned c = r.at(x, y);
            partial += (c >> 16) >= 0xF0 && (c & 0xFF) > 0x20 && (c & 0xFF) < 0xE0;
        }
    EXPECT_GT(partial, 40);
    EXPECT_EQ("", tw8test::withoutnl(r.printed));
}

TEST(scripts, preview_messages_and_limits) {
    // One path per run: a line before any open, a fill and a draw of one
    // point draw nothing.
    previewrun r("<script>vectorgraphic(100,100); setpixel(1,1); setfont(\"times\",9); textrotation=45;"
                 "gprintf(0,10,0,\"a\"); z=0.0/0.0; drawarc(5,5,-1,2,0,1); path q; q.line(z,z); q.fill(); q.draw();"
                 "path p; p.open(0,0); for (i = 0; i < 100; i = i + 1) { p.line(i, 99); } p.fill(0x0000ff);"
                 "</script>");
    EXPECT_NE(std::string::npos, r.printed.find("img vec fct 71 setpixel\n")) << r.printed;
    EXPECT_NE(std::string::npos, r.printed.find("img vec font times\n")) << r.printed;
    EXPECT_NE(std::string::npos, r.printed.find("text rotation 45\n")) << r.printed;
    EXPECT_NE(std::string::npos, r.printed.find("drawarc refused\n")) << r.printed;
    // The first 63 points are kept: the fan from (0, 0) reaches x = 61.
    EXPECT_TRUE(near(0x0000FF, r.at(50 + 55, 50 + 95))) << std::hex << r.at(105, 145);
    EXPECT_TRUE(near(0xFFFFFF, r.at(50 + 80, 50 + 98))) << std::hex << r.at(130, 148);
}

TEST(scripts, raster_preview_scaled_into_its_box) {
    // graphic(40,20,144): a box of 20 x 10 points, the image halved into it.
    previewrun r("<script>graphic(40,20,144); fillrect(0,0,20,20,0xff0000); fillrect(20,0,20,20,0x0000ff);</script>");
    EXPECT_EQ(0xFF0000u, r.at(55, 55));
    EXPECT_EQ(0x0000FFu, r.at(65, 55));
    EXPECT_EQ(0xFFFFFFu, r.at(71, 55));  // right of the box
    EXPECT_EQ(0xFFFFFFu, r.at(55, 61));  // below it
}

TEST(scripts, preview_text_from_the_glyph_cache) {
    // The script's text starts in the page's font, here a TrueType font;
    // its glyphs are blended in the colour with the baseline at y.
    previewrun r("<font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf><script>vectorgraphic(200,60);"
                 "gprintf(10,40,0x0000ff,\"Hello\");</script>");
    int blue = 0, above = 0, below = 0;
    for (int y = 0; y < 842; y++)
        for (int x = 0; x < 595; x++) {
            unsigned c = r.at(x, y);
            if (c == 0xFFFFFF) continue;
            EXPECT_GT(c & 0xFF, (c >> 16) & 0xFF) << x << "," << y;  // blue over white
            if (near(c, 0x0000FF)) blue++;
            above += y < 90 - 13;  // a 12-point capital rises about 9 points
            below += y > 92;
            EXPECT_GE(x, 60);
        }
    EXPECT_GT(blue, 30) << r.run.printed << r.printed;
    EXPECT_EQ(0, above);
    EXPECT_EQ(0, below);
}

TEST(scripts, text_starts_in_the_font_where_the_script_stands) {
    // The font changes back before the line ends: the script's text still
    // takes the font in force at the script.
    contentrun r = content("<font courier><size 10>a <script>vectorgraphic(10,10); gprintf(0,0,0,\"x\");</script>"
                           "</size></font> b");
    EXPECT_NE(std::string::npos, scriptpart(r.content).find("/F9 10 Tf (x) Tj")) << r.content;
}

TEST(scripts, raster_image_in_the_pdf) {
    for (const char* options : {"", " -pdfversion1"}) {
        programrun r;
        r.dir.write("s.txt", doc("Raster <script>graphic(200,100); fillrect(10,10,50,30,0xff0000);"
                                 "drawline(0,99,199,99,0x0000ff); setpixel(199,0,0x00ff00);</script> done."));
        r.status = tw8test::runpdf(r.dir.path(), std::string("s.txt silent -nopreview") + options, &r.out);
        ASSERT_EQ(0, r.status) << r.out;
        expectvalid(r, options);
        std::string out;
        ASSERT_EQ(0, tw8test::run("pdfimages -list '" + r.pdf() + "' 2>&1", &out));
        std::vector<std::string> rows = tw8test::lines(out);
        ASSERT_EQ(3u, rows.size()) << out;
        char type[16], colour[16];
        int page = 0, num = 0, width = 0, height = 0;
        ASSERT_EQ(6, std::sscanf(rows[2].c_str(), "%d %d %15s %d %d %15s", &page, &num, type, &width, &height, colour))
            << rows[2];
        EXPECT_EQ("image 200x100 rgb", std::string(type) + " " + std::to_string(width) + "x" +
                                           std::to_string(height) + " " + colour);
        // The image's own pixels, as poppler decodes them.
        ASSERT_EQ(0, tw8test::run("pdfimages '" + r.pdf() + "' '" + r.dir.file("img") + "' 2>&1", &out)) << out;
        std::string ppm = tw8test::readfile(r.dir.file("img-000.ppm"));
        int w = 0, h = 0, maxval = 0, n = 0;
        ASSERT_EQ(3, std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &n));
        pixels img;
        img.width = w;
        img.height = h;
        img.rgb = ppm.substr((size_t)n + 1);
        EXPECT_EQ(0xFFFFFFu, img.at(0, 0)) << options;
        EXPECT_EQ(0xFF0000u, img.at(10, 10)) << options;
        EXPECT_EQ(0xFF0000u, img.at(59, 39)) << options;
        EXPECT_EQ(0xFFFFFFu, img.at(60, 40)) << options;
        EXPECT_EQ(0x0000FFu, img.at(100, 99)) << options;
        EXPECT_EQ(0x00FF00u, img.at(199, 0)) << options;
        // On the page: the box stands after "Raster ", 200 x 100 points.
        pixels px = render(r.pdf());
        ASSERT_TRUE(px.ok());
        int left = 0;
        for (int x = 50; x < 200 && !left; x++)
            if (near(0xFF0000, px.at(x, 70))) left = x - 10;
        ASSERT_GT(left, 60) << options;
        // Its last row at 149 (poppler puts it at 149 or 150).
        EXPECT_TRUE(near(0x0000FF, px.at(left + 100, 149)) || near(0x0000FF, px.at(left + 100, 150))) << options;
        EXPECT_TRUE(near(0xFFFFFF, px.at(left + 100, 152))) << options;
    }
}
