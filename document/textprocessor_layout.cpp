// Page and line layout of the text processor: the walk over the record store
// that applies each record to the typographic state and breaks lines and
// pages, the pagecode overlay, words split over lines, and the placement of
// one line's objects (calcline, align) that every output replays.
#include "document/script.h"
#include "runtime/os.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8 {

namespace {

const i32 pt = 256;
const u32 widthbits = 0x0FFFFFFFu;  // layout word A of a word: its width
const u32 splitbit = 0x80000000u;   // and the mark of a word split over lines
const u32 linecalcfloor = 4u << 20;  // bytes the entry list may always take

// The result is 64 bits wide so that comparing it with x plus a width stays correct even when that
// sum would overflow 32 bits.
i64 rightedge(const pagestruct* p) { return (i64)p->mediaxs - p->pageright; }

// A record's payload ends within the record: a word with a 0 unit, a text
// with a zero byte. Records come from outside; one that lacks its end gets
// it in place of its last unit or byte, so that no reader runs past it.
void terminate(bintextobject* r) {
    u32 size = r->payloadsize();
    if (!size) return;
    if (r->kind() == bt_word) {
        // An odd last byte is no unit and stays as it is: 5 bytes of payload make n = 2, and the 0
        // goes to bytes 2 and 3 if neither unit is 0.
        u32 n = size / 2;
        if (n && r->unit(n - 1) && r->units() == n) putle16(r->payload() + 2 * (n - 1), 0);
    } else if (r->textlength() == size) {
        // The last byte of the text is given up for the terminator: "abc" without a zero byte
        // becomes "ab". A one-byte text becomes the empty string.
        r->payload()[size - 1] = 0;
    }
}

// A word needs two bytes for even one unit, while one byte is enough for the other kinds. Records
// that fail this test are handled with a null payload, in the layout and in calcline alike.
bool haspayload(const bintextobject* r) { return r->payloadsize() >= 2 || (r->payloadsize() && r->kind() != bt_word); }

}  // namespace

// ---- pages ----

void textprocessor::initpage() {
    pagestruct* p = page;
    // What is not set below starts at zero, which includes the flags, the line and rectangle
    // lists, the background, the item indent and the table depth. Font and size must be set before
    // checkfont runs, and the snapshot is taken last so that it holds the finished state.
    memset0(p, sizeof *p);
    p->mediaxs = 595 * pt;
    p->mediays = 842 * pt;
    p->pageleft = p->pageright = p->pagetop = p->pagebottom = 50 * pt;
    p->x = p->pageleft;
    p->y = p->pagetop;
    p->font = font_helvetica;
    p->size = 12 * pt;
    // A factor in 1/256: 384 stands for 1.5, so text of 12 points steps down 18 points from line
    // to line.
    p->linespace = 384;
    p->align = align_left;
    p->itemfactor = 3;
    p->hrwidth = pt;
    p->underlinewidth = 64;
    p->overlinewidth = 192;
    p->imagewidth = 95040;
    p->cellxspace = p->cellyspace = 3 * pt;
    p->tablelinewidth = 32;
    p->tableborderwidth = pt;
    p->curcolor = 0xFFFFFFFFu;
    checkfont();
    savepagestartparameter();
}

// The state that the start parameters keep, as the page has it now.
static void takestate(const pagestruct* p, pagestartstruct& s) {
    s.flags = p->flags & pageflag_started;
    s.pageleft = p->pageleft;
    s.pageright = p->pageright;
    s.pagetop = p->pagetop;
    s.pagebottom = p->pagebottom;
    s.font = p->font;
    s.size = p->size;
    s.spacewidth = p->spacewidth;
    s.linespace = p->linespace;
    s.align = p->align;
    s.itemindent = p->itemindent;
    s.itemfactor = p->itemfactor;
    s.hrwidth = p->hrwidth;
    s.underlinewidth = p->underlinewidth;
    s.overlinewidth = p->overlinewidth;
    s.imagewidth = p->imagewidth;
    s.color = p->color;
    s.background = p->background;
    s.cellxspace = p->cellxspace;
    s.cellyspace = p->cellyspace;
    s.tablelinewidth = p->tablelinewidth;
    s.tableborderwidth = p->tableborderwidth;
    s.id = p->id;
}

void textprocessor::savepagestartparameter() {
    takestate(page, page->start);
    bool known;
    page->startstacks = snapstacks(known);
    page->startstacksknown = known;
}

void textprocessor::restorepagestartparameter() {
    pagestruct* p = page;
    const pagestartstruct& s = p->start;
    // The other flags keep their present value; s.flags was masked when it was saved, so the OR
    // brings in nothing else. The fields restored here must stay the same set that
    // savepagestartparameter stores: one added on one side alone would come back stale. The media
    // size and the position x, y are in neither list.
    p->flags = (p->flags & ~pageflag_started) | s.flags;
    p->pageleft = s.pageleft;
    p->pageright = s.pageright;
    p->pagetop = s.pagetop;
    p->pagebottom = s.pagebottom;
    p->font = s.font;
    p->size = s.size;
    p->spacewidth = s.spacewidth;
    p->linespace = s.linespace;
    p->align = s.align;
    p->itemindent = s.itemindent;
    p->itemfactor = s.itemfactor;
    p->hrwidth = s.hrwidth;
    p->underlinewidth = s.underlinewidth;
    p->overlinewidth = s.overlinewidth;
    p->imagewidth = s.imagewidth;
    p->color = s.color;
    p->background = s.background;
    p->cellxspace = s.cellxspace;
    p->cellyspace = s.cellyspace;
    p->tablelinewidth = s.tablelinewidth;
    p->tableborderwidth = s.tableborderwidth;
    p->id = s.id;
}

