// Fonts of the text processor: selecting a font by name, the bold and italic
// face switches, the space width and the measurement of words in the twelve
// standard PDF fonts and the fixed-pitch pseudo font.
#include "document/fontwidths.h"
#include "document/textprocessor.h"
#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

const u32 widthmax = 0x7FFFFFFFu;  // layout lengths are signed 32-bit

const u32 facebold = textprocessor::face_bold;
const u32 faceitalic = textprocessor::face_italic;

bool standardfont(u32 id) {
    return id >= textprocessor::font_helvetica && id <= textprocessor::font_courierboldoblique;
}

const char* const basenames[12] = {
    "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
    "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique",
};
const char* const resourcenames[12] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "Fa", "Fb", "Fc"};

// The width row and column of a proportional font (38 to 45): the Helvetica
// obliques have the rows of their upright faces, and columns of their own
// for the characters that only the fonts readers draw them with have.
const u32 widthrows[8] = {fontface_helvetica, fontface_helveticabold, fontface_helvetica,
                          fontface_helveticabold, fontface_timesroman, fontface_timesbold,
                          fontface_timesitalic, fontface_timesbolditalic};
const u32 widthcolumns[8] = {fontface_helvetica, fontface_helveticabold, fontface_helveticaoblique,
                             fontface_helveticaboldoblique, fontface_timesroman, fontface_timesbold,
                             fontface_timesitalic, fontface_timesbolditalic};

// Codes below 32 are drawn as spaces; a character the fonts have no glyph for
// measures as a space too. standin tells whether the glyph is one that only
// the readers' stand-in fonts have.
u32 facewidth(u32 face, u32 c, bool& standin) {
    standin = false;
    u32 row = widthrows[face];
    if (c < fontwidthfirst) c = fontwidthfirst;
    if (c < fontwidthfirst + fontwidthcount) return fontwidths[row][c - fontwidthfirst];
    const fontwidthextra* e = findunicode(fontwidthextras, fontwidthextracount, c);
    if (!e) return fontwidths[row][' ' - fontwidthfirst];
    standin = e->standin != 0;
    return e->width[widthcolumns[face]];
}

u32 addwidth(u32 width, u32 add) { return add > widthmax - width ? widthmax : width + add; }

}  // namespace

const char* textprocessor::fontbasename(unsigned id) {
    return standardfont(id) ? basenames[id - font_helvetica] : nullptr;
}

const char* textprocessor::fontresourcename(unsigned id) {
    return standardfont(id) ? resourcenames[id - font_helvetica] : nullptr;
}

void textprocessor::setfont(const char* name) {
    if (!name) name = "";
    u32 id = 0;
    if (strchr(name, '.')) {
        // A TrueType font file, found like an included file; one that is
        // found but is no font keeps the current font.
        char* path = mm->gettmp1k();
        bool found = findfile(name, path, 1000);
        bool selected = found && setfontfile(path);
        mm->freetmp1k();
        if (selected) {
            if (page->flags & pageflag_typewriter) page->font = font_courier;
            checkfont();
            return;
        }
        if (found) {
            printf("font not readable: %s\n", name);
            return;
        }
    }
    if (strcasestr(name, "helvetica")) {
        id = font_helvetica;
    } else if (strcasestr(name, "courier")) {
        id = font_courier;
    } else if (strcasestr(name, "times")) {
        id = font_timesroman;
    } else if (strcasestr(name, "fixed1x1")) {
        id = font_fixed1x1;
    }
    if (!id) {
        puts(name);
        return;
    }
    page->font = (page->flags & pageflag_typewriter) ? (u32)font_courier : id;
    checkfont();
}

namespace {

// One face switch: in a standard family the face bit is set or cleared; any
// other font keeps its id. Typewriter mode then forces Courier, bold only
// when bold is being switched on.
void setface(textprocessor& tp, u32 bit, bool on, const char* line) {
    pagestruct* pg = tp.page;
    u32 f = pg->font;
    if (standardfont(f)) {
        u32 face = (f - textprocessor::font_helvetica) & 3;
        face = on ? face | bit : face & ~bit;
        pg->font = ((f - textprocessor::font_helvetica) & ~3u) + face + textprocessor::font_helvetica;
    } else {
        printf(line, f);
    }
    if (pg->flags & pageflag_typewriter)
        pg->font = (bit == facebold && on) ? (u32)textprocessor::font_courierbold : (u32)textprocessor::font_courier;
    tp.checkfont();
}

}  // namespace

