// Tables and the table of contents: small documents whose cell, line and
// page positions are worked out by hand. They use the fixed1x1 font, in
// which every character is one point wide, on a page 218 pt wide, so that a
// table of three columns shares exactly 100 pt among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/document/layouttest.h"

using tw8test::layoutrun;
using tw8test::pagetext;
using tw8test::pts;

namespace {

// Text from x = 50 to 168; a table's columns share 218 - 2 * 53 - 4 * 3 =
// 100 pt.
const std::string page218 = "<font fixed1x1><mediaxs 218>";

// The table lines of a page, one a line: "x1,y1-x2,y2 width".
std::string drawlines(layoutrun& run, unsigned page) {
    std::string s;
    tw8::pagestruct* p = run.page(page);
    for (tw8::drawlinestruct* d = p ? p->drawlines : nullptr; d; d = d->next)
        s += pts(d->x1) + "," + pts(d->y1) + "-" + pts(d->x2) + "," + pts(d->y2) + " " + pts(d->width) + "\n";
    return s;
}

// The background rectangles of a page: "x,y wxh".
std::string fills(layoutrun& run, unsigned page) {
    std::string s;
    tw8::pagestruct* p = run.page(page);
    for (tw8::fillrectstruct* r = p ? p->fillrects : nullptr; r; r = r->next)
        s += pts(r->x) + "," + pts(r->y) + " " + pts(r->width) + "x" + pts(r->height) + "\n";
    return s;
}

// Each line of a page: "y left-right".
std::string edges(layoutrun& run, unsigned page) {
    std::string s;
    for (tw8::linestruct* l : run.lines(run.page(page))) s += pts(l->y) + " " + pts(l->left) + "-" + pts(l->right) + "\n";
    return s;
}

struct tablecase {
    const char* name;
    std::string doc;
    std::string lines;      // edges of page 0's lines
    std::string drawn;      // table lines of page 0
    std::string printed;    // what the layout said, without its "nl" lines
};

std::string withoutnl(const std::string& s) {
    std::string out;
    size_t at = 0;
    while (at < s.size()) {
        size_t nl = s.find('\n', at);
        if (nl == std::string::npos) nl = s.size() - 1;
        std::string line = s.substr(at, nl + 1 - at);
        if (line.compare(0, 3, "nl ")) out += line;
        at = nl + 1;
    }
    return out;
}

// One row of three cells: the cell lines take the column edges (text to
// 3 pt before the column line), the column lines stand at the columns'
// right edges; the last column ends at the text edge less the spacing.
TEST(tables, columns_by_hand) {
    const std::string cells = "<cell>a<cell>b<cell>c</table>x\n";
    const std::string box = "50,50-168,50 1\n50,50-50,74 1\n50,74-168,74 1\n";
    const tablecase cases[] = {
        // 20 % of 100 pt, the rest shared: 40 and 40.
        {"20/0/0", page218 + "<table><column 20><column><column>" + cells,
         "50 50-168\n50 50-168\n53 53-73\n53 79-119\n53 125-162\n71 125-162\n74 50-168\n",
         box + "76,50-76,74 0.125\n122,50-122,74 0.125\n168,50-168,74 1\n", ""},
        // 33 % and the rest 67 shared: 33, and the last zero column 34.
        {"33/0/0", page218 + "<table><column 33><column><column>" + cells,
         "50 50-168\n50 50-168\n53 53-86\n53 92-125\n53 131-162\n71 131-162\n74 50-168\n",
         box + "89,50-89,74 0.125\n128,50-128,74 0.125\n168,50-168,74 1\n", ""},
        // No column tags: one column of the whole width; its cells follow
        // each other as rows.
        {"no columns", page218 + "<table><cell>a</table>x\n",
         "50 50-168\n50 50-168\n53 53-162\n71 53-162\n74 50-168\n", box + "168,50-168,74 1\n", ""},
        // Over 100 %: nothing is left for the zero column, which starts
        // beyond the first's 150 % (of 106 pt) and ends at the edge.
        {"150/0", page218 + "<table><column 150><column><cell>a<cell>b</table>x\n",
         "50 50-168\n50 50-168\n53 53-212\n53 218-162\n",
         box.substr(0, 15) + "50,50-50,98 1\n", ""},
    };
    for (const tablecase& c : cases) {
        layoutrun run(c.doc);
        ASSERT_TRUE(run.done()) << c.name;
        EXPECT_EQ(run.tp.pagecount, 1u) << c.name;
        std::string e = edges(run, 0);
        EXPECT_EQ(e.substr(0, c.lines.size()), c.lines) << c.name;
        if (std::string(c.name) != "150/0") {
            EXPECT_EQ(drawlines(run, 0), c.drawn) << c.name;
        } else {
            // The split cell puts one character a line; the table still
            // closes.
            EXPECT_EQ(drawlines(run, 0).substr(0, 15), c.drawn.substr(0, 15)) << c.name;
            EXPECT_EQ(run.page(0)->table, nullptr);
        }
        EXPECT_EQ(withoutnl(run.printed), c.printed) << c.name;
        EXPECT_EQ(run.page(0)->tabledepth, 0u) << c.name;
        EXPECT_FALSE(run.page(0)->flags & tw8::pageflag_nobreak) << c.name;
    }
}

// Two rows; the first cell wraps, so the first row is 33 pt high: from its
// top line at 50, cell lines at 53 and 71, its bottom 83, the line gap 6 and
// the spacing 3 give its bottom line at 92. Border and inner widths come
// from the tags; the borders and column lines run on through both rows as
// one line each.
TEST(tables, rows_and_line_widths) {
    layoutrun run(page218 + "<tablelinewidth 0.5><tableborderwidth 2><table><column 20><column><column>"
                            "<cell>aaaaaaaaaa bbbbbbbbbb<cell>c<cell>d<cell>e<cell>f<cell>g</table>x\n");
    ASSERT_TRUE(run.done());
    EXPECT_EQ(pagetext(run, 0),
              "50:\n50:\n53: aaaaaaaaaa@53\n71: bbbbbbbbbb@53\n53: c@79\n53: d@125\n95: e@53\n95: f@79\n95: g@125\n"
              "113:\n116: x@50\n");
    EXPECT_EQ(drawlines(run, 0),
              "50,50-168,50 2\n"
              "50,50-50,116 2\n"
              "50,92-168,92 0.5\n"
              "76,50-76,116 0.5\n"
              "122,50-122,116 0.5\n"
              "168,50-168,116 2\n"
              "50,116-168,116 2\n");
    EXPECT_EQ(fills(run, 0), "");
}

// Rows of 24 pt on a page whose text ends at 150: the fifth row (146 to
// 170) moves to the next page whole, its lines 96 pt up, with its
// background; the table goes on there under a top line of the inner width.
TEST(tables, a_row_moves_to_the_next_page) {
    std::string cells;
    for (char c = 'a'; c <= 'o'; c++) cells += std::string("<cell>") + c;
    layoutrun run(page218 + "<mediays 200><background #ffcc00><table><column 20><column><column>" + cells + "</table>x\n");
    ASSERT_TRUE(run.done());
    ASSERT_EQ(run.tp.pagecount, 2u);
    EXPECT_EQ(pagetext(run, 0),
              "50:\n50:\n53: a@53\n53: b@79\n53: c@125\n77: d@53\n77: e@79\n77: f@125\n101: g@53\n101: h@79\n"
              "101: i@125\n125: j@53\n125: k@79\n125: l@125\n");
    EXPECT_EQ(pagetext(run, 1), "53: m@53\n53: n@79\n53: o@125\n71:\n74: x@50\n");
    EXPECT_EQ(drawlines(run, 0),
              "50,50-168,50 1\n50,50-50,146 1\n50,74-168,74 0.125\n76,50-76,146 0.125\n122,50-122,146 0.125\n"
              "168,50-168,146 1\n50,98-168,98 0.125\n50,122-168,122 0.125\n50,146-168,146 0.125\n");
    EXPECT_EQ(drawlines(run, 1),
              "50,50-168,50 0.125\n50,50-50,74 1\n50,74-168,74 1\n76,50-76,74 0.125\n122,50-122,74 0.125\n"
              "168,50-168,74 1\n");
    // A row's background: from half a point above its top line down to its
    // bottom line. The line before the table has its own.
    EXPECT_EQ(fills(run, 0),
              "50,50 118x6\n50,49.5 118x24.5\n50,73.5 118x24.5\n50,97.5 118x24.5\n50,121.5 118x24.5\n");
    EXPECT_EQ(fills(run, 1), "50,49.5 118x24.5\n");
    EXPECT_TRUE(run.page(1)->flags & tw8::pageflag_content);
    EXPECT_EQ(run.page(1)->fontbits, run.page(0)->fontbits);
}

// An inner table in the second cell of a row: it spans the enclosing cell
// (53 to 106) and shares its 44 pt; the outer row grows around it.
TEST(tables, nested_tables) {
    layoutrun run(page218 + "<table><column 50><column><cell>a<table><column 50><column><cell>b<cell>c<cell>d<cell>e"
                            "</table><cell>f</table>x\n");
    ASSERT_TRUE(run.done());
    EXPECT_EQ(pagetext(run, 0), "50:\n50:\n53: a@53\n71:\n74: b@56\n74: c@84\n98: d@56\n98: e@84\n53: f@112\n71:\n119: x@50\n");
    EXPECT_EQ(edges(run, 0),
              "50 50-168\n50 50-168\n53 53-106\n71 53-106\n74 56-78\n74 84-103\n98 56-78\n98 84-103\n53 112-162\n"
              "71 112-162\n119 50-168\n");
    EXPECT_EQ(drawlines(run, 0),
              "53,71-106,71 1\n53,71-53,119 1\n53,95-106,95 0.125\n81,71-81,119 0.125\n106,71-106,119 1\n"
              "53,119-106,119 1\n"
              "50,50-168,50 1\n50,50-50,119 1\n50,119-168,119 1\n109,50-109,119 0.125\n168,50-168,119 1\n");
    EXPECT_EQ(run.tp.tablesopen, 0u);
}

// A row with an inner table that does not fit moves with the inner table's
// lines and backgrounds, which were recorded on the page before.
TEST(tables, a_row_moves_with_its_inner_table) {
    std::string cells;
    for (char c = 'a'; c <= 'i'; c++) cells += std::string("<cell>") + c;
    layoutrun run(page218 + "<mediays 200><background #ffcc00><table><column 50><column>" + cells +
                  "<table><cell>j<cell>k<cell>l</table><cell>m</table>x\n");
    ASSERT_TRUE(run.done());
    // The last line, x, passes the bottom margin (at 150) and goes on to a
    // third page.
    ASSERT_EQ(run.tp.pagecount, 3u);
    // The fifth row (from 146) held the inner table from 167 to 239.
    EXPECT_EQ(drawlines(run, 0),
              "50,50-168,50 1\n50,50-50,146 1\n50,74-168,74 0.125\n109,50-109,146 0.125\n168,50-168,146 1\n"
              "50,98-168,98 0.125\n50,122-168,122 0.125\n50,146-168,146 0.125\n");
    EXPECT_EQ(drawlines(run, 1),
              "53,71-106,71 1\n53,71-53,143 1\n53,95-106,95 0.125\n106,71-106,143 1\n53,119-106,119 0.125\n"
              "53,143-106,143 1\n"
              "50,50-168,50 0.125\n50,50-50,143 1\n50,143-168,143 1\n109,50-109,143 0.125\n168,50-168,143 1\n");
    EXPECT_EQ(fills(run, 0), "50,50 118x6\n50,49.5 118x24.5\n50,73.5 118x24.5\n50,97.5 118x24.5\n50,121.5 118x24.5\n");
    EXPECT_EQ(fills(run, 1), "50,49.5 118x93.5\n53,70.5 53x24.5\n53,94.5 53x24.5\n53,118.5 53x24.5\n");
    EXPECT_EQ(pagetext(run, 1), "53: i@53\n71:\n74: j@56\n98: k@56\n122: l@56\n53: m@112\n71:\n");
    EXPECT_EQ(pagetext(run, 2), "50: x@50\n");
}

// Two tables one under the other share the line between them: it is
// recorded once, in the wider width, whichever comes first; a border goes
// on down through the second table when it is not thinner.
TEST(tables, shared_lines_are_recorded_once) {
    const std::string one = "<table><cell>a</table>\n";
    struct {
        const char* name;
        std::string doc;
        std::string drawn;
    } cases[] = {
        {"thick over thin", page218 + "<tableborderwidth 2>" + one + "<tableborderwidth 1>" + one,
         "50,50-168,50 2\n50,50-50,74 2\n50,74-168,74 2\n168,50-168,74 2\n50,74-50,98 1\n50,98-168,98 1\n"
         "168,74-168,98 1\n"},
        {"thin over thick", page218 + one + "<tableborderwidth 2>" + one,
         "50,50-168,50 1\n50,50-50,98 2\n50,74-168,74 2\n168,50-168,98 2\n50,98-168,98 2\n"},
        {"same widths", page218 + one + one,
         "50,50-168,50 1\n50,50-50,98 1\n50,74-168,74 1\n168,50-168,98 1\n50,98-168,98 1\n"},
        // A width of 0 draws nothing: the one row has no inner lines.
        {"no border", page218 + "<tableborderwidth 0>" + one, ""},
    };
    for (const auto& c : cases) {
        layoutrun run(c.doc);
        ASSERT_TRUE(run.done()) << c.name;
        EXPECT_EQ(drawlines(run, 0), c.drawn) << c.name;
    }
}

// Table tags without their table are passed over with the layout's line for
// a record it does not use; text stays running text. A second contents tag
// changes nothing, one inside a table is passed over.
TEST(tables, stray_tags) {
    struct {
        const char* name;
        std::string doc;
        std::string printed;
        std::string page0;
    } cases[] = {
        {"cell, column, end", page218 + "a<cell>b<column 20>c</table>d\n",
         "calcobj 30 cell\ncalcobj 29 column\ncalcobj end table\n", "50: a@50 b@51 c@52 d@53\n"},
        {"column after the first cell", page218 + "<table><cell>a<column 50>b</table>\n", "calcobj 29 column\n",
         "50:\n50:\n53: a@53 b@54\n71:\n74:\n"},
        {"end twice", page218 + "<table><cell>a</table></table>b\n", "calcobj end table\n", "50:\n50:\n53: a@53\n71:\n74: b@50\n"},
        {"contents in a table", page218 + "<table><cell>a<contents></table>b\n", "calcobj 33 contents\n",
         "50:\n50:\n53: a@53\n71:\n74: b@50\n"},
    };
    for (const auto& c : cases) {
        layoutrun run(c.doc);
        ASSERT_TRUE(run.done()) << c.name;
        EXPECT_EQ(withoutnl(run.printed), c.printed) << c.name;
        EXPECT_EQ(pagetext(run, 0), c.page0) << c.name;
        EXPECT_EQ(run.tp.contentpage, nullptr) << c.name;
    }
    layoutrun twice(page218 + "<contents>a<contents>b<header>h</header>\n");
    ASSERT_TRUE(twice.done());
    EXPECT_EQ(twice.tp.pagecount, 2u);
    EXPECT_EQ(twice.tp.contentpage, twice.page(0));
    EXPECT_EQ(twice.tp.contentscount, 1u);
}

// ---- contents ----

// A run of full stops as ".{n}".
std::string squeezedots(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '.') {
            out += s[i++];
            continue;
        }
        size_t j = i;
        while (j < s.size() && s[j] == '.') j++;
        out += ".{" + std::to_string(j - i) + "}";
        i = j;
    }
    return out;
}

