// Records of the text processor's PDF writer: the object table, the content
// modes of a page's stream, and the table-of-contents entries that the
// writer turns into link annotations.
#pragma once
#include "runtime/types.h"

namespace tw8 {

enum : u16 {  // pdfobjstruct::kind
    pdfobj_other = 0,  // catalog, outlines, pages, encoding, fonts, lengths, arrays
    pdfobj_page = 1,
    pdfobj_content = 2,
    pdfobj_image = 3,
    pdfobj_link = 5,
    pdfobj_truetype = 10,
    pdfobj_fontdescriptor = 11,
    pdfobj_fontfile = 12,
};

// One object of the file; entry i of the table is object i + 1.
struct pdfobjstruct {
    u32 number;
    u16 kind;
    u64 offset;  // of the object's first byte in the file
};

// The cross-reference table gives an offset in ten digits: a file that
// would pass them is too large a document.
const u64 pdfmaxoffset = 9999999999ull;

enum : u32 {  // textprocessor::pdfcontentmode
    pdfmode_none = 0,      // outside any text object
    pdfmode_text = 1,      // inside BT ... ET
    pdfmode_graphics = 2,
};

// The characters above ASCII are drawn with the codes 128 to 255 of code
// tables of 128 characters each, in the order of their first use: character
// number n is code 128 + n % 128 of table n / 128. Every table has an
// /Encoding of its own and every font one dictionary per table it draws
// with; ASCII has its own codes in every table.
const u32 pdftablecodes = 128;
const u32 pdfnotable = 0xFFFFFFFFu;  // a character with the same code in every table

// The dictionary of a font for a code table other than the first, made when
// a page first selects the two and written with the encodings at the end.
struct pdftablefontstruct {
    u32 font;      // id (38 to 49, or a user font)
    u32 table;     // 1 and up
    u32 objnum;
    u32 lastpage;  // index + 1 of the last page whose resources hold it
};

// An entry of the table of contents: made by the table code from a header
// line, linked by the PDF writer. Lengths are 24.8 points, y from the page
// bottom.
struct contentsentrystruct {
    u32 page;          // index of the header's page
    i32 headery;       // the header line's y
    u32 contentspage;  // index of the contents page that holds the entry
    i32 left;
    i32 y;
    i32 right;
    i32 height;
    u32 annotation;  // object number of the entry's link annotation
    u32 destpage;    // object number of the header's page
    unsigned short* leader;
};

// The text of fmt with each "%" form taking the next of six integers: d
// signed, u unsigned, x upper-case hexadecimal, h a 24.8 value (its whole
// part, and "." and its fraction's digits when it has one), 06x six
// lower-case hexadecimal digits of the low 24 bits, %% a "%"; any other
// letter prints nothing and still takes an integer. out has room for
// strlen(fmt) + 6 * formattedmax bytes; answers the end of the text.
char* formatnumbers(char* out, const char* fmt, const int args[6]);
const u32 formattedmax = 16;  // the longest form: "-8388607.99609" or ten digits

}  // namespace tw8
