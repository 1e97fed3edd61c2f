// The PDF writer of the text processor: the states that turn the laid-out
// pages into one PDF file in the output buffer (head, fonts, images, one page
// object and content stream per page, the shared encoding, link annotations,
// the page tree, the cross-reference table and the trailer), the object
// table and the number formatting of pdfoutstring.
#include "compression/compressor.h"
#include "document/glyphnames.h"
#include "document/textprocessor.h"
#include "runtime/os.h"
#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

// ---- number tables ----

// The decimal strings "0" to "999", and for every low byte r of a 24.8 value
// the first five decimal digits of r / 256 without trailing zeros ("" for 0).
struct pdfwholetable {
    // Three digits and the terminating zero fill the four bytes.
    char s[1000][4];
};
struct pdffractiontable {
    // At most five digits and the terminating zero. The decimal point is not stored; putfixed
    // writes it.
    char s[256][6];
};
// For every byte v of a colour, v / 255 with five decimals, rounded, without
// trailing zeros ("0", "0.2", "0.50196", "1").
struct pdfcolourtable {
    // The longest form, such as "0.50196", takes seven characters, so the terminating zero is the
    // eighth.
    char s[256][8];
};

namespace {

// The thresholds drop leading zeros but keep inner ones: 7 gives "7", and 305 gives "305", because
// its tens digit is written whenever v is at least 10.
constexpr pdfwholetable makewholetable() {
    pdfwholetable t{};
    for (int v = 0; v < 1000; v++) {
        int n = 0;
        if (v >= 100) t.s[v][n++] = (char)('0' + v / 100);
        if (v >= 10) t.s[v][n++] = (char)('0' + v / 10 % 10);
        t.s[v][n++] = (char)('0' + v % 10);
        t.s[v][n] = 0;
    }
    return t;
}

// The loop starts at 1, so the string for 0 stays empty from the initialisation; putfixed writes
// no decimal point in that case.
constexpr pdffractiontable makefractiontable() {
    pdffractiontable t{};
    for (int r = 1; r < 256; r++) {
        // r = 128 gives 50000 and ends as "5"; r = 1 gives 390 and ends as "0039". Truncating
        // keeps r = 255 at 99609, so a fraction can't round up into the whole part.
        int digits = r * 100000 / 256;  // truncated
        char d[5] = {};
        // Filling all five places from the right keeps the leading zeros, which carry the value:
        // 390 becomes "00390" before its last zero is trimmed.
        for (int i = 4; i >= 0; i--) {
            d[i] = (char)('0' + digits % 10);
            digits /= 10;
        }
        int n = 5;
        while (n > 1 && d[n - 1] == '0') n--;
        for (int i = 0; i < n; i++) t.s[r][i] = d[i];
        t.s[r][n] = 0;
    }
    return t;
}

constexpr pdfcolourtable makecolourtable() {
    pdfcolourtable t{};
    for (int v = 0; v < 256; v++) {
        // Adding half the divisor rounds to the nearest step: v = 128 gives 25600255 / 510 =
        // 50196, and v = 255 gives exactly 100000, which prints as "1".
        int digits = (v * 200000 + 255) / 510;  // v / 255 in 1/100000, rounded
        int n = 0;
        t.s[v][n++] = (char)('0' + digits / 100000);
        int fraction = digits % 100000;
        if (fraction) {
            t.s[v][n++] = '.';
            // The loop stops as soon as nothing remains, which leaves out trailing zeros, while
            // zeros in front are still written: v = 1 gives 392 and prints "0.00392".
            for (int div = 10000; fraction; div /= 10) {
                t.s[v][n++] = (char)('0' + fraction / div);
                fraction %= div;
            }
        }
        t.s[v][n] = 0;
    }
    return t;
}

}  // namespace

// A constexpr object at namespace scope has internal linkage by default. These earlier extern
// declarations give the two tables external linkage, so they must stay ahead of the definitions.
extern const pdfwholetable _textprocessorvklookup;
extern const pdffractiontable _textprocessornklookup;
constexpr pdfwholetable _textprocessorvklookup = makewholetable();
constexpr pdffractiontable _textprocessornklookup = makefractiontable();
constexpr pdfcolourtable colourlookup = makecolourtable();

