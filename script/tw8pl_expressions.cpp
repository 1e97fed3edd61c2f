// The expression compiler: tokens of one expression, ordered through an
// operator stack with the language's own precedence classes, into assembler
// lines that leave the value on the machine's stack; and the assignment forms.
#include "runtime/os.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "script/tw8pl.h"

namespace tw8 {

typedef tw8pl::compstruct compstruct;

namespace {

const unsigned maxops = 64;        // entries of one operator stack
const unsigned maxtermdepth = 32;  // nesting of indexes and defaults
const unsigned maxexpr = 1020;     // characters of a copied expression or statement
const unsigned maxcontline = 16383;

// Precedence classes.
enum : u8 {
    cls_add = 1,     // + - & |
    cls_cmp = 2,     // two- and three-character operators
    cls_paren = 3,
    cls_mul = 4,     // * / % < >
    cls_logic = 5,   // && ||
    cls_call = 10,   // call of a function or class
    cls_method = 11, // method call on an element of an object array
};
const unsigned ops_all = 1u << cls_add | 1u << cls_cmp | 1u << cls_mul | 1u << cls_logic;

struct opentry {
    char op[4];
    u8 cls;
    u32 argc;
    compstruct* node;
    const char* tok;
    u32 toklen;
};

struct opstack {
    opentry e[maxops];
    unsigned n;
};

void emitline(textbuffer& out, const char* mnemonic, const char* s, unsigned n) {
    emit(out, mnemonic);
    out.write(s, n);
    out.write("\n", 1);
}

// Prints a diagnostic followed by a token.
void saytoken(const char* what, const char* tok, unsigned n) {
    char buf[256];
    if (n > 200) n = 200;
    memcpy(buf, tok, n);
    buf[n] = 0;
    printf("%s%s\n", what, buf);
}

void emitop(textbuffer& out, const opentry& o) {
    out.printf("op %s\n", o.op);
}

bool push(tw8pl& e, opstack& s, const char* op, u8 cls) {
    if (s.n >= maxops) {
        if (!e.error) e.fail("expression too complex");
        return false;
    }
    opentry& o = s.e[s.n++];
    memset0(&o, sizeof o);
    unsigned k = 0;
    while (op[k] && k < 3) {
        o.op[k] = op[k];
        k++;
    }
    o.cls = cls;
    return true;
}

// Emits and removes operators from the top while their class is in mask.
void popwhile(opstack& s, textbuffer& out, unsigned mask) {
    while (s.n && (mask >> s.e[s.n - 1].cls & 1)) emitop(out, s.e[--s.n]);
}

// The topmost "(" on the stack, or -1.
int findparen(const opstack& s) {
    for (unsigned i = s.n; i > 0; i--)
        if (s.e[i - 1].cls == cls_paren) return (int)(i - 1);
    return -1;
}

// Emits the operators above index `to` (exclusive); entries that are not
// operators are dropped.
void emitdownto(opstack& s, textbuffer& out, unsigned to) {
    while (s.n > to) {
        opentry& o = s.e[--s.n];
        if (ops_all >> o.cls & 1) emitop(out, o);
    }
}

// A call: the written arguments are on the stack; the defaults of the
// parameters after them follow, then every value is stored.
void completecall(tw8pl& e, compstruct* scope, const opentry& m, textbuffer& out) {
    compstruct* f = m.node;
    unsigned v = m.argc;
    for (unsigned i = m.argc; i < f->paramcount && !e.error; i++) {
        compstruct* p = e.compile_getvar(f, f, i);
        if (!p->defaulttext) break;
        e.compile_expression(scope, p->defaulttext, strlen(p->defaulttext), out, 0);
        v++;
    }
    // Hidden parameters are made in order, so that position i is parameter i.
    for (unsigned i = 0; i < v; i++) e.compile_getvar(f, f, i);
    for (unsigned i = v; i-- > 0;) e.compile_out(out, "pop", e.compile_getvar(f, f, i));
    e.compile_out(out, "callfct", f);
}

void completemethod(tw8pl& e, compstruct* scope, const opentry& m, textbuffer& out) {
    unsigned lb = 0;
    while (lb < m.toklen && m.tok[lb] != '[') lb++;
    unsigned rb = tw8pl::matchbracket(m.tok, m.toklen, lb, '[', ']');
    if (rb < m.toklen) e.compile_expression(scope, m.tok + lb + 1, rb - lb - 1, out, 0);
    unsigned k = e.nextoidx();
    compstruct* meth = m.node;
    e.compile_out(out, "popoidx", k, meth->parent);
    for (unsigned i = 0; i < m.argc; i++) e.compile_getvar(meth, meth, i);
    for (unsigned i = m.argc; i-- > 0;) {
        compstruct* p = e.compile_getvar(meth, meth, i);
        if (p->kind == node_variable) e.compile_out(out, "pop_o", k, p);
    }
    e.compile_out(out, "callfct_o", k, meth);
}

// Resolves "a.m" for a token "a[i].m...": the name without its first index.
compstruct* resolvemember(tw8pl& e, compstruct* scope, const char* tok, unsigned lb, unsigned rb,
                          unsigned end, char next) {
    char* buf = e.mm->gettmp1k();
    unsigned n = 0;
    for (unsigned i = 0; i < lb && n < 1000; i++) buf[n++] = tok[i];
    for (unsigned i = rb + 1; i < end && n < 1000; i++) buf[n++] = tok[i];
    buf[n] = next ? next : ';';
    buf[n + 1] = 0;
    compstruct* m = e.compile_gettype(scope, buf, n, n + 1, 1);
    e.mm->freetmp1k();
    return m;
}

}  // namespace

bool tw8pl::isoperator(char c) { return c && strchr("!%&*+-/<=>^|", c); }

char* tw8pl::terminatedcopy(const char* text, unsigned len, const char* toolong) {
    if (len > maxexpr) {
        fail(toolong);
        return nullptr;
    }
    char* buf = mm->gettmp1k();
    memcpy(buf, text, len);
    buf[len] = ';';
    buf[len + 1] = 0;
    return buf;
}

void tw8pl::compile_expression(compstruct* scope, const char* text, unsigned len, textbuffer& out,
                               char terminator) {
    char* buf = terminatedcopy(text, len, "expression too long");
    if (!buf) return;
    compile_term(scope, buf, len + 1, out, terminator);
    mm->freetmp1k();
}

unsigned tw8pl::compile_countfctpar(const char* text, unsigned len) {
    if (!len || text[0] != '(') return 0;
    int depth = 0;
    bool quoted = false;
    unsigned close = len;
    for (unsigned i = 0; i < len; i++) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && text[i - 1] != '\\') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            depth++;
        } else if (c == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == 1) return 0;
    unsigned count = 0;
    const char* cur = text + 1;
    const char* end = text + close;
    const char* piece;
    unsigned plen;
    while (getterm(cur, end, piece, plen)) count++;
    return count;
}

