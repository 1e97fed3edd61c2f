// The content stream of one PDF page: background fills, the lines of words
// as positioned hexadecimal strings, font and colour changes, rules, images,
// raw PDF, table lines, underlines and overlines, the typewriter mode that
// draws lines as characters, and the one-byte codes of the characters.
#include "document/script.h"
#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

const u32 nocolour = 0xFFFFFFFFu;
const i32 pt = 256;

// Text and drawn lines take one colour for filling and stroking.
void pdfoutcolours(textprocessor& t, u32 colour) {
    t.pdfoutrgb(colour);
    t.outstring("rg ");
    t.pdfoutrgb(colour);
    t.outstring("RG ");
}

inline i32 flip(const pagestruct* p, i32 y) { return fxsub(p->mediays, y); }

// The two upper-case hexadecimal digits of every byte.
struct hexpairtable {
    char s[256][2];
};

constexpr hexpairtable makehexpairs() {
    hexpairtable t{};
    for (int v = 0; v < 256; v++) {
        t.s[v][0] = hexupper[v >> 4];
        t.s[v][1] = hexupper[v & 15];
    }
    return t;
}

constexpr hexpairtable hexpairs = makehexpairs();

// Text payloads are little-endian units, wherever they lie.
inline u16 unitat(const unsigned short* text, u32 i) { return getle16((const u8*)(text + i)); }

// The hexadecimal codes of at most max units into out; with stopatzero the
// text ends before a 0 unit. Returns the units written.
// Whether the four units at p are all printable ASCII (32 to 126).
inline bool fourprintable(const u8* p) {
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    return false;  // the lanes below are little-endian units
#endif
    u64 x;
    __builtin_memcpy(&x, p, 8);
    const u64 ones = 0x0001000100010001ull, high = ones << 15;
    u64 below = (x - ones * 32) & ~x;                   // a unit below 32
    u64 above = ((x & ~high) + ones * (0x8000 - 127)) | x;  // a unit of 127 or more
    return !((below | above) & high);
}

// A unit whose character lies in another code table than table ends the
// run before it, with that table in other (else pdfnotable).
template <bool stopatzero>
u32 hexunits(textprocessor& t, u8* out, const u8* units, u32 max, u32 table, u32& other) {
    other = pdfnotable;
    u32 k = 0;
    // Four printable units at a time, each its own code.
    for (; k + 4 <= max && fourprintable(units + 2 * k); k += 4) {
        u8 digits[8];
        for (u32 j = 0; j < 4; j++) __builtin_memcpy(digits + 2 * j, hexpairs.s[units[2 * (k + j)]], 2);
        __builtin_memcpy(out + 2 * k, digits, 8);
    }
    for (; k < max; k++) {
        u16 c = getle16(units + 2 * k);
        if (stopatzero && !c) break;
        // Printable ASCII is its own code; the rest is looked up.
        if (c - 32u <= 126u - 32u) {
            __builtin_memcpy(out + 2 * k, hexpairs.s[c], 2);
            continue;
        }
        u32 at = t.pdfchartable(c);
        if (at != pdfnotable && at != table) {
            other = at;
            break;
        }
        __builtin_memcpy(out + 2 * k, hexpairs.s[t.pdfconvertchar(c)], 2);
    }
    return k;
}

// The code table of the first character of a text that has one of its own.
u32 firsttable(textprocessor& t, const unsigned short* text, u32 count) {
    for (u32 i = 0; count ? i < count : unitat(text, i) != 0; i++) {
        u32 table = t.pdfchartable(unitat(text, i));
        if (table != pdfnotable) return table;
    }
    return pdfnotable;
}

bool typewriter(const pagestruct* p) { return (p->flags & pageflag_typewriter) != 0; }

// The page's typewriter mode as a line entry or a table line had it.
void settypewriter(pagestruct* p, bool on) {
    if (on)
        p->flags |= pageflag_typewriter;
    else
        p->flags &= ~pageflag_typewriter;
}

