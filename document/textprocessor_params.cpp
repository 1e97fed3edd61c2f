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
// Counted from the array, so the name search in getpar follows the list when it grows. A name's
// position is the index getconstvar switches on, so a new name belongs at the end or the cases
// there must be renumbered.
const u32 constcount = sizeof _textprocessor_constlist / sizeof _textprocessor_constlist[0];

namespace {

// ---- expressions ----

enum : u8 { op_add = 1, op_sub, op_mul, op_div, op_mod, op_eq, op_lt, op_le, op_open };
// Capacity of both stacks in an evaluation. An opening parenthesis takes an operator slot too; one
// entry beyond the 64th sets failed and getpar returns 0.
const u32 evaldepth = 64;
const u32 namemax = 63;

// The two stacks of an operator-precedence parser. Values are 24.8 fixed point; an operator waits
// in ops until one that arrives later, a closing parenthesis or the end of the text applies it.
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
    // The remainder is taken on whole parts: 7.5 % 2 is 1920 and 512, shifted down to 7 and 2, and
    // the remainder 1 goes back up to 256, which is 1.0. A divisor whose whole part is 0, such as
    // 0.5, gives 0.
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
    // An opening parenthesis gets here from the last loop of getpar alone, since pushop and
    // closeparen stop in front of it. Dropping it makes an unclosed parenthesis end with the text.
    if (op == op_open || e.nvalues < 2) return;
    // The right operand was pushed last, so it comes off first; the result then takes the place of
    // the left one.
    i32 b = e.values[--e.nvalues];
    e.values[e.nvalues - 1] = operate(op, e.values[e.nvalues - 1], b);
}

// Which pending operators an arriving one applies first. The comparisons
// "<" and "<=" are applied by nothing but ")" and the end, so they compare
// the whole sums on either side.
bool appliedby(u8 arriving, u8 pending) {
    // In "1+2*3" the arriving "*" leaves "+" waiting, so 2*3 is done first and the result is 7. A
    // "%" arrives with the rank of "+" and applies a pending sum: "1+5%3" is 6 % 3, which is 0.
    switch (arriving) {
    case op_mul:
    case op_div:
        return pending == op_mod || pending == op_mul || pending == op_div || pending == op_eq;
    case op_lt:
    case op_le:
        // A chain of comparisons runs from left to right. The set below leaves out "<" and "<=",
        // so in "1<2+3" the "+" does not apply the comparison and 1 is compared with 5.
        if (pending == op_lt || pending == op_le) return true;
        [[fallthrough]];
    default:  // + - % = ==
        return pending == op_mod || pending == op_mul || pending == op_div || pending == op_add ||
               pending == op_sub || pending == op_eq;
    }
}

void pushop(evaluation& e, u8 op) {
    // An opening parenthesis applies nothing, because the operator before it still lacks its right
    // operand: in "2*(3+4)" the "*" has to wait for the 7.
    if (op != op_open)
        while (e.nops && e.ops[e.nops - 1] != op_open && appliedby(op, e.ops[e.nops - 1])) applytop(e);
    // Checked after the pending operators were applied, so a long flat sum, which keeps one
    // operator waiting at a time, does not run into the limit; deep nesting does.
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
    // Removes the matching opening parenthesis. With a stray ")" the loop has emptied the operator
    // stack, and the test keeps nops from wrapping below zero.
    if (e.nops) e.nops--;
}

// A decimal number with an optional fraction, or 0x and up to 8 hex digits.
i32 readnumber(const u8*& p) {
    if (p[0] == '0' && p[1] == 'x') {
        p += 2;
        u64 v = readhex(p, 8);
        // Scaled in 64 bits, as eight hex digits times 256 pass 32 bits; 0x10 becomes 16 * 256 =
        // 4096.
        return fxsat((i64)(v * 256));
    }
    u64 whole = 0;
    while (isdigit(*p)) {
        // Digits past this bound are consumed but no longer counted. The number stays below about
        // 1.1e13, so the multiplication by 256 at the end cannot overflow 64 bits.
        if (whole < (1ull << 40)) whole = whole * 10 + (u64)(*p - '0');
        p++;
    }
    u64 thousandths = 0;
    if (*p == '.') {
        p++;
        // Three rounds whatever the number of digits, so a missing one counts as 0: ".5" gives 500
        // and ".25" gives 250. Further digits are skipped afterwards.
        for (u32 k = 0; k < 3; k++) {
            thousandths *= 10;
            if (isdigit(*p)) thousandths += (u64)(*p++ - '0');
        }
        while (isdigit(*p)) p++;
    }
    // 4294968 is 2^32 / 1000 rounded up, so the product and shift divide by 1000 without losing
    // exact results: for "1.5", 500 * 256 = 128000 becomes 128, and with the whole part 256 the
    // value is 384.
    return fxsat((i64)(whole * 256 + ((thousandths * 256 * 4294968) >> 32)));
}

