// The script assembler: assembler text -> records with provisional addresses
// -> (optimiser) -> slot and function layout, constant arrays and the UTF-16
// string pool -> the code image, whose words tw8pl_encoder.cpp writes.
#include "runtime/calendar.h"
#include "runtime/printf.h"
#include "runtime/str.h"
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

u32 packop(const char* s) {
    u32 v = 0;
    for (u32 i = 0; i < 3 && s[i]; i++) v = v << 8 | (u8)s[i];
    return v;
}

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
        const char** nk = (const char**)cpool.getmem0(checkedsize(ncap, sizeof(char*)));
        u32* nv = (u32*)cpool.getmem(checkedsize(ncap, sizeof(u32)));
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
        asmstruct** nt = (asmstruct**)cpool.getmem(checkedsize(ncap, sizeof(asmstruct*)));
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
                (tw8pl::compstruct**)w.e->cpool.getmem(checkedsize(ncap, sizeof(void*)));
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
        tw8pl::compstruct** sorted = (tw8pl::compstruct**)e.cpool.getmem(checkedsize(n, sizeof(void*)));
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
    if (!sum && isinstance(node->alias)) return varcount(node->alias, depth + 1);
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
        } else if (isinstance(c)) {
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
                asmstruct** nl = (asmstruct**)cpool.getmem(checkedsize(ncap, sizeof(asmstruct*)));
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
        keys = (u32*)pool.getmem0(checkedsize(cap, 4));
        values = (u32*)pool.getmem(checkedsize(cap, 4));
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
    u16* u = (u16*)pool.getmem(checkedsize((u64)len + 1, 2));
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

// ---------------------------------------------------------------- assemble

namespace {

// The values of an "array" record: the count line, then one hexadecimal
// line per value; the text left bounds the count.
void readarray(tw8pl& e, tw8pl::asmstruct* r, getstringline& lines, u32 srclen) {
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
    // Every value takes a line of its own.
    u32 rest = (srclen - (u32)lines.pos + 1) / 2;
    if (count > rest) count = rest;
    u32* values = (u32*)e.cpool.getmem(checkedsize(count, 4, 4));
    u32 got = 0;
    while (got < count && lines.getline(&cl, cn)) {
        u32 v = 0;
        for (u32 k = 0; k < cn && hexdigit(cl[k]) >= 0; k++) v = v << 4 | (u32)hexdigit(cl[k]);
        values[got++] = v;
    }
    r->operand = got;
    r->data = values;
}

// A continued string: the pieces, each with its quotes, up to "/pushsl",
// joined into one literal of a "pushs" record.
void readcontinued(tw8pl& e, tw8pl::asmstruct* r, getstringline& lines) {
    textbuffer joined;
    joined.init(e.mm);
    joined.addchar('"');
    const char* pl;
    unsigned pn;
    while (lines.getline(&pl, pn)) {
        if (pn == 7 && strneq(pl, "/pushsl", 7)) break;
        if (pn >= 2) joined.write(pl + 1, pn - 2);
    }
    joined.addchar('"');
    r->type = mn_pushs;
    r->text = e.poolstring(joined.text, joined.textlen);
    joined.exit(true);
}

// The operands of an instruction record whose mnemonic is ml characters of
// the line of len; answers the words the record lays out.
u32 readoperands(tw8pl& e, tw8pl::asmstruct* r, u32 len, u32 ml, getstringline& lines, u32 srclen) {
    u32 type = r->type;
    u32 size = recordsize[type];
    u32 olen = len - ml;
    for (const oidxform& f : oidxforms) {
        if (f.type != type) continue;
        r->operand = f.kpos < len ? (u32)atoi(r->text + (f.kpos - ml)) : 0;
        r->text = f.namepos < len ? r->text + (f.namepos - ml) : r->text + olen;
    }
    switch (type) {
    case mn_pushn: r->operand = (u32)atoi(r->text); break;
    case mn_pushnr: r->operand = (u32)vm_floatbits(atof(r->text)); break;
    case mn_op: r->operand = packop(r->text); break;
    case mn_pushv:
    case mn_pushvidx: {
        tw8pl::compstruct* n = e.asm_findnode(r->text);
        if (type == mn_pushv && n && n->kind == node_variable && isinstance(n->alias)) n = n->alias;
        r->node = n;
        if (isinstance(n) || (type == mn_pushv && n && n->kind == node_constarray)) size = 2;
        break;
    }
    case mn_array: readarray(e, r, lines, srclen); break;
    case mn_pushsl: readcontinued(e, r, lines); break;
    default: break;
    }
    return size;
}

}  // namespace

// Resets the assembler state, sorts the scopes and indexes the names the
// assembler text uses.
void tw8pl::asm_begin() {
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
    asm_sortobjects(root);
    nodewalk walk = {this, nullptr, 0, 0};
    collectnodes(walk, root, 0, true);
    nodetable = walk.table ? walk.table : (compstruct**)cpool.getmem((int)sizeof(void*));
}

// One record per line, at provisional addresses from the code start. A line
// that matches no mnemonic ends the assembly: false.
bool tw8pl::asm_firstpass(textbuffer& text) {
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
            r->text = poolstring(line, len - 1);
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
        r->text = poolstring(line + ml, len - ml);
        at += readoperands(*this, r, len, ml, lines, srclen);
    }
    asmend = at;
    return true;
}

