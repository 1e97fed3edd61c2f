// The script assembler: assembler text -> records with provisional addresses
// -> (optimiser) -> slot and function layout, constant arrays and the UTF-16
// string pool -> the encoded code image, with an annotated listing sent to
// the output pin while it is connected.
#include "runtime/calendar.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"
#include "script/tw8pl_vm.h"

namespace tw8 {

namespace {

// Mnemonics in record-type order; matched with begins-with, first hit wins.
const char* const _tw8pl_asmcmds[mn_count + 1] = {
    "nop",      "pushn ",     "pushv ",   "pushs ",     "pop ",     "op ",         "jmp ",
    "jz ",      "jnz ",       "call ",    "return",     "callfct ", "popret",      "switch ",
    "case ",    "pop[] ",     "pushv[] ", "dup",        "pushf ",   "popoidx_",    "free__",
    "pop_o_",   "free__",     "callfct_o_", "free__",   "call_o_",  "free__",      "pushv_o_",
    "free__",   "setvarint ", "inc ",     "dec ",       "retz ",    "jzeq ",       "jzneq ",
    "jzandand ", "jzoror ",   "jzsm ",    "jzgr ",      "jzgreq ",  "jzsmeq ",     "sets ",
    "sleepconst ", "pushvn ", "pop_o[]_", "pushv_o[]_", "array ",   "pushc[] ",    "pushsl",
    "pushnr ",  "setvarreal ", "pushcar[] ", nullptr};

// Words of each record type as the first pass lays it out.
const u8 recordsize[mn_count] = {0, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 2, 1, 1, 1,
                                 2, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 1, 1, 1, 1, 1, 1,
                                 1, 1, 1, 1, 1, 2, 1, 1, 2, 2, 0, 1, 1, 2, 2, 0};

// Where the object index k and the name stand in the object-index forms.
struct oidxform {
    u32 type;
    u8 kpos;
    u8 namepos;
};
const oidxform oidxforms[] = {
    {mn_popoidx, 8, 10}, {mn_pushv_o, 8, 10},   {mn_pop_oidx, 8, 10},  {mn_pop_o, 6, 8},
    {mn_call_o, 7, 9},   {mn_callfct_o, 10, 12}, {mn_pushv_oidx, 10, 12},
};

const u32 recordblock = 16384;
const u32 maxdepth = 256;  // tree walks: deeper nodes are not visited

bool isobject(const tw8pl::compstruct* n) {
    return n && (n->kind == node_instance || n->kind == node_ownclass);
}

u32 packop(const char* s) {
    u32 v = 0;
    for (u32 i = 0; i < 3 && s[i]; i++) v = v << 8 | (u8)s[i];
    return v;
}

u8 opcodeof(u32 packed) {
    switch (packed) {
    case '+': return opc_add;
    case '-': return opc_sub;
    case '<': return opc_lt;
    case '|' << 8 | '|': return opc_oror;
    case '=' << 8 | '=': return opc_eq;
    case '>' << 8 | '=': return opc_ge;
    case '<' << 8 | '=': return opc_le;
    case '*': return opc_mul;
    case '/': return opc_div;
    case '!' << 8 | '=': return opc_ne;
    case '&' << 8 | '&': return opc_andand;
    case '>': return opc_gt;
    case '&': return opc_and;
    case '|': return opc_or;
    case '<' << 8 | '<': return opc_shl;
    case '>' << 8 | '>': return opc_shr;
    case '%': return opc_mod;
    case '>' << 16 | '>' << 8 | '>': return opc_lsr;
    default: return 0;
    }
}

inline u32 word(u32 opcode, u32 operand) { return (operand & 0xFFFFFF) << 8 | opcode; }

u32 hashof(const char* s, u32 len) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < len; i++) h = (h ^ (u8)s[i]) * 16777619u;
    return h;
}

bool keyeq(const char* key, const char* s, u32 len) {
    for (u32 i = 0; i < len; i++)
        if (key[i] != s[i]) return false;
    return key[len] == 0;
}

float bitsfloat(u32 v) {
    union {
        u32 u;
        float f;
    } b;
    b.u = v;
    return b.f;
}

u32 floatbits(float f) {
    union {
        u32 u;
        float f;
    } b;
    b.f = f;
    return b.u;
}

}  // namespace

// ---------------------------------------------------------------- name tables

u32 tw8pl::namehash_find(namehash& h, const char* key, u32 len) {
    if (!h.cap || !key) return 0xFFFFFFFFu;
    u32 mask = h.cap - 1;
    for (u32 i = hashof(key, len) & mask;; i = (i + 1) & mask) {
        if (!h.keys[i]) return 0xFFFFFFFFu;
        if (keyeq(h.keys[i], key, len)) return h.values[i];
    }
}

// Adds key unless it is present: the first entry of a name wins.
void tw8pl::namehash_add(namehash& h, const char* key, u32 value) {
    if (!key) return;
    if ((h.count + 1) * 2 > h.cap) {
        u32 ncap = h.cap ? h.cap * 2 : 256;
        const char** nk = (const char**)cpool.getmem0((int)(ncap * sizeof(char*)));
        u32* nv = (u32*)cpool.getmem((int)(ncap * sizeof(u32)));
        for (u32 i = 0; i < h.cap; i++) {
            if (!h.keys[i]) continue;
            u32 j = hashof(h.keys[i], strlen(h.keys[i])) & (ncap - 1);
            while (nk[j]) j = (j + 1) & (ncap - 1);
            nk[j] = h.keys[i];
            nv[j] = h.values[i];
        }
        h.keys = nk;
        h.values = nv;
        h.cap = ncap;
    }
    u32 len = strlen(key);
    u32 mask = h.cap - 1;
    u32 i = hashof(key, len) & mask;
    while (h.keys[i]) {
        if (keyeq(h.keys[i], key, len)) return;
        i = (i + 1) & mask;
    }
    h.keys[i] = key;
    h.values[i] = value;
    h.count++;
}

// Adds key, or gives an existing key the new value.
void tw8pl::namehash_set(namehash& h, const char* key, u32 value) {
    if (!key) return;
    u32 len = strlen(key);
    if (h.cap) {
        u32 mask = h.cap - 1;
        for (u32 i = hashof(key, len) & mask; h.keys[i]; i = (i + 1) & mask) {
            if (keyeq(h.keys[i], key, len)) {
                h.values[i] = value;
                return;
            }
        }
    }
    namehash_add(h, key, value);
}

// ---------------------------------------------------------------- records

tw8pl::asmstruct* tw8pl::asm_newrecord() {
    if (asmcount >= asmcap) {
        u32 ncap = asmcap + recordblock;
        asmstruct** nt = (asmstruct**)cpool.getmem((int)(ncap * sizeof(asmstruct*)));
        for (u32 i = 0; i < asmcap; i++) nt[i] = asmrecords[i];
        asmstruct* block = (asmstruct*)cpool.getmem((int)(recordblock * sizeof(asmstruct)));
        for (u32 i = 0; i < recordblock; i++) nt[asmcap + i] = block + i;
        asmrecords = nt;
        asmcap = ncap;
    }
    asmstruct* r = asmrecords[asmcount++];
    memset0(r, sizeof(asmstruct));
    return r;
}

