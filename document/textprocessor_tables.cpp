// Tables and the table of contents of the text processor's layout: columns
// shared out of the text width, cells that narrow the page to themselves,
// rows that move whole to the next page, table lines recorded once each;
// and the contents entries made from header lines, with their dotted
// leaders and page numbers.
#include "document/textprocessor.h"
#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

const i32 pt = 256;
const i32 halfpt = 128;
const u32 percentmax = 10000;  // wider columns only run further off the page
const u32 leadermax = 4096;    // full stops of one leader at most
const u32 entriesfirst = 64;

i32 linebottom(const linestruct* l) { return fxadd(l->y, l->height); }

// The space below a line's text, as newline leaves it.
i32 linegap(const pagestruct* p, const linestruct* l) { return fxsub(fxmul(l->textsize, p->linespace), l->textsize); }

// A table tag with no table to act on.
void stray(unsigned kind, bool closing) {
    if (closing)
        printf("calcobj end %s\n", bintext::gettagname(kind));
    else
        printf("calcobj %d %s\n", (int)kind, bintext::gettagname(kind));
}

// The right edge of a table's lines: the page's text edge, or for an inner
// table the enclosing cell's.
i32 tableright(const pagestruct* p, const tablestruct* t) {
    if (t->outer) return fxsub(p->tablemediaxs, t->rightinset);
    return fxadd(t->cellxspace, fxsub(t->savedmediaxs, t->rightinset));
}

// ---- the lookup of table lines ----

u32 mix(u32 h, u32 v) {
    h ^= v * 0xCC9E2D51u;
    h = (h << 15) | (h >> 17);
    return h * 0x1B873593u + 0xE6546B64u;
}

u32 drawkey(const pagestruct* p, i32 a, i32 b, i32 c, i32 d) {
    u64 pv = (u64)(uptr)p;
    u32 h = mix(mix((u32)pv, (u32)(pv >> 32)), (u32)a);
    h = mix(mix(mix(h, (u32)b), (u32)c), (u32)d);
    return h ^ (h >> 16);
}

u32 exactkey(const drawlinenode* n) {
    const drawlinestruct* l = n->line;
    return drawkey(n->page, l->x1, l->y1, l->x2, l->y2);
}

// Vertical lines by their lower end, where a line below continues them.
u32 endkey(const pagestruct* p, i32 x, i32 y) { return drawkey(p, x, y, 0, 0); }

void nodeinsert(drawlinenode** table, u32 cap, drawlinenode* n, u32 key) {
    drawlinenode** b = &table[key & (cap - 1)];
    n->next = *b;
    *b = n;
}

void noderemove(drawlinenode** table, u32 cap, const drawlinestruct* line, u32 key) {
    for (drawlinenode** link = &table[key & (cap - 1)]; *link; link = &(*link)->next) {
        if ((*link)->line == line) {
            *link = (*link)->next;
            return;
        }
    }
}

bool vertical(const drawlinestruct* l) { return l->x1 == l->x2; }

}  // namespace

// The lookups grow before they are half full; nodes move over to the new
// arrays.
static void drawhashgrow(textprocessor* tp) {
    if (tp->drawhashcap && tp->drawcount < tp->drawhashcap / 2) return;
    u32 cap = tp->drawhashcap ? tp->drawhashcap * 2 : 64;
    drawlinenode** exact = (drawlinenode**)tp->layoutmem.getmem0(checkedsize(cap, sizeof(drawlinenode*)));
    drawlinenode** ends = (drawlinenode**)tp->layoutmem.getmem0(checkedsize(cap, sizeof(drawlinenode*)));
    for (u32 b = 0; b < tp->drawhashcap; b++) {
        for (drawlinenode* n = tp->drawexact[b]; n;) {
            drawlinenode* next = n->next;
            nodeinsert(exact, cap, n, exactkey(n));
            n = next;
        }
        for (drawlinenode* n = tp->drawends[b]; n;) {
            drawlinenode* next = n->next;
            nodeinsert(ends, cap, n, endkey(n->page, n->line->x2, n->line->y2));
            n = next;
        }
    }
    tp->drawexact = exact;
    tp->drawends = ends;
    tp->drawhashcap = cap;
}