// A page that starts as a copy of another has its own lines and lists.
static void clearpagelists(pagestruct* p) {
    // The lists themselves are not touched, since they still belong to the page that was copied.
    // Without this, lines and fill rectangles of the new page would be hung into the old page's
    // lists.
    p->firstline = nullptr;
    p->drawlines = nullptr;
    p->fillrects = p->lastfillrect = nullptr;
    p->fillhash = nullptr;
    p->fillhashcap = p->fillcount = 0;
}

void textprocessor::newpage() {
    linebreaks = 0;
    if (pagecount == pagecap) {
        u64 cap = (u64)pagecap * 2;
        pagestruct** list = (pagestruct**)layoutmem.getmem0(checkedsize(cap, sizeof(pagestruct*)));
        memcpy(list, pages, pagecount * (u32)sizeof(pagestruct*));
        pages = list;
        pagecap = (u32)cap;
    }
    pagestruct* p = (pagestruct*)layoutmem.getmem((int)sizeof(pagestruct));
    *p = *page;
    pages[pagecount++] = p;
    pageindex++;
    page = p;
    p->fontbits = 0;
    p->checkedfont = 0;
    p->flags &= ~(pageflag_content | pageflag_contents);
    p->x = p->pageleft;
    p->y = p->pagetop;
    clearpagelists(p);
    // The font in force is used on this page too, whether or not it changes.
    checkfont();
    savepagestartparameter();
    curline = nullptr;
}

// ---- lines ----

namespace {

// "nl %x\n" with the text colour, as printf writes it, for every line closed:
// a listing closes one line per source line, so the formatter stays out.
void printnl(u32 colour) {
    char text[16] = {'n', 'l', ' '};
    char digits[8];
    u32 n = 0;
    do {
        digits[n++] = hexlower[colour & 15];
        colour >>= 4;
    } while (colour);
    u32 k = 3;
    while (n) text[k++] = digits[--n];
    text[k++] = '\n';
    os_stdout(text, k);
}

}  // namespace

// A finished line that passes the bottom margin moves to a new page, unless
// it is the page's first: it would fit no better on the next one.
static void breakbefore(textprocessor* tp, linestruct* cur) {
    pagestruct* old = tp->page;
    if ((old->flags & pageflag_nobreak) || old->tabledepth || !cur->prev ||
        (i64)cur->y + cur->height <= (i64)old->mediays - old->pagebottom)
        return;
    cur->prev->next = nullptr;
    cur->prev = nullptr;
    tp->newpage();
    pagestruct* p = tp->page;
    // The page is drawn from the state its first line began with.
    p->start = tp->linestart;
    p->startstacks = tp->linestartstacks;
    p->startstacksknown = tp->linestartstacksknown;
    cur->y = old->pagetop;
    p->firstline = cur;
    p->y = cur->y;
    p->font = old->font;
    p->checkedfont = old->checkedfont;
    p->fontbits |= old->fontbits;
    if (cur->flags & lineflag_content)
        p->flags |= pageflag_content;
    else
        p->flags &= ~pageflag_content;
    tp->contentmovedline(cur);
}

pagestruct* textprocessor::newline(unsigned force) {
    linebreaks = 0;
    linestruct* cur = curline;
    if (cur && cur->first == line_empty && !force) return page;
    linestruct* line = (linestruct*)layoutmem.getmem0((int)sizeof(linestruct));
    if (cur) {
        printnl(page->color);
        cur->next = line;
        line->prev = cur;
        finishline();
        breakbefore(this, cur);
        pagestruct* p = page;
        i32 gap = fxsub(fxmul(cur->textsize, p->linespace), cur->textsize);
        line->y = cur->height ? fxadd(fxadd(cur->y, cur->height), gap) : cur->y;
        // Inside a table the rectangle spans the whole table.
        if (p->background && p->table)
            tablecalcfillrect(cur);
        else if (p->background)
            calcfillrect(cur->left, cur->y, fxsub(cur->right, cur->left), fxadd(cur->height, gap), p->background);
    } else {
        page->firstline = line;
        line->y = page->pagetop;
    }
    pagestruct* p = page;
    curline = line;
    if (!(p->flags & pageflag_content)) line->y = p->pagetop;
    p->x = fxadd(p->itemindent, p->pageleft);
    p->y = line->y;
    line->first = line->last = line_empty;
    line->align = p->align;
    line->left = p->x;
    line->right = fxsub(p->mediaxs, p->pageright);
    if (p->flags & pageflag_underline) line->flags |= lineflag_underline;
    if (p->flags & pageflag_overline) line->flags |= lineflag_overline;
    takestate(p, linestart);
    bool known;
    linestartstacks = snapstacks(known);
    linestartstacksknown = known;
    return p;
}