namespace {

enum : u32 {  // the writer's states of textprocessor::state
    pdfstate_head = 4,
    pdfstate_page = 5,
    pdfstate_tail = 6,
    pdfstate_end = 7,
    pdfstate_pageflate = 10,
    pdfstate_image = 11,
    pdfstate_imagehex = 12,
    pdfstate_imagerows = 13,
    pdfstate_imageflipped = 14,
    pdfstate_imagedrain = 15,
    pdfstate_pagedone = 16,
    pdfstate_userfont = 17,
    pdfstate_userfontfile = 18,
    pdfstate_imagemask = 21,  // the soft mask of the image just written
};

// The catalog and the page objects name this number literally as "3 0 R", so pdfhead must hand it
// out third.
const u32 pagesobject = 3;   // the page tree, written last
const u32 drainpiece = 16384;  // compressed bytes moved per step

// Returns the new end and writes no terminating zero, so calls can be chained; the caller must
// have made the room.
inline char* putstr(char* out, const char* s) {
    while (*s) *out++ = *s++;
    return out;
}

char* putunsigned(char* out, u64 v) {
    if (v < 1000) return putstr(out, _textprocessorvklookup.s[v]);
    char digits[20];
    int n = 0;
    // Only file offsets and stream lengths pass 32 bits.
    for (; v >> 32; v /= 10) digits[n++] = (char)('0' + v % 10);
    for (u32 w = (u32)v; w; w /= 10) digits[n++] = (char)('0' + w % 10);
    while (n) *out++ = digits[--n];
    return out;
}

char* puthex(char* out, u32 v) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = hexupper[v & 15];
        v >>= 4;
    } while (v);
    while (n) *out++ = digits[--n];
    return out;
}

// Writes a 24.8 value as a decimal: -384 has the magnitude 384, that is 1 whole and 128 / 256, and
// prints as "-1.5". A value without a fraction gets no decimal point.
char* putfixed(char* out, i32 v) {
    u32 m = (u32)v;
    if (v < 0) {
        *out++ = '-';
        // Negating as unsigned also works for the lowest i32, whose magnitude does not fit in an
        // i32.
        m = 0u - m;
    }
    out = putunsigned(out, m >> 8);
    if (m & 255) {
        *out++ = '.';
        out = putstr(out, _textprocessornklookup.s[m & 255]);
    }
    return out;
}

// Where an object begins: past ten digits the file is too large.
u64 checkedoffset(u64 offset) {
    if (offset > pdfmaxoffset) toolarge();
    return offset;
}

bool pdf10(const textprocessor& t) { return (t.tpflags & textprocessor::tpflag_pdf10) != 0; }
bool smallset(const textprocessor& t) { return (t.tpflags & textprocessor::tpflag_small) != 0; }

// A font that measured glyphs that only the readers' stand-in fonts have
// tells its widths, so that readers advance as the layout measured.
void writefontobject(textprocessor& t, u32 index) {
    u32 id = textprocessor::font_helvetica + index;
    const char* base = textprocessor::fontbasename(id);
    const char* res = textprocessor::fontresourcename(id);
    if (!base || !res) return;
    bool widths = (t.standinfonts & (1u << index)) != 0;
    t.pdf.fontobj[index] = t.pdfaddfontobj(base, res, widths);
    if (widths) t.pdf.widthsobj[index] = t.pdf.fontobj[index] + 1;
}

// One piece of the compressor's output into the buffer; false when none is
// left.
bool movecompressed(textprocessor& t) {
    unsigned char* p = nullptr;
    u32 n = t.compress.read(&p, drainpiece);
    if (!n || !p) return false;
    t.outbytes(p, n);
    return true;
}

// A number that may pass 32 bits (a file offset, a stream length).
void outnumber(textprocessor& t, u64 v) {
    char digits[24];
    *putunsigned(digits, v) = 0;
    t.outstring(digits);
}

void endstream(textprocessor& t, u32 lengthobj) {
    u64 length = t.streamlength;
    t.outstring("\nendstream\nendobj\n");
    t.pdfsetoffset(lengthobj);
    t.pdfoutstring("%u 0 obj ", (int)lengthobj);
    outnumber(t, length);
    t.outstring(" endobj\n");
}

// ---- state 4: head and fonts ----

// Soft masks need PDF 1.4; a document without one stays 1.2.
bool anysoftmask(const textprocessor& t) {
    if (pdf10(t)) return false;
    for (u32 i = 0; i < t.imagecount; i++)
        if (t.images[i].width && (t.images[i].flags & imageflag_alpha)) return true;
    return false;
}