bool blank(u8 c) { return c == ' ' || c == '\t'; }

}  // namespace

// Evaluates the text up to its end or the first comma. A leading sign makes the whole expression
// relative to current: with 10.0 in force, "+2" gives 12.0 and "-2+1" gives 10 - (2+1) = 7.0. A
// negative absolute value therefore needs a form such as "0-5".
int textprocessor::getpar(const unsigned char* text, int current) {
    if (!text) return current;
    const u8* p = text;
    while (blank(*p)) p++;
    int sign = 0;
    if (*p == '+') sign = 1, p++;
    else if (*p == '-') sign = -1, p++;
    const u8* q = p;
    while (blank(*q)) q++;
    // Blank text, or a sign with nothing behind it, changes nothing. Looking ahead with q leaves p
    // where the parser has to start.
    if (!*q || *q == ',') return current;

    evaluation e;
    // The arrays stay uninitialised; the two counts tell which entries are valid.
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
                // A longer name is cut at 63 characters, but the loop goes on consuming it, so its
                // rest is not read as another name.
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
                // An unknown name still pushes a value, so the operators around it keep their
                // operands.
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
                // An unknown character gives up the whole text: the result is 0, not current, and
                // a leading sign is ignored.
                return 0;
            }
        }
    }
    if (e.failed) {
        printf("text eval too deep\n");
        return 0;
    }
    while (e.nops) applytop(e);
    // Values with no operator between them stay on the stack and the bottom one wins, so "3 4" is
    // 3. An expression without values, such as "()", is 0.
    i32 value = e.nvalues ? e.values[0] : 0;
    if (sign > 0) return fxadd(current, value);
    if (sign < 0) return fxsub(current, value);
    return value;
}

// Indices follow _textprocessor_constlist. Results go onto the value stack unconverted, so the
// page fields have to be 24.8 already. An index without a case is reported and counts as 0.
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

// Accepts "#", "0x", both in that order or neither before up to six hex digits, red in the highest
// byte; no text means black.
u32 textprocessor::getcolor(const unsigned char* text) {
    if (!text) return 0;
    const u8* p = text;
    if (*p == '#') p++;
    if (p[0] == '0' && p[1] == 'x') p += 2;
    return readhex(p, 6);
}

// ---- value stacks ----