static const char* arenacopy(smem& pool, const char* s, u32 len) {
    char* p = (char*)pool.getmem((int)len + 1);
    if (len) memcpy(p, s, len);
    p[len] = 0;
    return p;
}

// ---------------------------------------------------------------- tree helpers

tw8pl::compstruct* tw8pl::asm_getobject(const char* name, compstruct* node) {
    if (!name || !*name) return node;
    if (!node) return nullptr;
    for (u32 i = 0; i < node->childcount; i++) {
        compstruct* c = node->children[i];
        if (!c || !c->qname) continue;
        if (streq(c->qname, name)) return c;
        u32 len = strlen(c->qname);
        // The prefix must end where a name part ends: sq is no prefix of
        // sqsum.x. Each step descends by one part, so the depth is bounded
        // by the name.
        if (len && streq(c->qname, name, len) && name[len] == '.') {
            compstruct* r = asm_getobject(name, c);
            if (r) return r;
        }
    }
    return nullptr;
}

// The same answer as asm_getobject from the root, from a table built once.
tw8pl::compstruct* tw8pl::asm_findnode(const char* name) {
    if (!name) return nullptr;
    if (!nodetable) return asm_getobject(name, root);
    if (!*name) return root;
    u32 v = namehash_find(nodenames, name, strlen(name));
    return v == 0xFFFFFFFFu ? nullptr : nodetable[v];
}

namespace {

struct nodewalk {
    tw8pl* e;
    tw8pl::compstruct** table;
    u32 count;
    u32 cap;
};

// Visits the nodes that asm_getobject can reach, in its order: a child is
// reachable when its qualified name extends its parent's by one part.
void collectnodes(nodewalk& w, tw8pl::compstruct* node, u32 depth, bool top) {
    if (depth > maxdepth) return;
    for (u32 i = 0; i < node->childcount; i++) {
        tw8pl::compstruct* c = node->children[i];
        if (!c || !c->qname) continue;
        if (!top) {
            u32 len = strlen(node->qname);
            if (!streq(node->qname, c->qname, len) || c->qname[len] != '.') continue;
        }
        if (w.count == w.cap) {
            u32 ncap = w.cap ? w.cap * 2 : 1024;
            tw8pl::compstruct** nt =
                (tw8pl::compstruct**)w.e->cpool.getmem((int)(ncap * sizeof(void*)));
            for (u32 k = 0; k < w.count; k++) nt[k] = w.table[k];
            w.table = nt;
            w.cap = ncap;
        }
        w.table[w.count] = c;
        w.e->namehash_add(w.e->nodenames, c->qname, w.count);
        w.count++;
        collectnodes(w, c, depth + 1, false);
    }
}

// Stable by kind (variables first in every scope): a counting sort, since
// kinds are small numbers.
void sortchildren(tw8pl& e, tw8pl::compstruct* node, u32 depth) {
    if (!node || depth > maxdepth) return;
    for (u32 i = 0; i < node->childcount; i++)
        if (!node->children[i]) return;
    u32 n = node->childcount;
    if (node != e.root && n > 1) {
        u32 counts[17] = {0};
        for (u32 i = 0; i < n; i++) counts[node->children[i]->kind < 16 ? node->children[i]->kind : 16]++;
        u32 start[17], sum = 0;
        for (u32 k = 0; k < 17; k++) {
            start[k] = sum;
            sum += counts[k];
        }
        tw8pl::compstruct** sorted = (tw8pl::compstruct**)e.cpool.getmem((int)(n * sizeof(void*)));
        for (u32 i = 0; i < n; i++) {
            tw8pl::compstruct* c = node->children[i];
            sorted[start[c->kind < 16 ? c->kind : 16]++] = c;
        }
        // Kinds above 15 keep their order among themselves but must still
        // sort by kind.
        for (u32 i = start[15]; i < n; i++) {
            tw8pl::compstruct* c = sorted[i];
            u32 j = i;
            while (j > start[15] && sorted[j - 1]->kind > c->kind) {
                sorted[j] = sorted[j - 1];
                j--;
            }
            sorted[j] = c;
        }
        for (u32 i = 0; i < n; i++) node->children[i] = sorted[i];
    }
    for (u32 i = 0; i < n; i++) sortchildren(e, node->children[i], depth + 1);
}

}  // namespace

void tw8pl::asm_sortobjects(compstruct* node) { sortchildren(*this, node, 0); }

static unsigned varcount(tw8pl::compstruct* node, u32 depth) {
    if (!node || depth > maxdepth) return 0;
    unsigned sum = 0;
    for (u32 i = 0; i < node->childcount; i++) {
        tw8pl::compstruct* c = node->children[i];
        if (c->kind == node_variable && !c->alias)
            sum++;
        else if (c->kind != node_ownclass)
            sum += varcount(c, depth + 1);
    }
    if (!sum && isobject(node->alias)) return varcount(node->alias, depth + 1);
    return sum;
}

unsigned tw8pl::asm_getvarcount(compstruct* node) { return varcount(node, 0); }

unsigned tw8pl::asm_getfirstvaridx(compstruct* node) {
    if (!node) return 0;
    if (!node->childcount) return node->slot;
    for (u32 i = 0; i < node->childcount; i++) {
        compstruct* c = node->children[i];
        if (c->kind == node_variable && !c->alias) return c->slot;
    }
    compstruct* n = node;
    for (u32 i = 0; i < node->childcount; i++) {
        compstruct* c = node->children[i];
        if (c->kind == node_variable && c->alias) {
            n = c->alias;
            break;
        }
    }
    for (u32 i = 0; i < n->childcount; i++)
        if (n->children[i]->kind == node_variable) return n->children[i]->slot;
    return n->slot;
}

static void smallestslot(tw8pl::compstruct* node, u32 level, u32& best) {
    for (u32 i = 0; i < node->childcount; i++) {
        tw8pl::compstruct* c = node->children[i];
        if (c->kind == node_variable && !c->alias && c->slot && (!best || c->slot < best))
            best = c->slot;
        if (level < 3) smallestslot(c, level + 1, best);
    }
}

unsigned tw8pl::asm_getsmallestvaridx(compstruct* node) {
    if (!node) return 0;
    compstruct* n = node;
    compstruct* p = node->parent;
    if (p && p != root && p != node && (!node->cls || node->cls == p->cls)) n = p;
    u32 best = 0;
    smallestslot(n, 1, best);
    return best;
}

bool tw8pl::asm_checkscope(compstruct* owner, compstruct* target) {
    if (!owner || owner == root || scopecheck || !owner->childcount) return true;
    compstruct* p = target;
    for (u32 i = 0; i < 3 && p; i++) {
        compstruct* up = p->parent;
        if (!up || up == p) break;
        if (up == owner) return false;
        p = up;
    }
    return true;
}