bool pdfhead(textprocessor& t) {
    t.pdf.objcount = 0;
    t.pdf.lastobj = 0;
    memset0(t.pdf.fontobj, sizeof t.pdf.fontobj);
    memset0(t.pdf.widthsobj, sizeof t.pdf.widthsobj);
    t.fileoffset = 0;
    if (pdf10(t)) {
        t.outstring("%PDF-1.0\n");
    } else {
        static const unsigned char binary[] = {'%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};
        t.outstring(anysoftmask(t) ? "%PDF-1.4\n" : "%PDF-1.2\n");
        t.outbytes(binary, sizeof binary);
    }
    t.pdfaddobject("/Type /Catalog /Pages 3 0 R /Outlines 2 0 R", pdfobj_other, false);
    t.pdfaddobject("/Type /Outlines /Count 0", pdfobj_other, false);
    t.pdfgetnewobj(pdfobj_other);  // 3, the page tree
    t.pdf.encodingobj = t.pdfgetnewobj(pdfobj_other)->number;
    u32 bits = 0;
    for (u32 i = 0; i < t.pagecount; i++) {
        pagestruct* p = t.pages[i];
        if (!p) continue;
        bits |= p->fontbits;
        if (p->overlay) bits |= p->overlay->fontbits;
    }
    for (u32 k = 0; k < pdfstandardfonts; k++)
        if (bits & (1u << k)) writefontobject(t, k);
    t.pageindex = 0;
    t.pdf.imageindex = 0;
    t.pdf.userfontindex = 0;
    t.state = pdfstate_userfont;
    return true;
}

// ---- states 17 and 18: user TrueType fonts ----

}  // namespace

// The font name as a PDF name: a subset tag, the font's full name with
// blanks made into "+", delimiters and bytes outside 0x21 to 0x7E as #xx,
// at most 127 bytes in all.
void textprocessor::pdfoutfontname(const char* name) {
    const u32 namemax = 127;
    char out[namemax + 1];
    u32 n = 0;
    for (const char* p = "BAAAAA+"; *p; p++) out[n++] = *p;
    for (const u8* p = (const u8*)(name ? name : ""); *p; p++) {
        u8 c = *p == ' ' ? '+' : *p;
        bool plain = c > 0x20 && c < 0x7F && !strchr("()<>[]{}/%#", (char)c);
        if (n + (plain ? 1 : 3) > namemax) break;
        if (plain) {
            out[n++] = (char)c;
        } else {
            out[n++] = '#';
            out[n++] = hexupper[c >> 4];
            out[n++] = hexupper[c & 15];
        }
    }
    out[n] = 0;
    outstring(out);
}