// The last table line of the current page, where the next one is appended.
static drawlinestruct* drawlinetail(textprocessor* tp) {
    pagestruct* p = tp->page;
    if (tp->drawtailpage != p) {
        drawlinestruct* d = p->drawlines;
        while (d && d->next) d = d->next;
        tp->drawtail = d;
        tp->drawtailpage = p;
    }
    return tp->drawtail;
}

void textprocessor::calcdrawline(int x1, int y1, int x2, int y2, unsigned colour, int width) {
    if (width <= 0) return;
    pagestruct* p = page;
    drawhashgrow(this);
    u32 key = drawkey(p, x1, y1, x2, y2);
    for (drawlinenode* n = drawexact[key & (drawhashcap - 1)]; n; n = n->next) {
        drawlinestruct* l = n->line;
        if (n->page != p || l->x1 != x1 || l->y1 != y1 || l->x2 != x2 || l->y2 != y2) continue;
        // The same line: drawn once, in the wider width.
        if (l->width <= width) {
            l->width = width;
            l->colour = colour;
        }
        return;
    }
    if (x1 == x2 && y2 > y1) {
        u32 ekey = endkey(p, x1, y1);
        for (drawlinenode* n = drawends[ekey & (drawhashcap - 1)]; n; n = n->next) {
            drawlinestruct* l = n->line;
            if (n->page != p || !vertical(l) || l->x1 != x1 || l->y2 != y1 || l->width > width) continue;
            // A border or column line goes on down through the next row.
            noderemove(drawexact, drawhashcap, l, exactkey(n));
            noderemove(drawends, drawhashcap, l, ekey);
            l->y2 = y2;
            l->width = width;
            l->colour = colour;
            drawlinenode* e = (drawlinenode*)layoutmem.getmem((int)sizeof(drawlinenode));
            e->line = l;
            e->page = p;
            nodeinsert(drawexact, drawhashcap, e, exactkey(e));
            nodeinsert(drawends, drawhashcap, n, endkey(p, x1, y2));
            return;
        }
    }
    drawlinestruct* d = (drawlinestruct*)layoutmem.getmem0((int)sizeof(drawlinestruct));
    d->x1 = x1;
    d->y1 = y1;
    d->x2 = x2;
    d->y2 = y2;
    d->width = width;
    d->colour = colour;
    d->flags = p->flags & pageflag_typewriter;
    d->font = p->font;
    d->size = p->size;
    d->spacewidth = p->spacewidth;
    d->linespace = p->linespace;
    drawlinestruct* tail = drawlinetail(this);
    if (tail)
        tail->next = d;
    else
        p->drawlines = d;
    drawtail = d;
    drawlinenode* n = (drawlinenode*)layoutmem.getmem((int)sizeof(drawlinenode));
    n->line = d;
    n->page = p;
    nodeinsert(drawexact, drawhashcap, n, key);
    if (vertical(d)) {
        drawlinenode* e = (drawlinenode*)layoutmem.getmem((int)sizeof(drawlinenode));
        e->line = d;
        e->page = p;
        nodeinsert(drawends, drawhashcap, e, endkey(p, x2, y2));
    }
    drawcount++;
}

// ---- tables ----

// Marks what the page holds when a row begins.
static void markrow(textprocessor* tp, tablestruct* t) {
    pagestruct* p = tp->page;
    t->rowpage = p;
    t->rowfill = p->lastfillrect;
    t->rowdrawline = drawlinetail(tp);
    t->rowentries = tp->contentscount;
    t->filled = 0;
}

void textprocessor::tablestart() {
    // The line before the table ends as running text: it may still move to
    // the next page, and its background is its own.
    newline();
    pagestruct* p = page;
    tablestruct* outer = p->table;
    tablestruct* t = (tablestruct*)tablemem.getmem0((int)sizeof(tablestruct));
    t->cellxspace = p->cellxspace;
    t->cellyspace = p->cellyspace;
    if (!outer) {
        p->tablemediaxs = p->mediaxs;
        t->left = fxadd(t->cellxspace, p->pageleft);
        t->rightinset = fxadd(t->cellxspace, p->pageright);
    } else {
        outer->inner = t;
        t->outer = outer;
        t->left = fxadd(t->cellxspace, outer->cellleft);
        t->rightinset = outer->cellrightinset;
    }
    t->savedpageleft = p->pageleft;
    t->savedpageright = p->pageright;
    t->savedmediaxs = p->mediaxs;
    if (p->flags & pageflag_nobreak) t->flags |= tableflag_nobreak;
    p->flags |= pageflag_nobreak;  // rows move whole, by tablefinishline
    p->tabledepth++;
    p->table = t;
    tablesopen++;
    t->top = t->rowtop = t->rowbottom = curline->y;
    t->rowline = curline;
    markrow(this, t);
}