// Height and text size of the current line from its records. A line that
// keeps growing (tags that look at its height while it is open) is scanned
// on from where the last look ended.
void textprocessor::finishline() {
    linestruct* l = curline;
    if (!l) return;
    // The kept scan is valid only for the same line with the same first record, and only while its
    // last position still lies within the line. Otherwise the scan starts over with empty totals.
    if (l != scanline || l->first != scanfirst || scanat == line_empty || scanat > l->last) {
        scanline = l;
        scanfirst = l->first;
        scanat = line_empty;
        scanheight = scantextsize = 0;
        scanany = 0;
    }
    if (l->first != line_empty) {
        u32 at = scanat == line_empty ? l->first : nextrecord(scanat);
        for (; at <= l->last && at < storelen; at = nextrecord(at)) {
            bintextobject* r = record(at);
            // Noted before closing tags are skipped, so the next look resumes after this record
            // whatever its kind.
            scanat = at;
            if (r->closing()) continue;
            switch (r->kind()) {
            case bt_word:
                // Words raise both the height and the text size, while images and scripts raise
                // the height alone. The text size feeds the gap below the line, so a tall picture
                // does not widen the spacing.
                scanheight = tmax(scanheight, (i32)r->wordb());
                scantextsize = tmax(scantextsize, (i32)r->wordb());
                scanany = 1;
                break;
            case bt_hr:
                // Assigned and not compared, because calcobj gives a rule a line of its own. The
                // text size of 1 keeps the gap under it close to nothing.
                scanheight = page->size / 2;
                scantextsize = 1;
                scanany = 1;
                break;
            case bt_image:
                scanheight = tmax(scanheight, (i32)r->wordb());
                break;
            case bt_script:
                if (scriptstruct* sc = recordscript(at))
                    if (sc->type) scanheight = tmax(scanheight, sc->boxheight);
                break;
            case bt_contentsentry: {
                // The leader is text in the contents page's first font size.
                i32 size = contentcopy ? contentcopy->size : page->size;
                scanheight = tmax(scanheight, size);
                scantextsize = tmax(scantextsize, size);
                scanany = 1;
                break;
            }
            default:
                break;
            }
        }
    }
    l->height = scanheight;
    // A line without text takes the font size in force as its text size, so it still gets an
    // ordinary gap below it.
    l->textsize = scanany ? scantextsize : page->size;
}

// ---- the walk ----

// The current line ends a paragraph, as br ends one: block alignment leaves
// it as it is.
static void endparagraph(textprocessor* tp) {
    // Lines without content are not marked. The mark is read by align, which leaves such a line
    // unstretched.
    if (tp->curline && (tp->curline->flags & lineflag_content)) tp->curline->flags |= lineflag_break;
}

// Lays out a pagecode body, from the record after the opening tag at `at`
// to the next pagecode record, on an overlay page of the current page.
// Answers the offset of that record (or the end).
static u32 layoutoverlay(textprocessor* tp, u32 at) {
    // The depths of the value stacks are saved here and restored after the body, while the page's
    // own state is kept by working on a copy. The swap of page and curline has to be undone in the
    // same function, as the walk in calc goes on with them.
    tp->savestackdepths();
    pagestruct* real = tp->page;
    linestruct* realline = tp->curline;
    pagestruct* ov = (pagestruct*)tp->layoutmem.getmem((int)sizeof(pagestruct));
    *ov = *real;
    real->overlay = ov;
    tp->page = ov;
    ov->overlay = nullptr;
    // With pageflag_nobreak newline does not start a new page for an overlay, however long its
    // body is.
    ov->flags = (ov->flags | pageflag_nobreak) & ~pageflag_content;
    ov->fontbits = 0;
    ov->checkedfont = 0;
    // A table open on the page stays the page's: the overlay has its own.
    ov->table = nullptr;
    ov->tabledepth = 0;
    clearpagelists(ov);
    tp->checkfont();
    tp->savepagestartparameter();
    // A null curline makes newline open the overlay's first line instead of linking it to the line
    // of the real page.
    tp->curline = nullptr;
    tp->newline();
    for (at = tp->nextrecord(at); at < tp->calcend && !process->stop;) {
        bintextobject* r = tp->record(at);
        // Opening and closing records both end the body. The record itself is left to calc: a
        // closing one is passed over by calcobj, an opening one starts the next overlay.
        if (r->kind() == bt_pagecode) break;
        u32 next = tp->nextrecord(at);
        tp->calcobj(r->length() > bintextheadsize ? r->payload() : nullptr, at);
        at = next;
    }
    endparagraph(tp);
    // No newline follows to close the last line, so its height is worked out here, while page and
    // curline still point into the overlay.
    tp->finishline();
    tp->restorestackdepths();
    tp->page = real;
    tp->curline = realline;
    tp->newline();
    return at;
}

void textprocessor::calc() {
    // Records that the layout itself appends (contents entries) lie beyond
    // this end and are laid out where they are made.
    calcend = storelen;
    stacks = (valuestack**)layoutmem.getmem0((int)(valuestackkinds * sizeof(valuestack*)));
    pagecap = 8;
    pages = (pagestruct**)layoutmem.getmem0(checkedsize(pagecap, sizeof(pagestruct*)));
    firstpage = (pagestruct*)layoutmem.getmem0((int)sizeof(pagestruct));
    pages[0] = page = firstpage;
    pageindex = 0;
    pagecount = 1;
    pagecodedepth = 0;
    linebreaks = 0;
    curline = nullptr;
    scanline = nullptr;
    initpage();
    newline();
    for (u32 at = 0; at < calcend && !process->stop;) {
        bintextobject* r = record(at);
        if (r->kind() == bt_pagecode && !r->closing()) {
            at = layoutoverlay(this, at);
            continue;
        }
        u32 next = nextrecord(at);
        calcobj(r->length() > bintextheadsize ? r->payload() : nullptr, at);
        at = next;
    }
    endparagraph(this);
    finishline();
    // The last line too goes to a new page when it does not fit.
    if (linestruct* last = curline)
        if (last->flags & lineflag_content) {
            breakbefore(this, last);
            curline = last;
        }
    contentfinish();
    emptystacks();
    tpflags |= tpflag_layoutdone;
}

// ---- one record ----

// The width of character i of the word in wordbuf.
static u32 charwidth(textprocessor* tp, u32 i) { return tp->calccharwidth(tp->wordbuf[i]); }