namespace {

// The codes that the characters measured in a user font are written with,
// given out now so that the widths of its first table can be indexed by
// code: the lowest and the highest there (32 and 32 when the font measured
// nothing). The characters of further tables get their numbers too; their
// dictionaries follow at the end.
void usercodes(textprocessor& t, u32 id, u32& first, u32& last) {
    first = 255;
    last = 0;
    for (u32 i = 0; i < t.fontcachecount; i++) {
        const textprocessor::fontcacheliststruct& l = t.fontcache[i];
        if (l.font != id) continue;
        for (u32 k = 0; k < l.count; k++) {
            unsigned short c = l.chars[k].code;
            u32 table = t.pdfchartable(c);
            if (table != pdfnotable && table) continue;
            u32 code = t.pdfconvertchar(c);
            first = tmin(first, code);
            last = tmax(last, code);
        }
    }
    if (first > last) first = last = ' ';
}

// One user font per step: the font, its widths, its descriptor and, when
// its file is a readable font, the font file, whose bytes the next state
// streams through the compressor. A file that cannot be read any more
// leaves the font without an embedded file.
bool pdfuserfont(textprocessor& t) {
    u32 slot = t.pdf.userfontindex;
    if (slot >= t.userfontcount || !t.userfonts[slot]) {
        t.state = t.imagecount ? pdfstate_image : pdfstate_page;
        return true;
    }
    t.pdf.userfontindex++;
    u32 id = textprocessor::font_user + slot;
    bool readable = t.openuserfont(id, true);
    t.userfont = readable ? id : 0;
    ttf& f = t.fontreader;
    u32 first, last;
    usercodes(t, id, first, last);

    u32 F = t.pdfgetnewobj(pdfobj_truetype)->number;
    t.userfonts[slot]->objnum = F;
    t.pdfoutstring("%u 0 obj << /Type /Font /Subtype /TrueType /Encoding %u 0 R /BaseFont /", (int)F,
                   (int)t.pdf.encodingobj);
    t.pdfoutfontname(readable ? f.fontname : "Unknown");
    t.pdfoutstring(" /FirstChar %d /LastChar %d /Widths %u 0 R /FontDescriptor %u 0 R >> endobj\n", (int)first,
                   (int)last, (int)(F + 1), (int)(F + 2));

    t.pdfgetnewobj(pdfobj_other);
    t.pdfoutstring("%u 0 obj [", (int)(F + 1));
    for (u32 code = first; code <= last; code++) t.pdfoutstring("%u ", (int)t.pdfcodewidth(id, 0, code));
    t.outstring("] endobj\n");

    t.pdfgetnewobj(pdfobj_fontdescriptor);
    t.pdfoutstring("%u 0 obj << /Type /FontDescriptor /FontName /", (int)(F + 2));
    t.pdfoutfontname(readable ? f.fontname : "Unknown");
    t.outstring(" /Flags 32 /ItalicAngle 0 /StemV 0");
    if (readable) {
        i32 em = f.unitsperem;
        t.pdfoutstring(" /FontBBox [ %d %d %d %d ]", f.fontxmin * 1000 / em, f.fontymin * 1000 / em,
                       f.fontxmax * 1000 / em, f.fontymax * 1000 / em);
        t.pdfoutstring(" /Ascent %d /Descent %d", f.ascender * 1000 / em, f.descender * 1000 / em);
        t.pdfoutstring(" /FontFile2 %u 0 R ", (int)(F + 3));
    }
    t.outstring(">> endobj\n");
    if (!readable) return true;

    const char* path = t.userfonts[slot]->path;
    t.pdfgetnewobj(pdfobj_fontfile);
    t.pdfgetnewobj(pdfobj_other);  // F + 4, the length, written behind the stream
    t.pdfoutstring("%u 0 obj << /Filter[/FlateDecode] /Length %u 0 R /Length1 %u >> stream\n", (int)(F + 3),
                   (int)(F + 4), (int)(u32)tmin<u64>(os_fsize(path), 0xFFFFFFFFu));
    t.streamlength = 0;
    t.compress.exit(false);
    t.filemodule.open(path);
    t.userfont = 0;  // the file module now serves the compressor
    connect(&t.filemodule, &t.compress);
    t.compress.open(compress_zlib, smallset(t), nullptr);
    t.state = pdfstate_userfontfile;
    return true;
}

bool pdfuserfontfile(textprocessor& t) {
    if (movecompressed(t)) return true;
    t.filemodule.exit(false);
    t.compress.exit(false);
    endstream(t, t.pdf.lastobj);
    t.state = pdfstate_userfont;
    return true;
}

// ---- states 11 to 15: images ----

// The soft mask's compressed bytes, as far as the compressor has them,
// kept until the image's own stream is out.
void keepmask(textprocessor& t) {
    for (;;) {
        unsigned char* p = nullptr;
        u32 n = t.maskcompress.read(&p, drainpiece);
        if (!n || !p) return;
        t.bytes.command(cmd_write, (int)n, 0, p);
    }
}

// One row of the image into its Flate stream, its alpha into the mask's;
// compressed bytes move out once the image has fed more than 32 KiB. False
// when the rows are done.
bool pdfimagerow(textprocessor& t) {
    if (t.pdf.imagefed > 32768 && movecompressed(t)) return true;
    const u8* rgb = nullptr;
    const u8* alpha = nullptr;
    u32 n = t.pdfimagenextrow(&rgb, &alpha);
    if (!n) return false;
    t.compress.write(rgb, n);
    t.pdf.imagefed += n;
    if (alpha) {
        t.maskcompress.write(alpha, n / 3);
        t.pdf.maskfed += n / 3;
        if (t.pdf.maskfed > 32768) {
            keepmask(t);
            t.pdf.maskfed = 0;
        }
    }
    return true;
}

// The image object; for a picture with alpha (not under PDF 1.0, which
// blends it) with /SMask naming the grey image of its alpha, which follows
// the image's length object.
bool pdfimage(textprocessor& t) {
    if (t.pdf.imageindex >= t.imagecount) {
        t.state = pdfstate_page;
        return true;
    }
    imagestruct* img = t.images + t.pdf.imageindex;
    if (!img->width) {
        t.pdf.imageindex++;
        return true;
    }
    t.pdf.imagemask = !pdf10(t) && (img->flags & imageflag_alpha) && !img->picture;
    u32 I = t.pdfgetnewobj(pdfobj_image)->number;
    u32 L = t.pdfgetnewobj(pdfobj_other)->number;  // the length, written behind the stream
    img->objnum = I;
    t.pdfoutstring("%u 0 obj << /Type /XObject /Subtype /Image /Width %u /Height %u /BitsPerComponent 8 "
                   "/ColorSpace /DeviceRGB ",
                   (int)I, (int)img->width, (int)img->height);
    if (t.pdf.imagemask) {
        t.pdf.maskobj = t.pdfgetnewobj(pdfobj_image)->number;
        t.pdfgetnewobj(pdfobj_other);  // its length
        t.pdfoutstring("/SMask %u 0 R ", (int)t.pdf.maskobj);
        t.maskcompress.open(compress_zlib, smallset(t), nullptr);
        t.bytes.exit(false);
        t.pdf.maskfed = 0;
    }
    t.pdfoutstring(pdf10(t) ? "/Filter [/ASCIIHexDecode] /Name /I%x /Length %u 0 R >> stream\n"
                            : "/Filter[/FlateDecode] /Name /I%x /Length %u 0 R >> stream\n",
                   (int)img->id, (int)L);
    if (!pdf10(t)) {
        t.compress.open(compress_zlib, smallset(t), nullptr);
        t.pdf.imagefed = 0;
    }
    t.streamlength = 0;
    t.pdfimagestart(img);
    t.pdf.imageindex++;
    t.state = pdf10(t) ? pdfstate_imagehex : (img->flags & imageflag_bottomup) ? pdfstate_imageflipped
                                                                                : pdfstate_imagerows;
    return true;
}

// ASCIIHex: six upper-case digits a pixel, a line feed behind each row.
bool pdfimagehex(textprocessor& t) {
    const u8* rgb = nullptr;
    const u8* alpha = nullptr;
    u32 n = t.pdfimagenextrow(&rgb, &alpha);
    if (n) {
        u8* hex = t.pdf.imagerow + n;
        for (u32 i = 0; i < n; i++) {
            hex[2 * i] = (u8)hexupper[rgb[i] >> 4];
            hex[2 * i + 1] = (u8)hexupper[rgb[i] & 15];
        }
        hex[2 * n] = '\n';
        t.outbytes(hex, 2 * n + 1);
        return true;
    }
    t.outstring(">");
    endstream(t, t.pdf.lastobj);
    t.pdfimageend();
    t.state = pdfstate_image;
    return true;
}

bool pdfimagerows(textprocessor& t) {
    if (pdfimagerow(t)) return true;
    // Closing ends the compressor's input. What it still holds is then read out piece by piece in
    // the drain state.
    t.compress.close();
    t.state = pdfstate_imagedrain;
    return true;
}

bool pdfimagedrain(textprocessor& t) {
    if (movecompressed(t)) return true;
    endstream(t, t.pdf.imagemask ? t.pdf.maskobj - 1 : t.pdf.lastobj);
    t.compress.exit(false);
    t.pdfimageend();
    if (!t.pdf.imagemask) {
        t.state = pdfstate_image;
        return true;
    }
    // The mask: its rows were compressed beside the image's.
    t.maskcompress.close();
    keepmask(t);
    t.maskcompress.exit(false);
    imagestruct* img = t.images + t.pdf.imageindex - 1;
    t.pdfsetoffset(t.pdf.maskobj);
    t.pdfoutstring("%u 0 obj << /Type /XObject /Subtype /Image /Width %u /Height %u /BitsPerComponent 8 "
                   "/ColorSpace /DeviceGray /Filter[/FlateDecode] /Length %u 0 R >> stream\n",
                   (int)t.pdf.maskobj, (int)img->width, (int)img->height, (int)(t.pdf.maskobj + 1));
    t.streamlength = 0;
    t.state = pdfstate_imagemask;
    return true;
}

// The soft mask's bytes out of the byte buffer, a piece per step.
bool pdfimagemaskout(textprocessor& t) {
    unsigned char* p = nullptr;
    u32 n = t.bytes.command(cmd_read, (int)drainpiece, 0, &p);
    if (n && p) {
        t.outbytes(p, n);
        return true;
    }
    endstream(t, t.pdf.maskobj + 1);
    t.bytes.exit(false);
    t.pdf.imagemask = 0;
    t.state = pdfstate_image;
    return true;
}

// ---- states 5, 10 and 16: the pages ----

// The content is made first, so that the page's resources name exactly
// the fonts and images it selects; under Flate it goes into the compressor,
// under PDF 1.0 it is held aside while the page object goes out before it.
bool pdfpage(textprocessor& t) {
    pagestruct* pg = t.pages[t.pageindex];
    t.page = pg;
    t.streamlength = 0;
    pg->checkedfont = 0;
    t.restorepagestartparameter();
    t.pdf.pagefonts = 0;
    t.pdf.pagetablefontcount = 0;
    t.pdf.pageimagecount = 0;
    t.renderpdfpage();
    u32 len = (u32)t.streamlength;  // the page's content, all in the buffer
    const u8* content = t.outbuf + t.outwrite - len;
    if (!pdf10(t)) {
        t.compress.open(compress_zlib, smallset(t), nullptr);
        t.compress.write(content, len);
        t.compress.close();
    } else {
        if (t.pdf.heldcap < len) {
            u64 cap = (u64)t.pdf.heldcap * 2;
            if (cap < len) cap = len;
            t.pdf.held = (u8*)t.layoutmem.getmem(checkedsize(cap));
            t.pdf.heldcap = (u32)cap;
        }
        memcpy(t.pdf.held, content, len);
    }
    t.outwrite -= len;
    t.outunread -= len;
    t.fileoffset -= len;
    t.streamlength = 0;

    for (u32 k = 0; k < pdfstandardfonts; k++)
        if ((t.pdf.pagefonts & (1u << k)) && !t.pdf.fontobj[k]) writefontobject(t, k);

    u32 P = t.pdfgetnewobj(pdfobj_page)->number;
    t.pdf.pageobj = P;
    t.pdfoutstring("%u 0 obj << /Type /Page /Parent 3 0 R /Resources << /ProcSet[/PDF /ImageB /ImageC /Text]\n"
                   "/Font << ",
                   (int)P);
    u32 bits = pg->fontbits | t.pdf.pagefonts;
    if (pg->overlay) bits |= pg->overlay->fontbits;
    for (u32 k = 0; k < pdfstandardfonts; k++) {
        if (!(bits & (1u << k)) || !t.pdf.fontobj[k]) continue;
        t.outstring("/");
        t.outstring(textprocessor::fontresourcename(textprocessor::font_helvetica + k));
        t.pdfoutstring(" %u 0 R ", (int)t.pdf.fontobj[k]);
    }
    for (u32 i = 0; i < t.userfontcount; i++)
        if (t.userfonts[i] && t.userfonts[i]->objnum)
            t.pdfoutstring("/F%x %u 0 R ", (int)(textprocessor::font_user + i), (int)t.userfonts[i]->objnum);
    for (u32 i = 0; i < t.pdf.pagetablefontcount; i++) {
        const pdftablefontstruct& f = t.pdf.tablefonts[t.pdf.pagetablefonts[i]];
        if (f.font >= textprocessor::font_user) {
            t.pdfoutstring("/F%x.%u %u 0 R ", (int)f.font, (int)f.table, (int)f.objnum);
        } else {
            t.outstring("/");
            t.outstring(textprocessor::fontresourcename(f.font));
            t.pdfoutstring(".%u %u 0 R ", (int)f.table, (int)f.objnum);
        }
    }
    t.outstring(">>\n");
    bool any = false;
    for (u32 i = 0; i < t.pdf.pageimagecount; i++) {
        imagestruct* img = t.findimage(t.pdf.pageimages[i]);
        if (!img || !img->objnum) continue;
        if (!any) t.outstring("/XObject << ");
        any = true;
        t.pdfoutstring("/I%x %u 0 R ", (int)img->id, (int)img->objnum);
    }
    if (any) t.outstring(">>\n");
    t.outstring(">>\n");
    t.pdfoutstring("/MediaBox [0 0 %d %d]\n", pg->mediaxs >> 8, pg->mediays >> 8);
    bool tocpage = (pg->flags & pageflag_contents) != 0;
    if (tocpage) t.pdfoutstring("/Annots %u 0 R\n", (int)(P + 3));
    t.pdfoutstring("/Contents %d 0 R >> endobj\n", (int)(P + 1));

    u32 C = t.pdfgetnewobj(pdfobj_content)->number;
    t.pdfgetnewobj(pdfobj_other);  // P + 2, the length
    if (tocpage) t.pdfgetnewobj(pdfobj_other);  // P + 3, the annotations
    if (pdf10(t))
        t.pdfoutstring("%u 0 obj << /Length %d 0 R >> stream\n", (int)C, (int)(P + 2));
    else
        t.pdfoutstring("%u 0 obj << /Filter[/FlateDecode] /Length %d 0 R >> stream\n", (int)C, (int)(P + 2));
    for (u32 i = 0; i < t.contentscount; i++)
        if (t.contents[i].page == t.pageindex) t.contents[i].destpage = P;
    t.streamlength = 0;
    if (pdf10(t)) {
        t.outbytes(t.pdf.held, len);
        endstream(t, P + 2);
        t.state = pdfstate_pagedone;
    } else {
        t.state = pdfstate_pageflate;
    }
    return true;
}

bool pdfpageflate(textprocessor& t) {
    if (movecompressed(t)) return true;
    endstream(t, t.pdf.pageobj + 2);
    t.state = pdfstate_pagedone;
    return true;
}

bool pdfpagedone(textprocessor& t) {
    pagestruct* pg = t.pages[t.pageindex];
    if (pg->flags & pageflag_contents) {
        u32 A = t.pdf.pageobj + 3;
        t.pdfsetoffset(A);
        t.pdfoutstring("%u 0 obj [\n", (int)A);
        for (u32 i = 0; i < t.contentscount; i++) {
            contentsentrystruct& e = t.contents[i];
            if (e.contentspage != t.pageindex) continue;
            e.annotation = t.pdfgetnewobj(pdfobj_link)->number;
            t.pdfoutstring("%u 0 R\n", (int)e.annotation);
        }
        t.outstring("] endobj\n");
    }
    t.pageindex++;
    t.state = t.pageindex < t.pagecount ? pdfstate_page : pdfstate_tail;
    return true;
}

// ---- state 6: the tail ----

bool pdftail(textprocessor& t) {
    t.pdfwritedifferences();
    t.pdfwritetablefonts();
    t.pdfwriteannots();
    t.pdfsetoffset(pagesobject);
    t.pdfoutstring("3 0 obj << /Type /Pages /Count %d /Kids [\n", (int)t.pagecount);
    for (u32 i = 0; i < t.pdf.objcount; i++)
        if (t.pdf.objs[i].kind == pdfobj_page) t.pdfoutstring("%d 0 R\n", (int)t.pdf.objs[i].number);
    t.outstring("] >> endobj\n");

    u64 xref = t.fileoffset;
    u32 count = t.pdf.objcount + 1;
    t.pdfoutstring("xref 0 %d\n", (int)count);
    t.outstring("0000000000 65535 f \n");
    const u32 entry = 20;
    for (u32 i = 0; i < t.pdf.objcount;) {
        u32 n = tmin<u32>(t.pdf.objcount - i, 4096);
        t.checkoutmem(n * entry);
        char* out = (char*)t.outbuf + t.outwrite;
        for (u32 k = 0; k < n; k++, i++) {
            u64 v = t.pdf.objs[i].offset;
            for (int d = 9; d >= 0; d--) {
                out[d] = (char)('0' + v % 10);
                v /= 10;
            }
            memcpy(out + 10, " 00000 n \n", 10);
            out += entry;
        }
        t.outadvance(n * entry);
    }
    t.pdfoutstring("trailer << /Size %d /Root 1 0 R >>\nstartxref\n", (int)count);
    outnumber(t, xref);
    t.outstring("\n");
    t.outstring("%%EOF\n");
    t.state = pdfstate_end;
    return true;
}

}  // namespace