void textprocessor::tablecol(const char* params) {
    tablestruct* t = page->table;
    if (!t || (t->flags & tableflag_columns)) {
        stray(bt_column, false);
        return;
    }
    if (t->columncount == t->columncapacity) {
        u32 cap = t->columncapacity ? t->columncapacity * 2 : 8;
        tablecolumnstruct* list = (tablecolumnstruct*)tablemem.getmem0(checkedsize(cap, sizeof(tablecolumnstruct)));
        if (t->columncount) memcpy(list, t->columns, t->columncount * (u32)sizeof(tablecolumnstruct));
        t->columns = list;
        t->columncapacity = cap;
    }
    int v = params ? atoi(params) : 0;
    tablecolumnstruct& c = t->columns[t->columncount++];
    c.percent = v < 0 ? 0 : tmin((u32)v, percentmax);
}

void textprocessor::tablecalccolumns(tablestruct* t) {
    if (!t->columncount) tablecol(nullptr);  // no column tags: one column
    pagestruct* p = page;
    u32 n = t->columncount;
    i64 cxs = t->cellxspace;
    i64 width = (i64)(t->outer ? p->tablemediaxs : p->mediaxs) - t->left - t->rightinset - (2 * (i64)n - 2) * cxs;
    u64 sum = 0;
    u32 zeros = 0;
    for (u32 i = 0; i < n; i++) {
        sum += t->columns[i].percent;
        if (!t->columns[i].percent) zeros++;
    }
    u32 rest = sum >= 100 ? 0 : (u32)(100 - sum);
    i32 x = fxsat(t->left - cxs);
    u32 seen = 0;
    for (u32 i = 0; i < n; i++) {
        tablecolumnstruct& c = t->columns[i];
        u32 percent = c.percent;
        if (!percent) {
            seen++;
            percent = seen == zeros ? rest - (zeros - 1) * (rest / zeros) : rest / zeros;
        }
        c.left = fxsat(x + cxs);
        x = fxsat(x + 2 * cxs + width * percent / 100);
        c.right = x;
    }
    t->columns[n - 1].right = fxsub(t->outer ? p->tablemediaxs : t->savedmediaxs, t->rightinset);
    t->flags |= tableflag_columns;
    t->column = 0;
}

// A cell or the table's end finds the current line without content (after
// a paragraph end or an inner table): the line goes, the one before is
// current again. Its records stay with that line, so that the tags among
// them are replayed in step with the layout.
static void dropemptyline(textprocessor* tp) {
    linestruct* l = tp->curline;
    linestruct* prev = l->prev;
    if (!prev || (l->flags & lineflag_content)) return;
    prev->next = nullptr;
    if (l->first != line_empty && prev->first != line_empty && prev->last < tp->storelen &&
        tp->nextrecord(prev->last) == l->first)
        prev->last = l->last;
    tp->curline = prev;
    tp->page->y = prev->y;
}

void textprocessor::tablecell(const char*) {
    pagestruct* p = page;
    tablestruct* t = p->table;
    if (!t) {
        stray(bt_cell, false);
        return;
    }
    if (!(t->flags & tableflag_columns)) tablecalccolumns(t);
    if (t->flags & tableflag_cell) dropemptyline(this);
    newline();
    p = page;
    linestruct* l = curline;
    linestruct* prev = l->prev;
    i32 prevbottom = prev ? linebottom(prev) : l->y;
    i32 cys = t->cellyspace;
    if (t->column) {
        l->y = p->y = fxadd(t->rowtop, cys);
        t->rowbottom = tmax(t->rowbottom, prevbottom);
    } else {
        i32 bottom = tmax(t->rowbottom, prevbottom);
        t->rowheight = fxsub(bottom, t->rowtop);
        i32 y = l->y;
        if (t->flags & tableflag_cell) {
            unsigned below = (unsigned)fxadd(bottom, prev ? linegap(p, prev) : 0);
            tablefinishline(t, below, false);
            y = (i32)below;
            p = page;
        }
        t->rowtop = y;
        l->y = p->y = fxadd(y, cys);
        t->rowbottom = l->y;
        t->rowline = l;
        markrow(this, t);
    }
    const tablecolumnstruct& c = t->columns[t->column];
    l->left = c.left;
    l->right = fxsub(c.right, t->cellxspace);
    t->cellleft = l->left;
    t->cellrightinset = fxsub(p->tablemediaxs, l->right);
    p->mediaxs = l->right;
    p->x = p->pageleft = l->left;
    p->pageright = 0;
    t->column = t->column + 1 < t->columncount ? t->column + 1 : 0;
    t->flags |= tableflag_cell;
    t->cellx = l->left;
    t->cellwidth = fxsub(l->right, l->left);
    l->flags |= lineflag_content;
    p->flags |= pageflag_content;
}