unsigned tw8pl::compile_getterm(const char** cursor, unsigned& remaining, const char** token,
                                unsigned& tokenlen, unsigned& kind) {
    const char* p = *cursor;
    unsigned n = remaining;
    while (n && *p == ' ') {
        p++;
        n--;
    }
    *cursor = p;
    remaining = n;
    if (!n || !*p || *p == ';') return 0;
    unsigned i = 1;
    char c = p[0];
    if (isdigit(c)) {
        bool hex = false;
        while (i < n) {
            char d = p[i];
            if (isdigit(d) || d == '.' || (i >= 2 && hexdigit(d) >= 0)) {
                i++;
            } else if ((d == 'x' || d == 'X') && i == 1) {
                hex = true;
                i++;
            } else {
                break;
            }
        }
        kind = hex ? 1 : 0;
    } else if (isnamestart(c)) {
        while (i < n && (isnamechar(p[i]) || p[i] == '.')) i++;
        kind = 3;
        if (i < n && p[i] == '[') {
            unsigned rb = tw8pl::matchbracket(p, n, i, '[', ']');
            if (rb < n) {
                unsigned j = rb + 1;
                kind = 8;
                i = j;
                if (j + 1 < n && p[j] == '.' && isnamestart(p[j + 1])) {
                    unsigned m = j + 1;
                    while (m < n && (isnamechar(p[m]) || p[m] == '.')) m++;
                    kind = 12;
                    i = m;
                    if (m < n && p[m] == '(') {
                        kind = 10;
                    } else if (m < n && p[m] == '[') {
                        unsigned rb2 = tw8pl::matchbracket(p, n, m, '[', ']');
                        if (rb2 < n) {
                            kind = 13;
                            i = rb2 + 1;
                        }
                    }
                }
            }
        }
    } else if (c == '.' && n > 1 && isnamestart(p[1])) {
        while (i < n && (isnamechar(p[i]) || p[i] == '.')) i++;
        kind = i < n && p[i] == '(' ? 10 : 4;
    } else if (c == '"') {
        bool closed = false;
        while (i < n) {
            if (p[i] == '"' && p[i - 1] != '\\') {
                i++;
                closed = true;
                break;
            }
            i++;
        }
        if (!closed && i > 1 && p[i - 1] == ';') i--;
        kind = 9;
    } else if (c == '\'') {
        while (i < n && p[i] != '\'') i++;
        if (i < n) i++;
        kind = 11;
    } else if (c == '(') {
        kind = 5;
    } else if (c == ')') {
        kind = 6;
    } else if (c == ',') {
        kind = n > 1 ? 7 : 15;
    } else if (isoperator(c)) {
        if (n >= 3 && c == '>' && p[1] == '>' && p[2] == '>') {
            i = 3;
            kind = 14;
        } else if (c == '!' && n > 1 && (p[1] == '+' || p[1] == '-')) {
            kind = 4;
        } else if (n > 1 && isoperator(p[1]) && !(p[1] == '-' && c != '-')) {
            // An operator followed by "-" is that operator and a negation.
            i = 2;
            kind = 2;
        } else {
            kind = 4;
        }
    } else {
        kind = 15;
    }
    *token = p;
    tokenlen = i;
    *cursor = p + i;
    remaining = n - i;
    return 1;
}

