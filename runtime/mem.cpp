// Memory pools. The pool's own tables (block table, registered list, free
// list) are pieces of the pool, laid out and grown as the allocation rules
// say; the lookups over them go through an index kept in separate system
// memory, so that freeing, fitting and merging do not scan.
#include "mem.h"

#include "memindex.h"

#include "os.h"

namespace tw8 {

// Copies upwards when the ranges overlap with dst above src, so a caller can fill a run from its
// first bytes: with dst one above src and n = 3, "abcd" becomes "aaaa". Other ranges go through
// memmove, whose result equals an upward copy there.
void* memcpy(void* dst, const void* src, unsigned n) {
    char* d = (char*)dst;
    const char* s = (const char*)src;
    if (!n || d == s) return dst;
    if (d < s || d >= s + n) {
        __builtin_memmove(d, s, n);
    } else {
        // dst above src inside the source: the upward copy repeats the
        // leading bytes, as a forward copy does.
        for (unsigned i = 0; i < n; i++) d[i] = s[i];
    }
    return dst;
}

namespace {

// The console buffer is written before the process ends.
[[noreturn]] void endfailed(const char* cause) {
    os_puts(cause);
    if (failurehookfunction hook = takefailurehook()) hook(cause);
    consoleterminate(1);
}

}  // namespace

[[noreturn]] void outofmemory() { endfailed("out of memory"); }

[[noreturn]] void toolarge() { endfailed("document too large"); }

namespace {

// A multiple of both 16 and 4096, so rounding a size up to it by pieces or by pages still gives a
// value that fits u32.
const u32 maxpiece = 0xFFFFF000u;
// Registered pieces of this size and more, in a pool without parent, are
// large pieces with a system block of their own.
const u32 bigpiece = 1u << 20;

// The system bytes of a large piece of n bytes: whole pages.
u64 bigsize(u64 n) { return (n + 4095) & ~(u64)4095; }

// The sum is taken in 64 bits, so a request near 4 GiB ends in outofmemory instead of wrapping to
// a small piece. 1 gives 16, 16 stays 16, 17 gives 32, and 0 stays 0.
u32 round16(u64 n) {
    u64 r = (n + 15) & ~(u64)15;
    if (r > maxpiece) outofmemory();
    return (u32)r;
}

void* sysalloc(u64 bytes) {
    void* p = os_getmem(bytes);
    if (!p) outofmemory();
    return p;
}

// Growable array in system memory.
template <class T>
void sysgrow(T*& arr, u32& cap, u32 need) {
    // Doubling keeps repeated growth cheap: from an empty array a need of 100 gives 128 elements.
    // The old capacity is used for the copy and for os_freemem, so cap may change last only.
    if (need <= cap) return;
    u32 ncap = cap ? cap : 64;
    while (ncap < need) ncap *= 2;
    T* n = (T*)sysalloc((u64)ncap * sizeof(T));
    if (arr) {
        __builtin_memcpy(n, arr, (usize)cap * sizeof(T));
        os_freemem(arr, (u64)cap * sizeof(T));
    }
    arr = n;
    cap = ncap;
}

void notepeak(memindex* ix) {
    u64 now = ix->blockbytes + ix->bigbytes;
    if (now > ix->peakbytes) ix->peakbytes = now;
}

// No constructors run on this memory: zero bytes are the empty state of the members, and just the
// seed is set, mixed with the index's own address.
memindex* index_make() {
    memindex* ix = (memindex*)sysalloc(sizeof(memindex));
    __builtin_memset(ix, 0, sizeof(memindex));
    ix->free.seed = 0x9E3779B9u ^ (u32)(uptr)ix;
    return ix;
}

void index_release(memindex* ix) {
    if (!ix) return;
    if (ix->regptr) os_freemem(ix->regptr, (u64)ix->regarrcap * sizeof(void*));
    if (ix->regsize) os_freemem(ix->regsize, (u64)ix->regarrcap * sizeof(u32));
    ix->regnull.release();
    ix->reghash.release();
    ix->bigs.release();
    ix->free.release();
    // Released last, because the byte sizes of the arrays are computed from fields stored in it.
    os_freemem(ix, sizeof(memindex));
}

void reg_reserve(memindex* ix, u32 cap) {
    if (cap > ix->regarrcap) {
        // sysgrow raises the capacity it is given. With one shared variable the second call would
        // see enough room and leave regsize at its old length, so each array gets its own copy.
        u32 c1 = ix->regarrcap, c2 = ix->regarrcap;
        sysgrow(ix->regptr, c1, cap);
        sysgrow(ix->regsize, c2, cap);
        ix->regarrcap = c1;
    }
    ix->regnull.reserve(ix->regarrcap);
}

}  // namespace

// Lays out the first block as header bytes, block table for 16 blocks, registered list for 32
// pieces, free list of 32 slots and one descriptor; the remainder becomes the first free region.
// The index has to exist before the region is described, and its empty-entry bits must be set
// before the three tables are registered, or registering would try to grow the list.
void mem::created(void* area, unsigned size, unsigned header, unsigned stp) {
    char* a = (char*)area;
    u32 h = round16(header);
    u32 btsize = round16(16 * sizeof(memblockentry));
    u32 rlsize = round16(32 * sizeof(memregentry));
    u32 flsize = round16(32 * sizeof(void*));
    u32 dsize = round16(sizeof(memfreeregion));
    blocktable = (memblockentry*)(a + h);
    reglist = (memregentry*)(a + h + btsize);
    freelist = (memfreeregion**)(a + h + btsize + rlsize);
    char* freestart = a + h + btsize + rlsize + flsize + dsize;
    step = stp ? round16(stp) : 0x80000;
    firstsize = size;
    blockcap = 16;
    blockused = 1;
    blocktable[0].size = size;
    blocktable[0].base = area;
    regcap = 32;
    freecap = 32;
    freeused = 0;
    scratchmade = scratchinuse = 0;
    scratch = nullptr;
    index = index_make();
    index->blockbytes = size;
    reg_reserve(index, regcap);
    for (u32 i = 0; i < regcap; i++) index->regnull.set(i);
    u32 used = (u32)(freestart - a);
    if (size > used) {
        m_describe(freestart, size - used);
    }
    m_setblocklist(blocktable, btsize);
    m_setblocklist(reglist, rlsize);
    m_setblocklist(freelist, flsize);
    sgetmem(31 * dsize);  // the spare descriptors
}

// The area is an ordinary registered piece of the parent. With a header of 0 the block table
// records exactly the address the parent handed out, which is what exit gives back.
void mem::init(unsigned size, unsigned stp, mem* par) {
    mem* p = usemem(par);
    memset0(this, sizeof(*this));
    if (size < 4096) size = 4096;
    size = round16(size);
    void* area = p->getmem(size);
    created(area, size, 0, stp);
    parent = p;
}

void mem::exit() {
    if (!index || this == rootmem()) return;
    // The block table lives in the blocks it lists: copy it first.
    u32 n = blockused;
    memblockentry* copy = (memblockentry*)sysalloc((u64)n * sizeof(memblockentry));
    __builtin_memcpy(copy, blocktable, (usize)n * sizeof(memblockentry));
    for (u32 i = n; i-- > 0;) {
        if (!copy[i].size) continue;
        if (parent) {
            parent->freemem(copy[i].base);
        } else {
            os_freemem(copy[i].base, (u64)copy[i].size);
            sysmemgiven(copy[i].size);
        }
    }
    os_freemem(copy, (u64)n * sizeof(memblockentry));
    index_release(index);
    memset0(this, sizeof(*this));
}

void* mem::getmem(unsigned n) { return m_getmem(n, true); }

// Clears the n bytes asked for, not the rounded piece: for n = 20 the piece has 32 bytes and the
// last 12 are left as they were.
void* mem::getmem0(unsigned n) {
    void* p = m_getmem(n, true);
    memset0(p, n);
    return p;
}

// Unregistered pieces have no entry in the index, so freemem ignores them and resize answers null
// for them. They last until the pool itself is released.
void* mem::sgetmem(unsigned n) { return m_getmem(n, false); }

void* mem::sgetmem0(unsigned n) {
    void* p = m_getmem(n, false);
    memset0(p, n);
    return p;
}

void mem::freemem(void* p) { free_int(p); }

// A request of 0 still gets a 16-byte piece. When no region fits, the list is sorted and searched
// once more before the pool grows. The piece is cut out before it is registered, because
// registering may allocate a larger list, which must not land on the same bytes.
void* mem::m_getmem(unsigned n0, bool registered) {
    u32 n = round16(n0 ? n0 : 1);
    if (registered && !parent && n >= bigpiece) return m_getbig(n);
    regionindex& fr = index->free;
    // Registered pieces come from the last region that fits, unregistered
    // ones from the first.
    u32 r = registered ? fr.last(n) : fr.first(n);
    if (!r) {
        sortemptylist();
        r = registered ? fr.last(n) : fr.first(n);
    }
    char* p = r ? m_take(r, n) : m_grow(n);
    if (registered) m_setblocklist(p, n);
    return p;
}

// The caller makes sure that freeused is below freecap. freeused follows the region count of the
// index by hand, so each append or remove changes both.
void mem::m_describe(char* p, u32 size) {
    index->free.append(p, size);
    freeused++;
}

// Cuts n bytes from the front of region r; an emptied region leaves the list.
char* mem::m_take(u32 r, u32 n) {
    regionindex& fr = index->free;
    char* p = fr.start(r);
    u32 sz = fr.size(r);
    if (sz == n) {
        fr.remove(r);
        freeused--;
    } else {
        // The region keeps its place in the list and its end; just its start moves up. Taking 16
        // from a region of 64 leaves 48.
        fr.change(r, p + n, sz - n);
    }
    return p;
}

// Cuts size bytes from the first free region that holds them, else from the
// front of rest; null when neither can.
char* mem::m_cutfirst(u32 size, char*& rest, u32& restsize) {
    u32 r = index->free.first(size);
    if (r) return m_take(r, size);
    // Passing a restsize of 0 limits the search to the free regions. Otherwise rest moves past the
    // cut: 48 out of a rest of 100 leaves 52, which the caller still has to describe.
    if (restsize < size) return nullptr;
    char* p = rest;
    rest += size;
    restsize -= size;
    return p;
}

// Hands the old piece's list entry to the new piece without touching the old memory. The old key
// is erased before the new one is put, so the call also works when both addresses are the same and
// just the size changes, as resize uses it.
void mem::m_replacereg(void* oldpiece, void* newpiece, u32 newsize) {
    u32* e = index->reghash.find((uptr)oldpiece);
    if (!e) {
        m_setblocklist(newpiece, newsize);
        return;
    }
    u32 i = *e;
    index->reghash.erase((uptr)oldpiece);
    index->dynbytes -= index->regsize[i];
    index->regptr[i] = newpiece;
    index->regsize[i] = newsize;
    index->dynbytes += newsize;
    index->reghash.put((uptr)newpiece, i);
}

// Grows the free list by 16 slots. Storage comes from the free regions and,
// when allowed, from rest; the rest left over is described before the old
// pointer array is given back.
bool mem::m_growfreelist(char*& rest, u32& restsize, bool fromrest) {
    u32 asize = round16((u64)sizeof(void*) * (freecap + 16));
    u32 dsize = round16(16 * round16(sizeof(memfreeregion)));
    u32 noroom = 0;
    char* arr = m_cutfirst(asize, rest, fromrest ? restsize : noroom);
    if (!arr) return false;
    char* descs = m_cutfirst(dsize, rest, fromrest ? restsize : noroom);
    if (!descs) return false;
    (void)descs;
    freecap += 16;
    void* old = freelist;
    // Read before the entry moves to the new array; afterwards the old address is no longer
    // registered and its size would come back as 0. For the same reason the old array goes to
    // m_freeregion, not free_int.
    u32 oldsize = piecesize(old);
    m_replacereg(old, arr, asize);
    freelist = (memfreeregion**)arr;
    if (restsize) {
        m_describe(rest, restsize);
        restsize = 0;
    }
    if (old && oldsize) m_freeregion((char*)old, oldsize);
    return true;
}

char* mem::m_grow(u32 n) {
    u64 needed = n;
    if (freeused >= freecap) needed += (u64)sizeof(void*) * freecap + 400;
    if (blockused >= blockcap) needed += (u64)sizeof(memblockentry) * blockcap + 272;
    u64 st = step ? step : 0x80000;
    u64 size;
    if (!parent && sysmemnow() < st) {
        u64 sm = sysmemnow();
        u64 k = (needed + sm + st - 1) / st;
        size = k * st - sm;
    } else {
        u64 k = (needed + st - 1) / st;
        size = k * st;
    }
    if (size > maxpiece) outofmemory();
    char* base = (char*)getsysmem((u32)size);
    char* rest = base + n;
    u32 restsize = (u32)size - n;
    if (restsize) {
        if (freeused < freecap) {
            m_describe(rest, restsize);
        } else if (!m_growfreelist(rest, restsize, true)) {
            m_describe(rest, restsize);  // cannot happen: needed made room
        }
    }
    if (blockused >= blockcap) {
        u32 tsize = round16((u64)sizeof(memblockentry) * (blockcap + 16));
        u32 zero = 0;
        char* none = nullptr;
        memblockentry* nt = (memblockentry*)m_cutfirst(tsize, none, zero);
        if (!nt) outofmemory();
        memset0(nt, tsize);
        memcpy(nt, blocktable, blockused * (u32)sizeof(memblockentry));
        memblockentry* old = blocktable;
        u32 oldsize = piecesize(old);
        m_replacereg(old, nt, tsize);
        blocktable = nt;
        blockcap += 16;
        if (oldsize) m_freeregion((char*)old, oldsize);
        if (step <= 0x3fffff) step *= 2;
    }
    blocktable[blockused].size = (u32)size;
    blocktable[blockused].base = base;
    blockused++;
    index->blockbytes += size;
    notepeak(index);
    return base;
}

// Puts the piece into the first empty entry. The entries are kept in the index, so a larger
// reglist needs no copying. With 32 entries full, the new list takes entry 32, the old list is
// freed, which empties its own entry, and the piece takes entry 33.
void mem::m_setblocklist(void* piece, unsigned size) {
    memindex* ix = index;
    int i = ix->regnull.findfirst();
    if (i < 0 || (u32)i >= regcap) {
        u32 oldcap = regcap;
        u32 lsize = round16((u64)sizeof(memregentry) * (oldcap + 32));
        void* nl = m_getmem(lsize, false);
        reg_reserve(ix, oldcap + 32);
        for (u32 j = oldcap; j < oldcap + 32; j++) ix->regnull.set(j);
        regcap = oldcap + 32;
        ix->regptr[oldcap] = nl;
        ix->regsize[oldcap] = lsize;
        ix->regnull.clear(oldcap);
        ix->reghash.put((uptr)nl, oldcap);
        ix->dynbytes += lsize;
        void* old = reglist;
        reglist = (memregentry*)nl;
        free_int(old);
        i = (int)oldcap + 1;
    }
    ix->regptr[i] = piece;
    ix->regsize[i] = size;
    ix->regnull.clear((u32)i);
    ix->reghash.put((uptr)piece, (u32)i);
    ix->dynbytes += size;
}

// The size after rounding, not the one requested: a piece from getmem(20) answers 32. An address
// that does not start a registered piece answers 0.
u32 mem::piecesize(const void* p) {
    if (!index) return 0;
    u32* e = index->reghash.find((uptr)p);
    return e ? index->regsize[*e] : 0;
}

void* mem::m_getbig(u32 n) {
    u64 size = bigsize(n);
    void* p = os_getmem(size);
    if (!p) outofmemory();
    m_setblocklist(p, n);
    index->bigs.put((uptr)p, 1);
    index->bigbytes += size;
    sysmemtaken((u32)size);
    notepeak(index);
    return p;
}

void mem::free_int(void* p) {
    if (!p) {
        os_puts("free 0!!");
        return;
    }
    u32* e = index->reghash.find((uptr)p);
    if (!e) return;
    u32 i = *e;
    u32 size = index->regsize[i];
    index->reghash.erase((uptr)p);
    index->regptr[i] = nullptr;
    index->regsize[i] = 0;
    index->regnull.set(i);
    index->dynbytes -= size;
    if (index->bigs.find((uptr)p)) {
        index->bigs.erase((uptr)p);
        os_freemem(p, bigsize(size));
        index->bigbytes -= bigsize(size);
        sysmemgiven((u32)bigsize(size));
        return;
    }
    m_freeregion((char*)p, size);
}

// Returns a piece to the free regions, joining it to a neighbour where one touches. The caller has
// already removed its entry from the registered list.
void mem::m_freeregion(char* p, u32 size) {
    memindex* ix = index;
    regionindex& fr = ix->free;
    u32 a = fr.findstart(p + size);  // region beginning where the piece ends
    u32 b = fr.findend(p);           // region ending where the piece begins
    if (!a && !b) {
        if (freeused < freecap) {
            m_describe(p, size);
            return;
        }
        // The list is full: grow it from the free regions alone, or keep the
        // piece out of the list for the pool's life.
        u32 asize = round16((u64)sizeof(void*) * (freecap + 16));
        u32 dsize = round16(16 * round16(sizeof(memfreeregion)));
        u32 ra = fr.first(asize);
        u32 rd = fr.first(dsize);
        // One region may serve both requests only if it holds their sum. With requests of 384 and
        // 256, a region of 500 fits either but not both, so the second must come from a later
        // region. Nothing has been cut yet, so giving up here leaves the regions unchanged.
        if (ra && rd == ra && fr.size(ra) < asize + dsize) rd = firstafter(ra, dsize);
        if (!ra || !rd) {
            ix->lostbytes += size;
            return;
        }
        char* none = nullptr;
        u32 zero = 0;
        char* arr = m_cutfirst(asize, none, zero);
        m_cutfirst(dsize, none, zero);
        freecap += 16;
        void* old = freelist;
        u32 oldsize = piecesize(old);
        m_replacereg(old, arr, asize);
        freelist = (memfreeregion**)arr;
        m_describe(p, size);
        if (oldsize) m_describe((char*)old, oldsize);
        sortemptylist();
        return;
    }
    // The neighbour that comes first in the list takes the piece.
    u32 g;
    if (a && (!b || fr.before(a, b))) {
        g = a;
        fr.change(g, p, fr.size(g) + size);
    } else {
        g = b;
        fr.change(g, fr.start(g), fr.size(g) + size);
    }
    char* gend = fr.start(g) + fr.size(g);
    // The grown region may now touch the one behind it, and the two are joined only when they also
    // follow each other in the list. Freeing 200..300 between free 100..200 and 300..400 gives
    // 100..400 if the upper region comes directly after the lower; if the upper comes first, it
    // becomes 200..400 and the lower stays separate.
    u32 touching = fr.findstart(gend);
    u32 nx = touching ? fr.next(g) : 0;
    if (nx && nx == touching) {
        u32 nsz = fr.size(nx);
        fr.remove(nx);
        freeused--;
        fr.change(g, fr.start(g), fr.size(g) + nsz);
    }
}

// The first region after r in the list that holds need bytes.
u32 mem::firstafter(u32 r, u32 need) {
    regionindex& fr = index->free;
    for (u32 x = fr.next(r); x; x = fr.next(x))
        if (fr.size(x) >= need) return x;
    return 0;
}

void mem::sortemptylist() {
    index->free.sort();
    // Sorting can change the number of regions, so the pool's count is taken again from the index.
    freeused = index->free.count;
}

void* mem::resize(void* p, unsigned n) {
    if (!p) return getmem(n);
    u32* e = index->reghash.find((uptr)p);
    if (!e) return nullptr;
    u32 old = index->regsize[*e];
    if (old >= n) return p;
    u32 n16 = round16(n);
    if (index->bigs.find((uptr)p)) {
        u64 from = bigsize(old), to = bigsize(n16);
        void* q = from == to ? p : os_resizemem(p, from, to);
        if (!q) outofmemory();
        m_replacereg(p, q, n16);
        index->bigs.erase((uptr)p);
        index->bigs.put((uptr)q, 1);
        index->bigbytes += to - from;
        sysmemtaken((u32)(to - from));
        notepeak(index);
        return q;
    }
    if (increasemem(p, old, n16)) return p;
    void* np = getmem(n16);
    memcpy(np, p, old);
    free_int(p);
    return np;
}

// Clears from the caller's oldsize, not from the registered size, so oldsize has to cover the
// bytes in use; a smaller value would wipe live data.
void* mem::resize0(void* p, unsigned oldsize, unsigned newsize) {
    if (!p) return getmem0(newsize);
    char* np = (char*)resize(p, newsize);
    if (np && newsize > oldsize) memset0(np + oldsize, newsize - oldsize);
    return np;
}

bool mem::increasemem(void* p, unsigned oldsize, unsigned newsize) {
    if (newsize <= oldsize) return true;
    // Large pieces lie outside the pool's blocks, so a free region that happens to start at their
    // end belongs to a different system allocation.
    if (index->bigs.find((uptr)p)) return false;
    u32* e = index->reghash.find((uptr)p);
    if (!e) return false;
    u32 entry = *e;
    // oldsize must be the registered, rounded size, or this address is not the end of the piece.
    // Growing from 32 to 50 takes 32 bytes from the region's front and records 64.
    u32 r = index->free.findstart((char*)p + oldsize);
    if (!r) return false;
    u32 diff = round16(newsize) - oldsize;
    if (index->free.size(r) < diff) return false;
    m_take(r, diff);
    index->dynbytes += diff;
    index->regsize[entry] = oldsize + diff;
    return true;
}

char* mem::getstring(const char* s) {
    if (!s) return nullptr;
    u32 n = 0;
    while (s[n]) n++;
    char* p = (char*)getmem(n + 1);
    memcpy(p, s, n + 1);
    return p;
}

// Unlike getstring's copy, this one cannot be given back by freemem; it stays until the pool is
// released.
char* mem::sgetstring(const char* s) {
    if (!s) return nullptr;
    u32 n = 0;
    while (s[n]) n++;
    char* p = (char*)sgetmem(n + 1);
    memcpy(p, s, n + 1);
    return p;
}

// Hands out 1 KiB buffers as a stack. They are made in pairs from one unregistered 2048-byte piece
// and kept for reuse, so just the pointer array is replaced when more are needed. The contents are
// not cleared.
char* mem::gettmp1k() {
    if (scratchinuse < scratchmade) return scratch[scratchinuse++];
    char** arr = (char**)getmem((u32)sizeof(char*) * (scratchmade + 2));
    for (u32 i = 0; i < scratchmade; i++) arr[i] = scratch[i];
    char* two = (char*)sgetmem(2048);
    arr[scratchmade] = two;
    arr[scratchmade + 1] = two + 1024;
    if (scratch) freemem(scratch);
    scratch = arr;
    scratchmade += 2;
    return scratch[scratchinuse++];
}

// Takes no pointer: it releases the buffer handed out last, so uses must nest. With none in use it
// does nothing.
void mem::freetmp1k() {
    if (scratchinuse) scratchinuse--;
}

void* mem::getsysmem(unsigned n) {
    if (parent) return parent->getmem(n);
    void* p = os_getmem((u64)n);
    if (!p) outofmemory();
    sysmemtaken(n);
    return p;
}

// Whatever is not a free region counts as used, including the tables, the spare descriptors and
// the lost pieces.
u64 mem::getused() { return index ? index->blockbytes - index->free.bytes + index->bigbytes : 0; }
u64 mem::getdynused() { return index ? index->dynbytes : 0; }
u64 mem::gettotal() { return index ? index->blockbytes + index->bigbytes : 0; }
// The first block is counted in blockbytes without a call to notepeak, so the stored peak is
// compared with the present total.
u64 mem::getpeak() { return index ? tmax(index->peakbytes, index->blockbytes + index->bigbytes) : 0; }
u64 mem::getlost() { return index ? index->lostbytes : 0; }

// ---- smem ----------------------------------------------------------------

namespace {
const u32 chunkheader = 32;
static_assert(sizeof(smemchunk) <= chunkheader, "chunk header fits 32 bytes");
}  // namespace

smem::smem() { init(nullptr); }

smem::~smem() { freemem(); }

// Forgets chunks without releasing them, so an arena that holds some needs freemem first.
void smem::init(mem* p) {
    pool = p;
    used = 0;
    firstchunksize = 0;
    chunksize = 256;
    maxchunksize = 8192;
    current = nullptr;
}

void* smem::getmem(int n0) {
    // Pieces keep pointer alignment (4 bytes on the 32-bit targets), so that
    // arrays of names can live in an arena.
    const u32 align = sizeof(void*) > 4 ? (u32)sizeof(void*) : 4u;
    u32 n = n0 > 0 ? (((u32)n0 + align - 1) & ~(align - 1)) : 0;
    // used counts rounded pieces and 32 bytes per chunk header, not the room still free in the
    // chunks.
    used += n;
    if (current) {
        if ((u32)current->free >= n) {
            char* p = (char*)current + current->used;
            current->used += (i32)n;
            current->free -= (i32)n;
            return p;
        }
        // An earlier chunk may still have room that a larger request passed over. The one found
        // becomes current, which is why current need not be the last chunk.
        for (smemchunk* c = current->first; c; c = c->next) {
            if ((u32)c->free >= n) {
                current = c;
                char* p = (char*)c + c->used;
                c->used += (i32)n;
                c->free -= (i32)n;
                return p;
            }
        }
    }
    u32 base;
    if (!current) {
        if (!firstchunksize) firstchunksize = chunksize;
        base = firstchunksize;
    } else {
        if (chunksize < maxchunksize) chunksize *= 2;
        base = chunksize;
    }
    // Header and piece are rounded up to 128 bytes, and the larger of that and base wins. A first
    // piece of 1000 bytes gives 1152 against a base of 256, leaving 120 free.
    u64 need = ((u64)n + chunkheader + 127) / 128 * 128;
    u64 size = need > base ? need : base;
    if (size > maxpiece) outofmemory();
    smemchunk* c = (smemchunk*)usemem(pool)->getmem((u32)size);
    c->used = (i32)(chunkheader + n);
    c->free = (i32)(size - chunkheader - n);
    c->self = c;
    c->next = nullptr;
    if (current) {
        // Each chunk knows the head of the list, so searching and releasing can start from
        // whichever chunk is current.
        c->first = current->first;
        smemchunk* last = current;
        while (last->next) last = last->next;
        last->next = c;
    } else {
        c->first = c;
    }
    current = c;
    used += chunkheader;
    return (char*)c + chunkheader;
}

void* smem::getmem0(int n) {
    void* p = getmem(n);
    if (n > 0) memset0(p, (u32)n);
    return p;
}

char* smem::setstr(const char* s) {
    if (!s) return nullptr;
    u32 n = 0;
    while (s[n]) n++;
    char* p = (char*)getmem(checkedsize((u64)n + 1));
    memcpy(p, s, n + 1);
    return p;
}

// Invalidates every piece at once but keeps the chunk sizes, so the arena can be filled again,
// starting with firstchunksize. The pool must still exist when chunks are held.
void smem::freemem() {
    if (current) {
        mem* m = usemem(pool);
        smemchunk* c = current->first;
        while (c) {
            // Read before the release, since the link lies inside the chunk being freed.
            smemchunk* next = c->next;
            m->freemem(c->self);
            c = next;
        }
    }
    current = nullptr;
    used = 0;
}

void smem::rewind() {
    if (!current) return;
    smemchunk* first = current->first;
    // A first chunk made larger for one big piece is not kept.
    if ((u32)(first->used + first->free) > firstchunksize) {
        freemem();
        return;
    }
    mem* m = usemem(pool);
    for (smemchunk* c = first->next; c;) {
        smemchunk* next = c->next;
        m->freemem(c->self);
        c = next;
    }
    first->next = nullptr;
    first->free += first->used - (i32)chunkheader;
    first->used = (i32)chunkheader;
    current = first;
    used = chunkheader;
}

void smem::exit(bool final) {
    freemem();
    if (!final) init(pool);
}

}  // namespace tw8
