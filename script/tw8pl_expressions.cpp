// The expression compiler: tokens of one expression, ordered through an
// operator stack with the language's own precedence classes, into assembler
// lines that leave the value on the machine's stack; and the assignment forms.
#include "runtime/os.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "script/tw8pl.h"

namespace tw8 {

// Turns the text of one expression into assembler lines for a stack machine. compile_getterm cuts
// the text into tokens, and compile_term writes operands at once while operators, brackets and
// pending calls wait on a local operator stack until a later token or the end of the text releases
// them. Indexes and parameter defaults go back through compile_term by way of subterm, so each has
// its own operator stack and termdepth bounds the recursion. Calls are finished at their closing
// bracket, when the arguments already lie on the machine's stack. The second compile_term wraps
// the first to load, change and store an assignment target.
typedef tw8pl::compstruct compstruct;

namespace {

const unsigned maxops = 64;        // entries of one operator stack
const unsigned maxtermdepth = 32;  // nesting of indexes and defaults
const unsigned maxexpr = 1020;     // characters of a copied expression or statement
const unsigned maxcontline = 16383;

// Precedence classes.
enum : u8 {
    // The values are bit positions for the masks given to popwhile and emitdownto, not ranks of
    // strength. How tightly an operator binds follows from the mask its case passes before pushing
    // it, so changing precedence means changing those masks.
    cls_add = 1,     // + - & |
    cls_cmp = 2,     // two- and three-character operators
    cls_paren = 3,
    cls_mul = 4,     // * / % < >
    cls_logic = 5,   // && ||
    cls_call = 10,   // call of a function or class
    cls_method = 11, // method call on an element of an object array
};
// Classes that produce an "op" line. Brackets, calls and methods are left out, since they are
// markers on the stack and have no operator text.
const unsigned ops_all = 1u << cls_add | 1u << cls_cmp | 1u << cls_mul | 1u << cls_logic;

// One waiting item. op and cls are set for every entry; node and argc are filled in only for calls
// and methods, and tok and toklen only for methods. tok points into the expression text and is not
// a copy, so that text has to stay in place until the closing bracket is handled.
struct opentry {
    char op[4];
    u8 cls;
    u32 argc;
    compstruct* node;
    const char* tok;
    u32 toklen;
};

// Entries 0 to n-1 are live and the top is e[n-1]. Each run of compile_term has its own, so a
// nested index or default can never release operators of the expression around it.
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
    // Tokens are slices of the source without a terminating zero, so the text is copied and cut to
    // 200 characters before it is printed as a string.
    if (n > 200) n = 200;
    memcpy(buf, tok, n);
    buf[n] = 0;
    printf("%s%s\n", what, buf);
}

void emitop(textbuffer& out, const opentry& o) {
    out.printf("op %s\n", o.op);
}

// Returns false when the stack is full. A caller that goes on to fill in node or argc must test
// the result, because e[n-1] would then be an older entry.
bool push(tw8pl& e, opstack& s, const char* op, u8 cls) {
    if (s.n >= maxops) {
        if (!e.error) e.fail("expression too complex");
        return false;
    }
    opentry& o = s.e[s.n++];
    memset0(&o, sizeof o);
    unsigned k = 0;
    // At most three characters are copied into the cleared four-byte field, so op stays
    // terminated; the longest operator is ">>>". Calls and methods pass an empty string.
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

// The position of the first "[" of tok[from..n), or n.
unsigned firstbracket(const char* tok, unsigned from, unsigned n) {
    while (from < n && tok[from] != '[') from++;
    return from;
}

void completemethod(tw8pl& e, compstruct* scope, const opentry& m, textbuffer& out) {
    unsigned lb = firstbracket(m.tok, 0, m.toklen);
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
    // Copies the parts before '[' and after ']': "a[i].m" has lb 1 and rb 3, giving "a" and then
    // ".m". The limit of 1000 leaves room for the following character and the terminating zero.
    for (unsigned i = 0; i < lb && n < 1000; i++) buf[n++] = tok[i];
    for (unsigned i = rb + 1; i < end && n < 1000; i++) buf[n++] = tok[i];
    // compile_gettype also gets the character that follows the name, such as '(' for a method, so
    // the shortened text still shows how the member is used.
    buf[n] = next ? next : ';';
    buf[n + 1] = 0;
    compstruct* m = e.compile_gettype(scope, buf, n, n + 1, 1);
    e.mm->freetmp1k();
    return m;
}

}  // namespace

// The test of c comes first because strchr also finds the terminating zero of its string, which
// would make the end of the text an operator.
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

// Counts the arguments of a call before they are compiled, from the text that follows the name.
// Text that does not start with '(' gives 0. Brackets inside string literals are passed over, so
// f(")") ends at the second ')'.
unsigned tw8pl::compile_countfctpar(const char* text, unsigned len) {
    if (!len || text[0] != '(') return 0;
    int depth = 0;
    bool quoted = false;
    // Without a matching bracket the whole remaining text is taken as the argument list.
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
    // The closing bracket directly follows the opening one, as in f().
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
        kind = hex ? tk_hex : tk_decimal;
    } else if (isnamestart(c)) {
        while (i < n && (isnamechar(p[i]) || p[i] == '.')) i++;
        kind = tk_name;
        if (i < n && p[i] == '[') {
            unsigned rb = tw8pl::matchbracket(p, n, i, '[', ']');
            if (rb < n) {
                unsigned j = rb + 1;
                kind = tk_indexed;
                i = j;
                if (j + 1 < n && p[j] == '.' && isnamestart(p[j + 1])) {
                    unsigned m = j + 1;
                    while (m < n && (isnamechar(p[m]) || p[m] == '.')) m++;
                    kind = tk_member;
                    i = m;
                    if (m < n && p[m] == '(') {
                        kind = tk_method;
                    } else if (m < n && p[m] == '[') {
                        unsigned rb2 = tw8pl::matchbracket(p, n, m, '[', ']');
                        if (rb2 < n) {
                            kind = tk_indexedmember;
                            i = rb2 + 1;
                        }
                    }
                }
            }
        }
    } else if (c == '.' && n > 1 && isnamestart(p[1])) {
        while (i < n && (isnamechar(p[i]) || p[i] == '.')) i++;
        kind = i < n && p[i] == '(' ? tk_method : tk_operator1;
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
        kind = tk_string;
    } else if (c == '\'') {
        while (i < n && p[i] != '\'') i++;
        if (i < n) i++;
        kind = tk_char;
    } else if (c == '(') {
        kind = tk_open;
    } else if (c == ')') {
        kind = tk_close;
    } else if (c == ',') {
        kind = n > 1 ? tk_comma : tk_other;
    } else if (isoperator(c)) {
        if (n >= 3 && c == '>' && p[1] == '>' && p[2] == '>') {
            i = 3;
            kind = tk_lsr;
        } else if (c == '!' && n > 1 && (p[1] == '+' || p[1] == '-')) {
            kind = tk_operator1;
        } else if (n > 1 && isoperator(p[1]) && !(p[1] == '-' && c != '-')) {
            // An operator followed by "-" is that operator and a negation.
            i = 2;
            kind = tk_operator2;
        } else {
            kind = tk_operator1;
        }
    } else {
        kind = tk_other;
    }
    *token = p;
    tokenlen = i;
    *cursor = p + i;
    remaining = n - i;
    return 1;
}

