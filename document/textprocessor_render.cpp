// The terminal preview of a page: the laid-out page drawn into an 888 image
// at one pixel per point from the same records, lines and calcline entries
// as the PDF content. Background fills, words in the anti-aliased glyphs of
// the glyph cache, rules, table lines and underlines, images streamed
// through the nearest-neighbour scalers, script graphics, and the
// typewriter mode's hyphens and bars.
#include "document/script.h"
#include "images/scanline.h"
#include "runtime/byteorder.h"
#include "runtime/os.h"
#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

const i32 pt = 256;
const u16 tabchar = 9;
const u16 itembullet = 149;  // the glyph cache's code of the bullet
const u32 typewriterhyphens = 120;  // most hyphens of one typewriter rule
const i32 typewritershift = 5;  // pixels: hyphens below the rule, bars left of it
// The largest box of an image or script that the preview scales into a
// page: the scalers make every row of the box, drawn or not.
const i32 previewmaxbox = 16384;
// Characters larger than this many pixels are not drawn: each glyph is
// kept in the cache as a bitmap of its size squared.
const i32 previewmaxglyph = 2048;

// A 24.8 length as pixels, rounded: fills, line ends, word positions.
inline i32 px(i32 v) { return (i32)(((i64)v + 127) >> 8); }

// Text payloads are little-endian units, wherever they lie.
inline u16 unitat(const unsigned short* text, u32 i) { return getle16((const u8*)(text + i)); }

void settypewriter(pagestruct* p, bool on) {
    if (on)
        p->flags |= pageflag_typewriter;
    else
        p->flags &= ~pageflag_typewriter;
}

// The page's text state takes what an entry was set in.
void settextstate(pagestruct* p, const linecalcstruct* e) {
    p->curfont = e->font;
    p->cursize = e->size;
    p->curspacewidth = e->spacewidth;
    p->curcolor = e->color;
}

// An entry standing for the page's own state, where no line gives one.
void pageentry(const pagestruct* p, linecalcstruct& e) {
    memset0(&e, sizeof e);
    e.font = p->font;
    e.size = p->size;
    e.spacewidth = p->spacewidth;
    e.color = p->color;
    if (p->flags & pageflag_typewriter) e.flags |= lcflag_typewriter;
}

// Fonts that the glyph cache has glyphs for: Helvetica, Helvetica-Bold,
// Courier and Courier-Bold from the preview font files, and user fonts.
bool previewfont(u32 font) {
    return font == textprocessor::font_helvetica || font == textprocessor::font_helveticabold ||
           font == textprocessor::font_courier || font == textprocessor::font_courierbold ||
           font >= textprocessor::font_user;
}

// A box of pixels that lies at least partly on the target, and that the
// scalers can be asked to fill.
bool boxdrawn(const image& target, int width, int height, int x, int y) {
    if (width <= 0 || height <= 0 || width > previewmaxbox || height > previewmaxbox) return false;
    return (i64)x + width > 0 && (i64)y + height > 0 && x < target.xs && y < target.ys;
}

// Streams a picture from its source module into the target at (x, y),
// through the scalers unless it has the box's size already.
void loadscaled(image& target, module& source, u32 sourcewidth, u32 sourceheight, int width, int height, int x,
                int y) {
    imagescale_x_nn sx;
    imagescale_y_nn sy;
    sx.init(target.mm);
    sy.init(target.mm);
    if (sourcewidth == (u32)width && sourceheight == (u32)height) {
        connect(&source, &target);
    } else {
        sx.open((unsigned)width);
        sy.open((unsigned)height);
        connect(&source, &sx);
        connect(&sx, &sy);
        connect(&sy, &target);
    }
    target.load(x, y);
    // The modules of the chain end here; the target keeps no peer.
    target.inpin.peer = nullptr;
    source.outpin.peer = nullptr;
}

}  // namespace

u32 textprocessor::render(unsigned n, image& target) {
    target.clear(pagewhite);
    pagestruct* pg = getpage(n);
    if (!pg) return 0;
    restorestacks(pg);
    pg->checkedfont = 0;
    if (pagestruct* o = pg->overlay) {
        savestackdepths();
        page = o;
        restorepagestartparameter();
        o->checkedfont = 0;
        renderimagecpage(target);
        page = pg;
        pg->checkedfont = o->checkedfont;
        pg->spacewidth = o->spacewidth;
        restorestackdepths();
    }
    restorepagestartparameter();
    renderimagecpage(target);
    return 1;
}

void textprocessor::renderimagecpage(image& target) {
    pagestruct* p = page;
    for (fillrectstruct* r = p->fillrects; r; r = r->next)
        target.fillrect(px(r->x), px(r->y), px(r->width), px(r->height), r->colour);
    for (linestruct* l = p->firstline; l; l = l->next) {
        curline = l;
        renderimageline(target);
    }
    // Typewriter table lines are characters in the text state of the place
    // where the table was made.
    for (drawlinestruct* d = p->drawlines; d; d = d->next) {
        settypewriter(p, (d->flags & pageflag_typewriter) != 0);
        linecalcstruct made;
        memset0(&made, sizeof made);
        made.font = d->font;
        made.size = d->size;
        made.spacewidth = d->spacewidth;
        made.color = d->colour;
        renderimagedrawline(target, &made, d->x1, d->y1, d->x2, d->y2, d->colour, d->width);
    }
}