unsigned tw8pl::asm_getjmpadr(asmstruct* r) {
    if (!r || !r->text) return 0;
    u32 v = namehash_find(labelnames, r->text, strlen(r->text));
    return v == 0xFFFFFFFFu ? 0 : asmrecords[v]->address;
}

// ---------------------------------------------------------------- layout

// Every node below node, depth-first in the sorted order, parents before
// their children; an explicit stack keeps deep trees off the machine stack.
template <typename visitor>
static void eachnode(tw8pl::compstruct* node, visitor visit) {
    struct frame {
        tw8pl::compstruct* n;
        u32 i;
    };
    frame stack[maxdepth + 1];
    u32 sp = 0;
    stack[0] = {node, 0};
    while (true) {
        frame& f = stack[sp];
        if (f.i >= f.n->childcount) {
            if (!sp) break;
            sp--;
            continue;
        }
        tw8pl::compstruct* c = f.n->children[f.i++];
        visit(c);
        if (c->childcount && sp < maxdepth) stack[++sp] = {c, 0};
    }
}

void tw8pl::asm_createglobalvars(compstruct* node) {
    eachnode(node, [this](compstruct* c) {
        if (c->kind == node_variable) {
            asmstruct* r = asm_newrecord();
            r->type = at_variable;
            r->text = c->qname;
            r->node = c;
            if (!c->alias) {
                r->slot = asmcounter++;
                c->slot = r->slot;
            }
        } else if (isobject(c)) {
            asmstruct* r = asm_newrecord();
            r->type = at_object;
            r->text = c->qname;
            r->text2 = c->cqname;
            r->node = c;
        }
    });
}

void tw8pl::asm_createglobalvars_post(unsigned first) {
    u32 highest = 0;
    bool any = false, startfound = false;
    for (u32 i = first; i < asmcount; i++) {
        asmstruct* r = asmrecords[i];
        if (r->type != at_variable) continue;
        compstruct* v = r->node;
        if (v->alias) {
            compstruct* a = v->alias;
            for (u32 k = 0; k < 16 && a->kind == node_variable && a->alias; k++) a = a->alias;
            u32 s = a->kind == node_variable && !a->alias ? a->slot : 0;
            if (!s) {
                for (u32 k = 0; k < a->childcount; k++) {
                    compstruct* c = a->children[k];
                    if (c->kind == node_variable && c->slot) {
                        s = c->slot;
                        break;
                    }
                }
            }
            r->slot = s;
            v->slot = s;
        }
        any = true;
        if (r->slot > highest) highest = r->slot;
        if (startvar && r->text && !startfound && streq(r->text, startvar)) {
            startvarslot = r->slot;
            startfound = true;
        }
    }
    slotcount = any ? highest + 1 : 1;
}

void tw8pl::asm_createfunctions(compstruct* node) {
    eachnode(node, [this](compstruct* c) {
        if (c->kind == node_instance || c->kind == node_function) {
            asmstruct* r = asm_newrecord();
            r->type = at_function;
            r->slot = r->fnumber = asmcounter++;
            r->text = c->qname;
            r->text2 = c->cqname;
            r->node = c;
            if (fctcount == fctcap) {
                u32 ncap = fctcap + 1024;
                asmstruct** nl = (asmstruct**)cpool.getmem((int)(ncap * sizeof(asmstruct*)));
                for (u32 k = 0; k < fctcount; k++) nl[k] = fctlist[k];
                fctlist = nl;
                fctcap = ncap;
            }
            fctlist[fctcount++] = r;
        }
    });
}

namespace {

// The address of the function label of that name, 0 when there is none.
u32 labeladdress(tw8pl& e, const char* name, u32 len) {
    u32 v = e.namehash_find(e.labelnames, name, len);
    if (v == 0xFFFFFFFFu) return 0;
    tw8pl::asmstruct* l = e.asmrecords[v];
    if (l->text[0] == '_' && l->text[1] == '_' && l->text[2] == 'l') return 0;
    return l->address;
}

tw8pl::asmstruct* functionnamed(tw8pl& e, tw8pl::namehash& names, const char* name) {
    u32 v = e.namehash_find(names, name, strlen(name));
    return v == 0xFFFFFFFFu ? nullptr : e.fctlist[v];
}

// Code address -> the first function record (in numbering order) that has
// it, kept up to date as records receive their addresses.
struct addressmap {
    u32 cap;
    u32* keys;
    u32* values;

    void init(smem& pool, u32 n) {
        cap = 16;
        while (cap < n * 2 + 16) cap *= 2;
        keys = (u32*)pool.getmem0((int)(cap * 4));
        values = (u32*)pool.getmem((int)(cap * 4));
    }
    void note(u32 address, u32 index) {
        if (!address) return;
        u32 i = (address * 2654435761u) & (cap - 1);
        while (keys[i] && keys[i] != address) i = (i + 1) & (cap - 1);
        if (!keys[i] || index < values[i]) values[i] = index;
        keys[i] = address;
    }
    u32 first(u32 address) const {
        u32 i = (address * 2654435761u) & (cap - 1);
        while (keys[i] && keys[i] != address) i = (i + 1) & (cap - 1);
        return keys[i] ? values[i] : 0xFFFFFFFFu;
    }
};

}  // namespace

void tw8pl::asm_calcfunctions(unsigned first) {
    (void)first;
    char* name = namescratch ? namescratch : (char*)cpool.getmem(4096);
    namehash names;  // qualified name -> the first function record of it
    memset0(&names, sizeof names);
    for (u32 k = 0; k < fctcount; k++) namehash_add(names, fctlist[k]->text, k);
    addressmap byaddress;
    byaddress.init(cpool, fctcount);
    // Nodes without a class first: their records carry the code addresses
    // that the members of instances then look up.
    for (u32 pass = 0; pass < 2; pass++) {
        for (u32 i = 0; i < asmcount; i++) {
            asmstruct* r = asmrecords[i];
            if (r->type != at_function && r->type != at_object) continue;
            compstruct* n = r->node;
            if ((pass == 0) != (n->cls == nullptr)) continue;
            if (!n->cls) {
                r->faddress = n->qname ? labeladdress(*this, n->qname, strlen(n->qname)) : 0;
            } else {
                u32 len = vprinter(name, 4000, "%s.%s", n->cls->name, n->name);
                u32 a = labeladdress(*this, name, len);
                asmstruct* from = nullptr;
                if (a) {
                    u32 k = byaddress.first(a);
                    if (k != 0xFFFFFFFFu) from = fctlist[k];
                    r->faddress = a;
                    if (from) r->fnumber = from->fnumber;
                } else {
                    // A member without code (an extern method) keeps the
                    // number of the class's own member; an instance, or a
                    // member the class lacks, takes the class's record.
                    if (n->kind == node_function && n->cls->qname) {
                        vprinter(name, 4000, "%s.%s", n->cls->qname, n->name);
                        from = functionnamed(*this, names, name);
                    }
                    if (!from && n->cls->qname) from = functionnamed(*this, names, n->cls->qname);
                    r->faddress = from ? from->faddress : 0;
                    if (from) r->fnumber = from->fnumber;
                }
            }
            // A function record's number before the rules above is its
            // place in the function list.
            if (r->type == at_function) byaddress.note(r->faddress, r->slot);
            compstruct* p = n->parent;
            r->fvarcount = asm_getvarcount(p == root || !p ? n : p);
            r->ffirstslot = asm_getsmallestvaridx(n);
            n->slot = r->ffirstslot;
            n->recordindex = i;
        }
    }
}

