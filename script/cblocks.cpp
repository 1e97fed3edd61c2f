// The brace normaliser and its level filters.
#include "script/cblocks.h"

#include "runtime/str.h"

namespace tw8 {

// Normalises the braces of a source text, line by line, through a chain of filters. cblocks pulls
// from ll and each stage pulls from the one before it, back through lines to the feeder. l1 to l4
// add braces round statements, bodies and else-if parts, then l5 to l7 drop redundant ones. The
// marker that l2 puts behind the last line lets l4 close its open blocks, and ll removes it. A
// proc call puts out at most one line, so state carries longer outputs over several calls.
const char cblocks_marker[] = "___CB2_EOF___";

// ---- shared level parts --------------------------------------------------

u32 cblocks_linetype(const char* s, bool full) {
    if (full && s[0] == '#') return cbline_hash;
    if (s[0] == '{') return cbline_open;
    if (s[0] == '}') return cbline_close;
    u32 n = strlen(s);
    if (full && n && s[n - 1] == ':') return cbline_label;
    if (n && s[n - 1] == ';') return cbline_statement;
    if (streqbegin(s, "elseif")) return cbline_elseif;
    if (streq(s, "else")) return cbline_else;
    if (streq(s, cblocks_marker)) return cbline_marker;
    return cbline_other;
}

template <class T>
void cblockslevel<T>::exit(bool final) {
    this->lfexit();
    mem* m = this->mm;
    if (outline) m->freemem(outline);
    if (stack) m->freemem(stack);
    outline = nullptr;
    stack = nullptr;
    outlinecap = stackcap = stackcount = 0;
    if (!final) this->self()->init(m);
}

template <class T>
char* cblockslevel<T>::nextline() {
    if (heldflag) {
        heldflag = 0;
        return taken;
    }
    return this->ingetline();
}

template <class T>
void cblockslevel<T>::hold(char* line) {
    taken = line;
    heldflag = 1;
}

template <class T>
void cblockslevel<T>::output(const char* text) {
    mem* m = this->mm;
    u32 n = strlen(text);
    if ((u64)n + 8 > outlinecap) {
        u64 c = ((u64)n & ~(u64)15) + 128;
        if (outline) m->freemem(outline);
        outline = (char*)m->getmem(checkedsize(c));
        outlinecap = (u32)c;
    }
    memcpy(outline, text, n + 1);
    this->setline(outline, false);
}

template <class T>
void cblockslevel<T>::pass(const char* line, u32 type) {
    output(line);
    if (type == cbline_open) inclevel(cbstack_present);
    else if (type == cbline_close) pop();
}

template <class T>
void cblockslevel<T>::inclevel(u32 entry) {
    if (stackcap - stackcount < 8) {
        u64 c = (u64)stackcap + 64;
        stack = (u32*)this->mm->resize(stack, checkedsize(c, sizeof(u32)));
        stackcap = (u32)c;
    }
    stack[stackcount++] = entry;
}

template struct cblockslevel<cblocks_l3>;
template struct cblockslevel<cblocks_l4>;
template struct cblockslevel<cblocks_l5>;
template struct cblockslevel<cblocks_l6>;
template struct cblockslevel<cblocks_l7>;
template struct cblockslevel<cblocks_ll>;

namespace {

// cblocks_l5 to l7: a "{" after a line of type after is dropped with its
// "}"; a dropped "}" counts as a line of type closetype.
template <class L>
bool dropproc(L* l, u32 after, u32 closetype) {
    char* line = l->nextline();
    if (!line) return false;
    u32 t = l->gettype(line);
    if (t == cbline_open) {
        if (l->prevtype == after) {
            l->inclevel(cbstack_dropped);
        } else {
            l->output(line);
            l->inclevel(cbstack_present);
        }
    } else if (t == cbline_close && l->stackcount && l->pop() == cbstack_dropped) {
        t = closetype;
    } else {
        l->output(line);
    }
    l->prevtype = t;
    return true;
}

}  // namespace

// ---- cblocks_l1 ----------------------------------------------------------

void cblocks_l1::init(mem* m) {
    clearinit(m, "cblocks_l1", cblocks_l1_concb);
}

void cblocks_l1::exit(bool final) {
    lfexit();
    if (joinbuf) mm->freemem(joinbuf);
    joinbuf = nullptr;
    joincap = 0;
    if (!final) init(mm);
}

void cblocks_l1::setiln(const char* text) {
    if (!joinbuf) {
        joinbuf = (char*)mm->getmem(256);
        joincap = 256;
    }
    joinbuf[0] = 0;
    addiln(text);
}

// Whatever would take the joined line past maxjoin characters is cut off. setiln must have run
// before, since joinbuf is read at once.
void cblocks_l1::addiln(const char* text) {
    u32 have = strlen(joinbuf);
    u32 n = strlen(text);
    if (have + n > maxjoin) n = have < maxjoin ? maxjoin - have : 0;
    u32 need = have + n + 8;
    if (need > joincap) {
        u32 cap = (need & ~15u) + 64;
        joinbuf = (char*)mm->resize(joinbuf, cap);
        joincap = cap;
    }
    memcpy(joinbuf + have, text, n);
    joinbuf[have + n] = 0;
}

// Joins a lone word with the line after it: "return" and "x;" give "return x;", "else" and "if(a)"
// give "elseif(a)", the form gettype looks for. Another line after "else" is held and tested like
// a new one on the next call, so "else", "return", "x;" gives "else" and then "return x;".
char* cblocks_l1::inln() {
    if (!waitword) {
        char* line;
        if (heldflag) {
            heldflag = 0;
            line = lastline;
        } else {
            line = ingetline();
        }
        if (!line) return nullptr;
        if (!streq(line, "return") && !streq(line, "case") && !streq(line, "else")) return line;
        // The word is kept, since the pull for the next line ends the
        // source's hold on this one.
        setiln(line);
        waitword = 1;
    }
    char* next = ingetline();
    if (!next) {
        // At the end of the input the word is lost; before it, it waits.
        if (inputended()) waitword = 0;
        return nullptr;
    }
    waitword = 0;
    if (streq(joinbuf, "else")) {
        if (streqbegin(next, "if(")) {
            addiln(next);
        } else {
            lastline = next;
            heldflag = 1;
        }
        return joinbuf;
    }
    addiln(" ");
    addiln(next);
    return joinbuf;
}

// Puts braces round each line that ends in ';', over three calls: "{", the line, "}". taken stays
// usable meanwhile, as no line is pulled until the "}" is out.
bool cblocks_l1::proc() {
    if (state == linesent) {
        output("}");
        state = normal;
        return true;
    }
    if (state == bracesent) {
        output(taken);
        state = linesent;
        return true;
    }
    char* line = inln();
    if (!line) return false;
    u32 n = strlen(line);
    if (n && line[n - 1] == ';') {
        taken = line;
        output("{");
        state = bracesent;
    } else {
        output(line);
    }
    return true;
}

u32 cblocks_l1_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<cblocks_l1>(m, command, a, b, ptr);
}