void textprocessor::renderimageline(image& target) {
    pagestruct* p = page;
    linestruct* l = curline;
    u32 n = calcline();
    if (!l) return;
    u32 endflags = p->flags & pageflag_typewriter;
    linecalcstruct own;
    pageentry(p, own);
    if (l->flags & lineflag_underline) {
        linecalcstruct* first = n ? &linecalc[0] : &own;
        settypewriter(p, (first->flags & lcflag_typewriter) != 0);
        i32 y = fxadd(fxadd(l->y, l->height), pt);
        renderimagedrawline(target, first, l->left, y, l->right, y, first->color, first->underlinewidth);
    }
    for (u32 k = 0; k < n; k++) {
        linecalcstruct* e = &linecalc[k];
        settypewriter(p, (e->flags & lcflag_typewriter) != 0);
        i32 x = e->x;
        i32 baseline = fxadd(l->height, e->y);
        u32 kind = e->kind;
        unsigned short* text = (unsigned short*)e->text;
        if (e->flags & lcflag_closing) {
            if (!(tagruleof(kind).render & tagrender_passclosing))
                printf("render image end %s\n", bintext::gettagname(kind));
            continue;
        }
        switch (kind) {
        case bt_word:
        case bt_contentsentry:
            if (text) renderimageword(target, e, x, baseline, text, 0);
            break;
        case bt_piece:
            if (text && l->piecelength) renderimageword(target, e, x, baseline, text + l->piecestart, l->piecelength);
            break;
        case bt_hr: {
            i32 y = fxadd(l->y, l->height / 2);
            // Black, as the PDF draws it.
            renderimagedrawline(target, e, l->left, y, l->right, y, 0, (i32)record(e->record)->worda());
            break;
        }
        case bt_image:
            if (e->width) renderimageimage(target, e->width >> 8, e->height >> 8, x >> 8, e->y >> 8, record(e->record)->worda());
            break;
        case bt_page:
        case bt_pages: {
            char digits[32];  // the formatter wants room for its widest number
            vprinter(digits, 31, "%u", kind == bt_page ? pageindex + 1 : pagecount);
            unsigned short units[16];
            u32 count = 0;
            for (; digits[count] && count < 15; count++) putle16((u8*)(units + count), (u16)(u8)digits[count]);
            putle16((u8*)(units + count), 0);
            renderimageword(target, e, x, baseline, units, count);
            break;
        }
        case bt_drawline:
            renderimagedrawline(target, e, e->x, e->y, e->width, e->height, e->color, e->linewidth);
            break;
        case bt_item: {
            unsigned short bullet[2];
            putle16((u8*)bullet, itembullet);
            putle16((u8*)(bullet + 1), 0);
            renderimageword(target, e, x, baseline, bullet, 1);
            break;
        }
        case bt_script:
            if (scriptstruct* s = recordscript(e->record)) {
                scriptentryfont font(page, e);
                renderimagescript(target, e->width >> 8, e->height >> 8, x >> 8, e->y >> 8, s);
            }
            break;
        default:
            if (tagruleof(kind).render & tagrender_reportimage)
                printf("render image %s\n", bintext::gettagname(kind));
            break;
        }
    }
    settypewriter(p, endflags != 0);
}

void textprocessor::renderimageword(image& target, linecalcstruct* entry, int x, int y, unsigned short* text,
                                    unsigned count) {
    settextstate(page, entry);
    renderimageword(target, px(x), px(y), entry->color, entry->font, (unsigned)entry->size, text, count);
}

void textprocessor::renderimageword(image& target, int x, int y, unsigned colour, unsigned font, unsigned size,
                                    unsigned short* text, unsigned count) {
    if (!text || !previewfont(font)) return;
    i32 sizepx = (i32)(size >> 8);
    if ((i32)size <= 0 || sizepx < 1 || sizepx > previewmaxglyph) return;
    // A run wholly above or below the image shows nothing.
    if ((i64)y + sizepx < 0 || (i64)y - 2 * (i64)sizepx >= target.ys) return;
    u32 n = count;
    if (!n)
        while (unitat(text, n)) n++;
    unsigned xacc = 0;
    i64 at = x;
    for (u32 i = 0; i < n; i++) {
        // What starts right of the image shows nothing.
        if (at > (i64)target.xs + sizepx) break;
        u16 c = unitat(text, i);
        if (c == tabchar) continue;
        unsigned width = 0, height = 0, code = 0;
        unsigned char* bitmap = nullptr;
        int top = 0, left = 0, advance = 0;
        i32 step = (i32)font_getbm(xacc, code, font, size, width, height, &bitmap, top, left, c, advance);
        if (!step) continue;
        if (bitmap) {
            i64 x0 = at + left, y0 = (i64)y + top;
            target.blendbitmap(x0, y0, colour, bitmap, width, height);
        }
        at += step;
    }
}

