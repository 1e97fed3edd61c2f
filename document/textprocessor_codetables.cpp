// The code tables of the PDF writer's fonts: the characters above ASCII
// numbered in the order of their first use, 128 to a table, each table with
// an /Encoding of its own; the font dictionaries of the tables after the
// first, one per font and table; and the widths that tell readers how far
// the standard fonts advance, so that they draw the text as it was laid out.
#include "document/fontwidths.h"
#include "document/textprocessor.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

const u32 indexblock = 256;  // characters of one block of the number index
const u32 codesfirst = 256;  // numbers room is made for at first

// ASCII and what is drawn as a space keep their own codes in every table.
bool sharedcode(unsigned short c) { return c < 127 || c == 0xA0; }

u32 slotof(u32 font, u32 table, u32 cap) { return ((font * 2654435761u) ^ (table * 40503u)) & (cap - 1); }

void indextablefont(textprocessor& t, u32 entry) {
    const pdftablefontstruct& f = t.pdf.tablefonts[entry];
    u32 i = slotof(f.font, f.table, t.pdf.tablefontslotcap);
    while (t.pdf.tablefontslots[i]) i = (i + 1) & (t.pdf.tablefontslotcap - 1);
    t.pdf.tablefontslots[i] = entry + 1;
}

// Room for one more item in an array of the layout arena: it doubles, the
// old block left in the arena.
template <class T>
void growarray(textprocessor& t, T*& items, u32 count, u32& cap, u32 first) {
    if (count < cap) return;
    u64 grown = cap ? (u64)cap * 2 : first;
    T* block = (T*)t.layoutmem.getmem((int)checkedsize(grown, sizeof(T)));
    if (count) memcpy(block, items, count * (u32)sizeof(T));
    items = block;
    cap = (u32)grown;
}

// Room for one more table font and its index.
void growtablefonts(textprocessor& t) {
    growarray(t, t.pdf.tablefonts, t.pdf.tablefontcount, t.pdf.tablefontcap, 16);
    if (2 * (t.pdf.tablefontcount + 1) > t.pdf.tablefontslotcap) {
        u64 cap = t.pdf.tablefontslotcap ? (u64)t.pdf.tablefontslotcap * 2 : 32;
        t.pdf.tablefontslots = (u32*)t.layoutmem.getmem0((int)checkedsize(cap, sizeof(u32)));
        t.pdf.tablefontslotcap = (u32)cap;
        for (u32 i = 0; i < t.pdf.tablefontcount; i++) indextablefont(t, i);
    }
}

void notepagetablefont(textprocessor& t, u32 entry) {
    pdftablefontstruct& f = t.pdf.tablefonts[entry];
    if (f.lastpage == t.pageindex + 1) return;
    f.lastpage = t.pageindex + 1;
    growarray(t, t.pdf.pagetablefonts, t.pdf.pagetablefontcount, t.pdf.pagetablefontcap, 8);
    t.pdf.pagetablefonts[t.pdf.pagetablefontcount++] = entry;
}

// The advance, in 1/1000 em, that a standard font's dictionary gives a code:
// what the layout measures for its character, and a space's for a code that
// draws none.
u32 standardwidth(u32 font, unsigned short c) {
    if (font >= textprocessor::font_courier) return 600;
    if (!c) c = ' ';
    return (textprocessor::standardcharwidth(font, c) * 1000 + 2048) / 4096;
}

// The advance of a user font's glyph for a character, in 1/1000 em; 0 for
// none or when the font could not be read.
u32 userwidth(textprocessor& t, unsigned short c) {
    ttf& f = t.fontreader;
    if (!c || !(f.flags & flag_open) || !f.unitsperem) return 0;
    return f.getcharwidth((int)f.getglyfid(c)) * 1000u / f.unitsperem;
}

// The last code of a table that draws a character.
u32 lastcode(const textprocessor& t, u32 table) {
    u32 first = table * pdftablecodes;
    u32 n = t.pdf.codecount > first ? tmin(t.pdf.codecount - first, pdftablecodes) : 0;
    return n ? 127 + n : 126;
}

void writewidths(textprocessor& t, u32 font, u32 table, u32 last) {
    t.outstring("[");
    for (u32 code = ' '; code <= last; code++) t.pdfoutstring("%u ", (int)t.pdfcodewidth(font, table, code));
    t.outstring("]");
}

// A further table's dictionary: a standard font by name, a user font
// sharing the descriptor, and so the font file, of its first table's.
void writetablefont(textprocessor& t, const pdftablefontstruct& f) {
    u32 last = lastcode(t, f.table);
    t.pdfsetoffset(f.objnum);
    if (f.font < textprocessor::font_user) {
        t.pdfoutstring("%u 0 obj << /Type /Font /Subtype /Type1 /Name /", (int)f.objnum);
        t.outstring(textprocessor::fontresourcename(f.font));
        t.pdfoutstring(".%u /BaseFont /", (int)f.table);
        t.outstring(textprocessor::fontbasename(f.font));
    } else {
        const textprocessor::userfontstruct* u = t.userfonts[f.font - textprocessor::font_user];
        t.pdfoutstring("%u 0 obj << /Type /Font /Subtype /TrueType /BaseFont /", (int)f.objnum);
        t.pdfoutfontname((t.fontreader.flags & flag_open) ? t.fontreader.fontname : "Unknown");
        t.pdfoutstring(" /FontDescriptor %u 0 R", (int)(u->objnum + 2));
    }
    t.pdfoutstring(" /Encoding %u 0 R /FirstChar 32 /LastChar %u /Widths ", (int)t.pdf.encodings[f.table], (int)last);
    writewidths(t, f.font, f.table, last);
    t.outstring(" >> endobj\n");
}

}  // namespace