// ---- the object table and the primitives ----

char* formatnumbers(char* out, const char* fmt, const int args[6]) {
    u32 k = 0;
    for (const char* p = fmt; *p; p++) {
        if (*p != '%') {
            *out++ = *p;
            continue;
        }
        if (!p[1]) break;
        p++;
        if (*p == '%') {
            *out++ = '%';
            continue;
        }
        int v = k < 6 ? args[k] : 0;
        if (k < 6) k++;
        switch (*p) {
        case 'd':
            if (v < 0) {
                *out++ = '-';
                out = putunsigned(out, 0u - (u32)v);
            } else {
                out = putunsigned(out, (u32)v);
            }
            break;
        case 'u':
            out = putunsigned(out, (u32)v);
            break;
        case 'x':
            out = puthex(out, (u32)v);
            break;
        case 'h':
            out = putfixed(out, v);
            break;
        case '0':
            if (p[1] == '6' && p[2] == 'x') {
                for (int shift = 20; shift >= 0; shift -= 4) *out++ = hexlower[((u32)v >> shift) & 15];
                p += 2;
            }
            break;
        default:
            break;
        }
    }
    return out;
}

void textprocessor::pdfoutstring(const char* fmt, int a, int b, int c, int d, int e, int f) {
    const int args[6] = {a, b, c, d, e, f};
    checkoutmem(strlen(fmt) + 6 * formattedmax);
    char* start = (char*)outbuf + outwrite;
    char* end = formatnumbers(start, fmt, args);
    outadvance((u32)(end - start));
}