// The row that began with the table's row line does not fit: it moves to a
// new page with everything recorded since it began. Answers the shift.
static i32 moverow(textprocessor* tp, tablestruct* t) {
    pagestruct* old = tp->page;
    linestruct* first = t->rowline;
    first->prev->next = nullptr;
    first->prev = nullptr;
    old->pageleft = t->savedpageleft;
    old->pageright = t->savedpageright;
    old->mediaxs = t->savedmediaxs;
    old->flags &= ~pageflag_nobreak;
    i32 shift = fxsub(t->cellyspace, fxsub(first->y, old->pagetop));
    bool header = false;
    for (linestruct* l = first; l; l = l->next) {
        l->y = fxadd(l->y, shift);
        if (l == tp->contentheaderline) header = true;
    }
    // The row's backgrounds and the lines of its inner tables.
    fillrectstruct* fills = t->rowfill ? t->rowfill->next : old->fillrects;
    if (t->rowfill) {
        t->rowfill->next = nullptr;
    } else {
        old->fillrects = nullptr;
    }
    old->lastfillrect = t->rowfill;
    for (fillrectstruct* r = fills; r; r = r->next)
        if (old->fillcount) old->fillcount--;
    drawlinestruct* lines = t->rowdrawline ? t->rowdrawline->next : old->drawlines;
    if (t->rowdrawline)
        t->rowdrawline->next = nullptr;
    else
        old->drawlines = nullptr;
    tp->drawtail = t->rowdrawline;
    tp->drawtailpage = old;
    u32 oldindex = tp->pageindex;
    linestruct* cur = tp->curline;
    tp->newpage();
    pagestruct* p = tp->page;
    p->fontbits |= old->fontbits;
    p->flags |= pageflag_content | pageflag_nobreak;
    p->firstline = first;
    tp->curline = cur;
    p->y = cur->y;
    for (fillrectstruct* r = fills; r; r = r->next)
        tp->calcfillrect(r->x, fxadd(r->y, shift), r->width, r->height, r->colour);
    for (drawlinestruct* d = lines; d; d = d->next)
        tp->calcdrawline(d->x1, fxadd(d->y1, shift), d->x2, fxadd(d->y2, shift), d->colour, d->width);
    // Headers in the row: their entries point at the new page.
    if (header) tp->contentheaderpage = tp->pageindex;
    for (u32 i = t->rowentries; i < tp->contentscount; i++) {
        contentsentrystruct& e = tp->contents[i];
        if (e.page != oldindex) continue;
        e.page = tp->pageindex;
        e.headery = fxsub(e.headery, shift);
    }
    return shift;
}

void textprocessor::tablefinishline(tablestruct* t, unsigned& y0, bool last) {
    i32 y = (i32)y0;
    pagestruct* p = page;
    if (t->innerheight > t->rowheight) y = fxadd(y, fxsub(t->innerheight, t->rowheight));
    t->innerheight = 0;
    y = fxadd(y, t->cellyspace);
    t->height = fxsub(y, t->top);
    bool moved = false;
    // A row that is the first on its page would fit no better on the next;
    // an overlay has no next page.
    if (!t->outer && !(t->flags & tableflag_nobreak) && y > fxsub(p->mediays, p->pagebottom) && t->rowline &&
        t->rowline->prev && t->rowpage == p) {
        i32 shift = moverow(this, t);
        p = page;
        t->rowtop = p->pagetop;
        y = fxadd(y, shift);  // the row keeps its height
        t->fillbottom = fxadd(t->fillbottom, shift);
        moved = true;
    }
    i32 x1 = fxsub(t->left, t->cellxspace);
    i32 x2 = tableright(p, t);
    u32 colour = p->color;
    i32 border = p->tableborderwidth, inner = p->tablelinewidth;
    if (!t->rows)
        calcdrawline(x1, t->rowtop, x2, t->rowtop, colour, border);
    else if (moved)
        calcdrawline(x1, t->rowtop, x2, t->rowtop, colour, inner);
    calcdrawline(x1, t->rowtop, x1, y, colour, border);
    calcdrawline(x1, y, x2, y, colour, last ? border : inner);
    if (t->flags & tableflag_columns)
        for (u32 i = 0; i + 1 < t->columncount; i++)
            calcdrawline(t->columns[i].right, t->rowtop, t->columns[i].right, y, colour, inner);
    calcdrawline(x2, t->rowtop, x2, y, colour, border);
    t->rows++;
    y0 = (unsigned)y;
}