// A contents page as text: "y: word@x ... [leader]@x" per line, as the
// renderers place it.
std::string contentstext(layoutrun& run, unsigned pageindex) {
    tw8::textprocessor& tp = run.tp;
    tw8::pagestruct* p = run.page(pageindex);
    tp.page = p;
    tp.pageindex = pageindex;
    tp.restorepagestartparameter();
    std::string s;
    for (tw8::linestruct* l = p->firstline; l; l = l->next) {
        tp.curline = l;
        tw8::u32 n = tp.calcline();
        s += pts(l->y) + ":";
        for (tw8::u32 k = 0; k < n; k++) {
            const tw8::linecalcstruct& e = tp.linecalc[k];
            if (e.flags & tw8::lcflag_closing) continue;
            if (e.kind == tw8::bt_word) s += " " + run.word(e.record) + "@" + pts(e.x);
            if (e.kind == tw8::bt_contentsentry)
                s += " [" + squeezedots(tw8test::utf8((const unsigned short*)e.text)) + "]@" + pts(e.x) + "+" +
                     pts(e.width);
        }
        s += "\n";
    }
    return s;
}

std::string entries(layoutrun& run) {
    std::string s;
    for (tw8::u32 i = 0; i < run.tp.contentscount; i++) {
        const tw8::contentsentrystruct& e = run.tp.contents[i];
        s += "page " + std::to_string(e.page) + " at " + pts(e.headery) + " on " + std::to_string(e.contentspage) +
             " [" + pts(e.left) + " " + pts(e.y) + " " + pts(e.right) + " " + pts(e.height) + "]\n";
    }
    return s;
}