namespace {

// The field's byte offset, to which tagfield adds the page's address. Fields named in the table
// are read and written as u32, so they have to be four bytes wide.
#define PAGEFIELD(f) (u16) __builtin_offsetof(pagestruct, f)
// For tagopen, set evaluates the parameter with getpar and colour with getcolor; pops makes
// tagclose restore the saved value. After either change, font calls checkfont and worda copies the
// new value into the text object.
const u8 set = tagflag_set, colour = tagflag_colour, pops = tagflag_pop, font = tagflag_font,
         worda = tagflag_worda, replay = tagflag_replay, linemsg = tagflag_linemsg,
         lineendmsg = tagflag_lineendmsg;
const u8 pass = tagrender_passclosing, report = tagrender_report, reportpdf = tagrender_reportpdf;
const u8 textstyle = tagodt_text, parstyle = tagodt_paragraph;

// Indexed by kind, 0 to 57: the page field, the layout's flags, the page
// renderers' and the ODT writer's columns.
const tagrule tagrules[bt_rawpdfvector + 1] = {
    {tagnofield, lineendmsg, pass, 0},                                // none
    {tagnofield, lineendmsg, 0, 0},                                   // word
    {tagnofield, 0, 0, 0},                                            // line break
    {tagnofield, lineendmsg, reportpdf, 0},                           // tab
    {tagnofield, linemsg | lineendmsg, report, 0},                    // unknown tag
    {tagnofield, linemsg | lineendmsg, report, 0},                    // 5
    {tagnofield, 0, pass, 0},                                         // br
    {tagnofield, lineendmsg, 0, 0},                                   // hr
    {tagnofield, lineendmsg, 0, 0},                                   // image
    {PAGEFIELD(imagewidth), set | lineendmsg, 0, 0},                  // imagewidth
    {tagnofield, lineendmsg, 0, 0},                                   // newpage
    {PAGEFIELD(pageleft), set, 0, 0},                                 // pageleft
    {PAGEFIELD(pageright), set, 0, 0},                                // pageright
    {PAGEFIELD(pagetop), set, 0, 0},                                  // pagetop
    {PAGEFIELD(pagebottom), set, 0, 0},                               // pagebottom
    {tagnofield, lineendmsg, 0, 0},                                   // page
    {tagnofield, lineendmsg, 0, 0},                                   // pages
    {tagnofield, replay, pass, textstyle},                            // b
    {tagnofield, linemsg, pass | report, 0},                          // pagecode
    {PAGEFIELD(linespace), set | pops, pass, parstyle},               // linespace
    {PAGEFIELD(size), set | pops | font | replay, pass, textstyle},   // size
    {PAGEFIELD(font), pops | font | replay, pass, textstyle},         // font
    {PAGEFIELD(align), 0, pass, 0},                                   // align
    {tagnofield, 0, pass, 0},                                         // nobr
    {tagnofield, 0, pass, 0},                                         // x
    {PAGEFIELD(y), 0, 0, 0},                                          // y
    {tagnofield, lineendmsg, 0, 0},                                   // drawline
    {tagnofield, 0, pass, 0},                                         // header
    {tagnofield, 0, pass, 0},                                         // table
    {tagnofield, 0, pass, 0},                                         // column
    {tagnofield, 0, pass, 0},                                         // cell
    {tagnofield, 0, pass, 0},                                         // item
    {tagnofield, 0, pass, 0},                                         // pre
    {tagnofield, 0, pass, 0},                                         // contents
    {tagnofield, lineendmsg, 0, 0},                                   // script
    {PAGEFIELD(background), colour | pops, pass, parstyle},           // background
    {tagnofield, linemsg | lineendmsg, report, 0},                    // columnparameter_font
    {tagnofield, linemsg | lineendmsg, report, 0},                    // columnparameter_size
    {tagnofield, linemsg | lineendmsg, report, 0},                    // columnparameter_align
    {tagnofield, replay, pass, textstyle},                            // i
    {PAGEFIELD(color), colour | pops | replay, pass, textstyle},      // color
    {PAGEFIELD(mediaxs), set | pops, pass, 0},                        // mediaxs
    {PAGEFIELD(mediays), set | pops, pass, 0},                        // mediays
    {PAGEFIELD(cellxspace), pops, pass, 0},                           // cellspace
    {PAGEFIELD(cellxspace), set | pops, pass, 0},                     // cellxspace
    {PAGEFIELD(cellyspace), set | pops, pass, 0},                     // cellyspace
    {PAGEFIELD(tablelinewidth), set | pops | worda, pass, 0},         // tablelinewidth
    {PAGEFIELD(tableborderwidth), set | pops | worda, pass, 0},       // tableborderwidth
    {tagnofield, linemsg | lineendmsg, report, 0},                    // rotate
    {tagnofield, 0, pass, 0},                                         // u
    {tagnofield, replay, pass, textstyle},                            // typewriter
    {PAGEFIELD(id), pops | replay, pass, 0},                          // id
    {tagnofield, linemsg | lineendmsg, report, 0},                    // notags
    {tagnofield, linemsg | lineendmsg, report, 0},                    // over
    {tagnofield, 0, pass, 0},                                         // overline
    {PAGEFIELD(underlinewidth), set | pops | replay, pass, 0},        // underlinewidth
    {PAGEFIELD(overlinewidth), set | pops | replay, pass, 0},         // overlinewidth
    {tagnofield, 0, 0, 0},                                            // rawpdfvector
};
#undef PAGEFIELD
const tagrule otherrule = {tagnofield, linemsg | lineendmsg, report, 0};
const tagrule contentsrule = {tagnofield, lineendmsg, 0, 0};

}  // namespace