// ---- cblocks_l2 ----------------------------------------------------------

void cblocks_l2::init(mem* m) {
    clearinit(m, "cblocks_l2", cblocks_l2_concb);
}

void cblocks_l2::exit(bool final) {
    lfexit();
    if (!final) init(mm);
}

// A null line may just mean that none is ready, so the marker waits for inputended. l4 needs a
// line after a "}" to decide whether to close its blocks; without the marker, those still open at
// the end of the text would get no "}".
bool cblocks_l2::proc() {
    char* line = ingetline();
    if (line) {
        lastline = line;
        flags |= flag_open;  // a line has passed since the last marker
        output(line);
        return true;
    }
    if ((flags & flag_open) && inputended()) {
        flags &= (u16)~flag_open;
        output(cblocks_marker);
        return true;
    }
    return false;
}

u32 cblocks_l2_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<cblocks_l2>(m, command, a, b, ptr);
}

// ---- cblocks_l3 ----------------------------------------------------------

void cblocks_l3::init(mem* m) { clearinit(m, "cblocks_l3", cblocks_l3_concb); }


bool cblocks_l3::proc() {
    if (state == closing) {
        pop();
        output("}");
        if (top() != cbstack_inserted) state = normal;
        return true;
    }
    char* line = nextline();
    if (!line) return false;
    u32 t = gettype(line);
    if (state == afterhead) {
        if (t == cbline_open) {
            output(line);
            inclevel(cbstack_present);
        } else {
            hold(line);
            output("{");
            inclevel(cbstack_inserted);
        }
        state = normal;
        return true;
    }
    pass(line, t);
    if (t == cbline_other || t == cbline_elseif || t == cbline_else) state = afterhead;
    else if (t == cbline_close && top() == cbstack_inserted) state = closing;
    return true;
}