// ---------------------------------------------------------------- strings

namespace {

// Converts a literal with its quotes into UTF-16 with the escapes replaced
// (all of them, or only \n); the units go into the arena.
u16* literalunits(smem& pool, const char* lit, u32 len, bool allescapes, u32& units) {
    const char* s = lit;
    if (len && *s == '"') {
        s++;
        len--;
    }
    u16* u = (u16*)pool.getmem((int)((len + 1) * 2));
    char* tmp = (char*)pool.getmem((int)len + 1);
    memcpy(tmp, s, len);
    tmp[len] = 0;
    u32 n = str_utf82unicode(tmp, u, len);
    if (n) n--;  // the closing quote
    u32 w = 0;
    for (u32 i = 0; i < n;) {
        u16 c = u[i];
        if (c != '\\' || i + 1 >= n) {
            u[w++] = c;
            i++;
            continue;
        }
        u16 v = u[i + 1];
        if (v == 'n') {
            u[w++] = 10;
            i += 2;
        } else if (!allescapes) {
            u[w++] = c;
            i++;
        } else if (v == '"') {
            u[w++] = '"';
            i += 2;
        } else if (v == 'r') {
            u[w++] = 13;
            i += 2;
        } else if (v == 'x' && i + 2 < n && hexdigit(u[i + 2]) >= 0) {
            u32 val = (u32)hexdigit(u[i + 2]);
            u32 j = i + 3;
            if (j < n && hexdigit(u[j]) >= 0) val = val * 16 + (u32)hexdigit(u[j++]);
            u[w++] = (u16)val;
            i = j;
        } else if (v == '\\') {
            u[w++] = c;
            u[w++] = v;
            i += 2;
        } else {
            u[w++] = c;
            i++;
        }
    }
    u[w] = 0;
    units = w;
    return u;
}

}  // namespace

// ---------------------------------------------------------------- listing

void tw8pl::asm_listout(char* line) {
    char* c = strstr(line, "//");
    if (c) {
        char* comment = c + 2;
        char* end = c;
        while (end > line && end[-1] == ' ') end--;
        u32 n = (u32)(end - line);
        char out[1200];
        if (n > 1000) n = 1000;
        memcpy(out, line, n);
        while (n < 40) out[n++] = ' ';
        out[n++] = '/';
        out[n++] = '/';
        u32 k = 0;
        while (comment[k] && n < 1150) out[n++] = comment[k++];
        out[n] = 0;
        outpin.call(cmd_writestring, 0, 0, out);
        return;
    }
    outpin.call(cmd_writestring, 0, 0, line);
}

namespace {

template <class... A>
void listline(tw8pl& e, const char* fmt, A... args) {
    if (!e.outpin.peer) return;
    char line[1100];
    u32 n = vprinter(line, 1000, fmt, args...);
    if (strstr(line, "//"))
        e.asm_listout(line);
    else
        e.outpin.call(cmd_write, (int)n, 0, line);
}

const char* nameof(tw8pl::compstruct* n, const char* fallback) {
    return n && n->qname ? n->qname : (fallback ? fallback : "");
}

}  // namespace

// ---------------------------------------------------------------- assemble

namespace {

struct emitter {
    tw8pl& e;
    u32* image;
    u32 words;
    tw8pl::compstruct* owner;
    u32 base;

    void put(u32 at, u32 w) {
        if (at < words) image[at] = w;
    }
    bool absolute(tw8pl::compstruct* target) { return e.asm_checkscope(owner, target); }
    u32 slotop(tw8pl::compstruct* target, u32 slot, u32& abs) {
        abs = absolute(target);
        return abs ? slot : slot - base;
    }
};

const char* afterlastcomma(const char* s) {
    const char* c = strrchr(s, ',');
    return c ? c + 1 : s;
}

// The address of the last constant array record of that name.
u32 constarrayaddress(tw8pl& e, const char* name) {
    u32 v = name ? e.namehash_find(e.arraynames, name, strlen(name)) : 0xFFFFFFFFu;
    return v == 0xFFFFFFFFu ? 0 : e.asmrecords[v]->address;
}

void opmessage(tw8pl& e, const char* fmt, u32 v) {
    char line[100];
    u32 n = vprinter(line, 90, fmt, v);
    e.outpin.call(cmd_write, (int)n, 0, line);
}

}  // namespace