namespace {

// One expression being compiled: its operator stack, the token in hand and
// what the tokens before it leave for it.
struct term {
    tw8pl& e;
    compstruct* scope;
    textbuffer& out;
    char terminator;  // what followed a call argument: "," or ")"
    opstack s;
    const char* tok;
    unsigned tl;
    unsigned kind;
    unsigned fromtok;    // characters from the token to the end of the text
    const char* after;   // the text after the token
    unsigned afterlen;
    char next;           // its first character, 0 at the end
    bool operand;        // an operand is expected: a "-" here negates
    bool predec;         // a "--" waits for the variable after it
    compstruct* lastvar; // the variable the previous token pushed
    compstruct* justvar; // the variable this token pushes

    term(tw8pl& engine, compstruct* sc, textbuffer& o, char t)
        : e(engine), scope(sc), out(o), terminator(t), operand(true), predec(false), lastvar(nullptr) {
        s.n = 0;
    }
    bool lasttoken() const { return !afterlen || next == ';'; }
};

void decimalnumber(term& T) {
    emitline(T.out, contains(T.tok, T.tl, '.') ? "pushnr " : "pushn ", T.tok, T.tl);
}

void hexnumber(term& T) {
    u32 v = 0;
    for (unsigned i = 2; i < T.tl && hexdigit(T.tok[i]) >= 0; i++) v = v * 16 + (u32)hexdigit(T.tok[i]);
    T.out.printf("pushn %d\n", (int)v);
}

void charliteral(term& T) {
    if (T.tl == 3 && T.tok[2] == '\'')
        T.out.printf("pushn %d\n", (int)(u8)T.tok[1]);
    else
        saytoken("compiler 'A' unicode!! ", T.tok, T.tl);
}

// A literal that goes on over the source lines from q that begin with a
// double quote, up to the one that ends the statement.
void continuedstring(term& T, const char* q) {
    emit(T.out, "pushsl\n");
    T.out.write(T.tok, T.tl);
    T.out.write("\n", 1);
    while (*q == '"') {
        unsigned ll = 0;
        while (q[ll] && q[ll] != '\n' && q[ll] != '\r') ll++;
        if (ll > maxcontline) {
            T.e.fail("string line too long");
            break;
        }
        bool endsstatement = ll && q[ll - 1] == ';';
        T.out.write(q, endsstatement ? ll - 1 : ll);
        T.out.write("\n", 1);
        q += ll;
        if (endsstatement) break;
        while (*q == '\r' || *q == '\n') q++;
    }
    emit(T.out, "/pushsl\n");
    T.e.contlines = nullptr;
}

void stringliteral(term& T) {
    bool closed = T.tl == 2 || (T.tl >= 2 && T.tok[T.tl - 1] == '"' && T.tok[T.tl - 2] != '\\');
    const char* q = T.e.contlines;
    if (closed && T.lasttoken() && q && T.e.termdepth == 1) {
        while (*q == '\r' || *q == '\n') q++;
        if (*q == '"') {
            continuedstring(T, q);
            return;
        }
    }
    emit(T.out, "pushs ");
    T.out.write(T.tok, T.tl);
    if (!closed) T.out.write("\"", 1);
    T.out.write("\n", 1);
}

// A call of f: completed at its ")" with the arguments written after it.
void callmarker(term& T, compstruct* f) {
    if (!push(T.e, T.s, "", cls_call)) return;
    T.s.e[T.s.n - 1].node = f;
    T.s.e[T.s.n - 1].argc = tw8pl::compile_countfctpar(T.after, T.afterlen);
}

void name(term& T) {
    compstruct* n = T.e.compile_gettype(T.scope, T.tok, T.tl, T.fromtok, 1);
    if (!n) return;
    switch (n->kind) {
    case node_variable:
        T.e.compile_out(T.out, "pushv", n);
        if (T.predec) {
            emit(T.out, "pushn 1\nop -\n");
            T.e.compile_out(T.out, "pop", n);
            T.e.compile_out(T.out, "pushv", n);
            T.predec = false;
        }
        T.justvar = n;
        break;
    case node_instance:
    case node_ownclass:
    case node_constarray:
        T.e.compile_out(T.out, "pushv", n);
        break;
    case node_function:
        // A function that is a whole argument is passed, not called.
        if (T.lasttoken() && (T.terminator == ',' || T.terminator == ')'))
            T.e.compile_out(T.out, "pushf", n);
        else
            callmarker(T, n);
        break;
    case node_declared:
        T.e.compile_checkfctparamsnotcreatedfct(n);
        callmarker(T, n);
        break;
    default:
        printf("flg3 t=%d\n", n->kind);
        break;
    }
}

void comma(term& T) {
    int paren = findparen(T.s);
    emitdownto(T.s, T.out, paren < 0 ? 0 : (unsigned)paren + 1);
}

// A ")" closes its "(", and the call whose arguments it held.
void closeparen(term& T) {
    opstack& s = T.s;
    int paren = findparen(s);
    if (paren < 0) {
        emitdownto(s, T.out, 0);
        return;
    }
    emitdownto(s, T.out, (unsigned)paren + 1);
    s.n--;
    if (!s.n) return;
    opentry m = s.e[s.n - 1];
    if (m.cls == cls_call) {
        s.n--;
        completecall(T.e, T.scope, m, T.out);
    } else if (m.cls == cls_method) {
        s.n--;
        completemethod(T.e, T.scope, m, T.out);
    }
}

// "--" after a variable decrements it after its value was pushed, before a
// variable decrements it first.
void decrement(term& T) {
    if (!T.lastvar) {
        T.predec = true;
        return;
    }
    T.e.compile_out(T.out, "pushv", T.lastvar);
    emit(T.out, "pushn 1\nop -\n");
    T.e.compile_out(T.out, "pop", T.lastvar);
}

void twocharoperator(term& T) {
    char a = T.tok[0], b = T.tok[1];
    if (a == '-' && b == '-') {
        decrement(T);
        return;
    }
    char op[3] = {a, b, 0};
    if ((a == '&' && b == '&') || (a == '|' && b == '|')) {
        popwhile(T.s, T.out, 1u << cls_add | 1u << cls_cmp | 1u << cls_mul);
        push(T.e, T.s, op, cls_logic);
        T.operand = true;
    } else if ((b == '=' && (a == '=' || a == '!' || a == '<' || a == '>')) || (a == '<' && b == '<') ||
               (a == '>' && b == '>')) {
        push(T.e, T.s, op, cls_cmp);
        T.operand = true;
    } else {
        saytoken("flg2 ", T.tok, T.tl);
    }
}

void onecharoperator(term& T) {
    char c = T.tok[0];
    char op[2] = {c, 0};
    if (c == '-' && T.operand) {
        emit(T.out, "pushn 0\n");
        push(T.e, T.s, "-", cls_add);
    } else if (c == '+' || c == '-' || c == '&' || c == '|') {
        popwhile(T.s, T.out, 1u << cls_mul | 1u << cls_add);
        push(T.e, T.s, op, cls_add);
        T.operand = true;
    } else if (c == '*' || c == '/' || c == '%') {
        popwhile(T.s, T.out, 1u << cls_mul);
        push(T.e, T.s, op, cls_mul);
        T.operand = true;
    } else if (c == '<' || c == '>') {
        push(T.e, T.s, op, cls_mul);
        T.operand = true;
    } else if (c == '!') {
        emit(T.out, "pushn 0\n");
        push(T.e, T.s, "==", cls_cmp);
        T.operand = true;
    } else {
        saytoken("compile_term flg4!! ", T.tok, T.tl);
    }
}

// name[index]: an element of an array or a constant array.
void indexed(term& T) {
    unsigned lb = firstbracket(T.tok, 0, T.tl);
    T.e.compile_expression(T.scope, T.tok + lb + 1, T.tl - lb - 2, T.out, 0);
    compstruct* n = T.e.compile_gettype(T.scope, T.tok, lb, T.fromtok, 1);
    if (!n) return;
    if (n->kind == node_constarray)
        T.e.compile_out(T.out, "pushc[]", n);
    else if (n->kind == node_variable)
        T.e.compile_out(T.out, "pushv[]", n);
    else
        printf("comp arr type=%d\n", n->kind);
}

// name[index].member, and name[index].member[index].
void member(term& T) {
    const char* tok = T.tok;
    unsigned tl = T.tl;
    bool indexedmember = T.kind == tw8pl::tk_indexedmember;
    unsigned lb = firstbracket(tok, 0, tl);
    unsigned rb = tw8pl::matchbracket(tok, tl, lb, '[', ']');
    unsigned mend = tl, lb2 = tl;
    if (indexedmember) {
        lb2 = firstbracket(tok, rb + 1, tl);
        mend = lb2;
    }
    compstruct* m = resolvemember(T.e, T.scope, tok, lb, rb, mend, indexedmember ? '[' : T.next);
    if (!m) return;
    T.e.compile_expression(T.scope, tok + lb + 1, rb - lb - 1, T.out, 0);
    unsigned k = T.e.nextoidx();
    T.e.compile_out(T.out, "popoidx", k, m->parent);
    if (!indexedmember) {
        T.e.compile_out(T.out, "pushv_o", k, m);
        return;
    }
    T.e.compile_expression(T.scope, tok + lb2 + 1, tl - lb2 - 2, T.out, 0);
    T.e.compile_out(T.out, "pushv_o[]", k, m);
}

void unknowntoken(const term& T) {
    printf("flg=%x ", T.kind);
    saytoken("", T.tok, T.tl);
}

// name[index].method before its "(": completed at its ")".
void methodcall(term& T) {
    unsigned lb = firstbracket(T.tok, 0, T.tl);
    if (T.tok[0] == '.' || lb >= T.tl) {
        unknowntoken(T);
        return;
    }
    unsigned rb = tw8pl::matchbracket(T.tok, T.tl, lb, '[', ']');
    compstruct* m = resolvemember(T.e, T.scope, T.tok, lb, rb, T.tl, '(');
    if (!m || !push(T.e, T.s, "", cls_method)) return;
    opentry& o = T.s.e[T.s.n - 1];
    o.node = m;
    o.argc = tw8pl::compile_countfctpar(T.after, T.afterlen);
    o.tok = T.tok;
    o.toklen = T.tl;
}

// Whether an operand is expected after a token, by its kind: not after an
// operand, after "(", "," and ">>>"; the other operators decide for
// themselves, and an unknown token leaves it as it was.
enum : i8 { expect_keep = -1, expect_none = 0, expect_operand = 1 };
const i8 expectafter[] = {
    expect_none,     // decimal
    expect_none,     // hex
    expect_keep,     // two operator characters
    expect_none,     // name
    expect_keep,     // one operator character
    expect_operand,  // "("
    expect_none,     // ")"
    expect_operand,  // ","
    expect_none,     // name[index]
    expect_none,     // string
    expect_none,     // method call
    expect_none,     // character
    expect_none,     // member
    expect_none,     // indexed member
    expect_operand,  // ">>>"
    expect_keep,     // anything else
};
static_assert(sizeof expectafter == tw8pl::tk_other + 1, "one entry per token kind");

void token(term& T) {
    if (T.kind <= tw8pl::tk_other && expectafter[T.kind] != expect_keep)
        T.operand = expectafter[T.kind] == expect_operand;
    switch (T.kind) {
    case tw8pl::tk_decimal: decimalnumber(T); break;
    case tw8pl::tk_hex: hexnumber(T); break;
    case tw8pl::tk_char: charliteral(T); break;
    case tw8pl::tk_string: stringliteral(T); break;
    case tw8pl::tk_name: name(T); break;
    case tw8pl::tk_open: push(T.e, T.s, "(", cls_paren); break;
    case tw8pl::tk_comma: comma(T); break;
    case tw8pl::tk_close: closeparen(T); break;
    case tw8pl::tk_operator2: twocharoperator(T); break;
    case tw8pl::tk_lsr: push(T.e, T.s, ">>>", cls_cmp); break;
    case tw8pl::tk_operator1: onecharoperator(T); break;
    case tw8pl::tk_indexed: indexed(T); break;
    case tw8pl::tk_member:
    case tw8pl::tk_indexedmember: member(T); break;
    case tw8pl::tk_method: methodcall(T); break;
    default: unknowntoken(T); break;
    }
}

}  // namespace