// Hyphens of a typewriter rule from x1 to x2 in a font of that space
// width: as many spaces as it spans, but no more than fit across the page,
// so that a hostile length cannot blow the output up.
u32 rulechars(const pagestruct* p, i32 spacewidth, i32 x1, i32 x2) {
    if (spacewidth <= 0 || x2 <= x1) return 0;
    u32 n = (u32)((i64)x2 - x1) / (u32)spacewidth;
    u32 most = (u32)(tmax(p->mediaxs, pt) / spacewidth) + 1;
    return tmin(n, most);
}

void putrule(textprocessor& t, i32 x, i32 y, u32 hyphens) {
    t.pdfoutstring("1 0 0 1 %h %h Tm (", x, y);
    t.checkoutmem(hyphens);
    u8* out = t.outbuf + t.outwrite;
    for (u32 i = 0; i < hyphens; i++) out[i] = '-';
    t.outadvance(hyphens);
    t.outstring(") Tj\n");
}

// The characters of a typewriter rule are counted in one font and must be
// shown in it: the text state takes that font, size and colour.
void selectrulefont(textprocessor& t, u32 font, i32 size, i32 spacewidth, u32 colour) {
    linecalcstruct e;
    memset0(&e, sizeof e);
    e.font = font;
    e.size = size;
    e.spacewidth = spacewidth;
    e.color = colour;
    t.renderpdfcheckfont(&e);
}

void noteimage(textprocessor& t, u32 id) {
    for (u32 i = 0; i < t.pdf.pageimagecount; i++)
        if (t.pdf.pageimages[i] == id) return;
    if (t.pdf.pageimagecount == t.pdf.pageimagecap) {
        u32 cap = t.pdf.pageimagecap ? t.pdf.pageimagecap * 2 : 8;
        u32* list = (u32*)t.layoutmem.getmem(checkedsize(cap, sizeof(u32)));
        if (t.pdf.pageimagecount) memcpy(list, t.pdf.pageimages, t.pdf.pageimagecount * (u32)sizeof(u32));
        t.pdf.pageimages = list;
        t.pdf.pageimagecap = cap;
    }
    t.pdf.pageimages[t.pdf.pageimagecount++] = id;
}

// An image placed at (x, y) with the entry's size, when it has an object
// whose rows all came.
void drawimage(textprocessor& t, const linecalcstruct* e, u32 id) {
    imagestruct* img = t.findimage(id);
    if (!img || !img->objnum || (img->flags & imageflag_broken)) return;
    noteimage(t, id);
    t.renderpdfcheckmode(pdfmode_graphics);
    pagestruct* p = t.page;
    t.pdfoutstring("q %h 0 0 %h %h %h cm /I%x Do Q\n", e->width, e->height, e->x,
                   flip(p, fxadd(e->y, e->height)), (int)id);
}

// A raster script's picture is placed like an image; a vector script runs
// into the content, in a graphics state of its own whose colours are RGB,
// with the font and size in force at its record. A script that did not
// compile draws nothing.
void drawscript(textprocessor& t, const linecalcstruct* e) {
    scriptstruct* s = t.recordscript(e->record);
    if (!s) return;
    if (s->type == scripttype_raster) {
        drawimage(t, e, s->id);  // the picture is an image object of its own
        return;
    }
    if (s->type != scripttype_vector) return;
    t.renderpdfcheckmode(pdfmode_graphics);
    t.outstring("q /DeviceRGB cs /DeviceRGB CS\n");
    {
        scriptentryfont font(t.page, e);
        t.renderpdfvectorscript(s, e->x, e->y);
    }
    t.outstring("Q\n");
}

// A number of the page (its index + 1, or the page count) as a word.
void drawnumber(textprocessor& t, linecalcstruct* e, i32 baseline, u32 value) {
    char digits[32];  // the formatter wants room for its widest number
    vprinter(digits, 31, "%u", value);
    unsigned short units[16];
    u32 n = 0;
    for (; digits[n] && n < 15; n++) putle16((u8*)(units + n), (u16)(u8)digits[n]);
    putle16((u8*)(units + n), 0);
    t.renderpdfword(e, e->x, baseline, units, n);
}

