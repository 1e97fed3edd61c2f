// Lookup structures of a memory pool, kept in their own system memory beside
// the pool: the registered pieces by address, the first empty entry of the
// registered list, and the free regions in free-list order with their sizes,
// so that first fit, neighbour search and merging take logarithmic time.
#pragma once
#include "types.h"

namespace tw8 {

// Finds the lowest set bit among many: one bit per entry, and one bit per
// word of entries that is not all zero.
struct bitfinder {
    u64* words;
    u64* summary;
    u32 nwords;  // words of entry bits (a multiple of 64)
    u32 hint;    // no summary word below this one is nonzero

    void reserve(u32 entries);
    void release();
    void set(u32 i);
    void clear(u32 i);
    int findfirst();
};

// Open-addressing map from addresses to numbers.
struct ptrmap {
    uptr* keys;
    u32* vals;
    u32 cap;  // a power of two
    u32 count;

    void release();
    u32* find(uptr k);
    void put(uptr k, u32 v);
    void erase(uptr k);

private:
    void rehash(u32 ncap);
};

// One free region. The list is ordered by a key: regions that were in the
// list at the last sort are ordered by their address (regions never cross
// each other, so that order holds as they shrink and grow), regions appended
// since then carry the top bit and their append number, so they follow.
struct regionnode {
    u64 key;  // 0 for an address-ordered region, else top bit | append number
    char* start;
    u32 size;
    u32 maxsize;  // largest size in the subtree
    u32 left, right;
    u32 parent;
    u32 prio;
};

struct regionindex {
    regionnode* nodes;  // node 0 is the empty tree
    u32 nodecap;
    u32 freenode;  // chain of unused nodes through `left`
    u32 root;
    u32 count;
    u64 appended;  // append counter
    u32 seed;
    u64 bytes;
    ptrmap bystart;  // start -> node
    ptrmap byend;    // end -> node

    void release();
    char* start(u32 n) const { return nodes[n].start; }
    u32 size(u32 n) const { return nodes[n].size; }
    u32 first(u32 need);  // first region of the list with size >= need, 0 if none
    u32 last(u32 need);   // last such region
    u32 next(u32 n);      // the region after n in the list, 0 at the end
    u64 keyof(u32 n) const { return nodes[n].key ? nodes[n].key : (u64)(uptr)nodes[n].start; }
    bool before(u32 a, u32 b) const { return keyof(a) < keyof(b); }
    u32 findstart(char* p);
    u32 findend(char* p);
    u32 append(char* start, u32 size);
    void remove(u32 n);
    void change(u32 n, char* start, u32 size);  // size > 0
    // Orders the list by address and merges neighbours; cost grows with the
    // regions appended since the last sort.
    void sort();
    // Calls f(ctx, start, size) for each region in list order.
    void walk(void (*f)(void*, char*, u32), void* ctx);

private:
    u32 newnode();
    void fix(u32 n);
    void split(u32 t, u64 key, u32& l, u32& r);
    u32 merge(u32 l, u32 r);
    void refresh(u32 n);
    void setroot(u32 n);
    void insertnode(u32 n);
    u32 pred(u64 key);
    u32 succ(u64 key);
};

// The index of one pool.
struct memindex {
    // Registered list, entry by entry.
    void** regptr;
    u32* regsize;
    u32 regarrcap;
    bitfinder regnull;  // empty entries below the list's capacity
    ptrmap reghash;   // piece -> entry
    regionindex free;
    u64 dynbytes;
    u64 blockbytes;
    u64 lostbytes;  // freed pieces that found no room in a full free list
    // Large registered pieces have a system block each, outside the pool's
    // blocks: they grow without a copy where the system can, and their
    // memory goes back to the system when they are freed.
    ptrmap bigs;     // piece -> 1
    u64 bigbytes;    // system bytes of the large pieces
    u64 peakbytes;   // the most that blocks and large pieces held at once
};

}  // namespace tw8