// A word wider than the line goes over as many lines as it needs, in
// pieces narrower than the text width (at least one character each). Each
// character is measured once.
static void splitword(textprocessor* tp, u32 offset, u32 n) {
    // The record stays whole and several lines refer to it. Each of those lines stores which
    // characters it shows and how wide they are, and the mark in word A tells calcline to take the
    // width from the line instead of the record.
    bintextobject* r = tp->record(offset);
    r->setworda(r->worda() | splitbit);
    pagestruct* p = tp->page;
    linestruct* l = tp->curline;
    i64 avail = (i64)p->mediaxs - p->pageright - p->pageleft;
    l->flags |= lineflag_piece;
    l->first = l->last = offset;
    u32 pos = 0;
    i64 w = 0;
    // The last character is left for the following lines, so a split word covers at least two
    // lines. With 100 units of room and five characters of 30, the first piece takes three (90),
    // as a fourth would make 120, and the next line takes the other two.
    while (pos + 1 < n) {
        u32 cw = charwidth(tp, pos);
        if (w + cw >= avail) break;
        w += cw;
        pos++;
    }
    l->piecestart = 0;
    l->piecelength = pos;
    l->piecewidth = fxsat(w);
    while (pos < n) {
        tp->newline();
        l = tp->curline;
        l->flags |= lineflag_piece | lineflag_content;
        l->first = l->last = offset;
        l->piecestart = pos;
        u32 k = 0;
        u32 cw = 0;
        w = 0;
        // One character is taken before any test, so the outer loop advances even if a single
        // character is wider than the line.
        do {
            cw = charwidth(tp, pos + k);
            w += cw;
            k++;
        } while (pos + k < n && w < avail);
        // The character that reached the limit is handed to the next piece, unless it is the only
        // one in this piece.
        if (w >= avail && k > 1) {
            k--;
            w -= cw;
        }
        l->piecelength = k;
        l->piecewidth = fxsat(w);
        pos += k;
    }
    // The newlines above may have moved to another page. x is set behind the last piece so that
    // the next word continues on the same line.
    p = tp->page;
    p->flags |= pageflag_content;
    p->x = fxadd(p->pageleft, l->piecewidth);
}

static void markcontent(textprocessor* tp) {
    // The two flags have different uses. The line's flag lets the next record add its blank and
    // lets a paragraph end be marked; the page's flag stops newline from returning to the top
    // margin and allows page breaks by tag.
    tp->curline->flags |= lineflag_content;
    tp->page->flags |= pageflag_content;
}

// A word is measured in the current font and size; layout words A and B
// keep its width and that size. A word wider than the rest of the line goes
// to the next; one wider than the line is split over lines.
static void placeword(textprocessor* tp, u32 offset) {
    bintextobject* r = tp->record(offset);
    u32 n = r->units();
    if (n + 1 > tp->wordbufcap) {
        u64 cap = tmax((u64)tp->wordbufcap * 2, (u64)n + 1);
        tp->wordbuf = (unsigned short*)tp->layoutmem.getmem(checkedsize(cap, sizeof(unsigned short)));
        tp->wordbufcap = (u32)cap;
    }
    getle16s(tp->wordbuf, r->payload(), n);
    tp->wordbuf[n] = 0;
    unsigned width = 0, size = 0;
    tp->calcword(tp->wordbuf, n, width, size);
    r->setworda(tmin((u32)width, widthbits));
    r->setwordb(size);
    pagestruct* p = tp->page;
    if ((i64)p->x + width >= rightedge(p)) tp->newline();
    markcontent(tp);
    p = tp->page;
    if (n && (i64)p->x + width >= rightedge(p))
        splitword(tp, offset, n);
    else
        p->x = fxsat((i64)p->x + width);
}

// Whether a line-break record ends the line: every one in pre text, the
// second in a row in running text. On a page without content the count
// starts again.
static bool linebreakends(textprocessor* tp) {
    const pagestruct* p = tp->page;
    if (!(p->flags & pageflag_content)) {
        tp->linebreaks = 0;
        return (p->flags & pageflag_pre) != 0;
    }
    return (p->flags & pageflag_pre) || tp->linebreaks == 1;
}

// The line ends as br ends it; an empty line adds one line height (and the
// background band of an empty source line).
static void breakline(textprocessor* tp, u8 kind) {
    tp->curline->flags |= lineflag_break;
    i32 oldy = tp->curline->y;
    tp->newline();
    linestruct* l = tp->curline;
    pagestruct* p = tp->page;
    if (l->y != oldy) return;
    i32 add = fxmul(p->linespace, p->size);
    l->y = p->y = fxadd(oldy, add);
    if (kind == bt_linebreak && p->background)
        tp->calcfillrect(l->left, oldy, fxsub(l->right, l->left), add, p->background);
}

// A rule is a line of its own, of the given width or the page's.
static void placerule(textprocessor* tp, u32 offset, const unsigned char* par) {
    i32 width = tp->getpar(par, 0);
    tp->record(offset)->setworda((u32)(width ? width : tp->page->hrwidth));
    endparagraph(tp);
    tp->newline();
    tp->curline->first = tp->curline->last = offset;
    markcontent(tp);
    tp->newline();
}