void startrun(pagerunstruct& run, i32 x, i32 y) {
    if (run.state) return;
    run.state = 1;
    run.startx = x;
    run.y = y;
}

void finishrun(textprocessor& t, pagerunstruct& run, bool closing, i32 y, i32 width) {
    linestruct* l = t.curline;
    if (!run.state) {
        if (!closing || !l) return;
        run.startx = l->left;
        run.endx = t.page->lastwordend;
        run.y = y;
    }
    u32 colour = l && l->first != line_empty && t.linecalc ? t.linecalc[0].color : t.page->color;
    t.renderpdfdrawline(run.startx, run.y, run.endx, run.y, width, colour);
    run.state = 0;
}

// The baseline of the current line plus one point: where underlines go.
i32 underliney(const textprocessor& t) {
    const linestruct* l = t.curline;
    return l ? fxadd(fxadd(l->y, l->height), pt) : pt;
}

void renderfills(textprocessor& t) {
    pagestruct* p = t.page;
    if (!p->fillrects) return;
    t.renderpdfcheckmode(pdfmode_graphics);
    t.outstring("q /DeviceRGB cs\n");
    u32 colour = nocolour;
    bool first = true;
    for (fillrectstruct* r = p->fillrects; r; r = r->next) {
        if (first || r->colour != colour) {
            colour = r->colour;
            t.pdfoutrgb(colour);
            t.outstring("sc ");
        }
        first = false;
        i32 x2 = fxadd(r->x, r->width);
        i32 top = flip(p, fxadd(r->y, 128));
        i32 bottom = flip(p, fxadd(fxadd(r->y, r->height), 128));
        t.pdfoutstring("%h %h m %h %h l ", r->x, top, x2, top);
        t.pdfoutstring("%h %h l %h %h l f\n", x2, bottom, r->x, bottom);
    }
    t.outstring("Q\n");
}

// Each table line is drawn in the typewriter mode of the place where it was
// made: as a stroke, or as characters.
void rendertablelines(textprocessor& t) {
    pagestruct* p = t.page;
    if (!p->drawlines) return;
    i32 width = 0;
    u32 colour = nocolour;
    for (drawlinestruct* d = p->drawlines; d; d = d->next) {
        if (!(d->flags & pageflag_typewriter)) {
            t.renderpdfcheckmode(pdfmode_graphics);
            if (d->width != width) {
                width = d->width;
                t.pdfoutstring("%h w\n", width);
            }
            if (d->colour != colour) {
                colour = d->colour;
                t.pdfoutrgb(colour);
                t.outstring("RG ");
            }
            t.pdfoutstring("%h %h m %h %h l h S\n", d->x1, flip(p, d->y1), d->x2, flip(p, d->y2));
            // The stroke colour has changed behind the text state's back.
            p->curcolor = nocolour;
            continue;
        }
        // The characters are those of the place where the table was made.
        t.renderpdfcheckmode(pdfmode_text);
        selectrulefont(t, d->font, d->size, d->spacewidth, d->colour);
        if (d->y1 == d->y2) {
            if (d->x1 > d->x2) {
                i32 s = d->x1;
                d->x1 = d->x2;
                d->x2 = s;
            }
            u32 n = rulechars(p, d->spacewidth, d->x1, d->x2);
            putrule(t, d->x1, flip(p, fxadd(d->y1, d->size / 4)), n ? n : 1);
        } else if (d->x1 == d->x2) {
            if (d->y1 > d->y2) {
                i32 s = d->y1;
                d->y1 = d->y2;
                d->y2 = s;
            }
            i32 x = fxsub(d->x1, d->spacewidth / 2);
            i32 g = fxadd(d->size, d->linespace);
            bool firstline = true;
            i32 preve = 0;
            for (linestruct* l = p->firstline; l; l = l->next) {
                u32 top = (u32)fxsub(l->y, l->height);
                if (!((u32)d->y1 <= top && top < (u32)fxsub(d->y2, g))) continue;
                // A line that starts below the table (a larger font after it)
                // is no row of it.
                if (l->y >= d->y2) continue;
                i32 e = flip(p, fxadd(l->y, l->height));
                if (firstline) {
                    t.pdfoutstring("1 0 0 1 %h %h Tm (|) Tj\n", x, fxsub(flip(p, d->y1), g));
                    firstline = false;
                } else if ((i64)e < (i64)preve - g) {
                    t.pdfoutstring("1 0 0 1 %h %h Tm (|) Tj\n", x, e);
                }
                preve = e;
            }
        }
    }
}

}  // namespace