// Each header after the contents tag is repeated on the contents page, not
// bold, with a leader of full stops to its page number at the right margin
// (168): 168 - 53 = 115 pt hold a blank, 112 stops, a blank and "2". The
// entry's rectangle is its line, measured from the page's bottom.
TEST(contents, entries_with_leaders) {
    layoutrun run(page218 + "<header>Before</header>\n\n<contents><header><b>One</b></header>\n\ntext<newpage>"
                            "<header>Two</header>\n\nmore<br><size 20><header>T<i>h</i>ree</header></size>\n\nend\n");
    ASSERT_TRUE(run.done());
    ASSERT_EQ(run.tp.pagecount, 3u);
    EXPECT_EQ(contentstext(run, 0),
              "50:\n"
              "50: Before@50\n"
              "68:\n"
              "68: One@50 [ .{112} 2]@53+115\n"
              "86: Two@50 [ .{112} 3]@53+115\n"
              "104: T@50 h@51 ree@52 [ .{110} 3]@55+113\n"
              "122:\n");
    EXPECT_EQ(entries(run),
              "page 1 at 792 on 0 [50 774 168 18]\n"
              "page 2 at 792 on 0 [50 756 168 18]\n"
              "page 2 at 756 on 0 [50 738 168 18]\n");
    EXPECT_EQ(run.page(0)->flags & tw8::pageflag_contents, tw8::pageflag_contents);
    EXPECT_FALSE(run.page(1)->flags & tw8::pageflag_contents);
    // Not bold on the contents page: Helvetica only... in fixed1x1.
    EXPECT_EQ(run.page(0)->fontbits & (1u << (tw8::textprocessor::font_helveticabold - 38)), 0u);
}