// Gives a rule for any number, so callers need no range check; kinds past the table have no field
// and no value stack.
const tagrule& tagruleof(unsigned kind) {
    if (kind < sizeof tagrules / sizeof *tagrules) return tagrules[kind];
    return kind == bt_contentsentry ? contentsrule : otherrule;
}

u32* tagfield(pagestruct* p, unsigned kind) {
    u16 f = tagruleof(kind).field;
    return f == tagnofield ? nullptr : (u32*)((u8*)p + f);
}

// Applies an opening tag to the page and returns false for a kind that it does not handle. The
// page must be set, and r too for kinds with the worda flag.
bool textprocessor::tagopen(unsigned kind, const unsigned char* par, bintextobject* r) {
    const tagrule& t = tagruleof(kind);
    if (t.flags & (tagflag_set | tagflag_colour)) {
        // The old value has to be saved before the field is overwritten. Reading the field for
        // getpar afterwards is what makes "+2" relative to the value in force.
        push(kind);
        u32* field = tagfield(page, kind);
        *field = t.flags & tagflag_colour ? getcolor(par) : (u32)getpar(par, (i32)*field);
        if (t.flags & tagflag_worda) r->setworda(*field);
        if (t.flags & tagflag_font) checkfont();
        return true;
    }
    switch (kind) {
    case bt_b: setfontbold(); return true;
    case bt_i: setfontitalic(); return true;
    case bt_font:
        // Pushed even when no font name is given, so that the closing tag finds a value to take
        // back.
        push(kind);
        if (par && *par) setfont((const char*)par);
        return true;
    case bt_cellspace:
        push(kind);
        page->cellxspace = getpar(par, page->cellxspace);
        page->cellyspace = getpar(par, page->cellyspace);
        return true;
    case bt_id:
        push(kind);
        // The id is a whole number, but getpar works in 24.8. With id 5, "+1" is evaluated as 1280
        // + 256 = 1536 and shifted back to 6.
        page->id = (u32)(getpar(par, fxsat((i64)(i32)page->id * 256)) >> 8);
        return true;
    // A flag, not a stacked value: with nested tags of this kind the first closing one switches it
    // off.
    case bt_u: page->flags |= pageflag_underline; return true;
    case bt_overline: page->flags |= pageflag_overline; return true;
    case bt_typewriter: page->flags |= pageflag_typewriter; return true;
    default: return false;
    }
}

// The counterpart of tagopen. The field is restored first, because checkfont and setworda must
// work with the value that is in force again.
bool textprocessor::tagclose(unsigned kind, bintextobject* r) {
    const tagrule& t = tagruleof(kind);
    if (t.flags & tagflag_pop) {
        pop(kind);
        if (t.flags & tagflag_font) checkfont();
        if (t.flags & tagflag_worda) r->setworda(*tagfield(page, kind));
        return true;
    }
    switch (kind) {
    case bt_b: setfontboldoff(); return true;
    case bt_i: setfontitalicoff(); return true;
    case bt_u: page->flags &= ~pageflag_underline; return true;
    case bt_overline: page->flags &= ~pageflag_overline; return true;
    case bt_typewriter: page->flags &= ~pageflag_typewriter; return true;
    default: return false;
    }
}


// Saves the field's present value on the stack of its kind. The stacks are made on first use and
// rely on zeroed memory for their null pointers and counts.
void textprocessor::push(unsigned kind) {
    u32* field = page ? tagfield(page, kind) : nullptr;
    if (!field) {
        printf("push %d %s\n", (int)kind, bintext::gettagname(kind));
        return;
    }
    if (!stacks) stacks = (valuestack**)layoutmem.getmem0((int)(valuestackkinds * sizeof(valuestack*)));
    // Cannot go below zero: the lowest kind with a field is 9 (imagewidth), and kinds without a
    // field have returned above.
    u32 k = kind - 6;
    valuestack*& s = stacks[k];
    if (!s) s = (valuestack*)layoutmem.getmem0((int)sizeof(valuestack));
    s->values[s->count++] = *field;
    stackschanged = 1;
    // At most valuestackslots - 1 values remain after a push, so the next push has a free slot to
    // write to before this test.
    if (s->count < valuestackslots) return;
    // Full: the oldest value goes, and an overlay's saved depth with it.
    memcpy(s->values, s->values + 1, (valuestackslots - 1) * sizeof(u32));
    s->count = valuestackslots - 1;
    if (pagecodedepth) {
        // The values moved down by one, so the depth saved by the innermost savestackdepths has to
        // follow, or the restore would keep one value too many.
        u32& saved = stackdepths[tmin(pagecodedepth - 1, stackdepthlevels - 1)][k];
        if (saved) saved--;
    }
}