void tw8pl::compile_term(compstruct* scope, const char* text, unsigned len, textbuffer& out,
                         char terminator) {
    if (error || !text || !scope) return;
    if (termdepth >= maxtermdepth) {
        fail("expression too deep");
        return;
    }
    termdepth++;
    opstack s;
    s.n = 0;
    const char* cur = text;
    unsigned rem = len;
    const char* tok;
    unsigned tl, kind;
    bool operand = true;  // an operand is expected: a "-" here negates
    bool predec = false;
    compstruct* lastvar = nullptr;
    while (!error && compile_getterm(&cur, rem, &tok, tl, kind)) {
        compstruct* justvar = nullptr;
        unsigned fromtok = len - (unsigned)(tok - text);
        const char* after = tok + tl;
        unsigned afterlen = fromtok - tl;
        char next = afterlen ? after[0] : 0;
        switch (kind) {
        case 0:
            emitline(out, contains(tok, tl, '.') ? "pushnr " : "pushn ", tok, tl);
            operand = false;
            break;
        case 1: {
            u32 v = 0;
            for (unsigned i = 2; i < tl && hexdigit(tok[i]) >= 0; i++) v = v * 16 + (u32)hexdigit(tok[i]);
            out.printf("pushn %d\n", (int)v);
            operand = false;
            break;
        }
        case 11:
            if (tl == 3 && tok[2] == '\'')
                out.printf("pushn %d\n", (int)(u8)tok[1]);
            else
                saytoken("compiler 'A' unicode!! ", tok, tl);
            operand = false;
            break;
        case 9: {
            bool closed = tl >= 2 && tok[tl - 1] == '"' && tok[tl - 2] != '\\';
            if (tl == 2) closed = true;
            bool last = !afterlen || next == ';';
            const char* q = contlines;
            if (closed && last && q && termdepth == 1) {
                while (*q == '\r' || *q == '\n') q++;
            }
            if (closed && last && q && termdepth == 1 && *q == '"') {
                // The literal goes on over the following lines.
                emit(out, "pushsl\n");
                out.write(tok, tl);
                out.write("\n", 1);
                while (*q == '"') {
                    unsigned ll = 0;
                    while (q[ll] && q[ll] != '\n' && q[ll] != '\r') ll++;
                    if (ll > maxcontline) {
                        fail("string line too long");
                        break;
                    }
                    bool endsstatement = ll && q[ll - 1] == ';';
                    out.write(q, endsstatement ? ll - 1 : ll);
                    out.write("\n", 1);
                    q += ll;
                    if (endsstatement) break;
                    while (*q == '\r' || *q == '\n') q++;
                }
                emit(out, "/pushsl\n");
                contlines = nullptr;
            } else {
                emit(out, "pushs ");
                out.write(tok, tl);
                if (!closed) out.write("\"", 1);
                out.write("\n", 1);
            }
            operand = false;
            break;
        }
        case 3: {
            compstruct* n = compile_gettype(scope, tok, tl, fromtok, 1);
            operand = false;
            if (!n) break;
            switch (n->kind) {
            case node_variable:
                compile_out(out, "pushv", n);
                if (predec) {
                    emit(out, "pushn 1\nop -\n");
                    compile_out(out, "pop", n);
                    compile_out(out, "pushv", n);
                    predec = false;
                }
                justvar = n;
                break;
            case node_instance:
            case node_ownclass:
            case node_constarray:
                compile_out(out, "pushv", n);
                break;
            case node_function:
                if ((!afterlen || next == ';') && (terminator == ',' || terminator == ')')) {
                    compile_out(out, "pushf", n);
                    break;
                }
                if (push(*this, s, "", cls_call)) {
                    s.e[s.n - 1].node = n;
                    s.e[s.n - 1].argc = compile_countfctpar(after, afterlen);
                }
                break;
            case node_declared:
                compile_checkfctparamsnotcreatedfct(n);
                if (push(*this, s, "", cls_call)) {
                    s.e[s.n - 1].node = n;
                    s.e[s.n - 1].argc = compile_countfctpar(after, afterlen);
                }
                break;
            default:
                printf("flg3 t=%d\n", n->kind);
                break;
            }
            break;
        }
        case 5:
            push(*this, s, "(", cls_paren);
            operand = true;
            break;
        case 7: {
            int paren = findparen(s);
            emitdownto(s, out, paren < 0 ? 0 : (unsigned)paren + 1);
            operand = true;
            break;
        }
        case 6: {
            int paren = findparen(s);
            operand = false;
            if (paren < 0) {
                emitdownto(s, out, 0);
                break;
            }
            emitdownto(s, out, (unsigned)paren + 1);
            s.n--;
            if (!s.n) break;
            opentry& m = s.e[s.n - 1];
            if (m.cls == cls_call) {
                opentry copy = m;
                s.n--;
                completecall(*this, scope, copy, out);
            } else if (m.cls == cls_method) {
                opentry copy = m;
                s.n--;
                completemethod(*this, scope, copy, out);
            }
            break;
        }
        case 2: {
            char a = tok[0], b = tok[1];
            if (a == '-' && b == '-') {
                if (lastvar) {
                    compile_out(out, "pushv", lastvar);
                    emit(out, "pushn 1\nop -\n");
                    compile_out(out, "pop", lastvar);
                } else {
                    predec = true;
                }
                break;
            }
            char op[3] = {a, b, 0};
            if ((a == '&' && b == '&') || (a == '|' && b == '|')) {
                popwhile(s, out, 1u << cls_add | 1u << cls_cmp | 1u << cls_mul);
                push(*this, s, op, cls_logic);
                operand = true;
            } else if ((b == '=' && (a == '=' || a == '!' || a == '<' || a == '>')) ||
                       (a == '<' && b == '<') || (a == '>' && b == '>')) {
                push(*this, s, op, cls_cmp);
                operand = true;
            } else {
                saytoken("flg2 ", tok, tl);
            }
            break;
        }
        case 14:
            push(*this, s, ">>>", cls_cmp);
            operand = true;
            break;
        case 4: {
            char c = tok[0];
            char op[2] = {c, 0};
            if (c == '-' && operand) {
                emit(out, "pushn 0\n");
                push(*this, s, "-", cls_add);
            } else if (c == '+' || c == '-' || c == '&' || c == '|') {
                popwhile(s, out, 1u << cls_mul | 1u << cls_add);
                push(*this, s, op, cls_add);
                operand = true;
            } else if (c == '*' || c == '/' || c == '%') {
                popwhile(s, out, 1u << cls_mul);
                push(*this, s, op, cls_mul);
                operand = true;
            } else if (c == '<' || c == '>') {
                push(*this, s, op, cls_mul);
                operand = true;
            } else if (c == '!') {
                emit(out, "pushn 0\n");
                push(*this, s, "==", cls_cmp);
                operand = true;
            } else {
                saytoken("compile_term flg4!! ", tok, tl);
            }
            break;
        }
        case 8: {
            unsigned lb = 0;
            while (lb < tl && tok[lb] != '[') lb++;
            compile_expression(scope, tok + lb + 1, tl - lb - 2, out, 0);
            compstruct* n = compile_gettype(scope, tok, lb, fromtok, 1);
            operand = false;
            if (!n) break;
            if (n->kind == node_constarray)
                compile_out(out, "pushc[]", n);
            else if (n->kind == node_variable)
                compile_out(out, "pushv[]", n);
            else
                printf("comp arr type=%d\n", n->kind);
            break;
        }
        case 12:
        case 13: {
            unsigned lb = 0;
            while (lb < tl && tok[lb] != '[') lb++;
            unsigned rb = tw8pl::matchbracket(tok, tl, lb, '[', ']');
            unsigned mend = tl, lb2 = tl;
            if (kind == 13) {
                lb2 = rb + 1;
                while (lb2 < tl && tok[lb2] != '[') lb2++;
                mend = lb2;
            }
            operand = false;
            compstruct* m = resolvemember(*this, scope, tok, lb, rb, mend, kind == 13 ? '[' : next);
            if (!m) break;
            compile_expression(scope, tok + lb + 1, rb - lb - 1, out, 0);
            unsigned k = nextoidx();
            compile_out(out, "popoidx", k, m->parent);
            if (kind == 12) {
                compile_out(out, "pushv_o", k, m);
            } else {
                compile_expression(scope, tok + lb2 + 1, tl - lb2 - 2, out, 0);
                compile_out(out, "pushv_o[]", k, m);
            }
            break;
        }
        case 10: {
            operand = false;
            unsigned lb = 0;
            while (lb < tl && tok[lb] != '[') lb++;
            if (tok[0] == '.' || lb >= tl) {
                printf("flg=%x ", kind);
                saytoken("", tok, tl);
                break;
            }
            unsigned rb = tw8pl::matchbracket(tok, tl, lb, '[', ']');
            compstruct* m = resolvemember(*this, scope, tok, lb, rb, tl, '(');
            if (!m) break;
            if (push(*this, s, "", cls_method)) {
                opentry& o = s.e[s.n - 1];
                o.node = m;
                o.argc = compile_countfctpar(after, afterlen);
                o.tok = tok;
                o.toklen = tl;
            }
            break;
        }
        default:
            printf("flg=%x ", kind);
            saytoken("", tok, tl);
            break;
        }
        lastvar = justvar;
    }
    for (unsigned i = s.n; i > 0; i--)
        if (ops_all >> s.e[i - 1].cls & 1) emitop(out, s.e[i - 1]);
    termdepth--;
}