void textprocessor::tableend() {
    pagestruct* p = page;
    tablestruct* t = p->table;
    if (!t) {
        stray(bt_table, true);
        return;
    }
    if (t->flags & tableflag_cell) dropemptyline(this);
    newline();
    p = page;
    linestruct* l = curline;
    linestruct* prev = l->prev;
    i32 bottom = tmax(t->rowbottom, prev ? linebottom(prev) : l->y);
    t->rowheight = fxsub(bottom, t->rowtop);
    unsigned below = (unsigned)fxadd(bottom, prev ? linegap(p, prev) : 0);
    tablefinishline(t, below, true);
    i32 y = (i32)below;
    p = page;
    tablestruct* outer = t->outer;
    if (outer && outer->innerheight < t->height) outer->innerheight = t->height;
    if (p->tabledepth) p->tabledepth--;
    if (tablesopen) tablesopen--;
    // Inner tables too give the enclosing cell its edges back.
    p->pageleft = t->savedpageleft;
    p->pageright = t->savedpageright;
    p->mediaxs = t->savedmediaxs;
    if (!outer) {
        if (!(t->flags & tableflag_nobreak)) p->flags &= ~pageflag_nobreak;
        newline(1);  // the line was opened with the cell's edges
        p = page;
        p->table = nullptr;
        if (!tablesopen) tablemem.freemem();
        curline->y = p->y = y;
        return;
    }
    outer->innerheight = fxadd(outer->innerheight, outer->cellyspace);
    outer->inner = nullptr;
    p->table = outer;
    l = curline;
    l->left = p->x = p->pageleft;
    l->right = fxsub(p->mediaxs, p->pageright);
    l->y = p->y = fxadd(y, outer->cellyspace);
}

void textprocessor::tablecalcfillrect(linestruct* line) {
    pagestruct* p = page;
    tablestruct* t = p->table;
    // Lines without content are those that cells and the table's end drop.
    if (!t || !(line->flags & lineflag_content)) return;
    i32 x1 = fxsub(t->left, t->cellxspace);
    i32 x2 = tableright(p, t);
    i32 y = fxsub(t->rowtop, halfpt);
    // From above the row's top line down to where its bottom line will be
    // drawn when this line is the row's lowest.
    i32 bottom = fxadd(fxadd(linebottom(line), linegap(p, line)), t->cellyspace);
    if (t->filled && t->fillcolour == p->background) {
        if (bottom <= t->fillbottom) return;
        calcfillrect(x1, t->fillbottom, fxsub(x2, x1), fxsub(bottom, t->fillbottom), p->background);
    } else {
        calcfillrect(x1, y, fxsub(x2, x1), fxsub(bottom, y), p->background);
    }
    t->filled = 1;
    t->fillcolour = p->background;
    t->fillbottom = bottom;
}

// ---- the table of contents ----

void textprocessor::contentinit() {
    if (contentpage) return;  // the first contents tag holds
    // The contents page must be a page of its own that breaks: not an
    // overlay, not the inside of a table.
    if (pagecodedepth || page->table) {
        stray(bt_contents, false);
        return;
    }
    newline();
    page->flags |= pageflag_contents;
    contentpage = page;
    contentcopy = (pagestruct*)layoutmem.getmem((int)sizeof(pagestruct));
    *contentcopy = *page;
    contentline = curline;
    contentpageindex = pageindex;
    newpage();
    newline();
    contentscount = 0;
}

void textprocessor::contentstartheader(unsigned offset) {
    contentheaderat = offset;
    contentheaderline = curline;
    contentheaderpage = pageindex;
}