void textprocessor::pdfoutrgb(unsigned colour) {
    checkoutmem(3 * 8);
    char* out = (char*)outbuf + outwrite;
    char* start = out;
    for (int shift = 16; shift >= 0; shift -= 8) {
        out = putstr(out, colourlookup.s[(colour >> shift) & 255]);
        *out++ = ' ';
    }
    outadvance((u32)(out - start));
}

void textprocessor::pdfoutwordstart(int x, int y) {
    const u32 longestnumber = 14;  // "-8388607.99609"
    checkoutmem(2 * longestnumber + 16);
    char* out = (char*)outbuf + outwrite;
    char* start = out;
    out = putstr(out, "1 0 0 1 ");
    out = putfixed(out, x);
    *out++ = ' ';
    out = putfixed(out, y);
    out = putstr(out, " Tm <");
    outadvance((u32)(out - start));
}

void textprocessor::pdfoutstringraw(const char* s) {
    if (s) outbytes((const unsigned char*)s, strlen(s));
}

pdfobjstruct* textprocessor::pdfgetnewobj(unsigned kind) {
    if (pdf.objcount == pdf.objcap) {
        // Doubling in the layout arena (released with the layout), so that
        // documents of many objects stay linear.
        u64 cap = pdf.objcap ? (u64)pdf.objcap * 2 : 64;
        pdfobjstruct* grown = (pdfobjstruct*)layoutmem.getmem(checkedsize(cap, sizeof(pdfobjstruct)));
        if (pdf.objcount) memcpy(grown, pdf.objs, pdf.objcount * (u32)sizeof(pdfobjstruct));
        pdf.objs = grown;
        pdf.objcap = (u32)cap;
    }
    pdfobjstruct* o = pdf.objs + pdf.objcount++;
    o->number = ++pdf.lastobj;
    o->kind = (u16)kind;
    o->offset = checkedoffset(fileoffset);
    return o;
}