u32 textprocessor::pdfcharnumber(unsigned short c) {
    if (!pdf.codeindex) pdf.codeindex = (u16**)layoutmem.getmem0((int)(indexblock * sizeof(u16*)));
    u16*& block = pdf.codeindex[c >> 8];
    if (!block) block = (u16*)layoutmem.getmem0((int)(indexblock * sizeof(u16)));
    u16& slot = block[c & 0xFF];
    if (slot) return slot - 1u;
    // At most one number for each of the 65536 characters.
    growarray(*this, pdf.codes, pdf.codecount, pdf.codecap, codesfirst);
    pdf.codes[pdf.codecount] = c;
    slot = (u16)(pdf.codecount + 1);
    return pdf.codecount++;
}

unsigned char textprocessor::pdfconvertchar(unsigned short c) {
    if (c < 32 || c == 0xA0) return 32;
    if (c <= 126) return (unsigned char)c;
    return (unsigned char)(128 + pdfcharnumber(c) % pdftablecodes);
}

u32 textprocessor::pdfchartable(unsigned short c) {
    return sharedcode(c) ? pdfnotable : pdfcharnumber(c) / pdftablecodes;
}

unsigned short textprocessor::pdftablechar(u32 table, u32 code) {
    if (code >= 32 && code <= 126) return (unsigned short)code;
    if (code < 128 || code > 255) return 0;
    u64 n = (u64)table * pdftablecodes + (code - 128);
    return n < pdf.codecount ? pdf.codes[n] : 0;
}

u32 textprocessor::pdfcodewidth(u32 font, u32 table, u32 code) {
    unsigned short c = pdftablechar(table, code);
    return font >= font_user ? userwidth(*this, c) : standardwidth(font, c);
}

u32 textprocessor::pdftablefont(u32 font, u32 table) {
    if (pdf.tablefontslotcap) {
        for (u32 i = slotof(font, table, pdf.tablefontslotcap);; i = (i + 1) & (pdf.tablefontslotcap - 1)) {
            u32 e = pdf.tablefontslots[i];
            if (!e) break;
            const pdftablefontstruct& f = pdf.tablefonts[e - 1];
            if (f.font == font && f.table == table) {
                notepagetablefont(*this, e - 1);
                return f.objnum;
            }
        }
    }
    growtablefonts(*this);
    u32 entry = pdf.tablefontcount++;
    pdftablefontstruct& f = pdf.tablefonts[entry];
    f.font = font;
    f.table = table;
    f.lastpage = 0;
    // Written at the end, once the table's characters are all known.
    f.objnum = pdfgetnewobj(font >= font_user ? pdfobj_truetype : pdfobj_other)->number;
    indextablefont(*this, entry);
    notepagetablefont(*this, entry);
    return f.objnum;
}

void textprocessor::pdfwritedifferences() {
    // The first table's object was numbered with the head; the others are
    // numbered now, when no more characters can come.
    u32 tables = tmax<u32>((pdf.codecount + pdftablecodes - 1) / pdftablecodes, 1);
    pdf.encodings = (u32*)layoutmem.getmem0((int)checkedsize(tables, sizeof(u32)));
    pdf.encodings[0] = pdf.encodingobj;
    pdfsetoffset(pdf.encodingobj);
    for (u32 k = 0; k < tables; k++) {
        if (k) pdf.encodings[k] = pdfgetnewobj(pdfobj_other)->number;
        u32 number = pdf.encodings[k];
        pdfoutstring("%u 0 obj << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [", (int)number);
        u32 first = k * pdftablecodes;
        for (u32 i = 0; first + i < pdf.codecount && i < pdftablecodes; i++) {
            char name[64];
            pdfglyphname(pdf.codes[first + i], name);
            pdfoutstring(" %d /", (int)(128 + i));
            outstring(name);
        }
        outstring(" ] >> endobj\n");
    }
}

void textprocessor::pdfwritetablefonts() {
    // The widths of the first table's dictionaries of standard fonts that
    // drew stand-in glyphs: every code the table may hold.
    for (u32 k = 0; k < pdfstandardfonts; k++) {
        if (!pdf.widthsobj[k]) continue;
        pdfsetoffset(pdf.widthsobj[k]);
        pdfoutstring("%u 0 obj ", (int)pdf.widthsobj[k]);
        writewidths(*this, font_helvetica + k, 0, 255);
        outstring(" endobj\n");
    }
    for (u32 i = 0; i < pdf.tablefontcount; i++)
        if (pdf.tablefonts[i].font < font_user) writetablefont(*this, pdf.tablefonts[i]);
    // A user font's tables together, with the font read once for their
    // widths.
    for (u32 slot = 0; slot < userfontcount; slot++) {
        u32 id = font_user + slot;
        bool opened = false;
        for (u32 i = 0; i < pdf.tablefontcount; i++) {
            if (pdf.tablefonts[i].font != id) continue;
            if (!opened) {
                // A file that cannot be read any more gives widths of 0,
                // not those of the font read before.
                userfont = openuserfont(id, true) ? id : 0;
                if (!userfont) fontreader.exit(false);
                opened = true;
            }
            writetablefont(*this, pdf.tablefonts[i]);
        }
    }
}

}  // namespace tw8
