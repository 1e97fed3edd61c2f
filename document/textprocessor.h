// The text processor module: it takes the binary tagged-text stream into its
// record store, lays the document out once the input has ended, and then
// writes its output (the PDF) into an output buffer that its consumer drains.
#pragma once
#include "compression/compressor.h"
#include "compression/zip.h"
#include "document/bintext.h"
#include "document/layout.h"
#include "document/odtwriter.h"
#include "document/pdfwriter.h"
#include "document/scripthost.h"
#include "document/tables.h"
#include "images/scanline.h"
#include "fonts/ttf.h"
#include "fonts/vectorgray.h"
#include "runtime/bytebuffer.h"
#include "runtime/file.h"
#include "runtime/module.h"
#include "runtime/textbuffer.h"
#include "script/tw8pl.h"

namespace tw8 {

// The entry of a table sorted by its field unicode that holds character c, or
// null (the glyph names, the widths of the characters above 255).
template <class T>
const T* findunicode(const T* table, u32 count, u32 c) {
    u32 lo = 0, hi = count;
    while (lo < hi) {
        u32 mid = (lo + hi) / 2;
        if (table[mid].unicode < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count && table[lo].unicode == c ? table + lo : nullptr;
}

u32 textprocessor_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct image;

struct textprocessor : module {
    enum : u8 {  // tpflags
        tpflag_inputended = 0x01,
        tpflag_pdf10 = 0x02,
        tpflag_small = 0x04,  // Flate streams with the smaller, slower setting
        tpflag_layoutdone = 0x08,
        tpflag_script = 0x10,
        tpflag_odtreading = 0x20,
        tpflag_odtstyles = 0x40,
        tpflag_raw = 0x80,
    };
    enum : u32 {  // state
        state_streamhead = 0,
        state_recordhead = 1,
        state_payload = 2,
        state_finished = 3,
        state_pdfhead = 4,  // 4 to 18 the PDF writer
        state_odtstart = 19,
        state_odtarchive = 20,
    };
    enum : u32 { mode_unset = 0, mode_pdf = 51, mode_layout = 52 };
    enum : u32 { source_pin = 0, source_direct = 57, source_generated = 58 };
    enum : u8 { mime_pdf = 10 };
    // The largest record store, the stated size limit of a document (past it
    // the run ends: "document too large").
    static const u32 recordlimit = 0x40000000u;  // 1 GiB of records
    static const u32 storeinitial = 4096;
    static const u32 storegranule = 0x10000;  // the store grows in whole 64 KiB
    // From half a MiB on the store takes 1 MiB at once, the size from which
    // the memory pool gives a piece a system block of its own: growing
    // inside the pool copies the store each time, a block of its own grows
    // in place.
    static const u32 storeownblockfrom = 0x80000;
    static const u32 storeownblock = 0x100000;

    u8 tpflags;
    u32 state;
    u32 mode;
    u32 source;
    // The record store: the records as they arrived, one after another;
    // offsets name them.
    u8* store;
    u32 storecap;
    u32 storelen;
    u32 storelimit;  // recordlimit; lowered by the tests
    u32 scriptsteps;  // a script task's instructions a pass; 0: the engine's bound (lowered by the fuzz targets)
    // The output buffer, drained by read.
    u8* outbuf;
    u32 outcap;
    u32 outread;    // where the consumer's next bytes begin
    u32 outwrite;   // where the writer appends
    u32 outunread;  // outwrite - outread
    u64 fileoffset;    // bytes of output so far
    u64 streamlength;  // bytes since it was last set to 0
    u32 pageindex;
    u32 pagecount;
    u32 linebreaks;     // consecutive line-break records
    u32 pagecodedepth;
    u32 userfont;  // the user font the file module holds, 0 none
    const u8* direct;  // the buffer given to write
    u32 directlen;
    u32 directused;
    smem layoutmem;  // pages, lines and other layout data
    smem tablemem;   // table records, released when a table ends
    compressor compress;
    compressor maskcompress;  // the alpha of the image being written: its soft mask
    bytebuffer bytes;         // the soft mask's compressed bytes, until its image's stream is out
    file filemodule;  // images and font files
    ttf fontreader;   // the user font the file module holds
    vectorgray rasteriser;  // the glyph cache's bitmaps
    zip zipmodule;    // the ODT package
    imagereader imgreader;  // image files behind the file module: sizes and rows
    imageexpand imgexpand;  // their rows as 888, whatever format they decode to
    imageflipy imgflip;     // their rows top row first when they come bottom-up
    textbuffer text;  // generated text
    bintext nested;   // generated text back into records, while it is fed
    // Reading the stream.
    u32 currecord;   // offset of the record read last
    u32 recordhave;  // bytes of the record being read that have arrived
    u32 streamhave;
    u8 streamhead[32];
    u8 genblank;  // the next record takes the blank flag of genflag
    u8 genflag;
    // ---- layout
    // Pages and lines of the document (layout arena), the cursors of the
    // layout, and calcline's entries of the line being placed. Records are
    // named by offset, never by pointer: the store moves when it grows.
    pagestruct** pages;  // the page list
    u32 pagecap;
    pagestruct* page;       // the current page
    pagestruct* firstpage;
    linestruct* curline;    // the current line (of the current page)
    pagestartstruct linestart;  // the state as the current line began: where it starts when it moves
    u32 calcat;             // offset of the record being laid out
    u32 calcend;            // the store's length when the layout began
    linecalcstruct* linecalc;  // entries of the line being placed
    u32 linecalccap;
    imagestruct* images;    // the image list, in id order
    u32 imagecount;
    u32 imagecap;
    u32 imageid;            // last id given to an image (files and scripts)
    unsigned short* wordbuf;  // a word in host order, for measuring
    u32 wordbufcap;
    // How far finishline has looked at the current line's records.
    linestruct* scanline;
    u32 scanfirst;
    u32 scanat;
    i32 scanheight;
    i32 scantextsize;
    u8 scanany;

    // Lays the whole record store out: pages, lines, layout words.
    void calc();
    void initpage();
    // Closes the current line and opens the next; force counts an empty
    // line as one with records. Answers the current page.
    pagestruct* newline(unsigned force = 0);
    void finishline();
    void newpage();
    void savepagestartparameter();
    void restorepagestartparameter();
    // Applies one record (payload null for a record without one), through
    // calcopen or calcclose; calcopen answers whether the record becomes
    // part of the current line.
    void calcobj(unsigned char* payload, unsigned offset);
    bool calcopen(u8 kind, unsigned char* payload, u32 offset);
    void calcclose(u8 kind, u32 offset);
    void getimagesize(const char* path, unsigned& width, unsigned& height, unsigned& id);
    // Images (textprocessor_images.cpp): the size and row order of an image
    // file, which must decode whole; else size 0 and a line naming it.
    void readimageinfo(imagestruct& e);
    // The PDF image being written: its rows as RGB, as many as its height,
    // and with a soft mask their alpha (null without one). 0 when the rows
    // are done, or when the picture failed: then it is marked broken and
    // named, and not placed.
    bool pdfimagestart(imagestruct* e);
    u32 pdfimagenextrow(const u8** rgb, const u8** alpha);
    void pdfimageend();
    imagestruct* findimage(u32 id);
    imagestruct* newimage();  // a zeroed entry at the end of the list
    // Fills linecalc for the current line; answers the number of entries.
    // Run again for every output of the line, from the page's restored
    // start parameters (restorepagestartparameter), line by line in order.
    u32 calcline();
    void growlinecalc();
    void align(unsigned count);
    void generatecode_over(char* params);

    // ---- tag parameters
    // Expressions of tag parameters, colours, the per-kind value stacks and
    // the background rectangles of a page.
    valuestack** stacks;  // valuestackkinds stacks, index kind - 6
    u32 stackdepths[stackdepthlevels][valuestackkinds];  // saved around pagecode overlays

    // The value of a parameter text; an empty text gives current. A
    // leading + or - makes the value relative to current.
    int getpar(const unsigned char* text, int current);
    int getconstvar(unsigned index);
    u32 getcolor(const unsigned char* text);
    // Saves the setting of a tag kind; pop restores it (a closing tag).
    void push(unsigned kind);
    void pop(unsigned kind);
    // The page state that an opening or a closing tag record changes by its
    // rule (value stacks, bold, italic, underline, overline, typewriter);
    // false for a kind that changes none. The layout and calcline share them.
    bool tagopen(unsigned kind, const unsigned char* par, bintextobject* r);
    bool tagclose(unsigned kind, bintextobject* r);
    // Stack depths around a pagecode overlay: save raises pagecodedepth,
    // restore lowers it and drops what was pushed since.
    void savestackdepths();
    void restorestackdepths();
    void emptystacks();
    // The stacks as they are now, as a snapshot that stays valid (null when
    // all are empty); known false once the snapshots' budget is spent.
    const stacksnapshot* snapstacks(bool& known);
    void restorestacks(const pagestruct* p);
    const stacksnapshot* laststacks;  // the last snapshot taken or restored
    u8 stackschanged;                 // a push or pop since laststacks
    u32 stacksnapshotbytes;
    const stacksnapshot* linestartstacks;  // the stacks as the current line began
    u8 linestartstacksknown;
    void calcfillrect(int x, int y, int width, int height, unsigned colour);

    // ---- fonts
    // Font ids. The twelve standard fonts come in families of four faces
    // (+1 bold, +2 italic); each has a font-use bit, 1 << (id - 38), in the
    // page's fontbits. User TrueType fonts take ids from font_user on.
    enum : u32 {
        font_helvetica = 38,
        font_helveticabold = 39,
        font_helveticaoblique = 40,
        font_helveticaboldoblique = 41,
        font_timesroman = 42,
        font_timesbold = 43,
        font_timesitalic = 44,
        font_timesbolditalic = 45,
        font_courier = 46,
        font_courierbold = 47,
        font_courieroblique = 48,
        font_courierboldoblique = 49,
        font_fixed1x1 = 50,  // one point per character, no PDF font
        font_user = 1024,
    };
    // The face bits of a standard font: id - 38 is family * 4 + face.
    enum : u32 { face_bold = 1, face_italic = 2 };
    // fixed1x1 is drawn in Courier, whose characters are 0.6 em, at 1/0.6
    // points (24.8).
    static const i32 fixed1x1size = 427;
    // Selection by name (tag font); the face switches (tags b and i).
    void setfont(const char* name);
    void setfontbold();
    void setfontboldoff();
    void setfontitalic();
    void setfontitalicoff();
    // Refreshes the page's space width and font-use bits after a change of
    // font or size.
    void checkfont();
    u32 getspacewidth();  // 24.8 points, current font and size
    // Width (24.8 points) of a zero-terminated UTF-16 word in the current
    // font and size, and the size as its height.
    void calcword(unsigned short* word, unsigned& width, unsigned& height);
    // The same for the first n units of word, none of them 0.
    void calcword(const unsigned short* word, u32 n, unsigned& width, unsigned& height);
    // The width one character adds to a word; calcword is their sum, so
    // a word can be measured piece by piece.
    u32 calccharwidth(unsigned short c);
    // Width in 1/4096 em of the glyph that the page draws for a character in
    // one of the proportional standard fonts (38 to 45); 0 for other ids.
    static u32 standardcharwidth(unsigned id, unsigned short c);
    // Whether the standard fonts' metrics lack the character's glyph while
    // the fonts that readers draw them with have it: its width is theirs,
    // and the PDF tells readers the widths of a font that draws one.
    static bool standinchar(unsigned short c);
    void notestandin(u32 font);
    u32 standinfonts;  // standard fonts (bit id - 38) that measured a stand-in glyph
    // ---- user fonts and the glyph cache (textprocessor_userfonts.cpp)
    // TrueType fonts named by file take the ids font_user + slot. The
    // glyph cache holds, per font and size, what each character measures
    // (and, for the preview, its coverage bitmap).
    struct userfontstruct {
        u32 objnum;    // of the font object, 0 until the PDF writer wrote it
        char* path;    // layout arena
        char* family;  // the font's family name (UTF-8, layout arena), else its file's name
        u16 macstyle;  // the font's style bits (ttf::macstyle_bold, ttf::macstyle_italic)
    };
    struct fontcachecharstruct {
        u16 code;    // after the cache's own mapping (160 is 32, ...)
        u16 width;   // the bitmap, in pixels
        u16 height;
        i32 top;     // pixel rows from the ascent line down to the bitmap's top row
        i32 left;    // left bearing, pixels
        i32 advance; // 24.8
        i32 ascent;  // whole pixels
        u8* bitmap;  // width x height coverage bytes, top row first; null none
    };
    struct fontcacheliststruct {
        u32 font;  // 0: a free list
        u32 size;  // 24.8 points (a point is a pixel)
        u32 count;
        u32 capacity;
        fontcachecharstruct* chars;  // layout arena
        u32* slots;    // open-addressed index of the codes: entry + 1, 0 free
        u32 slotcap;   // a power of two, at least twice count
    };
    userfontstruct** userfonts;  // slots, filled in order, never emptied
    u32 userfontcount;           // slots
    fontcacheliststruct* fontcache;
    u32 fontcachecount;
    u64 fontcachebitmapbytes;  // of all the cache's bitmaps
    // The preview's standard fonts whose file is missing or no font, as
    // font-use bits (1 << (id - 38)): their text is not drawn, nor looked for again.
    u32 previewfontsmissing;
    char* filedir;  // the directory of the document, where its files are looked for first

    // The directory of the input file, to find the files a document names.
    void setfiledir(const char* inputpath);
    // A file that a document names: beside the document, else as given
    // (from the working directory). Regular files only.
    bool findfile(const char* name, char* out, unsigned size);
    // Selects the user font of that file, adding it to the table once it
    // has been read as a font; false (font unchanged) when it cannot be.
    bool setfontfile(const char* path);
    // Opens the file of a user font; with bind also the font reader on it.
    bool openuserfont(unsigned id, bool bind);
    bool openfontfile(const char* path, bool bind);
    bool openfontforcache(unsigned id);
    // The file of the working directory that the preview draws a standard
    // font from (its capitalised name is tried too); null for other fonts.
    static const char* previewfontfile(unsigned id);
    fontcacheliststruct* getfontcache(unsigned id, unsigned size);
    fontcachecharstruct* getfontcachechar(fontcacheliststruct* list, unsigned short code);
    // Looks a character up in the cache: its bitmap, placement and advance
    // (top relative to the baseline); answers the whole pixels to step, the
    // fraction carried in xacc.
    unsigned font_getbm(unsigned& xacc, unsigned& code, unsigned id, unsigned size, unsigned& width,
                        unsigned& height, unsigned char** bitmap, int& top, int& left, unsigned short ch,
                        int& advance);

    // Base font name ("Helvetica") and resource name ("F1") of the fonts
    // 38 to 49; null for any other id.
    static const char* fontbasename(unsigned id);
    static const char* fontresourcename(unsigned id);

    // ---- tables and contents
    // Open tables live in the table arena (tablemem), released when no table
    // is open any more; their lines stay with the pages. The table of
    // contents: the page that the contents tag made, the pages it overflowed
    // into (kept aside until the layout ends, then put behind it), and the
    // header whose line is being made into an entry. The entries themselves
    // are the pdf writer's contents array.
    u32 tablesopen;  // open tables, inner ones and those of overlays included
    drawlinenode** drawexact;  // table lines by page and both points
    drawlinenode** drawends;   // vertical table lines by page and lower end
    u32 drawhashcap;
    u32 drawcount;
    pagestruct* drawtailpage;  // the page whose last table line is drawtail
    drawlinestruct* drawtail;
    pagestruct* contentpage;  // the contents page entries go to; null none
    pagestruct* contentcopy;  // the contents page record as the tag found it
    linestruct* contentline;  // its current line
    u32 contentpageindex;     // of the first contents page
    pagestruct** contentoverflow;  // the further contents pages, in order
    u32 contentoverflowcount;
    u32 contentoverflowcap;
    u32 contentheaderat;  // offset of the open header tag
    linestruct* contentheaderline;  // the line it began; null: no header open
    u32 contentheaderpage;  // that line's page (as the list stands now)
    linestruct* contentpendingline;  // the line of the last entry's header
    u32 contentpending;  // 1 + that entry, 0 none

    void tablestart();
    void tablecol(const char* params);
    void tablecell(const char* params);
    void tableend();
    void tablecalccolumns(tablestruct* t);
    // Ends a row whose bottom is y: its height, a move to the next page
    // when it does not fit, and its lines. y comes back as the row's end.
    void tablefinishline(tablestruct* t, unsigned& y, bool last);
    void calcdrawline(int x1, int y1, int x2, int y2, unsigned colour, int width);
    // The background of a finished line inside a table, across the table.
    void tablecalcfillrect(linestruct* line);
    void contentinit();
    void contentstartheader(unsigned offset);  // the header tag: newline done
    void contentendheader();
    // A finished line moved to a new page (the current one): the header
    // made from it follows.
    void contentmovedline(linestruct* line);
    // Puts the further contents pages behind the first and renumbers; at the
    // end of the layout.
    void contentfinish();
    void contentcalcentryline(linecalcstruct* entry, unsigned x);

    // ---- pdf writer
    // The PDF file (textprocessor_pdf.cpp) and the content of one page
    // (textprocessor_content.cpp); the writer's state is a record of its own.
    pdfwriter pdf;
    // The table of contents, made by the table code; the writer links it.
    contentsentrystruct* contents;
    u32 contentscount;
    u32 contentscap;

    // Appends fmt, each "%" taking the next argument: d signed, u unsigned,
    // x upper-case hexadecimal, h 24.8 fixed point; any other letter prints
    // nothing and still takes an argument.
    void pdfoutstring(const char* fmt, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0, int f = 0);
    void pdfoutstringraw(const char* s);  // raw PDF text, unchanged
    // The red, green and blue bytes of a colour 0xRRGGBB as operands of a
    // colour operator, each byte / 255 and followed by a blank.
    void pdfoutrgb(unsigned colour);
    // "1 0 0 1 x y Tm <" (x and y 24.8): a word's position and the start of
    // its string, as pdfoutstring would write it.
    void pdfoutwordstart(int x, int y);
    pdfobjstruct* pdfgetnewobj(unsigned kind);
    void pdfsetoffset(u32 number);  // an object allocated early is written now
    // "n 0 obj << " and the dictionary (formatted with a to f); closed with
    // " >> endobj\n" unless open. Answers the object number.
    u32 pdfaddobject(const char* text, unsigned kind, bool open, int a = 0, int b = 0, int c = 0,
                     int d = 0);
    // A standard font's dictionary for the first code table; with widths
    // it names the /Widths object that follows it (written at the end).
    u32 pdfaddfontobj(const char* basefont, const char* resname, bool widths = false);
    // The /Encoding objects of all code tables, then the dictionaries and
    // widths of the fonts that only the end can complete.
    void pdfwritedifferences();
    void pdfwritetablefonts();
    void pdfwriteannots();
    // The glyph name of a character in the shared encoding, into out (at
    // least 64 bytes).
    static void pdfglyphname(unsigned short c, char* out);

    void renderpdfpage();
    void renderpdfcpage();
    void renderpdfline();
    void renderpdfword(linecalcstruct* entry, int x, int y, unsigned short* text, unsigned count);
    void renderpdfcheckmode(unsigned mode);
    void renderpdfcheckfont(linecalcstruct* entry);
    // Writes the selection of a font and size in a code table ("/F1 12 Tf ",
    // "/F1.2 12 Tf " for table 2) and marks the font for the page's
    // resources.
    void pdfselectfont(u32 font, i32 size, u32 table = 0);
    // The same entry's selection in the code table of its next characters
    // (pdfnotable: the one in force).
    void renderpdfcheckfont(linecalcstruct* entry, u32 table);
    void renderpdfdrawline(int x1, int y1, int x2, int y2, int width, unsigned colour);
    void renderpdfcheckunderlineon(linecalcstruct* entry);
    void renderpdfcheckunderlinefinish(bool closing);
    void renderpdfcheckoverlinefinish(bool closing);
    unsigned char pdfconvertchar(unsigned short c);
    // The number of a character above ASCII, given out on its first use.
    u32 pdfcharnumber(unsigned short c);
    // The code table of a character; pdfnotable for one that has its code in
    // every table (ASCII, and what is drawn as a space).
    u32 pdfchartable(unsigned short c);
    // The character that a code of a table draws; 0 none.
    unsigned short pdftablechar(u32 table, u32 code);
    // The object of a font's dictionary for a table after the first, noted
    // for the resources of the page being written.
    u32 pdftablefont(u32 font, u32 table);
    // The advance, in 1/1000 em, that a font's dictionary for a table gives
    // a code: a user font's glyph (the font open in the reader), a standard
    // font's layout width.
    u32 pdfcodewidth(u32 font, u32 table, u32 code);
    // A font's name as a PDF name after a subset tag (BAAAAA+).
    void pdfoutfontname(const char* name);

    // ---- scripts
    // Scripts of the document (textprocessor_script.cpp) and their vector
    // graphics (textprocessor_vector.cpp); the records are in script.h. A
    // script is compiled once, when the layout meets it, and its check run
    // tells its kind and box; every drawing phase runs a fresh engine on a
    // copy of its code image. The engine's host calls (command 92) come back
    // through command() while the run is on the stack.
    scripthost host;

    // Compiles a script record's text with the prelude and runs its check
    // phase: kind, box and fonts.
    void compscript(scriptstruct* script, char* text);
    void script_exec(scriptstruct* script);  // the raster drawing into its image
    void renderpdfvectorscript(scriptstruct* script, int x, int y);
    u32 scriptfunction(unsigned fn, tw8pl::varstruct* args);
    // "PHASE fct N NAME": a phase that does not answer a host function the
    // current script calls, named as the script names it.
    void scriptunanswered(const char* phase, unsigned fn);
    u32 script_check(unsigned fn, tw8pl::varstruct* args);
    u32 script_image(unsigned fn, tw8pl::varstruct* args);
    void script_addimage();  // the current script's image into the image list
    bool script_vectorshared(unsigned fn, tw8pl::varstruct* args, bool pdf);
    u32 script_vectorpdf(unsigned fn, tw8pl::varstruct* args);
    u32 script_vectorimg(unsigned fn, tw8pl::varstruct* args);
    void script_vectorpdf_setcol(unsigned col);
    void script_vectorpdf_setcollw(unsigned col, float width);
    // The compiled script that a script record's layout words hold; null
    // for one that did not compile.
    scriptstruct* recordscript(u32 offset);
    // Runs the current engine for its one pass and names the script when
    // the run ended with a vm error.
    void script_run(tw8pl& engine);
    // One drawing run of a compiled script in a fresh engine, in a phase.
    void script_drawrun(scriptstruct* script, u32 phase);
    // Text in the script's current font and size: its width in whole points.
    u32 script_textlen(const unsigned short* text);

    // ---- preview
    // A laid-out page drawn into an 888 image at one pixel per point
    // (textprocessor_render.cpp): fills, words in the glyphs of the glyph
    // cache, rules and table lines, images and script graphics. Answers 1,
    // or 0 for a page that does not exist (the image is left white).
    u32 render(unsigned page, image& target);
    void renderimagecpage(image& target);
    void renderimageline(image& target);
    void renderimageword(image& target, linecalcstruct* entry, int x, int y, unsigned short* text,
                         unsigned count);
    // Pixel position, colour, font and size; count 0: up to the zero.
    void renderimageword(image& target, int x, int y, unsigned colour, unsigned font, unsigned size,
                         unsigned short* text, unsigned count);
    // Coordinates and width in 24.8 points.
    void renderimagedrawline(image& target, linecalcstruct* entry, int x1, int y1, int x2, int y2,
                             unsigned colour, int width);
    // A box in pixels.
    void renderimageimage(image& target, int width, int height, int x, int y, unsigned id);
    void renderimagescript(image& target, int width, int height, int x, int y, scriptstruct* script);

    // ---- odt writer
    // The ODT package (textprocessor_odt.cpp); the writer's state is a
    // record of its own.
    odtwriter odt;

    // Once the layout is done: what the module hands out from then on is the
    // ODT package.
    void startodt();
    bool odtproc();
    u32 odtread(data** out, unsigned n);
    bool odtrender();
    void odtrenderfontdeclare();
    bool odtrendertext();
    void odtcheckparstyle();
    void odtcheckfontstyle();
    void odtgetfontstyle(unsigned& flags);
    void odtoutparagraph(unsigned& flags);
    void odtoutword(const bintextobject* r);
    void odttablecell(const char* params, unsigned& flags, bool text);
    void odtdeftable(bool write);
    // Appends fmt to the text buffer, as pdfoutstring formats.
    void odtprintf(const char* fmt, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0, int f = 0);

    textprocessor() { init(nullptr); }
    ~textprocessor() { exit(true); }
    void init(mem* m);
    void minit();
    void exit(bool final);

    u32 mread(unsigned char** out, unsigned max, unsigned exact);
    bool proc(unsigned wanted);
    u32 read(unsigned char** out, unsigned n);
    u32 read(data** out, unsigned n);
    u32 write(const void* buf, unsigned n);
    u32 command(unsigned cmd, int a, int b, const void* ptr);
    u32 giveback(int n);

    // The record store.
    bintextobject* record(u32 offset) { return (bintextobject*)(store + offset); }
    // The record behind one; storelen at the end.
    u32 nextrecord(u32 offset) { return offset + record(offset)->length(); }
    // Appends a copy of a record (one of the store too) and answers its
    // offset.
    u32 duplicatebintextobject(const bintextobject* r);
    void storereserve(u32 extra);

    void generatecode_send(textbuffer& tb);
    u32 getpagexs(unsigned n);
    u32 getpageys(unsigned n);

    // The output buffer.
    void checkoutmem(unsigned len);
    void outstring(const char* s);
    void outbytes(const unsigned char* p, unsigned n);
    // Counts n bytes written straight into the output buffer (room made by
    // checkoutmem).
    void outadvance(u32 n) {
        outwrite += n;
        outunread += n;
        fileoffset += n;
        streamlength += n;
    }

    // One step of the PDF writer's states (textprocessor_pdf.cpp).
    bool pdfproc(unsigned wanted);

private:
    bool readstreamhead();
    bool readrecordhead();
    bool readwholerecords();
    bool readpayload();
    bool endofinput();
    bool streamerror(const u8* bytes, u32 n);
    bool sourcefailed();
    pagestruct* getpage(unsigned n);
};
TW8_MODULE_LAYOUT(textprocessor)

}  // namespace tw8