// A picture at the image width, but no higher than the text area: a taller
// picture is made smaller, its proportions kept. Layout word A holds its id,
// B its height.
static void placeimage(textprocessor* tp, u32 offset, const char* path) {
    unsigned width = 0, height = 0, id = 0;
    tp->getimagesize(path ? path : "", width, height, id);
    bintextobject* r = tp->record(offset);
    r->setworda(id);
    pagestruct* p = tp->page;
    i32 w = p->imagewidth, h = 0;
    if (width) {
        h = fxmuldiv((i32)tmin(height, (u32)fxmax), w, (i32)tmin(width, (u32)fxmax));
        i32 room = fxsub(fxsub(p->mediays, p->pagetop), p->pagebottom);
        if (room > 0 && h > room) {
            w = fxmuldiv(w, room, h);
            h = room;
        }
    }
    p->x = fxadd(p->x, w);
    if (!width) return;
    if ((tp->curline->flags & lineflag_content) && p->x > rightedge(p)) {
        tp->newline();
        p = tp->page;
        p->x = fxadd(p->x, w);
    }
    markcontent(tp);
    r->setwordb((u32)h);
}

// A page break, or with a height only when less than that remains. Inside
// an overlay there is no page to break.
static void breakpage(textprocessor* tp, const unsigned char* par) {
    pagestruct* p = tp->page;
    if (!(p->flags & pageflag_content) || tp->pagecodedepth) return;
    i32 h = tp->getpar(par, 0);
    tp->finishline();
    linestruct* l = tp->curline;
    if (h && (i64)h < (i64)tp->page->mediays - tp->page->pagebottom - l->y - l->height) return;
    endparagraph(tp);
    tp->newpage();
    tp->newline();
}

// A new alignment starts a line when the current one has content; a left
// aligned line that it ends goes on at the same height.
static void openalign(textprocessor* tp, const char* text) {
    if (tp->curline->flags & lineflag_content) {
        i32 x = tp->page->x;
        u32 was = tp->curline->align;
        endparagraph(tp);
        tp->newline();
        if (was == align_left && tp->curline->prev) {
            tp->curline->y = tp->page->y = tp->curline->prev->y;
            tp->curline->left = tp->page->x = x;
        }
    }
    tp->push(bt_align);
    u32 a = 0;
    if (text) {
        if (strcasestr(text, "left")) a = align_left;
        else if (strcasestr(text, "right")) a = align_right;
        else if (strcasestr(text, "center")) a = align_center;
        else if (strcasestr(text, "block")) a = align_block;
    }
    if (a) tp->page->align = a;
    tp->curline->align = tp->page->align;
}

// A raw PDF body keeps a copy that stays where it is while the store moves.
static void keeprawpdf(textprocessor* tp, bintextobject* r, const char* text) {
    u32 n = text ? r->textlength() : 0;
    char* copy = (char*)tp->layoutmem.getmem(checkedsize((u64)n + 1));
    if (n) memcpy(copy, text, n);
    copy[n] = 0;
    r->setpointer(copy);
}

void textprocessor::calcobj(unsigned char* payload, unsigned offset) {
    calcat = offset;
    bintextobject* r = record(offset);
    terminate(r);
    if (!haspayload(r)) payload = nullptr;
    u8 kind = r->kind();
    // A tag that passes its blank on leaves the advance to the record after
    // it, as the placement of the line does.
    if ((curline->flags & lineflag_content) && r->blank() && !bintext_passesblank(kind))
        page->x = fxadd(page->x, page->spacewidth);
    // Whether the record becomes part of the current line.
    bool joins = true;
    if (!r->closing())
        joins = calcopen(kind, payload, offset);
    else
        calcclose(kind, offset);
    if (kind == bt_linebreak)
        linebreaks++;
    else
        linebreaks = 0;
    if (joins) {
        if (curline->first == line_empty) curline->first = offset;
        curline->last = offset;
    }
}

bool textprocessor::calcopen(u8 kind, unsigned char* payload, u32 offset) {
    bintextobject* r = record(offset);
    const unsigned char* par = payload;
    const char* text = (const char*)payload;
    switch (kind) {
    case bt_word: placeword(this, offset); break;
    case bt_linebreak:
        if (!linebreakends(this)) break;
        [[fallthrough]];
    case bt_br: breakline(this, kind); break;
    case bt_hr:
        placerule(this, offset, par);
        return false;  // the rule is a line of its own
    case bt_image: placeimage(this, offset, text); break;
    case bt_imagewidth:
        tagopen(kind, par, r);
        if (text && strchr(text, '%')) {
            i64 textwidth = (i64)page->mediaxs - page->pageleft - page->pageright;
            page->imagewidth = fxsat((i64)(page->imagewidth / 256) * textwidth / 100);
        }
        break;
    case bt_newpage: breakpage(this, par); break;
    case bt_pageleft:
        tagopen(kind, par, r);
        if (!(page->flags & pageflag_content)) {
            page->x = curline->left = fxadd(page->itemindent, page->pageleft);
            page->start.pageleft = page->pageleft;
        }
        break;
    case bt_pageright:
    case bt_mediaxs:
        tagopen(kind, par, r);
        if (!(page->flags & pageflag_content)) curline->right = fxsub(page->mediaxs, page->pageright);
        break;
    case bt_pagetop:
        tagopen(kind, par, r);
        if (!(page->flags & pageflag_content)) curline->y = page->y = page->pagetop;
        break;
    case bt_page:
    case bt_pages:
        markcontent(this);
        page->x = fxadd(page->x, page->spacewidth);
        break;
    case bt_align: openalign(this, text); break;
    case bt_x:
        page->x = getpar(par, page->x);
        r->setworda((u32)page->x);
        break;
    case bt_y:
        endparagraph(this);
        if (page->flags & pageflag_content) finishline();
        push(kind);
        newline();
        if ((page->flags & pageflag_content) || pagecodedepth) curline->y = page->y = getpar(par, curline->y);
        break;
    case bt_drawline: markcontent(this); break;
    case bt_header:
        endparagraph(this);
        newline();
        contentstartheader(offset);
        break;
    case bt_table:
        endparagraph(this);
        tablestart();
        break;
    case bt_column: tablecol(text); break;
    case bt_cell: tablecell(text); break;
    case bt_contents: contentinit(); break;
    case bt_item:
        page->itemindent = fxsat((i64)page->spacewidth * page->itemfactor);
        endparagraph(this);
        newline();
        break;
    case bt_pre:
        endparagraph(this);
        newline();
        page->flags |= pageflag_pre;
        break;
    case bt_script: {
        scriptstruct* sc = (scriptstruct*)layoutmem.getmem0((int)sizeof(scriptstruct));
        r->setpointer(sc);
        compscript(sc, (char*)payload);
        break;
    }
    case bt_rawpdfvector: keeprawpdf(this, r, text); break;
    case bt_none:
    case bt_nobr:
    case bt_contentsentry:
        break;
    default:
        // The tags that only change the page state by their rule.
        if (!tagopen(kind, par, r)) printf("calcobj %d %s\n", (int)kind, bintext::gettagname(kind));
        break;
    }
    return true;
}