void textprocessor::pdfsetoffset(u32 number) {
    if (number && number <= pdf.objcount) pdf.objs[number - 1].offset = checkedoffset(fileoffset);
}

u32 textprocessor::pdfaddobject(const char* text, unsigned kind, bool open, int a, int b, int c, int d) {
    u32 number = pdfgetnewobj(kind)->number;
    pdfoutstring("%u 0 obj << ", (int)number);
    pdfoutstring(text, a, b, c, d);
    if (!open) outstring(" >> endobj\n");
    return number;
}

u32 textprocessor::pdfaddfontobj(const char* basefont, const char* resname, bool widths) {
    u32 number = pdfgetnewobj(pdfobj_other)->number;
    pdfoutstring("%u 0 obj << /Type /Font /Subtype /Type1 /Name /", (int)number);
    outstring(resname);
    outstring(" /BaseFont /");
    outstring(basefont);
    pdfoutstring(" /Encoding %u 0 R", (int)pdf.encodingobj);
    if (widths) {
        // Every code the table may come to hold; the array is written once
        // the characters are all known.
        u32 w = pdfgetnewobj(pdfobj_other)->number;
        pdfoutstring(" /FirstChar 32 /LastChar 255 /Widths %u 0 R", (int)w);
    }
    outstring(" >> endobj\n");
    return number;
}