void textprocessor::renderimagedrawline(image& target, linecalcstruct* entry, int x1, int y1, int x2, int y2,
                                        unsigned colour, int width) {
    pagestruct* p = page;
    x1 = px(x1);
    y1 = px(y1);
    x2 = px(x2);
    y2 = px(y2);
    if (!(p->flags & pageflag_typewriter)) {
        i32 w = px(width);
        if (w > 1 && x1 == x2 && y1 < y2)
            target.fillrect(x1 - w / 2, y1, w, y2 - y1 + 1, colour);
        else if (w > 1 && y1 == y2 && x1 < x2)
            target.fillrect(x1, y1 - w / 2, x2 - x1 + 1, w, colour);
        else
            target.drawline(x1, y1, x2, y2, colour, 1.0f);
        return;
    }
    linecalcstruct own;
    if (!entry) {
        pageentry(p, own);
        entry = &own;
    }
    settextstate(p, entry);
    if (y1 == y2) {
        // As many hyphens as spaces fit, two more, but a bounded number; a
        // font without a space width gives just the two.
        i64 d = (i64)(x2 > x1 ? x2 - x1 : x1 - x2) * pt;
        i64 s = p->curspacewidth;
        u32 count = (u32)tmin<i64>(2 + (s > 0 ? d / s : 0), typewriterhyphens);
        unsigned short hyphens[typewriterhyphens + 1];
        for (u32 i = 0; i < count; i++) putle16((u8*)(hyphens + i), '-');
        putle16((u8*)(hyphens + count), 0);
        renderimageword(target, tmin(x1, x2), y1 + typewritershift, colour, entry->font, (unsigned)entry->size,
                        hyphens, count);
        return;
    }
    if (x1 != x2) return;
    i64 size = p->cursize;
    if (size <= 0) return;
    unsigned short bar[2];
    putle16((u8*)bar, '|');
    putle16((u8*)(bar + 1), 0);
    // Bars every size from the top end to the bottom end; only those near
    // the image are drawn, so a line of any length costs its visible part.
    i64 from = (i64)tmin(y1, y2) * pt, to = (i64)tmax(y1, y2) * pt;
    i64 lowest = -2 * size - 64 * pt, highest = (i64)target.ys * pt + 2 * size;
    if (from < lowest) from += (lowest - from) / size * size;
    for (i64 u = from; u <= to && u <= highest; u += size)
        renderimageword(target, x1 - typewritershift, (int)((u + size / 2) >> 8), colour, p->curfont,
                        (unsigned)p->cursize, bar, 1);
}

// The path as the layout read it; every decoded format as 888 rows, or
// 8888 that lie over what the page has beneath them. The PDF said what
// there was to say about the picture: its decoding here is silent, and a
// picture that the PDF left out is left out here too.
void textprocessor::renderimageimage(image& target, int width, int height, int x, int y, unsigned id) {
    imagestruct* img = findimage(id);
    if (!img || !img->path || !img->path[0] || (img->flags & imageflag_broken) ||
        !boxdrawn(target, width, height, x, y))
        return;
    consolemute mute;
    file f;
    imagereader reader;
    imageexpand expand;
    f.init(mm);
    reader.init(mm);
    expand.init(mm);
    if (!f.open(img->path)) return;
    connect(&f, &reader);
    connect(&reader, &expand);
    target.loadblend = 1;
    loadscaled(target, expand, img->width, img->height, width, height, x, y);
    target.loadblend = 0;
}

// A raster script draws into its own image, which is scaled into the box
// and released; a vector script draws into the target by its preview phase.
void textprocessor::renderimagescript(image& target, int width, int height, int x, int y, scriptstruct* script) {
    if (!script || !(script->flags & scriptflag_compiled) || !script->code) return;
    if (script->type == scripttype_raster) {
        image* picture = script->picture;
        if (!picture || !boxdrawn(target, width, height, x, y)) return;
        script_exec(script);
        if (picture->isopen())
            loadscaled(target, *picture, (u32)picture->xs, (u32)picture->ys, width, height, x, y);
        picture->exit(false);
        return;
    }
    if (script->type != scripttype_vector) return;
    if (!host.imgvector) host.imgvector = (imgvectorstruct*)layoutmem.getmem0((int)sizeof(imgvectorstruct));
    imgvectorstruct& v = *host.imgvector;
    memset0(&v, sizeof v);
    v.mask.init(mm);
    v.boxx = x;
    v.boxy = y;
    v.boxwidth = width;
    v.boxheight = height;
    scriptscale(script, v.scalex, v.scaley);
    v.target = &target;
    script->font = page->font;
    script->size = page->size;
    script_drawrun(script, scriptphase_vectorimage);
    v.mask.exit(true);
}

}  // namespace tw8