void textprocessor::calcclose(u8 kind, u32 offset) {
    switch (kind) {
    case bt_align:
        if (curline->flags & lineflag_content) {
            endparagraph(this);
            newline();
        }
        pop(kind);
        curline->align = page->align;
        break;
    case bt_header:
        contentendheader();  // may grow the store
        break;
    case bt_table:
        endparagraph(this);
        tableend();
        break;
    case bt_item:
        page->itemindent = 0;
        endparagraph(this);
        newline();
        break;
    case bt_pre: page->flags &= ~pageflag_pre; break;
    case bt_none:
    case bt_pagecode:
    case bt_nobr:
    case bt_x:
    case bt_rawpdfvector:
        break;
    default:
        if (!tagclose(kind, record(offset))) printf("calcobj end %s\n", bintext::gettagname(kind));
        break;
    }
}

// ---- images ----

// A picture is read once, however often it is placed. What it lies on is
// the background band in force, else the white page; a PDF 1.0, which
// blends a picture's alpha over that colour, holds one copy per ground.
void textprocessor::getimagesize(const char* path, unsigned& width, unsigned& height, unsigned& id) {
    u32 ground = page->background ? page->background : pagewhite;
    bool perground = (tpflags & tpflag_pdf10) != 0;
    imagestruct known;
    bool read = false;
    for (u32 k = 0; k < imagecount; k++) {
        imagestruct& e = images[k];
        if (!e.path || !streq(e.path, path)) continue;
        if (!perground || !(e.flags & imageflag_alpha) || e.ground == ground) {
            width = e.width;
            height = e.height;
            id = e.id;
            return;
        }
        known = e;
        read = true;
    }
    imagestruct& e = *newimage();
    if (read) {
        e = known;
    } else {
        e.path = layoutmem.setstr(path);
        readimageinfo(e);
    }
    e.id = ++imageid;
    e.ground = ground;
    width = e.width;
    height = e.height;
    id = e.id;
}

imagestruct* textprocessor::newimage() {
    if (imagecount == imagecap) {
        u32 cap = imagecap ? imagecap * 2 : 8;
        imagestruct* list = (imagestruct*)layoutmem.getmem0(checkedsize(cap, sizeof(imagestruct)));
        if (imagecount) memcpy(list, images, imagecount * (u32)sizeof(imagestruct));
        images = list;
        imagecap = cap;
    }
    imagestruct* e = &images[imagecount++];
    memset0(e, sizeof *e);
    return e;
}