void tw8pl::compile_term(compstruct* scope, const char* text, unsigned len, textbuffer& out,
                         char terminator) {
    if (error || !text || !scope) return;
    if (termdepth >= maxtermdepth) {
        fail("expression too deep");
        return;
    }
    termdepth++;
    term T(*this, scope, out, terminator);
    const char* cur = text;
    unsigned rem = len;
    while (!error && compile_getterm(&cur, rem, &T.tok, T.tl, T.kind)) {
        T.justvar = nullptr;
        T.fromtok = len - (unsigned)(T.tok - text);
        T.after = T.tok + T.tl;
        T.afterlen = T.fromtok - T.tl;
        T.next = T.afterlen ? T.after[0] : 0;
        token(T);
        T.lastvar = T.justvar;
    }
    for (unsigned i = T.s.n; i > 0; i--)
        if (ops_all >> T.s.e[i - 1].cls & 1) emitop(out, T.s.e[i - 1]);
    termdepth--;
}

// Compiles what follows an assignment target t: "=", an operator with "=", "++" or "--". A
// non-empty suffix marks an indexed target, whose index the caller must already have pushed.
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
        // Both the indexed load and the indexed store consume an index, so it is doubled. For t[i]
        // += 2 the stack goes i, i i, i value, i value 2, i sum, and pop[] takes the last two.
        if (indexed) emit(out, "dup\n");
        compile_out(out, pushm, t);
        compile_term(scope, text + 2, len - 2, out, 0);
        out.printf("op %c\n", c);
        compile_out(out, popm, t);
    } else if ((c == '+' || c == '-') && c2 == c) {
        // As with the compound forms, the index is doubled because the load and the store each
        // take one.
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