// Labels by name (the first of a name), and the function labels in order.
void tw8pl::asm_labels(u32 instructions) {
    for (u32 i = 0; i < instructions; i++) {
        asmstruct* r = asmrecords[i];
        if (r->type != at_label) continue;
        namehash_add(labelnames, r->text, i);
        if (r->text[0] == '_' && r->text[1] == '_' && r->text[2] == 'l') continue;
        if (fctlabelcount == fctlabelcap) {
            u32 ncap = fctlabelcap + 1024;
            asmstruct** nl = (asmstruct**)cpool.getmem(checkedsize(ncap, sizeof(asmstruct*)));
            for (u32 k = 0; k < fctlabelcount; k++) nl[k] = fctlabels[k];
            fctlabels = nl;
            fctlabelcap = ncap;
        }
        fctlabels[fctlabelcount++] = r;
    }
}

// The constant arrays after the code; answers the address after them.
u64 tw8pl::asm_constarrays(u32 instructions) {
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
    return o;
}

// The string pool from o on: the literals of "pushs" and "sets" records
// with all escapes, then the string values of "case" records with only \n;
// identical literals share one string. Answers the address after the pool.
u64 tw8pl::asm_strings(u32 instructions, u64 o) {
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
                lit = poolstring(r->text, litlen);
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
    return o;
}

// Global slots, then the functions and objects with their code addresses,
// numbers and frames.
void tw8pl::asm_layout() {
    u32 firstvar = asmcount;
    asmcounter = 0;
    asm_createglobalvars(root);
    asm_createglobalvars_post(firstvar);
    u32 firstfct = asmcount;
    asmcounter = 0;
    asm_createfunctions(root);
    asm_calcfunctions(firstfct);
}

// The zeroed image of words words from the object's pool, with its header;
// it becomes the object's code.
u32* tw8pl::asm_image(u32 words) {
    mem* m = usemem(mm);
    u32* image = (u32*)m->getmem0(checkedsize(words, 4));
    memcpy(&image[img_magic], img_magicbytes, 4);
    memcpy(&image[img_version], img_versionbytes, 4);
    image[img_length] = words * 4;
    image[img_slots] = slotcount;
    image[img_byteorder] = 0;
    image[img_pool] = poolstart;
    image[img_userword] = userword;
    code = image;
    codelen = words * 4;
    return image;
}

// The record table is forgotten: its records live in the compiler pool.
void tw8pl::asm_forget() {
    asmrecords = nullptr;
    asmcap = asmcount = 0;
    fctlabels = fctlist = nullptr;
    fctlabelcap = fctlabelcount = fctcap = fctcount = 0;
    memset0(&nodenames, sizeof nodenames);
    memset0(&labelnames, sizeof labelnames);
    memset0(&strings, sizeof strings);
    nodetable = nullptr;
}

bool tw8pl::assemble(textbuffer& text, bool keep) {
    asm_begin();
    optimize_referenced(text);  // unreferenced functions out of the text
    if (!asm_firstpass(text)) return false;
    text.exit(false);  // the text is consumed
    u32 end = asmend;
    optimize(end);
    asmend = end;
    u32 instructions = asmcount;
    asm_labels(instructions);
    u64 o = asm_constarrays(instructions);
    o = asm_strings(instructions, o);
    asm_layout();
    if (o > 0x3FFFFFFF) toolarge();
    u32 words = (u32)o;
    u32* image = asm_image(words);
    asm_emit(image, words, instructions);
    // A failed assembly leaves no image behind.
    if (error) {
        usemem(mm)->freemem(image);
        code = nullptr;
        codelen = 0;
    }
    if (!keep) asm_forget();
    return !error;
}

}  // namespace tw8