// A closing tag with nothing saved for it keeps the value in force. The
// layout reports it; the outputs that replay the line later do not again.
void textprocessor::pop(unsigned kind) {
    u32* field = page ? tagfield(page, kind) : nullptr;
    if (!field) return;
    valuestack* s = stacks ? stacks[kind - 6] : nullptr;
    if (!s || !s->count) {
        if (!(tpflags & tpflag_layoutdone)) printf("pop %d %s\n", (int)kind, bintext::gettagname(kind));
        return;
    }
    *field = s->values[--s->count];
    stackschanged = 1;
}

// Saves counts, not values, and has to be paired with restorestackdepths. Levels beyond
// stackdepthlevels share the last row.
void textprocessor::savestackdepths() {
    u32 level = tmin(pagecodedepth, stackdepthlevels - 1);
    for (u32 k = 0; k < valuestackkinds; k++) stackdepths[level][k] = stacks && stacks[k] ? stacks[k]->count : 0;
    pagecodedepth++;
}

void textprocessor::restorestackdepths() {
    // Lowered before the level is worked out, so that it matches the row savestackdepths wrote
    // before it raised the depth.
    if (pagecodedepth) pagecodedepth--;
    u32 level = tmin(pagecodedepth, stackdepthlevels - 1);
    if (!stacks) return;
    // The count can rise as well as fall: pop leaves the value in its slot, so one popped since
    // the save comes back unless a later push overwrote it.
    for (u32 k = 0; k < valuestackkinds; k++)
        if (stacks[k]) stacks[k]->count = tmin(stackdepths[level][k], valuestackslots - 1);
    stackschanged = 1;
}

// Keeps the allocated stacks for reuse. A null laststacks stands for empty stacks, so clearing
// stackschanged is consistent with it.
void textprocessor::emptystacks() {
    laststacks = nullptr;
    stackschanged = 0;
    if (!stacks) return;
    for (u32 k = 0; k < valuestackkinds; k++)
        if (stacks[k]) stacks[k]->count = 0;
}

// ---- stack snapshots ----

namespace {

u32 stackcount(valuestack* const* stacks, u32 k) { return stacks && stacks[k] ? stacks[k]->count : 0; }

// Behind the head lie the values of all kinds, packed in order of kind without gaps. A reader has
// to step on by each kind's count; kinds holding 2 and 1 values take 12 bytes together.
const u32* snapshotvalues(const stacksnapshot* s) { return (const u32*)((const u8*)s + stacksnapshothead); }

// The stacks hold what the snapshot holds (null: nothing).
bool samestacks(valuestack* const* stacks, const stacksnapshot* s) {
    const u32* v = s ? snapshotvalues(s) : nullptr;
    for (u32 k = 0; k < valuestackkinds; k++) {
        u32 n = stackcount(stacks, k);
        // Comparing the counts first keeps v inside the snapshot. With a null snapshot, a stack
        // that holds values returns here, so the null v is not read.
        if (n != (s ? s->counts[k] : 0u)) return false;
        for (u32 i = 0; i < n; i++)
            if (stacks[k]->values[i] != v[i]) return false;
        v += n;
    }
    return true;
}

}  // namespace