// Six entries on pages whose text ends at 100 hold three lines each: the
// contents run on to a second page, which goes in directly after the first;
// the document's pages move up by one and the page numbers count it.
TEST(contents, overflow_onto_a_second_page) {
    std::string doc = page218 + "<mediays 150><contents>";
    for (int i = 1; i <= 5; i++) doc += "<header>H" + std::to_string(i) + "</header>\n\nt" + std::to_string(i) + "<newpage>";
    doc += "<header>last</header>\nend\n";
    layoutrun run(doc);
    ASSERT_TRUE(run.done());
    ASSERT_EQ(run.tp.pagecount, 8u);
    EXPECT_EQ(contentstext(run, 0),
              "50:\n"
              "50: H1@50 [ .{113} 3]@52+116\n"
              "68: H2@50 [ .{113} 4]@52+116\n"
              "86: H3@50 [ .{113} 5]@52+116\n");
    EXPECT_EQ(contentstext(run, 1),
              "50: H4@50 [ .{113} 6]@52+116\n"
              "68: H5@50 [ .{113} 7]@52+116\n"
              "86: last@50 [ .{111} 8]@54+114\n"
              "104:\n");
    for (unsigned i = 0; i < 8; i++) EXPECT_EQ((run.page(i)->flags & tw8::pageflag_contents) != 0, i < 2) << i;
    EXPECT_EQ(pagetext(run, 2), "50:\n50: H1@50\n68: t1@50\n");
    EXPECT_EQ(pagetext(run, 7), "50:\n50: last@50 end@55\n");
    EXPECT_EQ(entries(run),
              "page 2 at 100 on 0 [50 100 168 18]\n"
              "page 3 at 100 on 0 [50 82 168 18]\n"
              "page 4 at 100 on 0 [50 64 168 18]\n"
              "page 5 at 100 on 1 [50 100 168 18]\n"
              "page 6 at 100 on 1 [50 82 168 18]\n"
              "page 7 at 100 on 1 [50 64 168 18]\n");
}

// A heading over two lines comes whole onto the contents page, bold left
// out; the leader follows its last line, the link covers its first, and
// the entry points at the line the heading began on.
TEST(contents, a_wrapped_heading) {
    layoutrun run(page218 + "<contents>a<header>" + std::string(100, 'w') + " " + std::string(30, 'v') +
                  " x<b>y</b></header>\nend\n");
    ASSERT_TRUE(run.done());
    ASSERT_EQ(run.tp.pagecount, 2u);
    EXPECT_EQ(contentstext(run, 0), "50:\n50: " + std::string(100, 'w') + "@50\n68: " + std::string(30, 'v') +
                                        "@50 x@81 y@82 [ .{82} 2]@83+85\n86:\n");
    EXPECT_EQ(pagetext(run, 1), "50: a@50\n68: " + std::string(100, 'w') + "@50\n86: " + std::string(30, 'v') +
                                    "@50 x@81 y@82 end@84\n");
    EXPECT_EQ(entries(run), "page 1 at 774 on 0 [50 792 168 18]\n");
}

}  // namespace
