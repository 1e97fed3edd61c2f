// Tag parameters of the text processor: the expression language of parameter
// texts (24.8 fixed point, page constants, values relative to the current
// one), colours, the per-kind value stacks behind opening and closing tags,
// and the merged background rectangles of a page.
#include "document/textprocessor.h"
#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

// The names an expression may use, at their index for getconstvar.
const char* const _textprocessor_constlist[] = {
    "baseline", "pageleft", "pageright", "pagetop", "pagebottom", "mediaxs", "mediays",
    "pagexs", "pageys", "xpos", "ypos", "current_day", "current_month", "current_year",
};
const u32 constcount = sizeof _textprocessor_constlist / sizeof _textprocessor_constlist[0];

namespace {

// ---- expressions ----

enum : u8 { op_add = 1, op_sub, op_mul, op_div, op_mod, op_eq, op_lt, op_le, op_open };
const u32 evaldepth = 64;
const u32 namemax = 63;

struct evaluation {
    i32 values[evaldepth];
    u8 ops[evaldepth];
    u32 nvalues;
    u32 nops;
    bool failed;
};

i32 operate(u8 op, i32 a, i32 b) {
    switch (op) {
    case op_add: return fxadd(a, b);
    case op_sub: return fxsub(a, b);
    case op_mul: return fxmul(a, b);
    case op_div: return fxdiv(a, b);
    case op_mod: {
        i64 d = b >> 8;
        return d ? fxsat((i64)((a >> 8) % d) * 256) : 0;
    }
    case op_eq: return a == b;
    case op_lt: return a < b;
    case op_le: return a <= b;
    default: return a;
    }
}

// Applies the operator on top; one without its two operands is dropped.
void applytop(evaluation& e) {
    u8 op = e.ops[--e.nops];
    if (op == op_open || e.nvalues < 2) return;
    i32 b = e.values[--e.nvalues];
    e.values[e.nvalues - 1] = operate(op, e.values[e.nvalues - 1], b);
}

// Which pending operators an arriving one applies first. The comparisons
// "<" and "<=" are applied by nothing but ")" and the end, so they compare
// the whole sums on either side.
bool appliedby(u8 arriving, u8 pending) {
    switch (arriving) {
    case op_mul:
    case op_div:
        return pending == op_mod || pending == op_mul || pending == op_div || pending == op_eq;
    case op_lt:
    case op_le:
        if (pending == op_lt || pending == op_le) return true;
        [[fallthrough]];
    default:  // + - % = ==
        return pending == op_mod || pending == op_mul || pending == op_div || pending == op_add ||
               pending == op_sub || pending == op_eq;
    }
}

void pushop(evaluation& e, u8 op) {
    if (op != op_open)
        while (e.nops && e.ops[e.nops - 1] != op_open && appliedby(op, e.ops[e.nops - 1])) applytop(e);
    if (e.nops == evaldepth) {
        e.failed = true;
        return;
    }
    e.ops[e.nops++] = op;
}

void pushvalue(evaluation& e, i32 v) {
    if (e.nvalues == evaldepth) {
        e.failed = true;
        return;
    }
    e.values[e.nvalues++] = v;
}

void closeparen(evaluation& e) {
    while (e.nops && e.ops[e.nops - 1] != op_open) applytop(e);
    if (e.nops) e.nops--;
}

bool isdigit(u8 c) { return c >= '0' && c <= '9'; }
bool isletter(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hexdigit(u8 c) {
    if (isdigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal number with an optional fraction, or 0x and up to 8 hex digits.
i32 readnumber(const u8*& p) {
    if (p[0] == '0' && p[1] == 'x') {
        p += 2;
        u64 v = 0;
        for (u32 k = 0; k < 8 && hexdigit(*p) >= 0; k++) v = v * 16 + (u64)hexdigit(*p++);
        return fxsat((i64)(v * 256));
    }
    u64 whole = 0;
    while (isdigit(*p)) {
        if (whole < (1ull << 40)) whole = whole * 10 + (u64)(*p - '0');
        p++;
    }
    u64 thousandths = 0;
    if (*p == '.') {
        p++;
        for (u32 k = 0; k < 3; k++) {
            thousandths *= 10;
            if (isdigit(*p)) thousandths += (u64)(*p++ - '0');
        }
        while (isdigit(*p)) p++;
    }
    return fxsat((i64)(whole * 256 + ((thousandths * 256 * 4294968) >> 32)));
}

bool blank(u8 c) { return c == ' ' || c == '\t'; }

}  // namespace

int textprocessor::getpar(const unsigned char* text, int current) {
    if (!text) return current;
    const u8* p = text;
    while (blank(*p)) p++;
    int sign = 0;
    if (*p == '+') sign = 1, p++;
    else if (*p == '-') sign = -1, p++;
    const u8* q = p;
    while (blank(*q)) q++;
    if (!*q || *q == ',') return current;

    evaluation e;
    e.nvalues = e.nops = 0;
    e.failed = false;
    while (*p && *p != ',' && !e.failed) {
        u8 c = *p;
        if (blank(c)) {
            p++;
        } else if (isdigit(c) || c == '.') {
            pushvalue(e, readnumber(p));
        } else if (isletter(c)) {
            char name[namemax + 1];
            u32 n = 0;
            while (isletter(*p) || isdigit(*p) || *p == '_') {
                if (n < namemax) name[n++] = (char)*p;
                p++;
            }
            name[n] = 0;
            u32 index = 0;
            while (index < constcount && !streq(name, _textprocessor_constlist[index])) index++;
            if (index < constcount) {
                pushvalue(e, getconstvar(index));
            } else {
                printf("tp var not found: %s\n", name);
                pushvalue(e, 0);
            }
        } else {
            p++;
            switch (c) {
            case '+': pushop(e, op_add); break;
            case '-': pushop(e, op_sub); break;
            case '*': pushop(e, op_mul); break;
            case '/': pushop(e, op_div); break;
            case '%': pushop(e, op_mod); break;
            case '=':
                if (*p == '=') p++;
                pushop(e, op_eq);
                break;
            case '<':
                if (*p == '=') {
                    p++;
                    pushop(e, op_le);
                } else {
                    pushop(e, op_lt);
                }
                break;
            case '(': pushop(e, op_open); break;
            case ')': closeparen(e); break;
            default:
                printf("text eval op %c!!\n", (int)c);
                return 0;
            }
        }
    }
    if (e.failed) {
        printf("text eval too deep\n");
        return 0;
    }
    while (e.nops) applytop(e);
    i32 value = e.nvalues ? e.values[0] : 0;
    if (sign > 0) return fxadd(current, value);
    if (sign < 0) return fxsub(current, value);
    return value;
}

int textprocessor::getconstvar(unsigned index) {
    pagestruct* p = page;
    if (!p) return 0;
    switch (index) {
    case 1: return p->pageleft;
    case 2: return p->pageright;
    case 3: return p->pagetop;
    case 4: return p->pagebottom;
    case 5:
    case 7: return p->mediaxs;
    case 6:
    case 8: return p->mediays;
    case 10: return curline ? curline->y : p->y;
    default:
        printf("tp get const var %u\n", index);
        return 0;
    }
}

u32 textprocessor::getcolor(const unsigned char* text) {
    if (!text) return 0;
    const u8* p = text;
    if (*p == '#') p++;
    if (p[0] == '0' && p[1] == 'x') p += 2;
    u32 v = 0;
    for (u32 k = 0; k < 6 && hexdigit(*p) >= 0; k++) v = v * 16 + (u32)hexdigit(*p++);
    return v;
}

// ---- value stacks ----

namespace {

// The page field whose value a tag kind saves; null for kinds without a
// stack.
u32* stackfield(pagestruct* p, unsigned kind) {
    switch (kind) {
    case bt_imagewidth: return (u32*)&p->imagewidth;
    case bt_pageleft: return (u32*)&p->pageleft;
    case bt_pageright: return (u32*)&p->pageright;
    case bt_pagetop: return (u32*)&p->pagetop;
    case bt_pagebottom: return (u32*)&p->pagebottom;
    case bt_linespace: return (u32*)&p->linespace;
    case bt_size: return (u32*)&p->size;
    case bt_font: return &p->font;
    case bt_align: return &p->align;
    case bt_y: return (u32*)&p->y;
    case bt_background: return &p->background;
    case bt_color: return &p->color;
    case bt_mediaxs: return (u32*)&p->mediaxs;
    case bt_mediays: return (u32*)&p->mediays;
    case bt_cellspace:
    case bt_cellxspace: return (u32*)&p->cellxspace;
    case bt_cellyspace: return (u32*)&p->cellyspace;
    case bt_tablelinewidth: return (u32*)&p->tablelinewidth;
    case bt_tableborderwidth: return (u32*)&p->tableborderwidth;
    case bt_id: return &p->id;
    case bt_underlinewidth: return (u32*)&p->underlinewidth;
    case bt_overlinewidth: return (u32*)&p->overlinewidth;
    default: return nullptr;
    }
}

}  // namespace

void textprocessor::push(unsigned kind) {
    u32* field = page ? stackfield(page, kind) : nullptr;
    if (!field) {
        printf("push %d %s\n", (int)kind, bintext::gettagname(kind));
        return;
    }
    if (!stacks) stacks = (valuestack**)layoutmem.getmem0((int)(valuestackkinds * sizeof(valuestack*)));
    u32 k = kind - 6;
    valuestack*& s = stacks[k];
    if (!s) s = (valuestack*)layoutmem.getmem0((int)sizeof(valuestack));
    s->values[s->count++] = *field;
    if (s->count < valuestackslots) return;
    // Full: the oldest value goes, and an overlay's saved depth with it.
    memcpy(s->values, s->values + 1, (valuestackslots - 1) * sizeof(u32));
    s->count = valuestackslots - 1;
    if (pagecodedepth) {
        u32& saved = stackdepths[tmin(pagecodedepth - 1, stackdepthlevels - 1)][k];
        if (saved) saved--;
    }
}

// A closing tag with nothing saved for it keeps the value in force. The
// layout reports it; the outputs that replay the line later do not again.
void textprocessor::pop(unsigned kind) {
    u32* field = page ? stackfield(page, kind) : nullptr;
    if (!field) return;
    valuestack* s = stacks ? stacks[kind - 6] : nullptr;
    if (!s || !s->count) {
        if (!(tpflags & tpflag_layoutdone)) printf("pop %d %s\n", (int)kind, bintext::gettagname(kind));
        return;
    }
    *field = s->values[--s->count];
}

void textprocessor::savestackdepths() {
    u32 level = tmin(pagecodedepth, stackdepthlevels - 1);
    for (u32 k = 0; k < valuestackkinds; k++) stackdepths[level][k] = stacks && stacks[k] ? stacks[k]->count : 0;
    pagecodedepth++;
}

void textprocessor::restorestackdepths() {
    if (pagecodedepth) pagecodedepth--;
    u32 level = tmin(pagecodedepth, stackdepthlevels - 1);
    if (!stacks) return;
    for (u32 k = 0; k < valuestackkinds; k++)
        if (stacks[k]) stacks[k]->count = tmin(stackdepths[level][k], valuestackslots - 1);
}

void textprocessor::emptystacks() {
    if (!stacks) return;
    for (u32 k = 0; k < valuestackkinds; k++)
        if (stacks[k]) stacks[k]->count = 0;
}

// ---- background rectangles ----
// A rectangle grows when a new one of the same x, width and colour starts
// at its bottom edge. The page keeps its rectangles in a hash by those four
// values, so that finding the one to grow does not walk the list.

namespace {

u32 fillkey(i32 x, i32 width, u32 colour, i32 bottom) {
    u32 h = (u32)x * 0x9E3779B1u;
    h ^= (u32)width * 0x85EBCA77u;
    h ^= colour * 0xC2B2AE3Du;
    h ^= (u32)bottom * 0x27D4EB2Fu;
    return h ^ (h >> 15);
}

i32 bottomof(const fillrectstruct* r) { return fxadd(r->y, r->height); }

void fillinsert(pagestruct* p, fillrectstruct* r) {
    u32 b = fillkey(r->x, r->width, r->colour, bottomof(r)) & (p->fillhashcap - 1);
    r->hashnext = p->fillhash[b];
    p->fillhash[b] = r;
}

}  // namespace

void textprocessor::calcfillrect(int x, int y, int width, int height, unsigned colour) {
    pagestruct* p = page;
    if (!p) return;
    if (p->fillhash) {
        fillrectstruct** link = &p->fillhash[fillkey(x, width, colour, y) & (p->fillhashcap - 1)];
        for (fillrectstruct* r = *link; r; link = &r->hashnext, r = *link) {
            if (r->x == x && r->width == width && r->colour == colour && bottomof(r) == y) {
                *link = r->hashnext;
                r->height = fxadd(r->height, height);
                fillinsert(p, r);
                return;
            }
        }
    }
    if (p->fillcount >= p->fillhashcap / 2) {
        u32 cap = p->fillhashcap ? p->fillhashcap * 2 : 16;
        p->fillhash = (fillrectstruct**)layoutmem.getmem0((int)(cap * sizeof(fillrectstruct*)));
        p->fillhashcap = cap;
        for (fillrectstruct* r = p->fillrects; r; r = r->next) fillinsert(p, r);
    }
    fillrectstruct* r = (fillrectstruct*)layoutmem.getmem0((int)sizeof(fillrectstruct));
    r->x = x;
    r->y = y;
    r->width = width;
    r->height = height;
    r->colour = colour;
    if (p->lastfillrect)
        p->lastfillrect->next = r;
    else
        p->fillrects = r;
    p->lastfillrect = r;
    p->fillcount++;
    fillinsert(p, r);
}

}  // namespace tw8
