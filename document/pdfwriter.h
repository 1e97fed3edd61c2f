// Records of the text processor's PDF writer: the object table, the content
// modes of a page's stream, the table-of-contents entries that the writer
// turns into link annotations, and the writer's own state.
#pragma once
#include "runtime/types.h"

namespace tw8 {

struct module;
struct imagestruct;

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

enum : u32 {  // pdfwriter::contentmode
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

// The twelve standard fonts F1 to Fc (ids 38 to 49).
const u32 pdfstandardfonts = 12;

// The PDF writer's state (textprocessor_pdf.cpp, the images of
// textprocessor_images.cpp, the code tables of textprocessor_codetables.cpp,
// the page content of textprocessor_content.cpp): the object table, the
// objects of the standard fonts and of the shared encoding, the image being
// written, what the page being written selects, and the code tables. It is
// zeroed with the text processor; its arrays are in the layout arena, but
// for imagerow, which the text processor frees at its exit.
struct pdfwriter {
    pdfobjstruct* objs;
    u32 objcount;
    u32 objcap;
    u32 lastobj;
    u32 fontobj[pdfstandardfonts];  // objects of the fonts F1 to Fc, 0 none yet
    u32 encodingobj;
    u32 pageobj;        // the page object being written
    u32 imageindex;     // the next image of the list to write
    u32 userfontindex;  // the next user font to write
    u32 imagefed;       // bytes of the current image given to the compressor
    module* imagesource;  // the reader or the flipper of the image being written
    imagestruct* imagecur;
    u32 imagerowsdone;  // rows of it written (the rest is made up at its end)
    u8* imagerow;       // one row as RGB bytes, its hexadecimal digits, its alpha
    u32 imagerowcap;
    u8 imagemask;       // the image being written has a soft mask
    u32 maskfed;        // alpha bytes of it given to maskcompress
    u32 maskobj;        // the soft mask's object
    u32 contentmode;    // pdfmode_*
    // What the content of the page being written selects: fonts F1 to Fc as
    // bits (id - 38), and the ids of the images it draws. Its resources are
    // made from them, so none that the content names is missing.
    u32 pagefonts;
    u32* pageimages;
    u32 pageimagecount;
    u32 pageimagecap;
    u8* held;  // a PDF 1.0 page's content while its page object goes out first
    u32 heldcap;
    // The characters of the code tables by number (see above), and
    // for every character its number + 1 (0 none yet), in blocks of 256 by
    // the character's high byte; all in the layout arena.
    unsigned short* codes;
    u32 codecount;
    u32 codecap;
    u16** codeindex;
    // The font dictionaries of the further code tables, an open-addressed
    // index of them (entry + 1), and those that the current page selects.
    pdftablefontstruct* tablefonts;
    u32 tablefontcount;
    u32 tablefontcap;
    u32* tablefontslots;
    u32 tablefontslotcap;  // a power of two, at least twice the count
    u32* pagetablefonts;
    u32 pagetablefontcount;
    u32 pagetablefontcap;
    // /Widths of the fonts F1 to Fc, for fonts that measured stand-in glyphs
    u32 widthsobj[pdfstandardfonts];
    u32* encodings;  // the /Encoding object of each table, numbered at the end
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