void textprocessor::pdfglyphname(unsigned short c, char* out) {
    if (const glyphnameentry* e = findunicode(glyphnames, glyphnamecount, c)) {
        strcpy(out, glyphnametext + e->name, 63);
        return;
    }
    // Half a surrogate pair names no character.
    if (c >= 0xD800 && c <= 0xDFFF) {
        strcpy(out, "question", 63);
        return;
    }
    char* p = putstr(out, "uni");
    for (int shift = 12; shift >= 0; shift -= 4) *p++ = hexupper[(c >> shift) & 15];
    *p = 0;
}

void textprocessor::pdfwriteannots() {
    for (u32 i = 0; i < contentscount; i++) {
        const contentsentrystruct& e = contents[i];
        if (!e.annotation) continue;  // its contents page was never written
        pdfsetoffset(e.annotation);
        pdfoutstring("%u 0 obj << /Type /Annot /Subtype /Link ", (int)e.annotation);
        // The top edge is e.y, and the height is subtracted for the bottom, since y grows upwards
        // in PDF.
        pdfoutstring("/Rect [%h %h %h %h] /Border [16 16 0] ", e.left, e.y, e.right, fxsub(e.y, e.height));
        // Without a destination page the link is still written, because the page's array already
        // refers to it.
        if (e.destpage)
            pdfoutstring("/Dest [%u 0 R /XYZ 0 %h 0] >> endobj\n", (int)e.destpage, e.headery);
        else
            outstring(">> endobj\n");
    }
}

bool textprocessor::pdfproc(unsigned) {
    switch (state) {
    case pdfstate_head:
        return pdfhead(*this);
    case pdfstate_page:
        return pdfpage(*this);
    case pdfstate_tail:
        return pdftail(*this);
    case pdfstate_pageflate:
        return pdfpageflate(*this);
    case pdfstate_image:
        return pdfimage(*this);
    case pdfstate_imagehex:
        return pdfimagehex(*this);
    case pdfstate_imagerows:
    case pdfstate_imageflipped:
        return pdfimagerows(*this);
    case pdfstate_imagedrain:
        return pdfimagedrain(*this);
    case pdfstate_imagemask:
        return pdfimagemaskout(*this);
    case pdfstate_pagedone:
        return pdfpagedone(*this);
    case pdfstate_userfont:
        return pdfuserfont(*this);
    case pdfstate_userfontfile:
        return pdfuserfontfile(*this);
    case pdfstate_end:
    default:
        flags |= flag_end;
        state = state_finished;
        return false;
    }
}

}  // namespace tw8