void textprocessor::renderpdfcheckmode(unsigned mode) {
    if (mode == pdf.contentmode) return;
    if (pdf.contentmode == pdfmode_text) {
        if (mode == pdfmode_none) {
            outstring("ET");
            pdf.contentmode = mode;
            return;
        }
        outstring("ET\n");
    }
    if (mode == pdfmode_text) outstring("BT\n");
    pdf.contentmode = mode;
}

void textprocessor::pdfselectfont(u32 font, i32 size, u32 table) {
    if (font >= font_user) {
        if (table)
            pdfoutstring("/F%x.%u %h Tf ", (int)font, (int)table, size);
        else
            pdfoutstring("/F%x %h Tf ", (int)font, size);
        if (table) pdftablefont(font, table);
        return;
    }
    // fixed1x1 is drawn in Courier, and an id that names no font in
    // Helvetica, so that every selection names a font of the page.
    if (font == font_fixed1x1) {
        font = font_courier;
        size = textprocessor::fixed1x1size;
    } else if (font < font_helvetica || font > font_courierboldoblique) {
        font = font_helvetica;
    }
    outstring("/");
    outstring(fontresourcename(font));
    if (table) {
        pdftablefont(font, table);
        pdfoutstring(".%u %h Tf ", (int)table, size);
    } else {
        pdf.pagefonts |= 1u << (font - font_helvetica);
        pdfoutstring(" %h Tf ", size);
    }
}

void textprocessor::renderpdfcheckfont(linecalcstruct* entry) { renderpdfcheckfont(entry, pdfnotable); }

void textprocessor::renderpdfcheckfont(linecalcstruct* entry, u32 table) {
    pagestruct* p = page;
    if (table == pdfnotable) table = p->curtable;
    if (entry->font != p->curfont || entry->size != p->cursize || table != p->curtable) {
        p->curfont = entry->font;
        p->cursize = entry->size;
        p->curtable = table;
        pdfselectfont(entry->font, entry->size, table);
        p->curspacewidth = entry->spacewidth;
    }
    if (entry->color != p->curcolor) {
        p->curcolor = entry->color;
        renderpdfcheckmode(pdfmode_text);
        pdfoutcolours(*this, entry->color);
    }
}

