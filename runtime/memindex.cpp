// Lookup structures of the memory pools: a bit finder, an address map and
// the free-region treap. Their memory comes straight from the system.
#include "memindex.h"

#include "memsize.h"
#include "os.h"

namespace tw8 {

namespace {

// Keeps the lookup tables of a pool in blocks taken directly from the system, so that updating
// them never calls back into the pool they describe. Running out of memory ends in outofmemory()
// here, so callers use the result unchecked; they also read fresh bit words and map keys without
// clearing them, which relies on the block arriving zeroed. The region index holds its nodes in a
// treap ordered by list position, each node knowing the largest size below it, while two maps find
// a region by its start or end. Appending, removing and changing a region update the tree and both
// maps together.
void* sysalloc(u64 bytes) {
    void* p = os_getmem(bytes);
    if (!p) outofmemory();
    return p;
}

}  // namespace

// ---- bitfinder -------------------------------------------------------------

void bitfinder::reserve(u32 entries) {
    // Rounded up to whole summary words: 5000 entries need 79 words, which becomes 128, covered by
    // 2 summary words. The table never shrinks, and the hint stays valid because the added words
    // are empty.
    u32 need = (entries + 63) / 64;
    need = (need + 63) / 64 * 64;
    if (need <= nwords) return;
    u32 n = nwords ? nwords : 64;
    while (n < need) n *= 2;
    u64* w = (u64*)sysalloc((u64)n * 8);
    u64* s = (u64*)sysalloc((u64)(n / 64) * 8);
    if (words) {
        __builtin_memcpy(w, words, (usize)nwords * 8);
        __builtin_memcpy(s, summary, (usize)(nwords / 64) * 8);
        os_freemem(words, (u64)nwords * 8);
        os_freemem(summary, (u64)(nwords / 64) * 8);
    }
    words = w;
    summary = s;
    nwords = n;
}

void bitfinder::release() {
    if (words) {
        os_freemem(words, (u64)nwords * 8);
        os_freemem(summary, (u64)(nwords / 64) * 8);
    }
    words = summary = nullptr;
    nwords = hint = 0;
}

void bitfinder::set(u32 i) {
    u32 w = i >> 6;
    words[w] |= 1ull << (i & 63);
    summary[w >> 6] |= 1ull << (w & 63);
    // The hint may lag behind but must never pass a nonzero summary word, or findfirst would miss
    // this bit.
    if ((w >> 6) < hint) hint = w >> 6;
}

void bitfinder::clear(u32 i) {
    u32 w = i >> 6;
    words[w] &= ~(1ull << (i & 63));
    // The summary bit may go only when the whole word is empty, since findfirst counts trailing
    // zeros of the word it points to, which is undefined for 0.
    if (!words[w]) summary[w >> 6] &= ~(1ull << (w & 63));
}

int bitfinder::findfirst() {
    u32 ns = nwords / 64;
    for (u32 s = hint; s < ns; s++) {
        if (!summary[s]) continue;
        hint = s;
        // Entry 70 sits in word 1, bit 6, so summary bit 1 leads to word 1 and the result is 64 +
        // 6 = 70.
        u32 w = s * 64 + (u32)__builtin_ctzll(summary[s]);
        return (int)(w * 64 + (u32)__builtin_ctzll(words[w]));
    }
    hint = ns;
    return -1;
}

// ---- ptrmap ----------------------------------------------------------------

namespace {

u32 hashof(uptr k, u32 cap) {
    // The low four bits are dropped because pieces lie on 16-byte units; the multiplication
    // spreads the rest, and the mask needs a power-of-two capacity.
    u64 h = (u64)(k >> 4) * 0x9E3779B97F4A7C15ull;
    return (u32)(h >> 32) & (cap - 1);
}

}  // namespace

void ptrmap::release() {
    if (keys) {
        os_freemem(keys, (u64)cap * sizeof(uptr));
        os_freemem(vals, (u64)cap * sizeof(u32));
    }
    keys = nullptr;
    vals = nullptr;
    cap = count = 0;
}

void ptrmap::rehash(u32 ncap) {
    uptr* ok = keys;
    u32* ov = vals;
    u32 oc = cap;
    keys = (uptr*)sysalloc((u64)ncap * sizeof(uptr));
    vals = (u32*)sysalloc((u64)ncap * sizeof(u32));
    cap = ncap;
    // put counts each entry again as it goes into the new arrays. The doubled capacity keeps those
    // calls from starting another rehash.
    count = 0;
    for (u32 i = 0; i < oc; i++)
        if (ok[i]) put(ok[i], ov[i]);
    if (ok) {
        os_freemem(ok, (u64)oc * sizeof(uptr));
        os_freemem(ov, (u64)oc * sizeof(u32));
    }
}

u32* ptrmap::find(uptr k) {
    if (!count) return nullptr;
    // Ends at the key or at an empty slot; one always exists because put keeps at least half of
    // the slots free.
    for (u32 i = hashof(k, cap);; i = (i + 1) & (cap - 1)) {
        if (keys[i] == k) return &vals[i];
        if (!keys[i]) return nullptr;
    }
}

// Inserts or overwrites. Key 0 marks an empty slot and so cannot be stored. With 64 slots, a put
// that finds 32 entries present doubles the table first, even if the key is already there.
void ptrmap::put(uptr k, u32 v) {
    if ((u64)(count + 1) * 2 > cap) rehash(cap ? cap * 2 : 64);
    u32 i = hashof(k, cap);
    while (keys[i] && keys[i] != k) i = (i + 1) & (cap - 1);
    if (!keys[i]) count++;
    keys[i] = k;
    vals[i] = v;
}

void ptrmap::erase(uptr k) {
    if (!count) return;
    u32 i = hashof(k, cap);
    while (keys[i] != k) {
        if (!keys[i]) return;
        i = (i + 1) & (cap - 1);
    }
    // Backward-shift deletion keeps the probe chains whole.
    u32 j = i;
    for (;;) {
        j = (j + 1) & (cap - 1);
        if (!keys[j]) break;
        u32 h = hashof(keys[j], cap);
        // An entry stays if its home slot h lies after the hole i and up to j, counted around the
        // end of the table. With i = 5 and j = 7, home 6 stays, but home 5 moves into the hole, or
        // find would stop there too early.
        bool between = (i <= j) ? (i < h && h <= j) : (i < h || h <= j);
        if (between) continue;
        keys[i] = keys[j];
        vals[i] = vals[j];
        i = j;
    }
    keys[i] = 0;
    count--;
}

// ---- regionindex -----------------------------------------------------------

namespace {

// Splits the key space in two: address keys below this bit, appended regions above it. Addresses
// must therefore leave the top bit clear.
const u64 appendedbit = 1ull << 63;

// A growing list of node numbers in system memory.
struct nodelist {
    u32* items;
    u32 count;
    u32 cap;
    void push(u32 n) {
        if (count == cap) {
            u32 ncap = cap ? cap * 2 : 64;
            u32* ni = (u32*)sysalloc((u64)ncap * sizeof(u32));
            if (items) {
                __builtin_memcpy(ni, items, (usize)cap * sizeof(u32));
                os_freemem(items, (u64)cap * sizeof(u32));
            }
            items = ni;
            cap = ncap;
        }
        items[count++] = n;
    }
    void release() {
        if (items) os_freemem(items, (u64)cap * sizeof(u32));
        items = nullptr;
        count = cap = 0;
    }
};

// Visits the nodes of a subtree in order, without recursion.
void inorder(regionnode* nodes, u32 t, void (*f)(void*, u32), void* ctx) {
    nodelist stack = {nullptr, 0, 0};
    while (t || stack.count) {
        while (t) {
            stack.push(t);
            t = nodes[t].left;
        }
        t = stack.items[--stack.count];
        f(ctx, t);
        t = nodes[t].right;
    }
    stack.release();
}

}  // namespace

void regionindex::release() {
    if (nodes) os_freemem(nodes, (u64)nodecap * sizeof(regionnode));
    nodes = nullptr;
    nodecap = freenode = root = count = 0;
    bytes = 0;
    bystart.release();
    byend.release();
}

u32 regionindex::newnode() {
    if (freenode) {
        u32 n = freenode;
        freenode = nodes[n].left;
        return n;
    }
    {
        u32 ncap = nodecap ? nodecap * 2 : 256;
        regionnode* nn = (regionnode*)sysalloc((u64)ncap * sizeof(regionnode));
        if (nodes) {
            __builtin_memcpy(nn, nodes, (usize)nodecap * sizeof(regionnode));
            os_freemem(nodes, (u64)nodecap * sizeof(regionnode));
        }
        // Nodes from the old end on are unused; chain them.
        u32 from = nodecap ? nodecap : 1;
        // Chaining downwards hands out the lowest number first. The first array starts at 1, as
        // node 0 stands for the empty tree. Growth moves the array, so references to nodes do not
        // survive this call.
        for (u32 i = ncap - 1; i >= from; i--) {
            nn[i].left = freenode;
            freenode = i;
        }
        nodes = nn;
        nodecap = ncap;
    }
    u32 n = freenode;
    freenode = nodes[n].left;
    return n;
}

// Recomputes a node's subtree maximum and claims its children.
void regionindex::fix(u32 n) {
    regionnode& x = nodes[n];
    u32 m = x.size;
    if (x.left) {
        if (nodes[x.left].maxsize > m) m = nodes[x.left].maxsize;
        nodes[x.left].parent = n;
    }
    if (x.right) {
        if (nodes[x.right].maxsize > m) m = nodes[x.right].maxsize;
        nodes[x.right].parent = n;
    }
    x.maxsize = m;
}

void regionindex::setroot(u32 n) {
    root = n;
    if (n) nodes[n].parent = 0;
}

// Parts subtree t into l with keys below `key` and r with the rest. Each cut link is refilled by
// the recursion, so fix has to wait until it returns.
void regionindex::split(u32 t, u64 key, u32& l, u32& r) {
    if (!t) {
        l = r = 0;
        return;
    }
    if (keyof(t) < key) {
        split(nodes[t].right, key, nodes[t].right, r);
        l = t;
    } else {
        split(nodes[t].left, key, l, nodes[t].left);
        r = t;
    }
    fix(t);
}

// Every key in l must be below every key in r. The root with the higher priority stays on top.
u32 regionindex::merge(u32 l, u32 r) {
    if (!l) return r;
    if (!r) return l;
    if (nodes[l].prio > nodes[r].prio) {
        nodes[l].right = merge(nodes[l].right, r);
        fix(l);
        return l;
    }
    nodes[r].left = merge(l, nodes[r].left);
    fix(r);
    return r;
}

// Mends the subtree maxima from a changed node upwards, as far as they change.
void regionindex::refresh(u32 n) {
    for (u32 t = n; t; t = nodes[t].parent) {
        u32 before = nodes[t].maxsize;
        fix(t);
        // An unchanged maximum cannot alter any ancestor, so the climb ends here. The fix before
        // it has already set the parent links of the children.
        if (nodes[t].maxsize == before) break;
    }
}

void regionindex::insertnode(u32 n) {
    // Down to where the new node's priority ranks, split what hangs there
    // around it, then mend the maxima above.
    u64 key = keyof(n);
    u32 path[96];
    u32 depth = 0;
    u32* link = &root;
    // At 96 levels the descent stops even if priorities would go deeper; the key order still
    // holds, since the split works at any point.
    while (*link && nodes[*link].prio > nodes[n].prio && depth < 96) {
        path[depth++] = *link;
        link = key < keyof(*link) ? &nodes[*link].left : &nodes[*link].right;
    }
    split(*link, key, nodes[n].left, nodes[n].right);
    fix(n);
    *link = n;
    if (depth)
        refresh(path[depth - 1]);
    else
        setroot(n);
}

// First fit: goes left whenever the left subtree has a large enough region. The subtree at t
// always contains a fit, so when neither the left side nor t serves, the right side must.
u32 regionindex::first(u32 need) {
    u32 t = root;
    if (!t || nodes[t].maxsize < need) return 0;
    for (;;) {
        u32 l = nodes[t].left;
        if (l && nodes[l].maxsize >= need)
            t = l;
        else if (nodes[t].size >= need)
            return t;
        else
            t = nodes[t].right;
    }
}

u32 regionindex::last(u32 need) {
    u32 t = root;
    if (!t || nodes[t].maxsize < need) return 0;
    for (;;) {
        u32 r = nodes[t].right;
        if (r && nodes[r].maxsize >= need)
            t = r;
        else if (nodes[t].size >= need)
            return t;
        else
            t = nodes[t].left;
    }
}

// Smallest key strictly above `key`, which need not be in the tree; 0 if there is none.
u32 regionindex::succ(u64 key) {
    u32 t = root, best = 0;
    while (t) {
        if (keyof(t) > key) {
            best = t;
            t = nodes[t].left;
        } else {
            t = nodes[t].right;
        }
    }
    return best;
}

u32 regionindex::pred(u64 key) {
    u32 t = root, best = 0;
    while (t) {
        if (keyof(t) < key) {
            best = t;
            t = nodes[t].right;
        } else {
            t = nodes[t].left;
        }
    }
    return best;
}

u32 regionindex::next(u32 n) { return succ(keyof(n)); }

u32 regionindex::findstart(char* p) {
    u32* v = bystart.find((uptr)p);
    return v ? *v : 0;
}

u32 regionindex::findend(char* p) {
    u32* v = byend.find((uptr)p);
    return v ? *v : 0;
}

u32 regionindex::append(char* s, u32 sz) {
    u32 n = newnode();
    regionnode& x = nodes[n];
    // The growing append number places the region behind all others in the list until the next
    // sort.
    x.key = appendedbit | appended++;
    x.start = s;
    x.size = sz;
    x.maxsize = sz;
    x.left = x.right = 0;
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    x.prio = seed ? seed : 1;
    insertnode(n);
    bystart.put((uptr)s, n);
    byend.put((uptr)(s + sz), n);
    count++;
    bytes += sz;
    return n;
}

void regionindex::remove(u32 n) {
    u64 key = keyof(n);
    u32 path[96];
    u32 depth = 0;
    u32* link = &root;
    while (*link != n) {
        if (depth == 96) {
            // Too deep for the path array: cut the tree just below and just above this key,
            // leaving n alone in m, and join the two outer parts.
            u32 l, r, m, rr;
            split(root, key, l, r);
            split(r, key + 1, m, rr);
            setroot(merge(l, rr));
            depth = 0;
            link = nullptr;
            break;
        }
        path[depth++] = *link;
        link = key < keyof(*link) ? &nodes[*link].left : &nodes[*link].right;
    }
    if (link) {
        *link = merge(nodes[n].left, nodes[n].right);
        if (depth)
            refresh(path[depth - 1]);
        else
            setroot(root);
    }
    bystart.erase((uptr)nodes[n].start);
    byend.erase((uptr)(nodes[n].start + nodes[n].size));
    bytes -= nodes[n].size;
    count--;
    nodes[n].left = freenode;
    freenode = n;
}

// Leaves the node where it is in the tree, so a new start must not carry an address-ordered region
// past a neighbour. Both maps are updated while the old start and size are still in the node.
void regionindex::change(u32 n, char* s, u32 sz) {
    regionnode& x = nodes[n];
    if (x.start != s) {
        bystart.erase((uptr)x.start);
        bystart.put((uptr)s, n);
    }
    char* oldend = x.start + x.size;
    if (oldend != s + sz) {
        byend.erase((uptr)oldend);
        byend.put((uptr)(s + sz), n);
    }
    bytes = bytes - x.size + sz;
    x.start = s;
    x.size = sz;
    refresh(n);
}

void regionindex::sort() {
    if (!root) return;
    u32 l, r;
    // Everything already in address order goes to l, and the regions appended since then to r.
    split(root, appendedbit, l, r);
    setroot(l);
    if (!r) return;
    // The regions appended since the last sort, in list order.
    nodelist moved = {nullptr, 0, 0};
    // Collected up front, since inserting the nodes rewrites the links the traversal follows.
    inorder(nodes, r, [](void* ctx, u32 n) { ((nodelist*)ctx)->push(n); }, &moved);
    u32 k = moved.count;
    for (u32 i = 0; i < k; i++) {
        u32 x = moved.items[i];
        nodes[x].left = nodes[x].right = 0;
        // From here on the node's key is its address, which insertnode needs to place it.
        nodes[x].key = 0;
        fix(x);
        insertnode(x);
        // Merge with the neighbours in address order.
        u32 p = pred(keyof(x));
        if (p && nodes[p].start + nodes[p].size == nodes[x].start) {
            u32 xs = nodes[x].size;
            // Removal comes first: x ends where the enlarged p will end, so removing it afterwards
            // would erase p's new entry in the end map. Byte totals balance: with p = 64 and x =
            // 32, 32 is subtracted and then 96 replaces 64.
            remove(x);
            change(p, nodes[p].start, nodes[p].size + xs);
            x = p;
        }
        u32 s = succ(keyof(x));
        if (s && nodes[x].start + nodes[x].size == nodes[s].start) {
            u32 ss = nodes[s].size;
            // The same order is needed here, as s shares its end with the enlarged x.
            remove(s);
            change(x, nodes[x].start, nodes[x].size + ss);
        }
    }
    moved.release();
}

void regionindex::walk(void (*f)(void*, char*, u32), void* ctx) {
    struct walker {
        regionnode* nodes;
        void (*f)(void*, char*, u32);
        void* ctx;
    } w = {nodes, f, ctx};
    inorder(nodes, root, [](void* c, u32 n) {
        walker* w = (walker*)c;
        w->f(w->ctx, w->nodes[n].start, w->nodes[n].size);
    }, &w);
}

}  // namespace tw8