u32 cblocks_l3_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<cblocks_l3>(m, command, a, b, ptr);
}

// ---- cblocks_l4 ----------------------------------------------------------

void cblocks_l4::init(mem* m) { clearinit(m, "cblocks_l4", cblocks_l4_concb); }


bool cblocks_l4::proc() {
    for (;;) {
        switch (state) {
        case elsesent:
            output("{");
            inclevel(cbstack_elseif);
            state = bracesent;
            return true;
        case bracesent:
            output(taken + 4);  // the "if(" part of "elseif("
            state = normal;
            return true;
        case afterclose: {
            char* line = nextline();
            if (!line) return false;
            hold(line);
            u32 t = gettype(line);
            if (t == cbline_statement || t == cbline_elseif || t == cbline_else ||
                top() != cbstack_elseif) {
                state = normal;
                continue;
            }
            pop();
            output("}");
            state = closing;
            return true;
        }
        case closing:
            if (top() == cbstack_elseif) {
                pop();
                output("}");
                return true;
            }
            state = normal;
            continue;
        default: {
            char* line = nextline();
            if (!line) return false;
            u32 t = gettype(line);
            if (t == cbline_elseif) {
                taken = line;
                output("else");
                state = elsesent;
                return true;
            }
            pass(line, t);
            if (t == cbline_close) state = afterclose;
            return true;
        }
        }
    }
}

u32 cblocks_l4_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<cblocks_l4>(m, command, a, b, ptr);
}

// ---- cblocks_l5, cblocks_l6, cblocks_l7 ----------------------------------

namespace {

// Each redundant-brace level's rule (see dropproc), name and callback.
struct droprule {
    u32 after;
    // Becomes prevtype after a dropped "}". As it is a statement in l6, block after block goes:
    // "a;", "{", "b;", "}", "{", "c;", "}" gives "a;", "b;", "c;".
    u32 closetype;
    const char* name;
    concbfunction cb;
};
// Indexed by level - 5, so the rows must stay in level order. The levels build on each other: "{",
// "{", "a;", "}", "{", "b;", "}", "}" leaves l5 as "{", "a;", "{", "b;", "}", "}", and l6 makes
// "{", "a;", "b;", "}" of it.
const droprule droprules[] = {
    {cbline_open, cbline_close, "cblocks_l5", cblocks_l5_concb},
    {cbline_statement, cbline_statement, "cblocks_l6", cblocks_l6_concb},
    {cbline_close, cbline_close, "cblocks_l7", cblocks_l7_concb},
};

}  // namespace

template <u32 level>
void cblocks_droplevel<level>::init(mem* m) {
    this->clearinit(m, droprules[level - 5].name, droprules[level - 5].cb);
}

template <u32 level>
bool cblocks_droplevel<level>::proc() {
    return dropproc(this, droprules[level - 5].after, droprules[level - 5].closetype);
}