void textprocessor::renderpdfword(linecalcstruct* entry, int x, int y, unsigned short* text, unsigned count) {
    pagestruct* p = page;
    p->lastwordend = fxadd(entry->x, entry->width);
    if (p->flags & pageflag_underline) {
        if (curline) entry->height = curline->height;
        renderpdfcheckunderlineon(entry);
    }
    if (p->flags & pageflag_overline) {
        startrun(p->overlinerun, entry->x, fxadd(entry->y, pt));
        p->overlinerun.endx = fxadd(entry->x, entry->width);
    }
    renderpdfcheckmode(pdfmode_text);
    // The font is selected in the code table of the word's first character
    // that has one, and again wherever a later one lies in another.
    renderpdfcheckfont(entry, text ? firsttable(*this, text, count) : pdfnotable);
    if (!text) return;
    // Nothing but blanks (or nothing) writes no text.
    u32 lead = 0;
    while ((count ? lead < count : unitat(text, lead) != 0) && unitat(text, lead) == ' ') lead++;
    if (count ? lead == count : !unitat(text, lead)) return;
    pdfoutwordstart(x, flip(p, y));
    // In pieces, so that a long text needs no large room at once; without a
    // count the text ends at its 0 unit.
    const u32 piecemax = 32768;
    const u8* units = (const u8*)text;
    for (u32 left = count;;) {
        u32 piece = count ? tmin(left, piecemax) : piecemax;
        checkoutmem(2 * piece);
        u32 other;
        u32 k = count ? hexunits<false>(*this, outbuf + outwrite, units, piece, p->curtable, other)
                      : hexunits<true>(*this, outbuf + outwrite, units, piece, p->curtable, other);
        outadvance(2 * k);
        units += 2 * k;
        left -= count ? k : 0;
        if (other != pdfnotable) {
            // The string goes on after the other table's selection; the
            // text position has moved on by what was shown.
            outstring("> Tj ");
            p->curtable = other;
            pdfselectfont(p->curfont, p->cursize, other);
            outstring("<");
            continue;
        }
        if (count ? !left : k < piece) break;
    }
    static const unsigned char tail[] = {'>', ' ', 'T', 'j', '\n'};
    outbytes(tail, sizeof tail);
}

void textprocessor::renderpdfdrawline(int x1, int y1, int x2, int y2, int width, unsigned colour) {
    pagestruct* p = page;
    if (typewriter(p)) {
        renderpdfcheckmode(pdfmode_text);
        if (y1 != y2 || x1 >= x2) return;
        selectrulefont(*this, p->font, p->size, p->spacewidth, colour);
        putrule(*this, x1, flip(p, fxadd(y1, p->size / 4)), rulechars(p, p->spacewidth, x1, x2) + 1);
        return;
    }
    renderpdfcheckmode(pdfmode_graphics);
    if (colour != p->curcolor) {
        p->curcolor = colour;
        pdfoutcolours(*this, colour);
    }
    pdfoutstring("%h w %h %h m %h %h l S ", width, x1, flip(p, y1), x2, flip(p, y2));
}

void textprocessor::renderpdfcheckunderlineon(linecalcstruct* entry) {
    pagestruct* p = page;
    startrun(p->underlinerun, entry->x, fxadd(fxadd(entry->y, entry->height), pt));
    p->underlinerun.endx = fxadd(entry->x, entry->width);
}

void textprocessor::renderpdfcheckunderlinefinish(bool closing) {
    finishrun(*this, page->underlinerun, closing, underliney(*this), page->underlinewidth);
}

void textprocessor::renderpdfcheckoverlinefinish(bool closing) {
    i32 y = curline ? fxadd(curline->y, pt) : pt;
    finishrun(*this, page->overlinerun, closing, y, page->overlinewidth);
}