// Most lines change no stack, or give back what they took: the last
// snapshot serves them, and a new one is made only for stacks that differ.
const stacksnapshot* textprocessor::snapstacks(bool& known) {
    // Tells two null results apart: with known true the stacks are empty, with known false no
    // snapshot could be made and restorestacks must leave the stacks alone.
    known = true;
    if (!stackschanged || samestacks(stacks, laststacks)) {
        stackschanged = 0;
        return laststacks;
    }
    u32 total = 0;
    for (u32 k = 0; k < valuestackkinds; k++) total += stackcount(stacks, k);
    u32 bytes = stacksnapshothead + total * 4;
    // stackschanged stays set here, so the next call compares again and can still find the stacks
    // equal to the last snapshot.
    if (stacksnapshotbytes + bytes > stacksnapshotbudget) {
        known = false;
        return nullptr;
    }
    stacksnapshotbytes += bytes;
    stacksnapshot* s = (stacksnapshot*)layoutmem.getmem0((int)bytes);
    u32* v = (u32*)((u8*)s + stacksnapshothead);
    for (u32 k = 0; k < valuestackkinds; k++) {
        u32 n = stackcount(stacks, k);
        // One byte per count, so valuestackslots - 1 must not exceed 255.
        s->counts[k] = (u8)n;
        if (n) memcpy(v, stacks[k]->values, n * 4);
        v += n;
    }
    // Later calls may hand out this same snapshot for other lines, so its contents must not change
    // from here on.
    laststacks = s;
    stackschanged = 0;
    return s;
}

// The stacks as the page began; a page without a snapshot keeps them as
// they are.
void textprocessor::restorestacks(const pagestruct* p) {
    if (!p->startstacksknown) return;
    const stacksnapshot* s = p->startstacks;
    if (!s) {
        emptystacks();
        return;
    }
    if (!stacks) stacks = (valuestack**)layoutmem.getmem0((int)(valuestackkinds * sizeof(valuestack*)));
    const u32* v = snapshotvalues(s);
    for (u32 k = 0; k < valuestackkinds; k++) {
        u32 n = s->counts[k];
        // Allocates just for kinds that have values to restore; a stack that exists already is
        // also set to a count of 0 where the snapshot has none.
        if (n && !stacks[k]) stacks[k] = (valuestack*)layoutmem.getmem0((int)sizeof(valuestack));
        if (stacks[k]) {
            memcpy(stacks[k]->values, v, n * 4);
            stacks[k]->count = n;
        }
        v += n;
    }
    // The stacks now equal this snapshot, so snapstacks can return it again until a push or pop
    // changes them.
    laststacks = s;
    stackschanged = 0;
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
    // Folds the high bits into the low ones, since the bucket is picked by masking the low bits.
    return h ^ (h >> 15);
}

i32 bottomof(const fillrectstruct* r) { return fxadd(r->y, r->height); }

// The mask needs fillhashcap to be a power of two, which 16 and doubling ensure. hashnext is
// overwritten, so a rectangle still in a chain has to be unlinked first.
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
        // The new top edge is looked up as an existing bottom edge. With a rectangle at y 1000 of
        // height 300, a new one at 1300 of height 200 finds it, and it grows to 500 with its
        // bottom at 1500.
        fillrectstruct** link = &p->fillhash[fillkey(x, width, colour, y) & (p->fillhashcap - 1)];
        for (fillrectstruct* r = *link; r; link = &r->hashnext, r = *link) {
            if (r->x == x && r->width == width && r->colour == colour && bottomof(r) == y) {
                *link = r->hashnext;
                // The key includes the bottom edge, so the rectangle leaves its chain before its
                // height changes and is inserted again under the new bottom. Its place in the
                // page's list stays the same.
                r->height = fxadd(r->height, height);
                fillinsert(p, r);
                return;
            }
        }
    }
    // Keeps the table at most half full. The first rectangle finds 0 >= 0 and makes 16 buckets;
    // the ninth finds 8 >= 8 and doubles them to 32.
    if (p->fillcount >= p->fillhashcap / 2) {
        u32 cap = p->fillhashcap ? p->fillhashcap * 2 : 16;
        p->fillhash = (fillrectstruct**)layoutmem.getmem0(checkedsize(cap, sizeof(fillrectstruct*)));
        // Set before the loop, because fillinsert masks with it. The loop walks the page's list
        // through next, so it can relink hashnext as it goes.
        p->fillhashcap = cap;
        for (fillrectstruct* r = p->fillrects; r; r = r->next) fillinsert(p, r);
    }
    fillrectstruct* r = (fillrectstruct*)layoutmem.getmem0((int)sizeof(fillrectstruct));
    r->x = x;
    r->y = y;
    r->width = width;
    r->height = height;
    r->colour = colour;
    // Appended at the end, so the list stays in order of creation.
    if (p->lastfillrect)
        p->lastfillrect->next = r;
    else
        p->fillrects = r;
    p->lastfillrect = r;
    p->fillcount++;
    fillinsert(p, r);
}

}  // namespace tw8