void textprocessor::contentmovedline(linestruct* line) {
    if (line == contentheaderline) contentheaderpage = pageindex;
    if (line == contentpendingline && contentpending && contentpending <= contentscount) {
        contentsentrystruct& e = contents[contentpending - 1];
        e.page = pageindex;
        e.headery = fxsub(page->mediays, line->y);
    }
}

namespace {

// Records that a contents line does not take over from its header.
bool leftout(u8 kind) {
    switch (kind) {
    case bt_b:  // entries are not bold
    case bt_header:
    case bt_contents:
    case bt_table:  // a table would narrow the contents page
    case bt_column:
    case bt_cell:
        return true;
    default:
        return false;
    }
}

bool standardfont(u32 id) {
    return id >= textprocessor::font_helvetica && id <= textprocessor::font_courierboldoblique;
}

}  // namespace

void textprocessor::contentendheader() {
    linestruct* headerline = contentheaderline;
    u32 from = contentheaderat;
    u32 headerpage = contentheaderpage;
    contentheaderline = nullptr;
    if (!contentpage) return;
    if (!headerline) {
        // A closing tag without its opening one: the current line's records.
        headerline = curline;
        from = curline->first != line_empty ? curline->first : calcat;
        headerpage = pageindex;
    }
    u32 to = calcat;  // the closing tag itself is not copied
    if (contentscount == contentscap) {
        u32 cap = contentscap ? contentscap * 2 : entriesfirst;
        contentsentrystruct* list =
            (contentsentrystruct*)layoutmem.getmem0(checkedsize(cap, sizeof(contentsentrystruct)));
        if (contentscount) memcpy(list, contents, contentscount * (u32)sizeof(contentsentrystruct));
        contents = list;
        contentscap = cap;
    }
    u32 index = contentscount++;
    contentsentrystruct* e = &contents[index];
    memset0(e, sizeof *e);
    e->page = headerpage;
    pagestruct* hp = headerpage < pagecount ? pages[headerpage] : page;
    e->headery = fxsub(hp->mediays, headerline->y);
    contentpendingline = headerline;
    contentpending = index + 1;

    // Over to the contents page.
    pagestruct* docpage = page;
    linestruct* docline = curline;
    u32 docindex = pageindex;
    u32 docbreaks = linebreaks;
    u32 pagesbefore = pagecount;
    page = contentpage;
    curline = contentline;
    pageindex = pagecount - 1;  // newpage appends behind the last page
    linebreaks = 0;
    pagestruct* p = page;
    linestruct* firstline = curline;
    e->left = p->pageleft;
    e->right = fxsub(p->mediaxs, p->pageright);
    e->height = fxmul(p->size, p->linespace);
    if (e->height < pt) e->height = p->size;
    for (u32 at = from; at < to && at < calcend;) {
        u32 next = nextrecord(at);
        if (!leftout(record(at)->kind())) {
            u32 copy = duplicatebintextobject(record(at));  // the store may move
            bintextobject* r = record(copy);
            calcobj(r->length() > bintextheadsize ? r->payload() : nullptr, copy);
        }
        at = next;
    }
    u8 mark[bintextheadsize] = {};
    bintextobject* m = (bintextobject*)mark;
    m->setlength(bintextheadsize);
    m->setkind(bt_contentsentry);
    m->setworda(index);
    calcobj(nullptr, duplicatebintextobject(m));
    // The leader stands on the line; block alignment leaves the line alone.
    linestruct* entryline = curline;
    entryline->flags |= lineflag_content | lineflag_break;
    page->flags |= pageflag_content;
    newline();
    // The link covers the entry's first line, on the page that holds it: a
    // line closed below the text area opens the next page.
    e = &contents[index];
    pagestruct* entrypage = contentpage;
    for (u32 i = pagesbefore; i < pagecount; i++)
        if (pages[i]->firstline == firstline) entrypage = pages[i];
    e->y = fxsub(entrypage->mediays, firstline->y);
    // The leader's font, wherever the entry's lines went.
    if (standardfont(contentcopy->font)) {
        u32 bit = 1u << (contentcopy->font - font_helvetica);
        contentpage->fontbits |= bit;
        for (u32 i = pagesbefore; i < pagecount; i++) pages[i]->fontbits |= bit;
    }
    // Pages the entry overflowed into are contents pages; they go behind
    // the contents pages when the layout ends.
    u32 ordinal = contentoverflowcount;
    for (u32 i = pagesbefore; i < pagecount; i++) {
        pagestruct* np = pages[i];
        np->flags |= pageflag_contents;
        if (contentoverflowcount == contentoverflowcap) {
            u32 cap = contentoverflowcap ? contentoverflowcap * 2 : 8;
            pagestruct** list = (pagestruct**)layoutmem.getmem0(checkedsize(cap, sizeof(pagestruct*)));
            if (contentoverflowcount)
                memcpy(list, contentoverflow, contentoverflowcount * (u32)sizeof(pagestruct*));
            contentoverflow = list;
            contentoverflowcap = cap;
        }
        contentoverflow[contentoverflowcount++] = np;
        if (np == entrypage) ordinal = contentoverflowcount;
    }
    e->contentspage = ordinal;  // the list index is given when the layout ends
    pagecount = pagesbefore;
    contentpage = page;
    contentline = curline;

    page = docpage;
    curline = docline;
    pageindex = docindex;
    calcat = to;
    linebreaks = docbreaks;
}