void textprocessor::renderpdfline() {
    pagestruct* p = page;
    linestruct* l = curline;
    u32 n = calcline();
    if (n) {
        linecalcstruct* first = &linecalc[0];
        if (p->flags & pageflag_underline) {
            // The run lies under the line's baseline, whatever comes first.
            first->height = l->height;
            renderpdfcheckunderlineon(first);
        }
        if (p->flags & pageflag_overline) {
            startrun(p->overlinerun, first->x, fxadd(first->y, pt));
            p->overlinerun.endx = fxadd(first->x, first->width);
        }
    }
    // Each entry is drawn in the typewriter mode and with the line widths in
    // force where it stands; what ends with the line, in those of its end.
    u32 endflags = p->flags & pageflag_typewriter;
    i32 endunder = p->underlinewidth, endover = p->overlinewidth;
    for (u32 k = 0; k < n; k++) {
        linecalcstruct* e = &linecalc[k];
        settypewriter(p, (e->flags & lcflag_typewriter) != 0);
        p->underlinewidth = e->underlinewidth;
        p->overlinewidth = e->overlinewidth;
        i32 x = e->x;
        i32 baseline = fxadd(l->height, e->y);
        u32 kind = e->kind;
        unsigned short* text = (unsigned short*)e->text;
        if (e->flags & lcflag_closing) {
            switch (kind) {
            case bt_u:
                p->flags &= ~pageflag_underline;
                renderpdfcheckunderlinefinish(true);
                break;
            case bt_overline:
                p->flags &= ~pageflag_overline;
                renderpdfcheckoverlinefinish(true);
                break;
            default:
                if (!(tagruleof(kind).render & tagrender_passclosing))
                    printf("render pdf end %s\n", bintext::gettagname(kind));
                break;
            }
            continue;
        }
        switch (kind) {
        case bt_word:
        case bt_contentsentry:
            renderpdfword(e, x, baseline, text, 0);
            break;
        case bt_piece:
            // A count of 0 would be the whole word: the empty first piece of
            // a word wider than the line shows nothing.
            if (text && l->piecelength) renderpdfword(e, x, baseline, text + l->piecestart, l->piecelength);
            break;
        case bt_hr: {
            i32 y = fxadd(l->y, l->height / 2);
            renderpdfdrawline(l->left, y, l->right, y, (i32)record(e->record)->worda(), 0);
            break;
        }
        case bt_image:
            if (e->width) drawimage(*this, e, record(e->record)->worda());
            break;
        case bt_page:
            drawnumber(*this, e, baseline, pageindex + 1);
            break;
        case bt_pages:
            drawnumber(*this, e, baseline, pagecount);
            break;
        case bt_drawline:
            renderpdfdrawline(e->x, e->y, e->width, e->height, e->linewidth, e->color);
            break;
        case bt_item: {
            unsigned short bullet[2];
            putle16((u8*)bullet, typewriter(p) ? (u16)'*' : (u16)0x2022);
            putle16((u8*)(bullet + 1), 0);
            renderpdfword(e, x, baseline, bullet, 1);
            break;
        }
        case bt_script:
            drawscript(*this, e);
            break;
        case bt_u:
            p->flags |= pageflag_underline;
            break;
        case bt_overline:
            p->flags |= pageflag_overline;
            break;
        case bt_id:
            break;  // the link id in force: calcline has taken it
        case bt_rawpdfvector: {
            renderpdfcheckmode(pdfmode_graphics);
            const char* raw = (const char*)e->text;
            pdfoutstringraw(raw);
            // The next operator must not run into the body's last one.
            u32 len = raw ? strlen(raw) : 0;
            if (!len || (raw[len - 1] != '\n' && raw[len - 1] != '\r')) outstring("\n");
            break;
        }
        default:
            if (tagruleof(kind).render & tagrender_reportpdf) printf("render pdf %s\n", bintext::gettagname(kind));
            break;
        }
    }
    settypewriter(p, endflags != 0);
    p->underlinewidth = endunder;
    p->overlinewidth = endover;
    renderpdfcheckunderlinefinish(false);
    renderpdfcheckoverlinefinish(false);
}

void textprocessor::renderpdfcpage() {
    renderfills(*this);
    for (linestruct* l = page->firstline; l; l = l->next) {
        curline = l;
        renderpdfline();
    }
    rendertablelines(*this);
}

void textprocessor::renderpdfpage() {
    pagestruct* p = page;
    restorestacks(p);
    pdf.contentmode = pdfmode_none;
    p->curfont = 0;
    p->curtable = 0;
    p->curcolor = nocolour;
    if (pagestruct* o = p->overlay) {
        savestackdepths();
        page = o;
        o->curfont = 0;
        o->curtable = 0;
        o->curcolor = nocolour;
        restorepagestartparameter();
        renderpdfcpage();
        page = p;
        p->curfont = o->curfont;
        p->curtable = o->curtable;
        p->cursize = o->cursize;
        p->curspacewidth = o->curspacewidth;
        p->curcolor = o->curcolor;
        restorestackdepths();
    }
    restorepagestartparameter();
    renderpdfcpage();
    if (pdf.contentmode == pdfmode_text) {
        outstring("ET");
        pdf.contentmode = pdfmode_none;
    }
}

}  // namespace tw8