void textprocessor::setfontbold() { setface(*this, facebold, true, "setbold fnt=%u\n"); }
void textprocessor::setfontboldoff() { setface(*this, facebold, false, "setboldoff fnt=%u\n"); }
void textprocessor::setfontitalic() { setface(*this, faceitalic, true, "setitalic fnt=%u\n"); }
void textprocessor::setfontitalicoff() { setface(*this, faceitalic, false, "setitalicoff fnt=%u\n"); }

void textprocessor::checkfont() {
    if (page->font == page->checkedfont && page->size == page->checkedsize) return;
    page->checkedfont = page->font;
    page->checkedsize = page->size;
    page->spacewidth = (i32)getspacewidth();
    if (standardfont(page->font)) page->fontbits |= 1u << (page->font - font_helvetica);
}

u32 textprocessor::getspacewidth() {
    u32 f = page->font;
    u32 s = (u32)page->size;
    if (f >= font_helvetica && f <= font_helveticaboldoblique) return s * 1139 >> 12;
    if (f >= font_timesroman && f <= font_timesbolditalic) return s * 1024 >> 12;
    if (f >= font_courier && f <= font_courierboldoblique) return s * 615 >> 10;
    if (f == font_fixed1x1) return 256;
    if (f >= font_user) return calccharwidth(' ');
    printf("getspacewidth font %u\n", f);
    return 0;
}

u32 textprocessor::standardcharwidth(unsigned id, unsigned short c) {
    if (id < font_helvetica || id > font_timesbolditalic) return 0;
    bool standin;
    return facewidth(id - font_helvetica, c, standin);
}

bool textprocessor::standinchar(unsigned short c) {
    if (c < fontwidthfirst + fontwidthcount) return false;
    const fontwidthextra* e = findunicode(fontwidthextras, fontwidthextracount, c);
    return e && e->standin;
}

void textprocessor::notestandin(u32 font) {
    // fixed1x1 is drawn in Courier.
    if (font == font_fixed1x1) font = font_courier;
    if (standardfont(font)) standinfonts |= 1u << (font - font_helvetica);
}

u32 textprocessor::calccharwidth(unsigned short c) {
    u32 f = page->font;
    if (f >= font_helvetica && f <= font_timesbolditalic) {
        bool standin;
        u32 w = facewidth(f - font_helvetica, c, standin);
        if (standin) notestandin(f);
        return w * (u32)page->size >> 12;
    }
    if (f >= font_courier && f <= font_fixed1x1) {
        if (c >= fontwidthfirst + fontwidthcount && standinchar(c)) notestandin(f);
        return (u32)page->spacewidth;
    }
    if (f >= font_user) {
        fontcachecharstruct* e = getfontcachechar(getfontcache(f, (u32)page->size), c);
        return e ? (u32)e->advance : 0;
    }
    return 0;
}

void textprocessor::calcword(unsigned short* word, unsigned& width, unsigned& height) {
    u32 n = 0;
    if (word)
        while (word[n]) n++;
    calcword(word, n, width, height);
}

void textprocessor::calcword(const unsigned short* word, u32 n, unsigned& width, unsigned& height) {
    width = 0;
    height = (u32)page->size;
    u32 f = page->font;
    if (f < font_helvetica || (f > font_fixed1x1 && f < font_user)) {
        printf("calcword font %u\n", f);
        return;
    }
    if (!word) return;
    if (f >= font_courier && f <= font_fixed1x1) {
        // Every character is as wide as the space.
        width = (u32)tmin<u64>((u64)n * (u32)page->spacewidth, widthmax);
        for (u32 i = 0; i < n; i++)
            if (word[i] >= fontwidthfirst + fontwidthcount && standinchar(word[i])) notestandin(f);
        return;
    }
    u32 w = 0;
    for (u32 i = 0; i < n; i++) w = addwidth(w, calccharwidth(word[i]));
    width = w;
}

}  // namespace tw8
