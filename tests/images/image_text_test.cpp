// Image text: the glyph table's layout, drawing of single characters and of
// UTF-8 text with line feeds, folding of typographic characters, clipping,
// and the table against its generator.
#include <gtest/gtest.h>

#include <string>

#include "images/image.h"
#include "tests/testsupport.h"

namespace {

using tw8::image;

// The cell of a character as 13 strings of '#' and '.'.
std::string cell(image& im, int x0, int y0) {
    std::string s;
    for (int y = 0; y < 13; y++) {
        // Pixels of value 0 count as ink, so the text must be drawn in colour 0 on a background
        // that is not 0. Outside the image getpixel gives 0, which would read as ink too.
        for (int x = 0; x < 6; x++) s += im.getpixel(x0 + x, y0 + y) == 0 ? '#' : '.';
        s += '\n';
    }
    return s;
}

// Renders a table entry in the same form as cell, so the two strings compare directly. A character
// has 13 bytes from code 32 on, with 0x20 as the leftmost column: row 3 of 'A' is 0x14, which
// gives .#.#..
std::string glyph(unsigned code) {
    std::string s;
    for (int i = 0; i < 13; i++) {
        for (int j = 0; j < 6; j++) s += (tw8::font6x13[(code - 32) * 13 + i] & (0x20 >> j)) ? '#' : '.';
        s += '\n';
    }
    return s;
}

TEST(imagetext, table_layout) {
    const unsigned char a[13] = {0x00, 0x00, 0x08, 0x14, 0x22, 0x22, 0x22, 0x3E, 0x22, 0x22, 0x22, 0x00, 0x00};
    EXPECT_EQ(memcmp(tw8::font6x13 + (65 - 32) * 13, a, 13), 0);
    for (unsigned c = 32; c <= 254; c++) {
        bool empty = true;
        for (int i = 0; i < 13; i++) {
            // A row uses the low six bits; the upper two must stay clear.
            EXPECT_EQ(tw8::font6x13[(c - 32) * 13 + i] & 0xC0, 0) << c;
            if (tw8::font6x13[(c - 32) * 13 + i]) empty = false;
        }
        // Codes 32 and 160 are the two blank cells, and the others need at least one dot.
        EXPECT_EQ(empty, c == 32 || c == 160) << c;
    }
    // Capitals sit on rows 2 to 10; descenders reach row 12.
    for (unsigned c = 'A'; c <= 'Z'; c++) {
        EXPECT_EQ(tw8::font6x13[(c - 32) * 13 + 0] | tw8::font6x13[(c - 32) * 13 + 1], 0) << (char)c;
        EXPECT_NE(tw8::font6x13[(c - 32) * 13 + 2], 0) << (char)c;
        EXPECT_NE(tw8::font6x13[(c - 32) * 13 + 10], 0) << (char)c;
    }
    EXPECT_NE(tw8::font6x13[('g' - 32) * 13 + 12], 0);
    // Line-drawing pieces meet at the centre: rows 5 to 7, columns 2 and 3.
    std::string cross = glyph(138);
    // A row takes seven characters with its line feed, so offset 35 is row 5 and 21 characters
    // cover rows 5 to 7.
    EXPECT_EQ(cross.substr(5 * 7, 7 * 3), "######\n######\n######\n");
    EXPECT_EQ(cross.substr(0, 7), "..##..\n");
    EXPECT_EQ(glyph(128).substr(0, 7), "......\n");
    EXPECT_EQ(glyph(127), glyph(159));  // the placeholder box
}

TEST(imagetext, drawing_text) {
    image im;
    im.open(80, 40, 888);
    im.clear(0xFFFFFF);
    // The result is the column after the last character: one cell of 6 from column 0.
    EXPECT_EQ(im.print6x13(0, 0, 0, "A"), 6);
    EXPECT_EQ(cell(im, 0, 0), glyph('A'));
    for (int y = 0; y < 40; y++)
        for (int x = 6; x < 80; x++) ASSERT_EQ(im.getpixel(x, y), 0xFFFFFFu);

    // A line feed returns to the start column 13 pixels lower.
    im.clear(0xFFFFFF);
    // The returned column belongs to the last line: three characters from column 10 end at 28,
    // whatever the first line reached.
    EXPECT_EQ(im.print6x13(10, 2, 0, "ab\nxyz"), 10 + 18);
    EXPECT_EQ(cell(im, 10, 2), glyph('a'));
    EXPECT_EQ(cell(im, 16, 2), glyph('b'));
    EXPECT_EQ(cell(im, 10, 15), glyph('x'));
    EXPECT_EQ(cell(im, 22, 15), glyph('z'));

    struct {
        const char* text;
        unsigned drawn;
    } folded[] = {
        {"\xE2\x80\x9C", '"'}, {"\xE2\x80\x9D", '"'}, {"\xE2\x80\x9E", '"'}, {"\xE2\x80\x98", '\''},
        {"\xE2\x80\x93", '-'}, {"\xE2\x80\x94", '-'}, {"\xE2\x80\xA2", '*'},  {"\xC2\x95", '*'},
        {"\xC5\x8F", 'o'},     {"\xE2\x84\xA2", 174}, {"\xE2\x86\x90", '<'},  {"\xE2\x86\x92", '>'},
        {"\xE2\x9E\xA1", '>'}, {"\xE2\x9D\x97", '!'}, {"\xE2\x80\xA6", ' '},  {"\xC3\x84", 196},
        {"\xC3\x9F", 223},     {"\xD0\x96", ' '},     {"\t", ' '},            {"\x7F", 127},
    };
    // Whatever the number of bytes, a sequence takes one cell and moves on by 6, even when it is
    // shown as a blank.
    for (auto& f : folded) {
        im.clear(0xFFFFFF);
        EXPECT_EQ(im.print6x13(0, 0, 0, f.text), 6) << f.text;
        EXPECT_EQ(cell(im, 0, 0), glyph(f.drawn)) << f.text;
    }
}

TEST(imagetext, clipping_and_formats) {
    image full, part;
    full.open(30, 20, 8);
    part.open(30, 20, 8);
    full.print6x13(3, 3, 0xFF, "Hg");
    part.print6x13(-3, -5, 0xFF, "Hg");
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 30; x++) {
            // The second drawing lies 6 columns left and 8 rows up, so its pixel (x, y) must equal
            // (x + 6, y + 8) of the first, whose text fits wholly inside the image. Source
            // positions past the border are expected empty.
            unsigned want = x + 6 < 30 && y + 8 < 20 ? full.getpixel(x + 6, y + 8) : 0;
            ASSERT_EQ(part.getpixel(x, y), want) << x << "," << y;
        }
    image one;
    one.open(12, 13, 1);
    one.print6x13(0, 0, 1, "W");
    EXPECT_NE(one.getpixel(0, 2), 0u);
    // At most 511 characters of one text are drawn.
    image wide;
    // 511 characters take 3066 columns, so in 3100 columns a 512th would still fit; its absence
    // comes from the character limit, not from clipping.
    wide.open(3100, 13, 1);
    EXPECT_EQ(wide.print6x13(0, 0, 1, std::string(600, 'I').c_str()), 511 * 6);
    EXPECT_EQ(wide.getpixel(511 * 6 + 2, 5), 0u);
    EXPECT_NE(wide.getpixel(510 * 6 + 2, 5), 0u);
}

TEST(imagetext, table_is_what_the_generator_makes) {
    std::string out;
    // The exit code decides, and the captured output becomes the failure message.
    int rc = tw8test::run("/usr/bin/python3 " + tw8test::sourcedir() + "/tools/font6x13.py --check", &out);
    EXPECT_EQ(rc, 0) << out;
}

}  // namespace