void textprocessor::contentfinish() {
    if (!contentpage) return;
    u32 c = contentpageindex;
    u32 k = contentoverflowcount;
    if (k) {
        u64 need = (u64)pagecount + k;
        u64 cap = pagecap;
        while (cap < need) cap *= 2;
        pagestruct** list = (pagestruct**)layoutmem.getmem0(checkedsize(cap, sizeof(pagestruct*)));
        u32 n = 0;
        for (u32 i = 0; i <= c && i < pagecount; i++) list[n++] = pages[i];
        for (u32 i = 0; i < k; i++) list[n++] = contentoverflow[i];
        for (u32 i = c + 1; i < pagecount; i++) list[n++] = pages[i];
        pages = list;
        pagecap = (u32)cap;
        pagecount = n;
        if (pageindex > c) pageindex += k;
        contentoverflowcount = 0;
    }
    for (u32 i = 0; i < contentscount; i++) {
        contentsentrystruct& e = contents[i];
        if (e.page > c) e.page += k;
        e.contentspage += c;
    }
}

void textprocessor::contentcalcentryline(linecalcstruct* entry, unsigned x) {
    bintextobject* r = record(entry->record);
    u32 index = r->worda();
    if (index >= contentscount || !contentcopy) return;
    contentsentrystruct& c = contents[index];
    const pagestruct* cp = contentcopy;
    i32 right = fxsub(cp->mediaxs, cp->pageright);
    if (!c.leader) {
        char digits[16];
        digits[0] = ' ';
        uint32tostring(c.page + 1, digits + 1);
        // Measured in the contents page's font as the tag found it.
        pagestruct* p = page;
        u32 font = p->font;
        i32 size = p->size, spacewidth = p->spacewidth;
        p->font = cp->font;
        p->size = cp->size;
        p->spacewidth = cp->spacewidth;
        u64 fixed = calccharwidth(' ');
        u32 nd = 0;
        for (; digits[nd]; nd++) fixed += calccharwidth((unsigned short)(u8)digits[nd]);
        u64 dot = calccharwidth('.');
        p->font = font;
        p->size = size;
        p->spacewidth = spacewidth;
        i64 avail = (i64)right - (i64)(i32)x;
        u64 k = 0;
        if (dot && avail > 0 && (u64)avail > fixed) k = tmin(((u64)avail - fixed) / dot, (u64)leadermax);
        u32 n = 1 + (u32)k + nd;
        unsigned short* s = (unsigned short*)layoutmem.getmem(checkedsize((u64)n + 1, sizeof(unsigned short)));
        u32 at = 0;
        putle16((u8*)(s + at++), ' ');
        for (u64 i = 0; i < k; i++) putle16((u8*)(s + at++), '.');
        for (u32 i = 0; i < nd; i++) putle16((u8*)(s + at++), (u16)(u8)digits[i]);
        putle16((u8*)(s + at), 0);
        c.leader = s;
        r->setwordb((u32)fxsat((i64)(fixed + k * dot)));
    }
    entry->text = c.leader;
    entry->width = (i32)r->wordb();
    entry->x = fxsub(right, entry->width);
    entry->font = cp->font;
    entry->size = cp->size;
    entry->spacewidth = cp->spacewidth;
}

}  // namespace tw8