void tw8pl::compile_term(compstruct* scope, const char* text, unsigned len, textbuffer& out,
                         compstruct* t, char, const char* suffix) {
    if (error || !text || !len || !t) return;
    bool indexed = suffix && suffix[0];
    const char* pushm = indexed ? "pushv[]" : "pushv";
    const char* popm = indexed ? "pop[]" : "pop";
    char c = text[0];
    char c2 = len > 1 ? text[1] : 0;
    if (c == '=') {
        compile_term(scope, text + 1, len - 1, out, 0);
        compile_out(out, popm, t);
    } else if (c2 == '=' && c && strchr("+-*/&|", c)) {
        if (indexed) emit(out, "dup\n");
        compile_out(out, pushm, t);
        compile_term(scope, text + 2, len - 2, out, 0);
        out.printf("op %c\n", c);
        compile_out(out, popm, t);
    } else if ((c == '+' || c == '-') && c2 == c) {
        if (indexed) emit(out, "dup\n");
        compile_out(out, pushm, t);
        emit(out, c == '+' ? "pushn 1\nop +\n" : "pushn 1\nop -\n");
        compile_out(out, popm, t);
    } else {
        // Without an operand form nothing is stored: a lone store would take
        // a value that was never pushed.
        printf("compile_term op %c\n", c ? c : ' ');
    }
}

}  // namespace tw8