bool tw8pl::assemble(textbuffer& text, bool keep) {
    asmcount = 0;
    asmcounter = 0;
    asmend = 0;
    fctlabelcount = 0;
    fctcount = 0;
    poolstart = 0;
    slotcount = 1;
    startvarslot = 0;
    memset0(&nodenames, sizeof nodenames);
    memset0(&labelnames, sizeof labelnames);
    memset0(&strings, sizeof strings);
    memset0(&arraynames, sizeof arraynames);
    nodetable = nullptr;
    if (!root) {
        root = (compstruct*)cpool.getmem0((int)sizeof(compstruct));
        root->parent = root->root = root;
        root->kind = node_root;
    }

    // 1. Sort the scopes; index the names the assembler text uses.
    asm_sortobjects(root);
    nodewalk walk = {this, nullptr, 0, 0};
    collectnodes(walk, root, 0, true);
    nodetable = walk.table ? walk.table : (compstruct**)cpool.getmem((int)sizeof(void*));

    // 2. Unreferenced functions out of the text.
    optimize_referenced(text);

    // 3./4. First pass: one record per line.
    const char* src = text.text ? text.text : "";
    u32 srclen = text.text ? text.textlen : 0;
    getstringline lines(src);
    const char* line;
    unsigned len;
    u32 at = img_codestart;
    while (lines.getline(&line, len)) {
        if (len && line[len - 1] == ':') {
            asmstruct* r = asm_newrecord();
            r->type = at_label;
            r->address = at;
            r->text = arenacopy(cpool, line, len - 1);
            continue;
        }
        u32 type = mn_count;
        for (u32 k = 1; k < mn_count; k++) {
            const char* m = _tw8pl_asmcmds[k];
            u32 ml = strlen(m);
            if (ml <= len && strneq(line, m, (int)ml)) {
                type = k;
                break;
            }
        }
        if (type == mn_count) {
            char* l = (char*)cpool.getmem((int)len + 1);
            memcpy(l, line, len);
            l[len] = 0;
            error = 1;
            if (outpin.peer) {
                char msg[1100];
                u32 n = vprinter(msg, 1000, "error %s\n", l);
                outpin.call(cmd_write, (int)n, 0, msg);
            }
            printf("error %s\n", l);
            // The text stays: compile reports it.
            asmcount = 0;
            return false;
        }
        asmstruct* r = asm_newrecord();
        r->type = type;
        r->address = at;
        u32 ml = strlen(_tw8pl_asmcmds[type]);
        const char* operand = line + ml;
        u32 olen = len - ml;
        r->text = arenacopy(cpool, operand, olen);
        u32 size = recordsize[type];
        for (const oidxform& f : oidxforms) {
            if (f.type != type) continue;
            r->operand = f.kpos < len ? (u32)atoi(r->text + (f.kpos - ml)) : 0;
            r->text = f.namepos < len ? r->text + (f.namepos - ml) : r->text + olen;
        }
        switch (type) {
        case mn_pushn: r->operand = (u32)atoi(r->text); break;
        case mn_pushnr: r->operand = floatbits(atof(r->text)); break;
        case mn_op: r->operand = packop(r->text); break;
        case mn_pushv:
        case mn_pushvidx: {
            compstruct* n = asm_findnode(r->text);
            if (type == mn_pushv && n && n->kind == node_variable && isobject(n->alias)) n = n->alias;
            r->node = n;
            if (isobject(n) || (type == mn_pushv && n && n->kind == node_constarray)) size = 2;
            break;
        }
        case mn_array: {
            const char* cl;
            unsigned cn;
            u32 count = 0;
            if (lines.getline(&cl, cn)) {
                char num[16];
                u32 k = cn < 15 ? cn : 15;
                memcpy(num, cl, k);
                num[k] = 0;
                count = (u32)atoi(num);
            }
            // Every value takes a line of its own: the text bounds the count.
            u32 rest = (srclen - (u32)lines.pos + 1) / 2;
            if (count > rest) count = rest;
            u32* values = (u32*)cpool.getmem((int)(count * 4 + 4));
            u32 got = 0;
            while (got < count && lines.getline(&cl, cn)) {
                u32 v = 0;
                for (u32 k = 0; k < cn; k++) {
                    int d = hexdigit((u8)cl[k]);
                    if (d < 0) break;
                    v = v << 4 | (u32)d;
                }
                values[got++] = v;
            }
            r->operand = got;
            r->data = values;
            break;
        }
        case mn_pushsl: {
            // Pieces each with their quotes, up to "/pushsl", joined into
            // one literal.
            textbuffer joined;
            joined.init(mm);
            joined.addchar('"');
            const char* pl;
            unsigned pn;
            while (lines.getline(&pl, pn)) {
                if (pn == 7 && strneq(pl, "/pushsl", 7)) break;
                if (pn >= 2) joined.write(pl + 1, pn - 2);
            }
            joined.addchar('"');
            r->type = mn_pushs;
            r->text = arenacopy(cpool, joined.text, joined.textlen);
            joined.exit(true);
            break;
        }
        default: break;
        }
        at += size;
    }
    asmend = at;

    // 5. The text is consumed.
    text.exit(false);

    // 6. Optimise.
    u32 end = asmend;
    optimize(end);
    asmend = end;

    // Labels by name (the first of a name), function labels in order.
    u32 instructions = asmcount;
    for (u32 i = 0; i < instructions; i++) {
        asmstruct* r = asmrecords[i];
        if (r->type != at_label) continue;
        namehash_add(labelnames, r->text, i);
        if (r->text[0] == '_' && r->text[1] == '_' && r->text[2] == 'l') continue;
        // 7.
        if (fctlabelcount == fctlabelcap) {
            u32 ncap = fctlabelcap + 1024;
            asmstruct** nl = (asmstruct**)cpool.getmem((int)(ncap * sizeof(asmstruct*)));
            for (u32 k = 0; k < fctlabelcount; k++) nl[k] = fctlabels[k];
            fctlabels = nl;
            fctlabelcap = ncap;
        }
        fctlabels[fctlabelcount++] = r;
    }

    // 8. Constant arrays after the code.
    u64 o = asmend;
    for (u32 i = 0; i < instructions; i++) {
        asmstruct* r = asmrecords[i];
        if (r->type != mn_array || !r->operand) continue;
        asmstruct* c = asm_newrecord();
        c->type = at_constarray;
        c->address = (u32)o;
        c->text = r->text;
        c->operand = r->operand;
        c->data = r->data;
        namehash_set(arraynames, c->text, asmcount - 1);
        o += r->operand;
    }

    // 9. The string pool.
    for (u32 pass = 0; pass < 2; pass++) {
        for (u32 i = 0; i < instructions; i++) {
            asmstruct* r = asmrecords[i];
            const char* lit;
            u32 litlen;
            if (pass == 0) {
                if (r->type != mn_pushs && r->type != mn_sets) continue;
                lit = r->text;
                litlen = strlen(lit);
            } else {
                if (r->type != mn_case || r->text[0] != '"') continue;
                const char* c = strrchr(r->text, ',');
                litlen = c ? (u32)(c - r->text) : strlen(r->text);
                lit = arenacopy(cpool, r->text, litlen);
            }
            u32 v = namehash_find(strings, lit, litlen);
            if (v != 0xFFFFFFFFu) {
                r->value2 = asmrecords[v]->address;
                continue;
            }
            asmstruct* s = asm_newrecord();
            s->type = at_string;
            s->address = (u32)o;
            s->text = lit;
            u32 units;
            s->data = literalunits(cpool, lit, litlen, pass == 0, units);
            s->operand = units;
            namehash_add(strings, lit, asmcount - 1);
            if (!poolstart) poolstart = (u32)o;
            o += (units + 2) / 2;
            r->value2 = s->address;
        }
    }

    // 10.-12. Slots, then functions and objects.
    u32 firstvar = asmcount;
    asmcounter = 0;
    asm_createglobalvars(root);
    asm_createglobalvars_post(firstvar);
    u32 firstfct = asmcount;
    asmcounter = 0;
    asm_createfunctions(root);
    asm_calcfunctions(firstfct);

    // 13. The image and its header.
    u32 words = (u32)o;
    if (o > 0x3FFFFFFF) outofmemory();
    mem* m = usemem(mm);
    u32* image = (u32*)m->getmem0(words * 4);
    memcpy(&image[img_magic], img_magicbytes, 4);
    memcpy(&image[img_version], img_versionbytes, 4);
    image[img_length] = words * 4;
    image[img_slots] = slotcount;
    image[img_byteorder] = 0;
    image[img_pool] = poolstart;
    image[img_userword] = userword;
    code = image;
    codelen = words * 4;

    // 14. Emission.
    emitter em = {*this, image, words, root, 0};
    u32 total = asmcount;
    for (u32 i = 0; i < total; i++) {
        asmstruct* r = asmrecords[i];
        u32 a = r->address;
        u32 abs;
        switch (r->type) {
        case at_label:
            if (r->text[0] == '_' && r->text[1] == '_' && r->text[2] == 'l') break;
            {
                compstruct* f = asm_findnode(r->text);
                em.owner = f ? (f->parent && f->parent != root ? f->parent : f) : root;
                em.base = em.owner == root ? 0 : em.owner->slot;
                if (outpin.peer) {
                    char line[1100];
                    u32 n = vprinter(line, 1000, "    //%s\n", r->text);
                    outpin.call(cmd_write, (int)n, 0, line);
                }
            }
            break;
        case mn_pushn: {
            u32 next = i + 1 < instructions ? asmrecords[i + 1]->address : asmend;
            if (next == a + 2) {
                em.put(a, word(opc_pushn, 0));
                em.put(a + 1, r->operand);
                listline(*this, "%6x: pushn %d\n", a, (int)r->operand);
            } else {
                em.put(a, word(opc_pushn24, r->operand));
                listline(*this, "%6x: pushn24 %d\n", a, (int)r->operand);
            }
            break;
        }
        case mn_pushnr:
            em.put(a, word(opc_pushnr, 0));
            em.put(a + 1, r->operand);
            listline(*this, "%6x: pushnr %f\n", a, bitsfloat(r->operand));
            break;
        case mn_pushv: {
            compstruct* n = r->node;
            if (n && n->kind == node_variable) {
                u32 s = em.slotop(n, n->slot, abs);
                if (n->type == decl_int) {
                    em.put(a, word(abs ? opc_pushig : opc_pushir, s));
                    listline(*this, abs ? "%6x: pushig %d           //push %s\n"
                                        : "%6x: pushir %d           //push %s\n",
                             a, (int)s, n->qname);
                } else if (n->type == decl_none || n->type == decl_real || n->type == decl_ref) {
                    // A ref variable loads like an untyped one.
                    em.put(a, word(abs ? opc_pushg : opc_pushr, s));
                    listline(*this, abs ? "%6x: pushg %d           //push %s\n"
                                        : "%6x: pushr %d           //push %s\n",
                             a, (int)s, n->qname);
                } else {
                    printf("push t2=%d\n", n->type);
                }
            } else if (isobject(n)) {
                u32 s = em.slotop(n, asm_getfirstvaridx(n), abs);
                u32 count = asm_getvarcount(n);
                em.put(a, word(abs ? opc_pushog : opc_pushor, s));
                em.put(a + 1, count);
                listline(*this, abs ? "%6x: pushog %d           //push obj %s vars=%d\n"
                                    : "%6x: pushor %d           //push obj %s vars=%d\n",
                         a, (int)s, n->qname, count);
            } else if (n && n->kind == node_constarray) {
                u32 ca = constarrayaddress(*this, n->name);
                em.put(a, word(opc_pushcar, 0));
                em.put(a + 1, ca);
                listline(*this, "%6x: pushcar %x           //push const %s\n", a, ca, n->qname);
            } else {
                printf("push??\n");
                if (n) printcompstructure(n, 0);
            }
            break;
        }
        case mn_pushvn: {
            compstruct* n = r->node ? r->node : asm_findnode(r->text);
            if (!n) break;
            u32 s = em.slotop(n, n->slot, abs);
            em.put(a, word(abs ? opc_pushvng : opc_pushvnr, s));
            listline(*this, abs ? "%6x: pushvng %d           //push %s\n"
                                : "%6x: pushvnr %d           //push %s\n",
                     a, (int)s, n->qname);
            break;
        }
        case mn_pushs:
            em.put(a, word(opc_pushs, r->value2));
            listline(*this, "%6x: pushs %x           //push %s\n", a, r->value2, r->text);
            break;
        case mn_pop: {
            compstruct* n = asm_findnode(r->text);
            if (!n) break;
            u32 s = em.slotop(n, n->slot, abs);
            if (n->type == decl_none || n->type == decl_int || n->type == decl_real) {
                // A real variable stores like an untyped one: the slot keeps the real.
                em.put(a, word(abs ? opc_popg : opc_popr, s));
                listline(*this, abs ? "%6x: popg %d           //pop %s\n"
                                    : "%6x: popr %d           //pop %s\n",
                         a, (int)s, n->qname);
            } else if (n->type == decl_ref) {
                em.put(a, word(abs ? opc_popgref : opc_poprref, s));
                listline(*this, abs ? "%6x: popgref %d           //pop ref %s\n"
                                    : "%6x: poprref %d           //pop ref %s\n",
                         a, (int)s, n->qname);
            } else {
                printf("pop t2=%d\n", n->type);
            }
            break;
        }
        case mn_popidx:
        case mn_pushvidx: {
            bool popping = r->type == mn_popidx;
            compstruct* n = popping ? asm_findnode(r->text) : r->node;
            if (!n) break;
            u32 s = em.slotop(n, n->slot, abs);
            u8 opc;
            const char* name;
            if (n->type == decl_int) {
                opc = popping ? (abs ? opc_popig_idx : opc_popir_idx)
                              : (abs ? opc_pushig_idx : opc_pushir_idx);
                name = popping ? (abs ? "popig[]" : "popir[]") : (abs ? "pushig[]" : "pushir[]");
            } else if (n->type == decl_none || n->type == decl_real) {
                opc = popping ? (abs ? opc_popg_idx : opc_popr_idx)
                              : (abs ? opc_pushg_idx : opc_pushr_idx);
                name = popping ? (abs ? "popg[]" : "popr[]") : (abs ? "pushg[]" : "pushr[]");
            } else {
                printf(popping ? "pop[] t2=%d\n" : "push[] t2=%d\n", n->type);
                break;
            }
            em.put(a, word(opc, s));
            listline(*this, "%6x: %s %d           //%s %s[]\n", a, name, (int)s,
                     popping ? "pop" : "push", n->qname);
            break;
        }
        case mn_pushcidx: {
            compstruct* n = asm_findnode(r->text);
            u32 ca = constarrayaddress(*this, n ? n->name : r->text);
            em.put(a, word(opc_pushic_idx, ca));
            listline(*this, "%6x: pushic[] %x           //push %s[]\n", a, ca, nameof(n, r->text));
            break;
        }
        case mn_dup:
            em.put(a, word(opc_dup, 0));
            listline(*this, "%6x: dup stackval\n", a);
            break;
        case mn_op: {
            u8 opc = opcodeof(r->operand);
            if (!opc) {
                error = 1;
                opmessage(*this, "error op %x\n", r->operand);
                printf("error op %x\n", r->operand);
                break;
            }
            em.put(a, word(opc, 0));
            listline(*this, "%6x: op %s\n", a, r->text);
            break;
        }
        case mn_jmp:
        case mn_jz:
        case mn_jnz:
        case mn_jzeq:
        case mn_jzneq:
        case mn_jzandand:
        case mn_jzoror:
        case mn_jzsm:
        case mn_jzgr:
        case mn_jzgreq:
        case mn_jzsmeq: {
            static const u8 opcs[] = {opc_jzeq, opc_jzneq, opc_jzandand, opc_jzoror,
                                      opc_jzsm, opc_jzgr,  opc_jzgreq,   opc_jzsmeq};
            static const char* const names[] = {"jzeq", "jzneq", "jzandand", "jzoror",
                                                "jzsm", "jzgr",  "jzgreq",   "jzsmeq"};
            u8 opc;
            const char* name;
            if (r->type == mn_jmp) {
                opc = opc_jmp, name = "jmp";
            } else if (r->type == mn_jz) {
                opc = opc_jz, name = "jz";
            } else if (r->type == mn_jnz) {
                opc = opc_jnz, name = "jnz";
            } else {
                opc = opcs[r->type - mn_jzeq];
                name = names[r->type - mn_jzeq];
            }
            u32 target = asm_getjmpadr(r);
            em.put(a, word(opc, target));
            listline(*this, "%6x: %s %x\n", a, name, target);
            break;
        }
        case mn_return:
            em.put(a, word(opc_return, 0));
            listline(*this, "%6x: return\n", a);
            break;
        case mn_popret:
            em.put(a, word(opc_popret, 0));
            listline(*this, "%6x: popret\n", a);
            break;
        case mn_retz:
            em.put(a, word(opc_retz, 0));
            listline(*this, "%6x: retz\n", a);
            break;
        case mn_call:
        case mn_callfct: {
            bool f = r->type == mn_callfct;
            compstruct* n = asm_findnode(r->text);
            asmstruct* c = n && n->recordindex < asmcount ? asmrecords[n->recordindex] : nullptr;
            if (!c || c->node != n || (c->type != at_function && c->type != at_object)) break;
            u32 num = c->fnumber, addr = c->faddress, s = c->ffirstslot;
            if (em.absolute(n)) {
                if (num <= 63 && !nobuiltins) {
                    em.put(a, word(f ? opc_callbf : opc_callb, num));
                    listline(*this, f ? "%6x: callbf %d %d             //call %s\n"
                                      : "%6x: callb %d %d             //call %s\n",
                             a, num, s, n->qname);
                } else if (addr) {
                    em.put(a, word(f ? opc_callgf : opc_callg, addr));
                    listline(*this, f ? "%6x: callgf %x %d             //call %s\n"
                                      : "%6x: callg %x %d             //call %s\n",
                             a, addr, s, n->qname);
                } else {
                    em.put(a, word(f ? opc_callgxf : opc_callgx, num));
                    listline(*this, f ? "%6x: callgxf %d %d             //call %s\n"
                                      : "%6x: callgx %d %d             //call %s\n",
                             a, num, s, n->qname);
                }
                em.put(a + 1, s);
            } else {
                s -= em.base;
                if (addr) {
                    em.put(a, word(f ? opc_callrf : opc_callr, addr));
                    listline(*this, f ? "%6x: callrf %x %d             //call %s\n"
                                      : "%6x: callr %x %d             //call %s\n",
                             a, addr, (int)s, n->qname);
                } else {
                    em.put(a, word(f ? opc_callrxf : opc_callrx, num));
                    listline(*this, f ? "%6x: callrxf %d %d             //call %s\n"
                                      : "%6x: callrx %d %d             //call %s\n",
                             a, num, (int)s, n->qname);
                }
                em.put(a + 1, s);
            }
            break;
        }
        case mn_pushf: {
            compstruct* n = asm_findnode(r->text);
            asmstruct* c = n && n->recordindex < asmcount ? asmrecords[n->recordindex] : nullptr;
            if (!c || c->node != n) break;
            u32 s = em.slotop(n, asm_getfirstvaridx(n), abs);
            em.put(a, word(abs ? opc_pushfg : opc_pushfr, c->faddress));
            em.put(a + 1, s);
            listline(*this, abs ? "%6x: pushfg %x %d           //pushf %s\n"
                                : "%6x: pushfr %x %d           //pushf %s\n",
                     a, c->faddress, (int)s, n->qname);
            break;
        }
        case mn_switch: {
            u32 count = (u32)atoi(r->text);
            em.put(a, word(opc_switch, count));
            listline(*this, "%6x: switch %d\n", a, count);
            break;
        }
        case mn_case: {
            const char* label = afterlastcomma(r->text);
            u32 v = namehash_find(labelnames, label, strlen(label));
            u32 target = v == 0xFFFFFFFFu ? 0 : asmrecords[v]->address;
            if (r->text[0] == '"') {
                em.put(a, word(opc_cases, target));
                em.put(a + 1, r->value2);
                const char* c = strrchr(r->text, ',');
                u32 litlen = c ? (u32)(c - r->text) : strlen(r->text);
                listline(*this, "%6x: cases %x: %x  //case %s\n", a, target, r->value2,
                         arenacopy(cpool, r->text, litlen));
            } else {
                i32 value = atoi(r->text);
                em.put(a, word(opc_case, target));
                em.put(a + 1, (u32)value);
                listline(*this, "%6x: case %d: %x\n", a, value, target);
            }
            break;
        }
        case mn_popoidx: {
            compstruct* n = asm_findnode(r->text);
            u32 count = asm_getvarcount(n);
            em.put(a, word(opc_popoidx, count));
            em.put(a + 1, r->operand);
            listline(*this, "%6x: pop oidx%d (%d vars)\n", a, r->operand, count);
            break;
        }
        case mn_pop_o:
        case mn_pushv_o:
        case mn_pop_oidx:
        case mn_pushv_oidx: {
            compstruct* n = asm_findnode(r->text);
            if (!n) break;
            u32 k = r->operand;
            u32 fslot = asm_getsmallestvaridx(n->parent);
            u32 s = em.slotop(n->parent, fslot, abs);
            u32 second = (n->slot - fslot) + k * 65536;
            u8 opc = 0;
            const char* name = "";
            if (r->type == mn_pop_o) {
                if (n->type != decl_ref) {
                    opc = abs ? opc_popg_oidx : opc_popr_oidx;
                    name = abs ? "popg" : "popr";
                } else {
                    printf("pop[oidx%d] t2=%d\n", k, n->type);
                }
            } else if (r->type == mn_pushv_o) {
                if (n->type != decl_ref) {
                    opc = abs ? opc_pushg_oidx : opc_pushr_oidx;
                    name = abs ? "pushg" : "pushr";
                } else {
                    printf("push[oidx%d] t2=%d\n", k, n->type);
                }
            } else if (r->type == mn_pop_oidx) {
                if (n->type == decl_int) {
                    opc = abs ? opc_popg_oidx_iidx : opc_popr_oidx_iidx;
                    name = abs ? "popg" : "popr";
                } else if (n->type == decl_none || n->type == decl_real) {
                    opc = abs ? opc_popg_oidx_idx : opc_popr_oidx_idx;
                    name = abs ? "popg" : "popr";
                } else {
                    printf("pop[oidx2][] t2=%d\n", n->type);
                }
            } else {
                if (n->type == decl_int) {
                    opc = abs ? opc_pushg_oidx_iidx : opc_pushr_oidx_iidx;
                    name = abs ? "pushg" : "pushr";
                } else if (n->type == decl_none || n->type == decl_real) {
                    opc = abs ? opc_pushg_oidx_idx : opc_pushr_oidx_idx;
                    name = abs ? "pushg" : "pushr";
                } else {
                    printf("push[%d][] t2=%d\n", k, n->type);
                }
            }
            if (!opc) break;
            em.put(a, word(opc, s));
            em.put(a + 1, second);
            bool indexed = r->type == mn_pop_oidx || r->type == mn_pushv_oidx;
            listline(*this, "%6x: %s[oidx%d]%s %d %d          //%s %s\n", a, name, k,
                     indexed ? (n->type == decl_int ? "i[]" : "[]") : "", (int)s, second & 0xFFFF,
                     r->type == mn_pop_o || r->type == mn_pop_oidx ? "pop" : "push", n->qname);
            break;
        }
        case mn_call_o:
        case mn_callfct_o: {
            bool f = r->type == mn_callfct_o;
            compstruct* n = asm_findnode(r->text);
            asmstruct* c = n && n->recordindex < asmcount ? asmrecords[n->recordindex] : nullptr;
            if (!c || c->node != n) break;
            u32 k = r->operand;
            bool ab = em.absolute(n);
            if (!c->faddress) {
                outpin.call(cmd_writeline, 0, 0,
                            f ? "callf[oidx1] extern!!" : (ab ? "callg[oidx] extern!!" : "callr[oidx] extern!!"));
                break;
            }
            u32 s = ab ? c->ffirstslot : c->ffirstslot - em.base;
            u8 opc = f ? (ab ? opc_callgf_oidx : opc_callrf_oidx) : (ab ? opc_callg_oidx : opc_callr_oidx);
            em.put(a, word(opc, c->faddress));
            em.put(a + 1, s + k * 65536);
            listline(*this, "%6x: %s[oidx%d] %x %d             //call %s\n", a,
                     f ? (ab ? "callgf" : "callrf") : (ab ? "callg" : "callr"), k, c->faddress,
                     (int)s, n->qname);
            break;
        }
        case mn_setvarint:
        case mn_setvarreal:
        case mn_sets: {
            compstruct* n = asm_findnode(r->type == mn_sets ? r->text2 : r->text);
            if (!n) break;
            u32 s = em.slotop(n, n->slot, abs);
            if (r->type == mn_setvarint) {
                em.put(a, word(abs ? opc_setg : opc_setr, s));
                em.put(a + 1, r->operand);
                listline(*this, abs ? "%6x: setg %d %d          //set %s %d\n"
                                    : "%6x: setr %d %d          //set %s %d\n",
                         a, (int)s, (int)r->operand, n->qname, (int)r->operand);
            } else if (r->type == mn_setvarreal) {
                em.put(a, word(abs ? opc_setgr : opc_setrr, s));
                em.put(a + 1, r->operand);
                listline(*this, abs ? "%6x: setgr %d %f          //set %s %f\n"
                                    : "%6x: setrr %d %f          //set %s %f\n",
                         a, (int)s, bitsfloat(r->operand), n->qname, bitsfloat(r->operand));
            } else {
                em.put(a, word(abs ? opc_setsg : opc_setsr, s));
                em.put(a + 1, r->value2);
                const char* lit = r->text;
                if (strlen(lit) > 80) {
                    char* cut = (char*)cpool.getmem(84);
                    memcpy(cut, lit, 80);
                    cut[80] = '.', cut[81] = '.', cut[82] = '.', cut[83] = 0;
                    lit = cut;
                }
                listline(*this, abs ? "%6x: setsg %d %x          //sets %s %s\n"
                                    : "%6x: setsr %d %x          //sets %s %s\n",
                         a, (int)s, r->value2, n->qname, lit);
            }
            break;
        }
        case mn_inc:
        case mn_dec: {
            compstruct* n = asm_findnode(r->text);
            if (!n) break;
            u32 s = em.slotop(n, n->slot, abs);
            bool inc = r->type == mn_inc;
            em.put(a, word(inc ? (abs ? opc_incg : opc_incr) : (abs ? opc_decg : opc_decr), s));
            listline(*this, "%6x: %s %d           //%s %s\n", a,
                     inc ? (abs ? "incg" : "incr") : (abs ? "decg" : "decr"), (int)s,
                     inc ? "inc" : "dec", n->qname);
            break;
        }
        case mn_sleepconst:
            em.put(a, word(opc_sleep, r->operand));
            if (outpin.peer) {
                char line[100];
                vprinter(line, 90, "%6x: sleep %d\n", a, (int)r->operand);
                asm_listout(line);
            }
            break;
        case at_string: {
            const u16* u = (const u16*)r->data;
            u16* dst = (u16*)(image + a);
            u32 room = a < words ? (words - a) * 2 : 0;
            for (u32 k = 0; k <= r->operand && k < room; k++) dst[k] = u[k];
            listline(*this, "%6x: str %s\n", a, r->text);
            break;
        }
        case at_constarray: {
            const u32* v = (const u32*)r->data;
            for (u32 k = 0; k < r->operand; k++) em.put(a + k, v[k]);
            if (outpin.peer) {
                char line[400];
                u32 n = vprinter(line, 100, "%6x: const[%d]={", a, r->operand);
                for (u32 k = 0; k < r->operand && k < 8; k++) n += vprinter(line + n, 20, "0x%x,", v[k]);
                if (r->operand > 8) n += vprinter(line + n, 10, "...");
                vprinter(line + n, 150, "} //%s\n", r->text);
                asm_listout(line);
            }
            break;
        }
        case mn_array:
        case at_variable:
        case at_function:
        case at_object:
            break;
        default: {
            error = 1;
            char line[100];
            u32 n = vprinter(line, 90, "asm error code %d\n", r->type);
            outpin.call(cmd_write, (int)n, 0, line);
            break;
        }
        }
    }

    // A failed assembly leaves no image behind.
    if (error) {
        m->freemem(image);
        code = nullptr;
        codelen = 0;
    }

    // 15.
    if (!keep) {
        // The records live in the compiler pool; forgetting the table is
        // enough.
        asmrecords = nullptr;
        asmcap = asmcount = 0;
        fctlabels = fctlist = nullptr;
        fctlabelcap = fctlabelcount = fctcap = fctcount = 0;
        memset0(&nodenames, sizeof nodenames);
        memset0(&labelnames, sizeof labelnames);
        memset0(&strings, sizeof strings);
        nodetable = nullptr;
    }
    return !error;
}

}  // namespace tw8