// The template members are defined in this source file, so these lines are what gives other source
// files their code.
template struct cblocks_droplevel<5>;
template struct cblocks_droplevel<6>;
template struct cblocks_droplevel<7>;

u32 cblocks_l5_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<cblocks_l5>(m, command, a, b, ptr);
}
u32 cblocks_l6_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<cblocks_l6>(m, command, a, b, ptr);
}
u32 cblocks_l7_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<cblocks_l7>(m, command, a, b, ptr);
}

// ---- cblocks_ll ----------------------------------------------------------

void cblocks_ll::init(mem* m) { clearinit(m, "cblocks_ll", cblocks_ll_concb); }


bool cblocks_ll::proc() {
    char* line = nextline();
    if (!line) return false;
    u32 t = gettype(line);
    if (t != cbline_marker) pass(line, t);
    return true;
}

u32 cblocks_ll_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<cblocks_ll>(m, command, a, b, ptr);
}

// ---- cblocks -------------------------------------------------------------

void cblocks::init(mem* m) {
    clearinit(m, "cblocks", cblocks_concb);
    minit();
}

void cblocks::minit() {
    lines.init(mm);
    joiner.init(mm);
    pairs.init(mm);
    l1.init(mm);
    l2.init(mm);
    l3.init(mm);
    l4.init(mm);
    l5.init(mm);
    l6.init(mm);
    l7.init(mm);
    ll.init(mm);
}

void cblocks::mexit() {
    lines.exit(true);
    joiner.exit(true);
    pairs.exit(true);
    l1.exit(true);
    l2.exit(true);
    l3.exit(true);
    l4.exit(true);
    l5.exit(true);
    l6.exit(true);
    l7.exit(true);
    ll.exit(true);
}

void cblocks::exit(bool final) {
    lfexit();
    mexit();
    if (!final) init(mm);
}

// With connected cleared, the next proc wires the chain anew to whichever feeder is then on the
// input pin.
u32 cblocks::mrestart() {
    flags &= (u16)~flag_end;
    connected = 0;
    // The ready line lay in a stage buffer that the restart frees.
    lineflags &= (u8)~lineready;
    curline = nullptr;
    lines.restart();
    joiner.restart();
    pairs.restart();
    l1.restart();
    l2.restart();
    l3.restart();
    l4.restart();
    l5.restart();
    l6.restart();
    l7.restart();
    ll.restart();
    return 1;
}

bool cblocks::proc() {
    if (!connected) {
        // With no feeder nothing is wired, and a later call tries again. The feeder's output pin
        // is then joined straight to lines, so the text runs through the chain and cblocks gets
        // back only finished lines from ll.
        if (!inpin.peer || !inpin.peer->owner) return false;
        connect(inpin.peer->owner->outpin, lines.inpin);
        connect(&lines, &joiner);
        connect(&joiner, &l1);
        connect(&l1, &l2);
        connect(&l2, &l3);
        connect(&l3, &l4);
        connect(&l4, &l5);
        connect(&l5, &l6);
        connect(&l6, &l7);
        connect(&l7, &pairs);
        connect(&pairs, &ll);
        connected = 1;
    }
    char* line;
    if (ll.getline(&line)) {
        setline(line, false);
        return true;
    }
    // Without flag_end, a missing line just means that none is ready yet; the end is passed on
    // only when the last stage reports it.
    if (ll.flags & flag_end) flags |= flag_end;
    return false;
}

u32 cblocks_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    switch (command) {
    case cmd_restart:
        return ((cblocks*)m)->mrestart();
    case cmd_writestring:
    case cmd_write:
    case cmd_writedata:
    case cmd_writeline:
    case cmd_endofinput:
        // cblocks pulls its text through clines from its feeder; it takes
        // nothing pushed.
        return 0;
    default:
        return linefilter_concb<cblocks>(m, command, a, b, ptr);
    }
}

}  // namespace tw8
