// The script compiler's symbol tree: nodes, lookup and implicit declaration
// of names, qualified paths, copies of class members into objects, and the
// post-processing that completes the tree for the assembler.
#include "runtime/printf.h"
#include "runtime/str.h"
#include "script/tw8pl.h"

namespace tw8 {

// Holds script names as nodes of one pool-allocated tree, in which classes, functions, objects and
// variables differ by kind. A lookup through compile_gettype searches the given scope and,
// depending on the mode, its parent and root, then may declare the missing name from the character
// that follows it. New nodes enter a scope through addchild, which also keeps the hash index that
// findchild relies on for large scopes. Modifiers read earlier wait in pendingtype and
// pendingarraysize until the next node is created. Errors do not unwind: fail sets a flag, callers
// still get usable nodes, and loops stop on the flag. The post-processing pass then works from the
// top down, fixing full names, kinds and aliases, so it belongs after the declarations and class
// copies.
typedef tw8pl::compstruct compstruct;

namespace {

// Limits that keep a hostile script from growing the tree without bound.
const u32 maxnodes = 1u << 18;
// compile_createobj reports a longer name and cuts it to this length, so stored script names stay
// bounded even after the error.
const u32 maxname = 63;    // characters of one name
// Also the size of the level arrays in qualifiedpath and setnames, so both must stop collecting at
// this count.
const u32 maxlevels = 63;  // levels of a qualified path
// Bound for the recursive walks and for levelof: 2 * 63 + 8 = 134. It lies above maxlevels because
// copying class members can nest deeper than the declarations did.
const u32 maxrecursion = 2 * maxlevels + 8;

// Compares a terminated node name with a counted piece of script text, which need not be
// terminated. The last test rejects a longer name: "abc" does not match "ab" with len 2. A node
// without a name matches only the empty text.
bool nameis(const compstruct* n, const char* name, unsigned len) {
    const char* s = n->name;
    if (!s) return len == 0;
    for (unsigned i = 0; i < len; i++)
        if (s[i] != name[i]) return false;
    return s[len] == 0;
}


// Depth of a node below the root.
unsigned levelof(const compstruct* n) {
    unsigned d = 0;
    // A root may be its own parent, so the walk ends there as well as on null. The cap ends it
    // even if the parent links formed a longer loop.
    while (n && n->parent != n && d <= maxrecursion) {
        n = n->parent;
        d++;
    }
    return d;
}

// The text between "(" and a ")" at the end of text[0..len), one further
// character tolerated; false when there is no such ")".
bool headparams(const char* text, unsigned len, unsigned open, unsigned& from, unsigned& to) {
    // For "f(a,b);" with open = 1, the ")" is the last character but one, at 5, so from = 2 and to
    // = 5 delimit "a,b". For "f()" from equals to, which means no parameters.
    if (open >= len || text[open] != '(') return false;
    unsigned close;
    if (len >= 1 && text[len - 1] == ')')
        close = len - 1;
    else if (len >= 2 && text[len - 2] == ')')
        close = len - 2;
    else
        return false;
    // Happens when the only ")" near the end stands before the "(", as in ")(".
    if (close < open) return false;
    from = open + 1;
    to = close;
    return true;
}

// The diagnostic of a name that is neither found nor declared: the text from
// the word on and its bytes, both within the statement.
void notfound(const char* word, unsigned wordlen, unsigned linelen) {
    char next = wordlen < linelen ? word[wordlen] : 0;
    char show[200];
    unsigned n = wordlen + 64 < linelen ? wordlen + 64 : linelen;
    if (n > 150) n = 150;
    memcpy(show, word, n);
    show[n] = 0;
    printf("nch %c (%x) %s\n", next ? next : ' ', (unsigned)(u8)next, show);
    unsigned d = linelen < 64 ? linelen : 64;
    char hex[200];
    unsigned h = 0;
    for (unsigned i = 0; i < d; i++) {
        hex[h++] = hexlower[(u8)word[i] >> 4];
        hex[h++] = hexlower[(u8)word[i] & 15];
        hex[h++] = ' ';
    }
    hex[h] = 0;
    printf("%s\n", hex);
}

}  // namespace

// ---------------------------------------------------------------- nodes

char* tw8pl::poolstring(const char* s, unsigned len) {
    // The copy lives in the compiler's pool, so nodes do not depend on the lifetime of the source
    // text or of scratch buffers. With len 0 the source is not read and may be null.
    char* p = (char*)cpool.getmem((int)len + 1);
    if (len) memcpy(p, s, len);
    p[len] = 0;
    return p;
}

void tw8pl::fail(const char* what) {
    // Only records the error and prints it; the caller carries on. Many callers test the flag
    // first so that a follow-up error does not print a second message.
    error = 1;
    printf("compiler error: %s\n", what);
}

compstruct* tw8pl::newnode(compstruct* scope) {
    // Over the limit a node is still returned, so callers need no null check; their loops end on
    // the error flag instead.
    if (nodecount >= maxnodes && !error) fail("too many names");
    nodecount++;
    compstruct* n = (compstruct*)cpool.getmem0((int)sizeof(compstruct));
    n->parent = scope;
    // A node made without a scope becomes its own root, and its parent stays null.
    n->root = scope ? scope->root : n;
    return n;
}

// ---------------------------------------------------------------- name index

// Scopes with many children are searched through a hash index of their
// names, so that scripts with many names compile in linear time. An entry
// gives the position of the first child of a scope with a name (and of the
// first visible one); an entry that no longer matches its scope's children is
// stale, and the lookup then falls back to the scan.
struct tw8pl::nameentry {
    // A null scope marks a free slot, which is why growing the table needs zeroed memory.
    compstruct* scope;
    // Points at the child's own name rather than a copy, so that string must stay unchanged while
    // the entry exists.
    const char* name;
    u32 len;
    // Kept so that a growing table can place its entries again without reading the names.
    u32 hash;
    u32 pos;
    // 1 for the entry that serves visible-only lookups, 0 for the one that serves all children. A
    // visible child can therefore own two entries.
    u32 visible;
};

namespace {

// Below this size a plain scan is used and the scope has no entries of its own in the table.
const u32 indexfrom = 32;  // children of a scope before it is indexed

u32 indexhash(const compstruct* scope, const char* name, unsigned len, u32 visible) {
    // The scope and the visibility go into the start value, since one table serves all scopes and
    // the same name often occurs in several of them.
    u32 h = 2166136261u ^ (u32)((uptr)scope >> 4) ^ visible;
    for (unsigned i = 0; i < len; i++) h = (h ^ (u8)name[i]) * 16777619u;
    return h;
}

// Whether the entry still names the child at its position.
bool entryvalid(const tw8pl::nameentry& e) {
    // Needed because children can change behind the index: copyobj empties a scope and fills it
    // anew, and compile_checkfctparamsnotcreatedfct replaces a child in place.
    const compstruct* s = e.scope;
    if (e.pos >= s->childcount) return false;
    const compstruct* c = s->children[e.pos];
    if (e.visible && !(c->flags & nodeflag_visible)) return false;
    return nameis(c, e.name, e.len);
}

}  // namespace

tw8pl::nameentry* tw8pl::indexslot(compstruct* scope, const char* name, unsigned len, u32 visible,
                                   u32 hash) {
    // Linear probing: returns the matching entry, stale or not, or else the first free slot of the
    // run. The capacity must be a power of two for the mask and must not be zero, and the loop
    // ends only because indexadd keeps free slots in the table.
    u32 mask = namecap - 1;
    for (u32 i = hash & mask;; i = (i + 1) & mask) {
        nameentry& e = names[i];
        if (!e.scope) return &e;
        if (e.scope == scope && e.hash == hash && e.visible == visible && e.len == len &&
            memeq(e.name, name, len))
            return &e;
    }
}

void tw8pl::indexadd(compstruct* scope, u32 pos) {
    if ((nameused + 2) * 2 >= namecap) {
        u32 cap = namecap ? namecap * 2 : 4096;
        nameentry* old = names;
        u32 oldcap = namecap;
        names = (nameentry*)cpool.getmem0(checkedsize(cap, sizeof(nameentry)));
        namecap = cap;
        for (u32 i = 0; i < oldcap; i++) {
            if (!old[i].scope) continue;
            u32 j = old[i].hash & (cap - 1);
            while (names[j].scope) j = (j + 1) & (cap - 1);
            names[j] = old[i];
        }
    }
    compstruct* c = scope->children[pos];
    const char* name = c->name ? c->name : "";
    unsigned len = strlen(name);
    for (u32 visible = 0; visible < 2; visible++) {
        if (visible && !(c->flags & nodeflag_visible)) break;
        u32 h = indexhash(scope, name, len, visible);
        nameentry* e = indexslot(scope, name, len, visible, h);
        if (e->scope && entryvalid(*e) && e->pos <= pos) continue;
        if (!e->scope) nameused++;
        e->scope = scope;
        e->name = name;
        e->len = len;
        e->hash = h;
        e->pos = pos;
        e->visible = visible;
    }
}

void tw8pl::addchild(compstruct* scope, compstruct* child) {
    if (scope->childcount >= scope->childcap) {
        // Geometric growth keeps scopes with many names linear.
        u32 cap = scope->childcap + (scope->childcap / 2 > 16 ? scope->childcap / 2 : 16);
        compstruct** a = (compstruct**)cpool.getmem0(checkedsize(cap, sizeof(compstruct*)));
        for (u32 i = 0; i < scope->childcount; i++) a[i] = scope->children[i];
        scope->children = a;
        scope->childcap = cap;
    }
    scope->children[scope->childcount++] = child;
    if (scope->childcount == indexfrom + 1) {
        for (u32 i = 0; i < scope->childcount; i++) indexadd(scope, i);
    } else if (scope->childcount > indexfrom + 1) {
        indexadd(scope, scope->childcount - 1);
    }
}

compstruct* tw8pl::findchild(compstruct* scope, const char* name, unsigned len, bool visibleonly) {
    if (!scope) return nullptr;
    if (scope->childcount > indexfrom && namecap) {
        u32 v = visibleonly ? 1 : 0;
        nameentry* e = indexslot(scope, name, len, v, indexhash(scope, name, len, v));
        // A free slot counts as proof that the name is absent, without a scan. A child put into a
        // large scope without addchild would therefore not be found.
        if (!e->scope) return nullptr;
        // A stale entry says nothing about the name, so the scan below decides.
        if (entryvalid(*e)) return scope->children[e->pos];
    }
    for (u32 i = 0; i < scope->childcount; i++) {
        compstruct* c = scope->children[i];
        if (visibleonly && !(c->flags & nodeflag_visible)) continue;
        if (nameis(c, name, len)) return c;
    }
    return nullptr;
}

compstruct* tw8pl::compile_createobj(compstruct* scope, const char* name, unsigned len,
                                     unsigned kind, bool visible, const char* defaulttext) {
    if (len > maxname) {
        fail("name too long");
        len = maxname;
    }
    if (levelof(scope) >= maxlevels && !error) fail("nesting too deep");
    compstruct* n = newnode(scope);
    n->name = poolstring(name, len);
    n->kind = kind;
    // Only variables can be hidden; a node of another kind is always visible to lookups from inner
    // scopes.
    if (kind != node_variable || visible) n->flags |= nodeflag_visible;
    // The pending array size and type belong to this one node. Both are cleared even if the node
    // does not use them, so they cannot reach a later declaration.
    n->arraysize = pendingarraysize;
    pendingarraysize = 0;
    if (kind == node_variable && (pendingtype == 1 || pendingtype == 3 || pendingtype == 4))
        n->type = pendingtype;
    pendingtype = 0;
    // A null default means there is none, which stays distinct from an empty default text.
    if (defaulttext) n->defaulttext = poolstring(defaulttext, strlen(defaulttext));
    addchild(scope, n);
    return n;
}

// Counts n from 0 over variables and instances only, skipping nested functions and other kinds. If
// there are too few, it appends one hidden variable named after n, such as "__param2", so the
// caller always gets a node.
compstruct* tw8pl::compile_getvar(compstruct*, compstruct* function, unsigned n) {
    unsigned k = 0;
    for (u32 i = 0; i < function->childcount; i++) {
        compstruct* c = function->children[i];
        if (c->kind != node_variable && c->kind != node_instance) continue;
        if (k++ == n) return c;
    }
    char name[48];
    unsigned len = vprinter(name, 40, "__param%d", n);
    return compile_createobj(function, name, len, node_variable, false, nullptr);
}

// Registers the parameters of a function head: the text after the name up to
// a closing ")" at the end of the head.
void tw8pl::declarefunction(compstruct* f, const char* head, unsigned len, bool inexpression) {
    unsigned open = 0;
    while (open < len && head[open] != '(') open++;
    unsigned from, to;
    // Within an expression the call's own parentheses delimit its arguments.
    if (inexpression) {
        // In "f(a,g(b))+1;" the head is cut to "f(a,g(b))". Without this, the "+1;" behind the
        // call would make headparams fail, as it expects the ")" at the end.
        unsigned close = matchbracket(head, len, open, '(', ')');
        if (close < len) len = close + 1;
    }
    if (!headparams(head, len, open, from, to)) {
        puts("compiler error");
        error = 1;
        return;
    }
    const char* p = head + from;
    const char* end = head + to;
    while (p < end && !error) {
        // One parameter: up to a comma outside quotes and parentheses.
        const char* s = p;
        // Commas inside parentheses or quotes belong to a default value: "a=g(1,2),b" gives the
        // two pieces "a=g(1,2)" and "b".
        int depth = 0;
        char quote = 0;
        while (p < end) {
            char c = *p;
            if (quote) {
                // A quote after a backslash does not end the string. Looking one character back is
                // valid because an opening quote has already been passed.
                if (c == quote && p[-1] != '\\') quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                depth++;
            } else if (c == ')') {
                if (depth) depth--;
            } else if (c == ',' && !depth) {
                break;
            }
            p++;
        }
        unsigned plen = (unsigned)(p - s);
        if (p < end) p++;
        // A default is copied into the 1024 byte buffer below with its terminator, so this check
        // must come before the copy.
        if (plen > 1023) {
            fail("parameter too long");
            return;
        }
        // Empty pieces, as between two commas, are neither declared nor counted.
        if (!plen) continue;
        unsigned eq = 0;
        while (eq < plen && s[eq] != '=') eq++;
        f->paramcount++;
        // The first "=" splits name and default: "b=2" declares b with the default text "2".
        if (eq < plen) {
            char def[1024];
            unsigned dl = plen - eq - 1;
            memcpy(def, s + eq + 1, dl);
            def[dl] = 0;
            compile_createobj(f, s, eq, node_variable, true, def);
        } else {
            compile_createobj(f, s, plen, node_variable, true, nullptr);
        }
    }
}

// ---------------------------------------------------------------- lookup

compstruct* tw8pl::compile_gettype(compstruct* scope, const char* word, unsigned wordlen,
                                   unsigned linelen, unsigned mode) {
    // Resolves a word of wordlen characters within a statement of linelen characters, both counted
    // from word. Mode 0 lets "," and ";" declare a name before outer scopes are asked; modes 0 and
    // 1 search the parent and root; a higher mode stays within the scope. Null means that nothing
    // was found or declared.
    if (!scope || !wordlen) return nullptr;
    if (wordlen > linelen) linelen = wordlen;
    // A pending reference always declares a new variable and skips the lookup, so it can hide an
    // outer name. The name is read again from the text, after one optional space, and wordlen
    // plays no part in it.
    if (pendingtype == decl_ref) {
        pendingtype = 0;
        const char* p = word;
        const char* end = word + linelen;
        if (p < end && *p == ' ') p++;
        const char* s = p;
        while (p < end && isnamechar(*p)) p++;
        if (p == s) return nullptr;
        compstruct* n = compile_createobj(scope, s, (unsigned)(p - s), node_variable, true, nullptr);
        n->type = decl_ref;
        return n;
    }
    // A dotted name is resolved one part after the other.
    unsigned dot = 0;
    while (dot < wordlen && word[dot] != '.') dot++;
    // Rejects ".a" and "a.", which would leave an empty part for the recursion.
    if (dot < wordlen && (dot == 0 || dot + 1 == wordlen)) {
        notfound(word, wordlen, linelen);
        return nullptr;
    }
    if (dot < wordlen) {
        // For "a.b=1" the first call sees "." after a, which declares nothing, so an unknown a is
        // reported. The second call sees "=" after b and can declare b inside a.
        compstruct* first = compile_gettype(scope, word, dot, linelen, mode);
        if (!first) return nullptr;
        return compile_gettype(first, word + dot + 1, wordlen - dot - 1, linelen - dot - 1, mode);
    }
    char next = wordlen < linelen ? word[wordlen] : 0;
    // The scope's own hidden children count here, while the outer scopes below offer only visible
    // ones.
    if (compstruct* n = findchild(scope, word, wordlen, false)) return n;
    if (mode == 0) {
        // In "x,y=2;" the pieces are cut to their leading name characters, declaring x and y. The
        // result is the last variable declared.
        if (next == ',') {
            // A list of new variables: each piece declares one.
            compstruct* last = nullptr;
            const char* cur = word;
            const char* end = word + linelen;
            const char* piece;
            unsigned plen;
            while (getterm(cur, end, piece, plen)) {
                unsigned k = 0;
                while (k < plen && isnamechar(piece[k])) k++;
                if (k) last = compile_createobj(scope, piece, k, node_variable, true, nullptr);
                if (cur < end && *cur == ';') break;
            }
            return last;
        }
        // Stands before the outer lookup on purpose: "x;" declares a new x in this scope even when
        // the root already has one.
        if (next == ';') return compile_createobj(scope, word, wordlen, node_variable, true, nullptr);
    }
    if (mode <= 1) {
        if (compstruct* n = findchild(scope->parent, word, wordlen, true)) return n;
        if (compstruct* n = findchild(scope->root, word, wordlen, true)) return n;
    }
    // The operators after which a new name is a variable; "*", "/", "%" and
    // "," too, so that an unknown operand never leaves the stack short.
    if (next && strchr("!&)+-;<=>[|*/%,", next))
        return compile_createobj(scope, word, wordlen, node_variable, true, nullptr);
    if (next == '(') {
        // The node is created first, since it is the scope that receives the parameters. It stays
        // node_declared until postprocess turns it into node_function.
        compstruct* f = compile_createobj(scope, word, wordlen, node_declared, true, nullptr);
        declarefunction(f, word, linelen, mode == 1);
        return f;
    }
    // No such name, and nothing after it that would declare one.
    notfound(word, wordlen, linelen);
    return nullptr;
}

// ---------------------------------------------------------------- paths

unsigned tw8pl::qualifiedpath(compstruct* node, char* out, unsigned cap) {
    // Writes at most cap characters plus a terminator, so out needs cap + 1 bytes. A node that is
    // its own parent yields the empty path and is left out of the paths below it.
    out[0] = 0;
    if (!node || node->parent == node) return 0;
    compstruct* levels[maxlevels];
    unsigned n = 0;
    for (compstruct* p = node; p && p->parent != p; p = p->parent) {
        if (n == maxlevels) {
            if (!error) fail("nesting too deep");
            break;
        }
        levels[n++] = p;
    }
    unsigned len = 0;
    // The levels were collected from the node upwards, so they are written in reverse: node c in b
    // in a gives "a.b.c". Text beyond cap is cut off.
    while (n--) {
        const char* s = levels[n]->name ? levels[n]->name : "";
        unsigned k = strlen(s);
        if (len && len < cap) out[len++] = '.';
        if (k > cap - len) k = cap - len;
        memcpy(out + len, s, k);
        len += k;
    }
    out[len] = 0;
    return len;
}

void tw8pl::compile_out(textbuffer& out, const char* mnemonic, compstruct* node) {
    // namescratch is shared by the output functions and setnames, so the path must be written out
    // before another path is built.
    unsigned n = qualifiedpath(node, namescratch, 4095);
    out.write(mnemonic, strlen(mnemonic));
    out.write(" ", 1);
    out.write(namescratch, n);
    out.write("\n", 1);
}

void tw8pl::compile_out(textbuffer& out, const char* mnemonic, unsigned oidx, compstruct* node) {
    char head[96];
    // The index is joined to the mnemonic: "op" with 3 gives "op_3 " before the path.
    unsigned h = vprinter(head, 80, "%s_%d ", mnemonic, oidx);
    unsigned n = qualifiedpath(node, namescratch, 4095);
    out.write(head, h);
    out.write(namescratch, n);
    out.write("\n", 1);
}

void tw8pl::compile_out(textbuffer& out, compstruct* node, const char* suffix) {
    unsigned n = qualifiedpath(node, namescratch, 4095);
    out.write(namescratch, n);
    out.write(suffix, strlen(suffix));
    out.write("\n", 1);
}

// ---------------------------------------------------------------- classes

void tw8pl::compile_copyobj(compstruct* dst, compstruct* src, bool full) { copyobj(dst, src, full, 0); }

void tw8pl::copyobj(compstruct* dst, compstruct* src, bool full, unsigned depth) {
    dst->alias = src->alias;
    if (!src->childcount) return;
    if (depth > maxrecursion || nodecount >= maxnodes) {
        if (!error) fail(depth > maxrecursion ? "nesting too deep" : "too many names");
        return;
    }
    dst->children = nullptr;
    dst->childcount = 0;
    dst->childcap = 0;
    if (!full && dst->kind == node_instance && dst->cls && dst->parent &&
        streq(dst->cls->name, dst->parent->name)) {
        dst->kind = node_ownclass;
        return;
    }
    dst->childcap = src->childcap > src->childcount ? src->childcap : src->childcount;
    dst->children = (compstruct**)cpool.getmem0(checkedsize(dst->childcap, sizeof(compstruct*)));
    for (u32 i = 0; i < src->childcount && !error; i++) {
        compstruct* c = src->children[i];
        compstruct* copy = newnode(dst);
        *copy = *c;
        copy->parent = c->parent == src->parent ? dst->parent : dst;
        copy->children = nullptr;
        copy->childcount = 0;
        copy->childcap = 0;
        addchild(dst, copy);
        copyobj(copy, c, false, depth + 1);
    }
}

void tw8pl::compile_checkfunctionparams(compstruct* f) {
    compstruct* cls = f->parent;
    // Applies only to a function nested in another function node, which then plays the part of the
    // class; the root is excluded.
    if (!cls || cls == f || cls->kind != node_function) return;
    // With parameters present, those named like a class member are tied to it. Without any, the
    // function gets its own aliased copy of each variable of the class.
    if (f->childcount) {
        for (u32 i = 0; i < f->childcount; i++) {
            compstruct* c = f->children[i];
            compstruct* m = findchild(cls, c->name, strlen(c->name), false);
            if (!m || m == f || m == c) continue;
            // A parameter that knows fewer members than the class variable takes over its whole
            // structure.
            if (c->childcount < m->childcount) compile_copyobj(c, m, true);
            // Must follow the copy, because copyobj overwrites the alias with the one of its
            // source.
            c->alias = m;
            // Children are paired by position, which fits a fresh copy since copyobj keeps the
            // order.
            for (u32 j = 0; j < c->childcount && j < m->childcount; j++)
                c->children[j]->alias = m->children[j];
        }
        return;
    }
    u32 n = cls->childcount;
    for (u32 i = 0; i < n && !error; i++) {
        compstruct* m = cls->children[i];
        if (m->kind != node_variable) continue;
        compstruct* copy = newnode(f);
        *copy = *m;
        copy->parent = f;
        copy->children = nullptr;
        copy->childcount = copy->childcap = 0;
        addchild(f, copy);
        if (m->childcount) compile_copyobj(copy, m, true);
        // Set after compile_copyobj for the same reason as above. The alias also keeps countvars
        // from counting the copy as a further variable.
        copy->alias = m;
        for (u32 j = 0; j < copy->childcount && j < m->childcount; j++)
            copy->children[j]->alias = m->children[j];
    }
}

void tw8pl::compile_checkfctparamsnotcreatedfct(compstruct* f) {
    compstruct* p = f->parent;
    // At the root this would turn a parameter into a global of the same name.
    if (!p || p == f || p->parent == p) return;
    for (u32 i = 0; i < f->childcount; i++) {
        compstruct* c = f->children[i];
        if (c->kind != node_variable) continue;
        for (u32 j = 0; j < p->childcount; j++) {
            compstruct* v = p->children[j];
            if (v != f && v->kind == node_variable && streq(v->name, c->name)) {
                // The parameter is replaced by the sibling variable itself, so both scopes then
                // share one node whose parent is still p. Only the first match is replaced.
                f->children[i] = v;
                return;
            }
        }
    }
}

unsigned tw8pl::compile_countvars(compstruct* node) { return countvars(node, 0); }

unsigned tw8pl::countvars(compstruct* node, unsigned depth) {
    // Counts variables that stand for themselves: a class with x, y and a method holding aliased
    // copies of both gives 2. A counted variable is one unit, and its children are not visited.
    if (depth > maxrecursion) return 0;
    unsigned n = 0;
    for (u32 i = 0; i < node->childcount; i++) {
        compstruct* c = node->children[i];
        // An object of the enclosing class is skipped, which also keeps the placeholders that
        // postprocess adds to it out of the count.
        if (c->kind == node_ownclass) continue;
        if (c->kind == node_variable && !c->alias)
            n++;
        else if (c != node)
            n += countvars(c, depth + 1);
    }
    return n;
}

// ---------------------------------------------------------------- post-processing

void tw8pl::compile_postprocesstree(compstruct* node) {
    if (node) postprocess(node, 0);
}

// Stores two paths: qname from the node names, and cqname with each instance level replaced by the
// path of its class. For x in an object a of class A these are "a.x" and "A.x".
void tw8pl::setnames(compstruct* node) {
    unsigned n = qualifiedpath(node, namescratch, 4095);
    node->qname = poolstring(namescratch, n);
    compstruct* levels[maxlevels];
    unsigned k = 0;
    for (compstruct* p = node; p && p->parent != p && k < maxlevels; p = p->parent) levels[k++] = p;
    // The buffer is free again because qname has already been copied into the pool. The class path
    // below needs its own buffer, as this one holds the unfinished result.
    char* cq = namescratch;
    unsigned len = 0;
    while (k--) {
        compstruct* l = levels[k];
        if (len && len < 4095) cq[len++] = '.';
        if (isinstance(l) && l->cls) {
            char part[4096];
            unsigned pl = qualifiedpath(l->cls, part, 4095);
            if (pl > 4095 - len) pl = 4095 - len;
            memcpy(cq + len, part, pl);
            len += pl;
        } else {
            unsigned pl = strlen(l->name);
            if (pl > 4095 - len) pl = 4095 - len;
            memcpy(cq + len, l->name, pl);
            len += pl;
        }
    }
    cq[len] = 0;
    node->cqname = poolstring(cq, len);
}

void tw8pl::postprocess(compstruct* node, unsigned depth) {
    if (depth > maxrecursion) {
        if (!error) fail("nesting too deep");
        return;
    }
    setnames(node);
    if (node->kind == node_declared) node->kind = node_function;
    // Such a node has no class to complete it from. Its children are only linked to it, so that
    // their paths run through it, and then processed.
    if (node->kind == node_ownclass && !node->cls) {
        for (u32 i = 0; i < node->childcount; i++) {
            node->children[i]->parent = node;
            postprocess(node->children[i], depth + 1);
        }
        return;
    }
    compstruct* parent = node->parent != node ? node->parent : nullptr;
    // The same test as in copyobj, for objects that were not created by copying.
    if (node->kind == node_instance && node->cls && parent && streq(node->cls->name, parent->name))
        node->kind = node_ownclass;
    // Members of an object take its class. Parents are handled before their children, so the
    // parent's class is already settled here.
    if ((node->kind == node_variable || node->kind == node_function) && parent && isinstance(parent))
        node->cls = parent->cls;
    // The members of such an object were not expanded, so placeholders stand in for them: a class
    // with 2 counted variables gives var0__ and var1__.
    if (node->kind == node_ownclass && node->cls) {
        unsigned count = compile_countvars(node->cls);
        for (unsigned i = 0; i < count && !error; i++) {
            char name[48];
            unsigned len = vprinter(name, 40, "var%d__", i);
            compstruct* v = newnode(node);
            v->name = poolstring(name, len);
            v->kind = node_variable;
            v->flags = nodeflag_visible;
            v->cls = node->cls;
            addchild(node, v);
        }
    }
    // An object inside an object of the same class takes its members from the first such object
    // found in the class itself, which serves as the pattern.
    if (isinstance(node) && parent && isinstance(parent) && parent->cls == node->cls && node->cls) {
        compstruct* cls = node->cls;
        compstruct* member = nullptr;
        for (u32 i = 0; i < cls->childcount; i++) {
            compstruct* c = cls->children[i];
            if (isinstance(c) && c->cls == cls) {
                member = c;
                break;
            }
        }
        // When the node is the pattern itself, there is nothing to copy.
        if (member && member != node) {
            u32 count = member->childcount;
            for (u32 i = 0; i < count && !error; i++) {
                compstruct* c = member->children[i];
                compstruct* m = newnode(node);
                m->kind = c->kind;
                m->name = c->name;
                m->flags = c->flags;
                addchild(node, m);
                compile_copyobj(m, c, true);
            }
        }
    }
    // An alias made within the class is moved to the matching node of this object: for a.f.x the
    // grandparent is a, so the alias becomes a.x. Without a match the old alias stays.
    if (node->alias && parent) {
        compstruct* grand = parent->parent;
        compstruct* found = nullptr;
        for (u32 i = 0; grand && i < grand->childcount; i++) {
            compstruct* c = grand->children[i];
            if (c == node || !streq(c->name, node->name)) continue;
            // A variable within another variable is a member, so a plain variable outside with the
            // same name is not its counterpart.
            if (c->kind == node_variable && parent->kind == node_variable) continue;
            found = c;
            break;
        }
        if (found) {
            node->alias = found;
            // Children are matched by name here, and those without a counterpart keep their alias.
            for (u32 i = 0; i < node->childcount; i++) {
                compstruct* ch = node->children[i];
                if (compstruct* a = findchild(found, ch->name, strlen(ch->name), false)) ch->alias = a;
            }
            node->type = found->type;
        }
    }
    // Comes last so that children see the final kind, class and aliases of this node. The nodes
    // appended above are visited too, as the count is read anew on each turn.
    for (u32 i = 0; i < node->childcount && !error; i++) {
        compstruct* c = node->children[i];
        if (c != node) postprocess(c, depth + 1);
    }
}

// ---------------------------------------------------------------- debug dump

namespace {

// Text already past the column is left as it is. The terminator may land at index cap, so line
// needs cap + 1 bytes.
unsigned padto(char* line, unsigned len, unsigned col, unsigned cap) {
    while (len < col && len < cap) line[len++] = ' ';
    line[len] = 0;
    return len;
}

}  // namespace

void tw8pl::printcompstructure(compstruct* node, unsigned depth) {
    if (!node) return;
    // Diagnostics may dump the same large subtree for many lines: a bounded
    // dump keeps their output linear.
    dumpbudget = 1000;
    dump(node, depth);
    // The budget is shared by the whole walk, so a tree of exactly 1000 nodes also ends with the
    // dots.
    if (!dumpbudget) puts("...");
    puts("--------------------");
}

void tw8pl::dump(compstruct* node, unsigned depth) {
    if (depth > maxrecursion || !dumpbudget) return;
    dumpbudget--;
    const unsigned cap = 1000;
    char line[1024];
    unsigned len = 0;
    // Four columns per level, ending at 196, so that deep nodes still leave room for their data.
    for (unsigned i = 0; i < depth && len + 4 < 200; i++) len = padto(line, len, len + 4, cap);
    // Only the low 32 bits of the address are shown, enough to tell nodes apart in most dumps.
    len += vprinter(line + len, cap - len, "%08x ", (unsigned)(uptr)node);
    len += vprinter(line + len, cap - len, "t=%2d %s", node->kind, node->name ? node->name : "");
    len = padto(line, len, 48, cap);
    if (node->cls) {
        // Full names exist only after setnames has run; an earlier dump falls back to the plain
        // name.
        const char* c = node->cls->qname ? node->cls->qname : node->cls->name;
        len += vprinter(line + len, cap - len, " class=%s", c ? c : "");
    }
    len = padto(line, len, 80, cap);
    if (node->qname) len += vprinter(line + len, cap - len, "%s", node->qname);
    len = padto(line, len, 96, cap);
    if (node->cqname && node->qname && !streq(node->cqname, node->qname))
        len += vprinter(line + len, cap - len, " (%s)", node->cqname);
    len = padto(line, len, 144, cap);
    if (node->alias) {
        const char* a = node->alias->qname ? node->alias->qname : node->alias->name;
        len += vprinter(line + len, cap - len, "pv (%s)", a ? a : "");
    }
    len = padto(line, len, 160, cap);
    if (node->type) len += vprinter(line + len, cap - len, "t2=%d", node->type);
    line[len] = 0;
    puts(line, len);
    for (u32 i = 0; i < node->childcount; i++) {
        compstruct* c = node->children[i];
        if (c != node) dump(c, depth + 1);
    }
}

}  // namespace tw8