// Ids grow with the list, so the list is searched by halves.
imagestruct* textprocessor::findimage(u32 id) {
    // Finds the first entry whose id is not below the one sought. With ids 1 to 5 and id 4, lo and
    // hi go from 0, 5 to 3, 5, then 3, 4 and 3, 3, and entry 3 has id 4. An id that is not in the
    // list answers null.
    u32 lo = 0, hi = imagecount;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (images[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < imagecount && images[lo].id == id ? &images[lo] : nullptr;
}

// ---- placing a line ----

// The five comma-separated values of a drawline, each at most 511 bytes.
static const char* nextvalue(const char* s, char* out) {
    // Missing values come out empty and then take the default passed to getpar: "10,,30" gives
    // "10", "" and "30". A null text and the end of the text both keep giving empty values, so the
    // caller can ask five times without checking.
    u32 n = 0;
    if (s) {
        while (*s && *s != ',') {
            if (n < 511) out[n++] = *s;
            s++;
        }
        if (*s == ',') s++;
    }
    out[n] = 0;
    return s;
}

u32 textprocessor::calcline() {
    linestruct* l = curline;
    pagestruct* p = page;
    if (!l || !p) return 0;
    p->checkedfont = 0;
    checkfont();
    i32 x = l->left;
    bool placed = false;
    u32 n = 0;
    if (l->first != line_empty) {
        for (u32 at = l->first; at < storelen; at = nextrecord(at)) {
            if (n == linecalccap) growlinecalc();
            bintextobject* r = record(at);
            u8 kind = r->kind();
            linecalcstruct* e = &linecalc[n++];
            memset0(e, sizeof *e);
            e->record = at;
            e->kind = kind;
            e->text = haspayload(r) ? r->payload() : nullptr;
            const unsigned char* par = (const unsigned char*)e->text;
            const char* text = (const char*)e->text;
            if (r->closing()) e->flags |= lcflag_closing;
            if (p->flags & pageflag_underline) e->flags |= lcflag_underline;
            if (p->flags & pageflag_overline) e->flags |= lcflag_overline;
            if (p->flags & pageflag_typewriter) e->flags |= lcflag_typewriter;
            e->underlinewidth = p->underlinewidth;
            e->overlinewidth = p->overlinewidth;
            e->font = p->font;
            e->size = p->size;
            e->spacewidth = p->spacewidth;
            e->color = p->color;
            e->background = p->background;
            e->id = p->id;
            e->x = x;
            e->y = l->y;
            i32 advanced = placed && r->blank() ? fxadd(x, p->spacewidth) : x;
            if (r->closing()) {
                // The state changes that the layout made, replayed; the rest
                // is reported or passed over by the kind's rule.
                const tagrule& t = tagruleof(kind);
                if (t.flags & tagflag_replay)
                    tagclose(kind, r);
                else if (t.flags & tagflag_lineendmsg)
                    printf("calcline end %s\n", bintext::gettagname(kind));
            } else {
                switch (kind) {
                case bt_word: {
                    u32 a = r->worda();
                    e->x = advanced;
                    if (a & splitbit) {
                        e->kind = bt_piece;
                        e->width = l->piecewidth;
                    } else {
                        e->width = (i32)(a & widthbits);
                    }
                    x = fxadd(advanced, e->width);
                    placed = true;
                    break;
                }
                case bt_image: {
                    imagestruct* img = findimage(r->worda());
                    if (img && img->width) {
                        e->x = advanced;
                        e->height = (i32)r->wordb();
                        e->width = fxmuldiv((i32)tmin(img->width, (u32)fxmax), e->height,
                                            (i32)tmin(img->height, (u32)fxmax));
                        x = fxadd(advanced, e->width);
                        placed = true;
                    }
                    break;
                }
                case bt_page:
                case bt_pages: {
                    char digits[16];
                    unsigned short units[16];
                    uint32tostring(kind == bt_page ? pageindex + 1 : pagecount, digits);
                    str_utf82unicode(digits, units, 15);
                    unsigned width = 0, height = 0;
                    calcword(units, width, height);
                    r->setworda(width);
                    e->x = advanced;
                    e->width = (i32)tmin((u32)width, (u32)fxmax);
                    x = fxadd(advanced, e->width);
                    placed = true;
                    break;
                }
                case bt_x: x = (i32)r->worda(); break;
                case bt_y: p->y = l->y; break;
                case bt_drawline: {
                    char value[512];
                    const char* s = nextvalue(text, value);
                    e->x = getpar((const unsigned char*)value, x);
                    s = nextvalue(s, value);
                    e->y = getpar((const unsigned char*)value, l->y);
                    s = nextvalue(s, value);
                    e->width = getpar((const unsigned char*)value, x);
                    s = nextvalue(s, value);
                    e->height = getpar((const unsigned char*)value, l->y);
                    nextvalue(s, value);
                    e->linewidth = getpar((const unsigned char*)value, 0);
                    if (!e->linewidth) e->linewidth = p->hrwidth;
                    break;
                }
                case bt_item:
                    e->x = fxsub(l->left, fxsat((i64)p->spacewidth * p->itemfactor));
                    break;
                case bt_script:
                    if (scriptstruct* sc = recordscript(at)) {
                        if (sc->type) {
                            e->x = advanced;
                            e->width = sc->boxwidth;
                            e->height = sc->boxheight;
                            x = fxadd(advanced, e->width);
                            placed = true;
                        }
                    }
                    break;
                case bt_rawpdfvector: {
                    if (void* raw = r->pointer()) e->text = raw;
                    e->x = x;
                    placed = true;
                    break;
                }
                case bt_contentsentry: contentcalcentryline(e, (unsigned)x); break;
                default: {
                    const tagrule& t = tagruleof(kind);
                    if (t.flags & tagflag_replay)
                        tagopen(kind, par, r);
                    else if (t.flags & tagflag_linemsg)
                        printf("calcline %s\n", bintext::gettagname(kind));
                    break;
                }
                }
            }
            // A replayed change of state has left its mark on the entries
            // behind it, and no output draws it: its slot is used again, so
            // that a line of tags holds few entries. The first entry stays,
            // for what the outputs take from the line's start.
            if (n > 1 && (tagruleof(kind).flags & tagflag_replay)) n--;
            if (at >= l->last) break;
        }
    }
    align(n);
    return n;
}

// The entry list is one piece that grows in place where it can and is used
// again for every line. Beside the store and the input's line buffers it may
// take a sixteenth of the store, or a few MiB when that is more, which keeps
// a document of one long line of tags within eight times its size: a line
// that needs more makes the document too large.
void textprocessor::growlinecalc() {
    u32 cap = linecalccap ? linecalccap * 2 : 16;
    u64 budget = tmax((u64)storelen / 16, (u64)linecalcfloor);
    u64 bytes = (u64)checkedsize(cap, sizeof(linecalcstruct));
    if (bytes > budget) {
        cap = (u32)(budget / sizeof(linecalcstruct));
        if (cap <= linecalccap) toolarge();
    }
    linecalc = (linecalcstruct*)mm->resize(linecalc, checkedsize(cap, sizeof(linecalcstruct)));
    linecalccap = cap;
}

void textprocessor::align(unsigned count) {
    linestruct* l = curline;
    if (!l) return;
    // Script graphics move with the text around them.
    auto takespart = [](const linecalcstruct& e) {
        return e.kind == bt_word || e.kind == bt_image || e.kind == bt_page || e.kind == bt_pages ||
               (e.kind == bt_script && !(e.flags & lcflag_closing) && e.width);
    };
    switch (l->align) {
    case align_left:
        return;
    case align_right:
    case align_center: {
        linecalcstruct* last = nullptr;
        // The last part marks where the line ends. If that is at 300 and the right edge at 545,
        // the parts move by 245 for right and by 122 for centre. They move by one common distance,
        // so the space between them is kept; a line that already reaches the edge stays.
        for (u32 k = 0; k < count; k++)
            if (takespart(linecalc[k])) last = &linecalc[k];
        if (!last) return;
        i64 end = (i64)last->x + last->width;
        if (end >= l->right) return;
        i64 d = (i64)l->right - end;
        if (l->align == align_center) d /= 2;
        for (u32 k = 0; k < count; k++)
            if (takespart(linecalc[k])) linecalc[k].x = fxsat(linecalc[k].x + d);
        return;
    }
    case align_block: {
        if (l->flags & lineflag_break) return;
        u32 parts = 0;
        i64 widths = 0;
        for (u32 k = 0; k < count; k++) {
            if (!takespart(linecalc[k])) continue;
            parts++;
            widths += linecalc[k].width;
        }
        // One or two parts are not stretched.
        if (parts <= 2) return;
        // The room goes only where a blank stood: parts that the text wrote
        // together ("S-40", a word and its tag-split rest) stay together.
        u32 gaps = 0;
        i64 end = 0;
        for (u32 k = 0, i = 0; k < count; k++) {
            const linecalcstruct& e = linecalc[k];
            if (!takespart(e)) continue;
            // Parts written together touch exactly, because calcline starts the second at the x
            // where the first ended; any difference means that a blank lay between them.
            if (i++ && e.x != end) gaps++;
            end = (i64)e.x + e.width;
        }
        if (!gaps) return;
        // Example with left 50, right 545 and four separate parts 100, 50, 120 and 90 wide: 135
        // units of room over 3 gaps make 45 each, and the parts start at 50, 195, 290 and 455.
        i64 gap = ((i64)l->right - widths - l->left) / gaps;
        u32 i = 0, g = 0;
        i64 before = 0;
        end = 0;
        for (u32 k = 0; k < count; k++) {
            linecalcstruct& e = linecalc[k];
            if (!takespart(e)) continue;
            bool joined = i && e.x == end;
            // The old end is taken before x is changed. Comparing with a moved position would make
            // the next part look separated when it is joined.
            end = (i64)e.x + e.width;
            if (i && !joined) g++;
            // The last part is set against the right edge directly, so the remainder lost in the
            // division of the gap does not leave the edge ragged.
            if (i == parts - 1 && !joined)
                e.x = fxsub(l->right, e.width);
            else if (i)
                e.x = fxsat(l->left + before + (i64)g * gap);
            before += e.width;
            i++;
        }
        return;
    }
    default:
        printf("align %d\n", (int)l->align);
        return;
    }
}

// ---- over ----

// One of the two texts of an over tag: up to a comma outside double quotes;
// the quotes are not part of it. At most 511 bytes are kept.
static const char* overtext(const char* s, const char* end, char* out) {
    u32 n = 0;
    bool quoted = false;
    // Reading stops at the end pointer as well as at a zero byte. A quote switches the mode and is
    // dropped, so "a, b",c gives the texts a, b with its comma and then c. Null parameters give
    // two empty texts.
    while (s < end && *s && (quoted || *s != ',')) {
        if (*s == '"')
            quoted = !quoted;
        else if (n < 511)
            out[n++] = *s;
        s++;
    }
    if (s < end && *s == ',') s++;
    out[n] = 0;
    return s;
}

// name="text"; as a line of script source. A double quote is escaped, and a
// backslash is written as its code, so that none ends the literal early.
static void overliteral(textbuffer& tb, const char* name, const char* text) {
    tb.write(name, strlen(name));
    tb.write("=\"", 2);
    for (const char* p = text; *p; p++) {
        if (*p == '"')
            tb.write("\\\"", 2);
        else if (*p == '\\')
            tb.write("\\x5c", 4);
        else
            tb.write(p, 1);
    }
    tb.putline("\";");
}

void textprocessor::generatecode_over(char* params) {
    // The texts are copied out first: sending the script grows the store.
    const char* end = params;
    // A text inside the store is bounded by the end of the store's used part, so no length has to
    // be measured first; any other text is measured to its zero byte.
    if (params && (u8*)params >= store && (u8*)params <= store + storelen)
        end = (const char*)store + storelen;
    else if (params)
        end = params + strlen(params);
    char s1[512], s2[512];
    const char* s = overtext(params, end, s1);
    overtext(s, end, s2);
    textbuffer tb;
    tb.init(mm);
    // The box is as wide as the longer text and the shorter one is centred in it: lengths 40 and
    // 100 give l = 100, x1 = 30 and x2 = 0. The line between the texts runs over the full width.
    static const char* const lines[] = {
        "l1=textlen(s1);",
        "l2=textlen(s2);",
        "l=l1; if(l2>l1) l=l2;",
        "vectorgraphic(l,1);",
        "fs=getfontsize();",
        "offs=fs/2;",
        "x1=0; x2=0;",
        "if(l1>l2) {x2=(l-l2)/2;}",
        "if(l2>l1) {x1=(l-l1)/2;}",
        "gprintf(x1,0+offs,0x000000,s1);",
        "drawline(0,2+offs,l,2+offs,0x000000,1);",
        "gprintf(x2,fs+1+offs,0x000000,s2);",
        "</script>",
    };
    tb.putline("<script>");
    // The two assignments must precede the fixed lines, which use s1 and s2 from their first
    // statement on.
    overliteral(tb, "s1", s1);
    overliteral(tb, "s2", s2);
    for (const char* line : lines) tb.putline(line);
    generatecode_send(tb);
}

}  // namespace tw8
