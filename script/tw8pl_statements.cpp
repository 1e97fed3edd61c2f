// The statement compiler: turns script source normalised to one statement,
// brace or control head per line into assembler text. Functions are found in
// a first pass over each level; a second pass runs the statements through a
// state machine that collects each brace block and compiles it in turn.
#include "runtime/os.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "script/tw8pl.h"

namespace tw8 {

// Drives compilation by recursion: compile_int hands a line to statement, which writes code at
// once or, for a control head, sets a state and the labels the block will need; when the block
// closes, blockend calls compile_int again on its raw text. Code goes into the caller's buffer,
// while function bodies gather in a second buffer that is appended behind the final return. Label
// numbers, the error flag, the pending declaration type and the function buffer live in the tw8pl
// object and are shared by the levels, so the order in which labels are drawn matters.
typedef tw8pl::compstruct compstruct;

// Built-in functions: name and number of parameters; the position is the
// function's number.
const char* const _tw8pl_builtinfct[] = {
    "print,1",        "printf,16",       "puts,1",        "sprintf,24",     "asprintf,24",
    "streq,2",        "strcpy,2",        "strcat,2",      "sleep,1",        "exit,0",
    "startthread,0",  "setcallback,8",   "strlen,1",      "getline,2",      "getcomma,2",
    "atoi,1",         "substring,3",     "delcallback,1", "benchtime,1",    "printtimestamp,1",
    "abs,1",          "set0,2",          "random,1",      "streqbegin,2",   "tw8plinfo,4",
    "stringpos,2",    "charpos,2",       "sin,1",         "cos,1",          "floor,1",
    "real,1",         "str_tolower,1",   "str_makecleanandsmall,1",         "getrequestparameter,2",
    nullptr};

namespace {

const unsigned maxline = 1000;     // characters of a statement line
const unsigned maxblockdepth = 64; // nesting of blocks and function bodies
const unsigned maxnamed = 64;      // named arguments remembered per call

unsigned namelen(const char* s, unsigned max) {
    unsigned n = 0;
    while (n < max && isnamechar(s[n])) n++;
    return n;
}

bool begins(const char* s, unsigned len, const char* p) {
    unsigned n = strlen(p);
    return len >= n && memeq(s, p, n);
}

bool wordis(const char* s, unsigned fw, const char* w) { return fw == strlen(w) && memeq(s, w, fw); }

// The next line of text from pos: its start and length; pos moves past its end.
bool nextline(const char* text, u32& pos, const char*& line, u32& len) {
    if (!text[pos]) return false;
    line = text + pos;
    u32 n = 0;
    while (line[n] && line[n] != '\n' && line[n] != '\r') n++;
    len = n;
    pos += n;
    // "\n", "\r" and "\r\n" each count as one line end. An empty line is returned with length 0;
    // false comes only at the terminating null.
    if (text[pos] == '\r') pos++;
    if (text[pos] == '\n') pos++;
    return true;
}

// Index of the last ")" of a control head after its "(", else len.
unsigned lastclose(const char* s, unsigned len, unsigned from) {
    // Searching from the end skips inner parentheses: for "if(a(b))" with from 3 it returns 7,
    // which leaves "a(b)" as the condition. Text behind that parenthesis is ignored.
    for (unsigned i = len; i > from; i--)
        if (s[i - 1] == ')') return i - 1;
    return len;
}

void emitlabel(textbuffer& out, unsigned l) { out.printf("__l%d:\n", l); }
void emitjump(textbuffer& out, const char* op, unsigned l) { out.printf("%s __l%d\n", op, l); }

// Prints a diagnostic and the line it is about.
void sayline(const char* what, const char* line) {
    print(what);
    puts(line);
}

bool iscase(const char* s, unsigned len) { return begins(s, len, "case "); }
bool isdefault(const char* s, unsigned len) {
    // Takes "default" alone or with its colon, but not a longer name that starts the same way.
    return begins(s, len, "default") && (len == 7 || s[7] == ':');
}

// The state of one compile_int invocation.
struct level {
    compstruct* scope;
    textbuffer* out;
    bool nested;
    unsigned breakthrough;
    unsigned breaklabel;
    unsigned caselab;   // label of the next case line
    // The tens give the block: 1 function, 2 if, 3 else, 4 while, 5 do, 6 for, 7 switch. The units
    // give the progress: 0 waits for "{", 1 has just passed it, 2 is collecting. 53 waits for the
    // "while(...)" that ends a do block.
    unsigned state;     // 0 statement; 10.. block states; 80 constant array
    unsigned depth;     // braces open in the block being collected
    int balance;        // lone braces between statements
    const char* blockstart;
    compstruct* fn;     // function whose body is collected
    compstruct* arr;    // constant array of state 80
    unsigned la, lb;    // labels of the open control statement
    // Held back until the next line shows whether an else follows; 0 means that none is open.
    unsigned pending;   // end label of a closed if block
    char* forstep;
    unsigned forsteplen;
    // Number of the first case label of the switch being collected; the following entries count up
    // from it.
    unsigned c0;
    unsigned casecount;
    textbuffer* casetab;
};

}  // namespace

// ---------------------------------------------------------------- helpers

bool tw8pl::iskeyword(const char* line) {
    // Lets firstpass tell a control head from a function head, since both contain "(" and lack
    // ";".
    return streqbegin(line, "for(") || streqbegin(line, "if(") || streqbegin(line, "while(") ||
           streqbegin(line, "switch(") || streqbegin(line, "do(");
}

// Gives 0 when the line starts with a brace, a blank or an operator, which statement uses to
// recognise brace lines. A colon belongs to the word, so "default:" has length 8, while "x=1;" has
// 1.
unsigned tw8pl::getfirstwordlen(const char* line, unsigned len) {
    for (unsigned i = 0; i < len; i++) {
        char c = line[i];
        if ((u8)c <= 32 || c == '(' || isoperator(c) || c == ',' || c == ';' || c == '[' || c == '{' ||
            c == '}')
            return i;
        if (c == ':') return i + 1;
    }
    return len;
}

bool tw8pl::getterm(const char*& cursor, const char* end, const char*& piece, unsigned& len) {
    // Skips the separator the previous call stopped at. "a,f(b,c);" gives "a", then "f(b,c)",
    // because the inner comma lies at depth 1, and then false. The cursor is left on the
    // separator, so callers can see what ended the piece.
    if (cursor < end && *cursor == ',') cursor++;
    if (cursor < end && *cursor == ';') cursor++;
    if (cursor >= end) return false;
    const char* p = cursor;
    int depth = 0;
    bool quoted = false;
    while (p < end) {
        char c = *p;
        if (quoted) {
            if (c == '"' && p[-1] != '\\') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (depth) depth--;
        } else if (c == ';' || (c == ',' && !depth)) {
            break;
        }
        p++;
    }
    piece = cursor;
    len = (unsigned)(p - cursor);
    cursor = p;
    return true;
}

unsigned tw8pl::matchbracket(const char* s, unsigned n, unsigned from, char open, char close) {
    // s[from] must be the opening bracket itself. "a[b[1]]" from 1 gives 6; brackets inside quotes
    // do not count, and n is returned when the match is missing.
    int depth = 0;
    char quote = 0;
    for (unsigned i = from; i < n; i++) {
        char c = s[i];
        if (quote) {
            if (c == quote && s[i - 1] != '\\') quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == open) {
            depth++;
        } else if (c == close) {
            if (--depth == 0) return i;
        }
    }
    return n;
}

unsigned tw8pl::newlabel() {
    // At the limit the failure is raised once and the same number is returned from then on, so
    // callers need no check of their own.
    if (labelcounter >= 0xFFFFFF) {
        if (!error) fail("too many labels");
        return labelcounter;
    }
    // Counting before returning keeps 0 out of the results; pending and caselab use 0 for "no
    // label".
    return ++labelcounter;
}

unsigned tw8pl::nextoidx() {
    unsigned k = oidxreg;
    // Numbers run from 0 to 9 and start again, so a register must have been used up before ten
    // more are drawn.
    oidxreg = (oidxreg + 1) % 10;
    return k;
}

namespace {

// Compiles text[0..len) as a statement of its own in scope.
void substatement(tw8pl& e, level& L, const char* text, unsigned len) {
    char* buf = e.terminatedcopy(text, len, "statement too long");
    if (!buf) return;
    e.compile_int(L.scope, buf, len + 1, *L.out, true, L.breakthrough, 0, L.breaklabel);
    e.mm->freetmp1k();
}

// Stores the arguments args[0..len) of a call into f's parameters; with
// defaults, the parameters that were not given take their default texts.
void callargs(tw8pl& e, compstruct* scope, compstruct* f, const char* args, unsigned len,
              textbuffer& out, unsigned oidx, bool defaults) {
    compstruct* named[maxnamed];
    unsigned nnamed = 0;
    unsigned index = 0;
    const char* cur = args;
    const char* end = args + len;
    const char* piece;
    unsigned plen;
    while (!e.error && tw8pl::getterm(cur, end, piece, plen)) {
        // getterm leaves the cursor on the character that ended the argument; at the end of the
        // list ")" is handed on instead.
        char term = cur < end ? *cur : ')';
        compstruct* n = e.compile_setfctvar(scope, f, piece, plen, out, index, oidx, term);
        // A node comes back only for a named argument. Positional ones return null and advance
        // index.
        if (n && nnamed < maxnamed) named[nnamed++] = n;
    }
    if (!defaults) return;
    unsigned pos = 0;
    for (u32 i = 0; i < f->childcount && !e.error; i++) {
        compstruct* p = f->children[i];
        if (p->kind != node_variable && p->kind != node_instance) continue;
        unsigned at = pos++;
        // Positions below index were filled in order. For parameters a, b=2, c=3 and the call
        // f(1,c=9), index is 1: a is skipped, b takes its default, and c is found among the named
        // ones.
        if (at < index || !p->defaulttext) continue;
        bool given = false;
        for (unsigned k = 0; k < nnamed; k++) given |= named[k] == p;
        if (given) continue;
        e.compile_setfctvar(scope, f, p->defaulttext, strlen(p->defaulttext), out, at, oidx, 0);
    }
}

compstruct* memberpath(tw8pl& e, compstruct* obj, const char* name, unsigned len) {
    compstruct* n = obj;
    unsigned i = 0;
    // Follows one member per "." and ends with null at the first name that is not found. An empty
    // path returns obj itself.
    while (n && i < len) {
        unsigned j = i;
        while (j < len && name[j] != '.') j++;
        n = e.findchild(n, name + i, j - i, false);
        i = j + 1;
    }
    return n;
}

// Statements on an object instance: assignment, and members of an element of
// an object array.
void instancestatement(tw8pl& e, level& L, compstruct* obj, const char* line, unsigned len,
                       unsigned fw) {
    textbuffer& out = *L.out;
    char c = fw < len ? line[fw] : 0;
    if (c == '=') {
        e.compile_expression(L.scope, line + fw + 1, len - fw - 1, out, 0);
        e.compile_out(out, "pop", obj);
        return;
    }
    if (c == '[') {
        unsigned rb = tw8pl::matchbracket(line, len, fw, '[', ']');
        if (rb >= len || rb + 1 >= len || line[rb + 1] != '.') {
            printf("clsinst[] type %d\n", obj->kind);
            return;
        }
        const char* idx = line + fw + 1;
        unsigned idxlen = rb - fw - 1;
        unsigned ms = rb + 2;
        unsigned me = ms;
        while (me < len && (isnamechar(line[me]) || line[me] == '.')) me++;
        compstruct* m = memberpath(e, obj, line + ms, me - ms);
        if (!m) {
            sayline("error class1 ", line);
            return;
        }
        char nc = me < len ? line[me] : 0;
        if ((m->kind == node_function || m->kind == node_declared) && nc == '(') {
            unsigned cl = tw8pl::matchbracket(line, len, me, '(', ')');
            e.compile_expression(L.scope, idx, idxlen, out, 0);
            unsigned k = e.nextoidx();
            e.compile_out(out, "popoidx", k, obj);
            callargs(e, L.scope, m, line + me + 1, cl - me - 1, out, k + 1, false);
            e.compile_out(out, "call_o", k, m);
        } else if (m->kind == node_variable && nc == '=') {
            e.compile_expression(L.scope, idx, idxlen, out, 0);
            unsigned k = e.nextoidx();
            e.compile_out(out, "popoidx", k, obj);
            e.compile_expression(L.scope, line + me + 1, len - me - 1, out, 0);
            e.compile_out(out, "pop_o", k, m);
        } else if (m->kind == node_variable && nc == '[') {
            unsigned rb2 = tw8pl::matchbracket(line, len, me, '[', ']');
            if (rb2 + 1 >= len || line[rb2 + 1] != '=') {
                sayline("222 ", line);
                return;
            }
            e.compile_expression(L.scope, idx, idxlen, out, 0);
            unsigned k = e.nextoidx();
            e.compile_out(out, "popoidx", k, obj);
            e.compile_expression(L.scope, line + rb2 + 2, len - rb2 - 2, out, 0);
            e.compile_expression(L.scope, line + me + 1, rb2 - me - 1, out, 0);
            e.compile_out(out, "pop_o[]", k, m);
        } else if (m->kind == node_variable) {
            sayline("222 ", line);
        } else {
            sayline("error class2 ", line);
        }
        return;
    }
    printf("clsinst type %d\n", obj->kind);
    e.printcompstructure(obj, 0);
    puts(line);
}

// A line that begins with the name of a function or class: a call, or an
// instantiation "class name...".
void functionstatement(tw8pl& e, level& L, compstruct* f, const char* line, unsigned len,
                       unsigned fw) {
    textbuffer& out = *L.out;
    char c = fw < len ? line[fw] : 0;
    if (c == ' ') {
        const char* p = line + fw + 1;
        unsigned rest = len - fw - 1;
        unsigned nl = namelen(p, rest);
        char nc = nl < rest ? p[nl] : 0;
        if (nl && (nc == ';' || nc == '[' || nc == '(' || nc == 0)) {
            compstruct* inst = e.compile_createobj(L.scope, p, nl, node_instance, true, nullptr);
            inst->cls = f;
            // A class that names itself in its own body gets an instance without a member copy,
            // since the instance is then a child of the very class that would be copied.
            if (f == L.scope)
                inst->kind = node_ownclass;
            else
                e.compile_copyobj(inst, f, false);
            inst->paramcount = f->paramcount;
            if (nc == '(') {
                unsigned cl = tw8pl::matchbracket(p, rest, nl, '(', ')');
                // The constructor arguments go into the parameters of the new instance, not of the
                // class, and the defaults fill the rest before the call.
                callargs(e, L.scope, inst, p + nl + 1, cl - nl - 1, out, 0, true);
                e.compile_out(out, "call", inst);
            }
            return;
        }
    } else if (c == '(') {
        unsigned cl = tw8pl::matchbracket(line, len, fw, '(', ')');
        callargs(e, L.scope, f, line + fw + 1, cl - fw - 1, out, 0, true);
        e.compile_out(out, "call", f);
        return;
    }
    sayline("fct/cls: ", line);
    // The end of the text so far: all of it for every such line would make
    // the output grow with the square of the script.
    if (out.text) print(out.text + (out.textlen > 2000 ? out.textlen - 2000 : 0));
}

// Everything that is not a keyword statement: assignments, calls,
// declarations, instantiations and object statements.
void namestatement(tw8pl& e, level& L, const char* line, unsigned len) {
    textbuffer& out = *L.out;
    unsigned remembered = e.pendingtype;
    unsigned fw = tw8pl::getfirstwordlen(line, len);
    compstruct* n = e.compile_gettype(L.scope, line, fw, len, 0);
    if (!n) return;
    char c = fw < len ? line[fw] : 0;
    switch (n->kind) {
    case node_variable:
        if (c && strchr("=+-*/|&", c)) {
            char* buf = e.mm->gettmp1k();
            unsigned k = len - fw;
            memcpy(buf, line + fw, k);
            if (!k || buf[k - 1] != ';') buf[k++] = ';';
            buf[k] = 0;
            e.compile_term(L.scope, buf, k, out, n, 0, "");
            e.mm->freetmp1k();
        } else if (c == ' ' || c == ',' || c == ';' || !c) {
            // a declaration
        } else if (c == '[') {
            unsigned rb = tw8pl::matchbracket(line, len, fw, '[', ']');
            char after = rb + 1 < len ? line[rb + 1] : 0;
            if (rb >= len) {
                printf("t1[] nch=%c\n", ' ');
            } else if (remembered) {
                // a declaration with a size: no code
            } else if (after && strchr("&*+-/=|", after)) {
                e.compile_expression(L.scope, line + fw + 1, rb - fw - 1, out, 0);
                char* buf = e.mm->gettmp1k();
                unsigned k = len - rb - 1;
                memcpy(buf, line + rb + 1, k);
                if (!k || buf[k - 1] != ';') buf[k++] = ';';
                buf[k] = 0;
                e.compile_term(L.scope, buf, k, out, n, 0, "[]");
                e.mm->freetmp1k();
            } else if (after == ';' || !after) {
                // an element named alone has no effect
            } else {
                printf("t1[] nch=%c\n", after);
            }
        } else {
            printf("t1 nch %c\n", c);
        }
        break;
    case node_instance:
    case node_ownclass:
        instancestatement(e, L, n, line, len, fw);
        break;
    case node_declared:
        if (!contains(line, len, ';')) {
            n->kind = node_function;
            L.fn = n;
            L.state = 10;
            break;
        }
        functionstatement(e, L, n, line, len, fw);
        break;
    case node_function:
        functionstatement(e, L, n, line, len, fw);
        break;
    case node_constarray:
        L.arr = n;
        L.state = 80;
        break;
    default:
        printf("compile t=%d\n", n->kind);
        break;
    }
}

// One case or default line of a switch block: its entry in the case table.
void caseentry(tw8pl& e, level& L, const char* line, unsigned len) {
    textbuffer& t = *L.casetab;
    if (isdefault(line, len)) {
        t.printf("jmp __l%d\n", e.newlabel());
        return;
    }
    const char* v = line + 5;
    unsigned vl = len - 5;
    // Looks for the last colon, so a string value may contain colons itself, as in case "a:b":.
    unsigned colon = vl;
    while (colon > 0 && v[colon - 1] != ':') colon--;
    unsigned end = colon ? colon - 1 : vl;
    bool neg = vl && v[0] == '-';
    const char* d = neg ? v + 1 : v;
    // The sign is split off first, because the hexadecimal digits are read without it: "case
    // -0x10:" gives x = 16 and the entry "case -16,". Decimal values leave the sign to atoi.
    if (vl > (neg ? 2u : 1u) && d[0] == '0' && (d[1] == 'x' || d[1] == 'X')) {
        char hex[16];
        unsigned k = 0;
        for (const char* p = d + 2; p < v + end && k < 15; p++) hex[k++] = *p;
        hex[k] = 0;
        int x = (int)hexstring2int(hex);
        t.printf("case %d,", neg ? -x : x);
    } else if (vl && isdigit(d[0])) {
        t.printf("case %d,", atoi(v));
    } else if (vl && v[0] == '"') {
        t.write("case ", 5);
        t.write(v, end);
        t.write(",", 1);
    } else {
        e.fail("case value");
        puts(line, len);
        return;
    }
    L.casecount++;
    // The label is drawn as the entry is written, so labels follow the order of the case lines. A
    // default draws one as well but is not counted in casecount.
    t.printf("__l%d\n", e.newlabel());
}

// The closing "}" of a collected block: body is its text, null when empty.
void blockend(tw8pl& e, level& L, const char* body, unsigned bodylen) {
    textbuffer& out = *L.out;
    textbuffer tb;
    tb.init(e.mm);
    // body is a slice of the enclosing text, but compile_int reads up to a null, so the block
    // needs a copy with an end of its own.
    if (body) tb.write(body, bodylen);
    const char* text = body ? tb.text : nullptr;
    unsigned group = L.state / 10;
    // Reset before the block is compiled, so that the next line is read as a statement; the do
    // branch then sets 53 instead.
    L.state = 0;
    switch (group) {
    case 1: {
        compstruct* f = L.fn;
        e.compile_checkfunctionparams(f);
        if (!text) {
            // An empty pair of braces marks an external function: no label and no code are
            // written.
            f->flags |= nodeflag_extern;
            break;
        }
        e.compile_out(*e.fctbuf, f, ":");
        // fctbuf is bound here before compile_int puts its own buffer in its place. The body thus
        // lands behind its label, and functions defined inside it follow after its return.
        e.compile_int(f, text, bodylen, *e.fctbuf, false, 0, 0, 0);
        break;
    }
    case 2: {
        if (text) e.compile_int(L.scope, text, bodylen, out, true, L.breakthrough, 0, L.breaklabel);
        // The jump over a possible else is written before it is known whether one follows. Without
        // an else, "jmp __l2, __l1:, __l2:" remains, which the optimiser reduces by merging the
        // labels and dropping the jump to the next line.
        unsigned b = e.newlabel();
        emitjump(out, "jmp", b);
        emitlabel(out, L.la);
        L.pending = b;
        break;
    }
    case 3:
        if (text) e.compile_int(L.scope, text, bodylen, out, true, L.breakthrough, 0, L.breaklabel);
        if (L.pending) emitlabel(out, L.pending);
        L.pending = 0;
        break;
    case 4:
        // The end label is passed as the break label, so a break at any depth of inner if blocks
        // leaves this loop.
        if (text) e.compile_int(L.scope, text, bodylen, out, true, L.breakthrough, 0, L.lb);
        emitjump(out, "jmp", L.la);
        emitlabel(out, L.lb);
        break;
    case 5:
        if (text) e.compile_int(L.scope, text, bodylen, out, true, L.breakthrough, 0, L.lb);
        L.state = 53;
        break;
    case 6: {
        if (text) e.compile_int(L.scope, text, bodylen, out, true, L.breakthrough, 0, L.lb);
        if (L.forsteplen) {
            // Works on a copy, so the break label used for the step does not leak into the level
            // that contains the loop.
            level S = L;
            S.breaklabel = L.lb;
            substatement(e, S, L.forstep, L.forsteplen);
        }
        emitjump(out, "jmp", L.la);
        emitlabel(out, L.lb);
        break;
    }
    case 7: {
        unsigned end = e.newlabel();
        // Layout: the count, the table, a jump to the end for a value without a match, then the
        // body. The body receives c0, so its case lines place the labels the table already refers
        // to.
        out.printf("switch %d\n", L.casecount);
        if (L.casetab->textlen) out.write(L.casetab->text, L.casetab->textlen);
        emitjump(out, "jmp", end);
        if (text) e.compile_int(L.scope, text, bodylen, out, true, L.breakthrough, L.c0, end);
        emitlabel(out, end);
        break;
    }
    default:
        break;
    }
    tb.exit(true);
}

// Splits the inside of a for head into its three parts at ";" outside
// quotes and parentheses.
void splitfor(const char* s, unsigned len, const char** part, unsigned* plen) {
    unsigned n = 0, start = 0;
    int depth = 0;
    char quote = 0;
    for (unsigned i = 0; i <= len && n < 3; i++) {
        // One step past the end acts as a final ";", which closes the last part even inside
        // parentheses. "i=0;i<9;i=i+1" gives three parts; ";;" gives three empty ones.
        char c = i < len ? s[i] : ';';
        if (quote) {
            if (c == quote && s[i - 1] != '\\') quote = 0;
            if (i < len) continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (depth) depth--;
        } else if (c == ';' && (!depth || i == len)) {
            part[n] = s + start;
            plen[n] = i - start;
            n++;
            start = i + 1;
        }
    }
    for (; n < 3; n++) {
        part[n] = s + len;
        plen[n] = 0;
    }
}

// A line in state 0.
void statement(tw8pl& e, level& L, char* line, unsigned len) {
    textbuffer& out = *L.out;
    if (L.pending && !(len == 4 && memeq(line, "else", 4))) {
        emitlabel(out, L.pending);
        L.pending = 0;
    }
    e.pendingtype = 0;
    e.pendingarraysize = 0;
    unsigned fw = tw8pl::getfirstwordlen(line, len);
    if (!fw) {
        if (line[0] == '{') L.balance++;
        if (line[0] == '}' && --L.balance < 0) e.fail("unbalanced braces");
        return;
    }
    if (begins(line, len, "const char*")) {
        line += 11;
        len -= 11;
        if (len && *line == ' ') {
            line++;
            len--;
        }
    }
    if (begins(line, len, "int ") && len > 4 && isnamestart(line[4])) {
        unsigned nl = namelen(line + 4, len - 4);
        if (4 + nl < len && line[4 + nl] == '[') {
            // The int typing is that of an int array: only with a size.
            e.pendingtype = decl_int;
            e.pendingarraysize = (u32)atoi(line + 5 + nl);
        }
        line += 4;
        len -= 4;
    } else if (begins(line, len, "const ") && len > 6 && isnamestart(line[6])) {
        unsigned nl = namelen(line + 6, len - 6);
        e.compile_createobj(L.scope, line + 6, nl, node_constarray, true, nullptr);
        line += 6;
        len -= 6;
    } else if (begins(line, len, "ref ") && len > 4 && isnamestart(line[4])) {
        e.pendingtype = decl_ref;
        line += 4;
        len -= 4;
    }
    if (begins(line, len, "real ") && len > 5 && isnamestart(line[5])) {
        e.pendingtype = decl_real;
        line += 5;
        len -= 5;
    }
    fw = tw8pl::getfirstwordlen(line, len);
    if (!fw) return;

    if (wordis(line, fw, "return")) {
        unsigned p = 6;
        if (p < len && line[p] == ' ') p++;
        if (p < len && line[p] != ';') {
            e.compile_expression(L.scope, line + p, len - p, out, 0);
            emit(out, "popret\n");
        }
        emit(out, "return\n");
    } else if (begins(line, len, "if(")) {
        unsigned cl = lastclose(line, len, 3);
        e.compile_expression(L.scope, line + 3, cl - 3, out, 0);
        L.la = e.newlabel();
        emitjump(out, "jz", L.la);
        L.state = 20;
    } else if (len == 4 && memeq(line, "else", 4)) {
        L.state = 30;
    } else if (begins(line, len, "while(")) {
        L.la = e.newlabel();
        L.lb = e.newlabel();
        emitlabel(out, L.la);
        unsigned cl = lastclose(line, len, 6);
        e.compile_expression(L.scope, line + 6, cl - 6, out, 0);
        emitjump(out, "jz", L.lb);
        L.state = 40;
    } else if (wordis(line, fw, "do") && len == 2) {
        L.la = e.newlabel();
        L.lb = e.newlabel();
        emitlabel(out, L.la);
        L.state = 50;
    } else if (wordis(line, fw, "break")) {
        emitjump(out, "jmp", L.breaklabel);
    } else if (begins(line, len, "for(")) {
        unsigned cl = lastclose(line, len, 4);
        const char* part[3];
        unsigned plen[3];
        splitfor(line + 4, cl - 4, part, plen);
        if (plen[0]) substatement(e, L, part[0], plen[0]);
        L.la = e.newlabel();
        L.lb = e.newlabel();
        emitlabel(out, L.la);
        if (plen[1])
            e.compile_expression(L.scope, part[1], plen[1], out, 0);
        else
            e.compile_expression(L.scope, "1", 1, out, 0);
        emitjump(out, "jz", L.lb);
        L.forsteplen = plen[2];
        L.forstep = plen[2] ? e.poolstring(part[2], plen[2]) : nullptr;
        L.state = 60;
    } else if (begins(line, len, "switch(")) {
        unsigned cl = lastclose(line, len, 7);
        e.compile_expression(L.scope, line + 7, cl - 7, out, 0);
        L.state = 70;
    } else if (iscase(line, len) || isdefault(line, len)) {
        // Outside a switch body there is no table entry to define.
        if (L.caselab) emitlabel(out, L.caselab++);
    } else {
        namestatement(e, L, line, len);
    }
}

void registerbuiltins(tw8pl& e) {
    // Also serves as the mark that registration is done: compile_int calls this only while the
    // root has the kind node_none.
    e.root->kind = node_root;
    unsigned i = 0;
    for (; _tw8pl_builtinfct[i]; i++) {
        const char* s = _tw8pl_builtinfct[i];
        const char* comma = strchr(s, ',');
        unsigned nl = comma ? (unsigned)(comma - s) : strlen(s);
        unsigned np = comma ? (unsigned)atoi(comma + 1) : 0;
        compstruct* f = e.compile_createobj(e.root, s, nl, node_function, true, nullptr);
        f->paramcount = np;
        for (unsigned j = 0; j < np; j++) {
            char name[48];
            // Parameters become child variables p0__, p1__ and so on, so calls to built-ins store
            // their arguments just like calls to script functions.
            unsigned len = vprinter(name, 40, "p%d__", j);
            e.compile_createobj(f, name, len, node_variable, false, nullptr);
        }
    }
    if (i > 63) return;
    // Fills the numbers up to 63 with placeholder names; with the 34 entries of the table these
    // are __builtin34 to __builtin63.
    for (; i < 64; i++) {
        char name[48];
        unsigned len = vprinter(name, 40, "__builtin%d", i);
        e.compile_createobj(e.root, name, len, node_function, true, nullptr);
    }
}

// Registers the functions defined at this level, so that they can be called
// before their definition.
void firstpass(tw8pl& e, compstruct* scope, const char* text) {
    u32 pos = 0;
    const char* line;
    u32 len;
    unsigned state = 0, depth = 0;
    const char* head = nullptr;
    u32 headlen = 0;
    while (!e.error && nextline(text, pos, line, len)) {
        if (begins(line, len, "function ")) {
            line += 9;
            len -= 9;
        }
        if (len && line[0] == '"') continue;
        if (len > maxline) {
            e.fail("line too long");
            return;
        }
        // Bodies are skipped by counting the lines that start with a brace. Functions inside them
        // are registered later, when the body goes through compile_int itself.
        if (state == 2) {
            if (len && line[0] == '{') depth++;
            if (len && line[0] == '}' && !--depth) state = 0;
            continue;
        }
        if (state == 1) {
            state = 0;
            // A head counts only if the next line is exactly "{". Otherwise both lines are left to
            // the second pass, and this one is not tried as a head.
            if (len == 1 && line[0] == '{') {
                e.compile_gettype(scope, head, tw8pl::getfirstwordlen(head, headlen), headlen, 2);
                state = 2;
                depth = 1;
            }
            continue;
        }
        if (len && line[0] == '{') {
            state = 2;
            depth = 1;
        } else if (contains(line, len, '(') && !contains(line, len, ';') && !tw8pl::iskeyword(line)) {
            head = line;
            headlen = len;
            state = 1;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- compile_int

tw8pl::compstruct* tw8pl::compile_setfctvar(compstruct* scope, compstruct* f, const char* arg,
                                            unsigned len, textbuffer& out, unsigned& index,
                                            unsigned oidx, char terminator) {
    // A named argument is a name, a lone "=" and the value.
    unsigned eq = len;
    char quote = 0;
    for (unsigned i = 0; i < len; i++) {
        char c = arg[i];
        if (quote) {
            if (c == quote && (i == 0 || arg[i - 1] != '\\')) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '=') {
            eq = i;
            break;
        }
    }
    bool named = eq < len && eq > 0 && eq + 1 < len && arg[eq + 1] != '=';
    for (unsigned i = 0; named && i < eq; i++) named = isnamechar(arg[i]);
    if (named) {
        compile_expression(scope, arg + eq + 1, len - eq - 1, out, 0);
        compstruct* p = compile_gettype(f, arg, eq, eq + 1, 1);
        if (!p) return nullptr;
        if (oidx)
            compile_out(out, "pop_o", oidx - 1, p);
        else
            compile_out(out, "pop", p);
        return p;
    }
    compile_expression(scope, arg, len, out, terminator);
    compstruct* p = compile_getvar(f, f, index);
    if (oidx)
        compile_out(out, "pop_o", oidx - 1, p);
    else
        compile_out(out, "pop", p);
    index++;
    return nullptr;
}

void tw8pl::compile_int(compstruct* scope, const char* text, unsigned, textbuffer& out, bool nested,
                        unsigned breakthrough, unsigned caselabel, unsigned breaklabel) {
    if (error || !scope) return;
    if (!text) text = "";
    if (blockdepth >= maxblockdepth) {
        fail("nesting too deep");
        return;
    }
    blockdepth++;
    if (scope == root && root->kind == node_none && !nobuiltins) registerbuiltins(*this);
    firstpass(*this, scope, text);

    textbuffer functions;
    functions.init(mm);
    textbuffer casetab;
    casetab.init(mm);
    textbuffer* outerfct = fctbuf;
    if (!nested || !fctbuf) fctbuf = &functions;

    level L;
    memset0(&L, sizeof L);
    L.scope = scope;
    L.out = &out;
    L.nested = nested;
    L.breakthrough = breakthrough;
    L.breaklabel = breaklabel;
    L.caselab = caselabel;
    L.casetab = &casetab;

    char* buf = mm->gettmp1k();
    u32 pos = 0;
    const char* line;
    u32 len;
    while (!error && nextline(text, pos, line, len)) {
        unsigned sub = L.state % 10;
        bool collecting = L.state >= 10 && L.state < 80 && L.state != 53 && sub != 0;
        if (!collecting) {
            // Lines that go on a string literal are read by the expression compiler.
            if (len && line[0] == '"') continue;
            if (L.state == 0 || L.state == 53 || L.state == 80) {
                if (len > maxline) {
                    fail("line too long");
                    break;
                }
                memcpy(buf, line, len);
                buf[len] = 0;
            }
        }
        if (L.state == 0) {
            char* l = buf;
            unsigned n = len;
            if (begins(l, n, "function ")) {
                l += 9;
                n -= 9;
            }
            contlines = n && l[n - 1] != ';' ? text + pos : nullptr;
            statement(*this, L, l, n);
            contlines = nullptr;
            continue;
        }
        if (L.state == 80) {
            if (len && buf[0] == '{') continue;
            if (len && buf[0] == '}') {
                L.state = 0;
                continue;
            }
            unsigned commas = 0;
            for (unsigned i = 0; i < len; i++) commas += buf[i] == ',';
            unsigned count = commas + 1 - (len && buf[len - 1] == ',' ? 1 : 0);
            compile_out(out, "array", L.arr);
            out.printf("%d\n", count);
            const char* cur = buf;
            for (unsigned i = 0; i < count; i++) {
                const char* s = cur;
                while (*cur && *cur != ',') cur++;
                char v[64];
                unsigned vl = (unsigned)(cur - s) < 63 ? (unsigned)(cur - s) : 63;
                memcpy(v, s, vl);
                v[vl] = 0;
                bool neg = v[0] == '-';
                const char* d = neg ? v + 1 : v;
                int x = d[0] == '0' && (d[1] == 'x' || d[1] == 'X') ? (int)hexstring2int(d + 2) : atoi(d);
                out.printf("%x\n", neg ? (int)(0u - (unsigned)x) : x);
                if (*cur) cur++;
            }
            L.arr->arraysize = count;
            continue;
        }
        if (L.state == 53) {
            unsigned n = len;
            if (n && buf[n - 1] == ';') n--;
            if (begins(buf, n, "while(") && n > 6 && buf[n - 1] == ')') {
                compile_expression(scope, buf + 6, n - 7, out, 0);
                emitjump(out, "jz", L.lb);
                emitjump(out, "jmp", L.la);
                emitlabel(out, L.lb);
                L.state = 0;
            } else {
                error = 1;
            }
            continue;
        }
        unsigned group = L.state / 10;
        bool open = len && line[0] == '{';
        bool close = len && line[0] == '}';
        if (sub == 0) {
            if (open) {
                L.depth = 1;
                L.state++;
                if (group == 7) {
                    casetab.clear();
                    L.c0 = labelcounter + 1;
                    L.casecount = 0;
                }
            }
            continue;
        }
        if (sub == 1) {
            if (close) {
                blockend(*this, L, nullptr, 0);
                continue;
            }
            L.blockstart = line;
            L.state++;
            if (open) L.depth++;
        } else if (open) {
            L.depth++;
        } else if (close && !--L.depth) {
            blockend(*this, L, L.blockstart, (unsigned)(line - L.blockstart));
            continue;
        }
        if (group == 7 && L.depth == 1 && (iscase(line, len) || isdefault(line, len)))
            caseentry(*this, L, line, len);
    }
    mm->freetmp1k();
    if (!error) {
        if (L.state != 0 && L.state != 80)
            fail("block not closed");
        else if (L.balance)
            fail("unbalanced braces");
    }
    if (L.pending) emitlabel(out, L.pending);
    if (!nested) emit(out, "return\n");
    if (fctbuf == &functions && functions.textlen) out.write(functions.text, functions.textlen);
    fctbuf = outerfct;
    casetab.exit(true);
    functions.exit(true);
    blockdepth--;
}

}  // namespace tw8
