// Memory pools: `mem` hands out registered pieces (freeable, resizable) and
// unregistered pieces (living as long as the pool) in 16-byte units, and lends
// 1 KiB scratch buffers in stack order; `smem` is an arena released as a whole.
#pragma once
#include "memsize.h"
#include "processfields.h"
#include "types.h"

namespace tw8 {

inline void memset0(void* p, unsigned n) {
    if (n) __builtin_memset(p, 0, n);
}
// Copies n bytes from the lowest address upwards; correct for overlapping
// ranges when dst lies below src.
void* memcpy(void* dst, const void* src, unsigned n);

struct memfreeregion {  // free-region descriptor
    u32 size;
    char* start;
};
struct memblockentry {  // one block taken from the parent or the system
    u32 size;
    void* base;
};
struct memregentry {  // one registered piece
    u32 size;
    void* piece;
};

struct memindex;
class mem;

// A null pool means the process's root pool.
inline mem* usemem(mem* m) { return m ? m : rootmem(); }

class mem {
public:
    u32 freecap;       // free-region slots
    u32 freeused;      // slots that describe free regions
    u32 blockcap;      // entries of the block table
    u32 blockused;     // blocks taken
    u32 regcap;        // entries of the registered list
    u32 scratchmade;   // 1 KiB scratch buffers that exist
    u32 scratchinuse;  // scratch buffers lent (stack depth)
    u32 firstsize;     // size of the first block
    u32 step;          // growth step in bytes
    memfreeregion** freelist;  // the free list's pointer array (a registered piece)
    memblockentry* blocktable;
    memregentry* reglist;      // the registered list (a piece of the pool)
    char** scratch;
    mem* parent;
    // Lookup structures over the registered list and the free regions. They
    // live outside the pool (in their own system memory) so that they change
    // neither the pool's layout nor the memory it reports; they make every
    // operation logarithmic while keeping the first-fit choices of the linear
    // scans.
    memindex* index;

    void created(void* area, unsigned size, unsigned header, unsigned step);
    void init(unsigned size, unsigned step, mem* parent);
    void exit();

    void* getmem(unsigned n);
    void* getmem0(unsigned n);
    void* sgetmem(unsigned n);
    void* sgetmem0(unsigned n);
    void freemem(void* p);
    void free_int(void* p);
    void* resize(void* p, unsigned n);
    void* resize0(void* p, unsigned oldsize, unsigned newsize);
    bool increasemem(void* p, unsigned oldsize, unsigned newsize);
    char* getstring(const char* s);
    char* sgetstring(const char* s);
    char* gettmp1k();
    void freetmp1k();
    void* getsysmem(unsigned n);
    u64 getused();
    u64 getdynused();
    u64 gettotal();
    // The most that the pool held from the system at once.
    u64 getpeak();
    // Bytes of freed pieces that stayed out of a full free list for good.
    u64 getlost();
    void* m_getmem(unsigned n, bool registered);
    void m_setblocklist(void* piece, unsigned size);
    void sortemptylist();
    void debugdump(unsigned n);

    // Recorded size of a registered piece, 0 when p is not one.
    u32 piecesize(const void* p);

private:
    void m_freeregion(char* p, u32 size);
    char* m_take(u32 region, u32 n);
    u32 firstafter(u32 region, u32 need);
    void m_describe(char* p, u32 size);
    char* m_cutfirst(u32 size, char*& rest, u32& restsize);
    char* m_grow(u32 n);
    void* m_getbig(u32 n);
    bool m_growfreelist(char*& rest, u32& restsize, bool fromrestallowed);
    void m_replacereg(void* oldpiece, void* newpiece, u32 newsize);
};

struct smemchunk {  // header of an arena chunk, counted as 32 bytes
    i32 used;       // bytes used, header included
    i32 free;       // bytes left
    smemchunk* self;
    smemchunk* first;
    smemchunk* next;
};

struct smem {
    mem* pool;
    u32 used;
    u32 firstchunksize;
    u32 chunksize;
    u32 maxchunksize;
    smemchunk* current;

    smem();
    ~smem();
    void init(mem* pool);
    void* getmem(int n);
    void* getmem0(int n);
    char* setstr(const char* s);
    void freemem();
    // Empties the arena but keeps its first chunk (unless that was made
    // larger for one big piece) for the next pieces: an arena emptied and
    // filled again for every small job (a glyph) saves taking and giving
    // back the chunk each time.
    void rewind();
    void exit(bool final);
};

}  // namespace tw8
