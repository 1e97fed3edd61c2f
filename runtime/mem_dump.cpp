// The console dump of a pool: its blocks, registered pieces and free
// regions. Apart from the pool so that the pool does not depend on the
// formatted output, which itself allocates from pools.
#include "mem.h"

#include "memindex.h"
#include "os.h"
#include "printf.h"

namespace tw8 {

namespace {

// Prints a pool's blocks, registered pieces, free regions and totals, in that order. The free
// regions come from a walk over the pool's index that calls back once per region, and this struct
// carries the running number, the byte sum and the column width from call to call. The final free
// and used figures rest on that sum, so the walk has to run before the totals are printed.
struct dumpstate {
    u64 sum;
    u32 k;
    bool wide;
};

void dumpregion(void* ctx, char* s, u32 sz) {
    dumpstate* st = (dumpstate*)ctx;
    if (st->wide) {
        printf("empty  [%4d] size=%12u 0x%08x", st->k, sz, sz);
        printf(" adr=%16x", (const void*)s);
        printf(" ==> %16x-1\n", (const void*)(s + sz));
    } else {
        printf("empty[%4d] size=%9u 0x%08x", st->k, sz, sz);
        printf(" adr=%8x", (const void*)s);
        printf(" ==> %8x-1\n", (const void*)(s + sz));
    }
    st->sum += sz;
    st->k++;
}

}  // namespace

// Not a pure read: sorting first merges adjacent free regions and reorders the list. `n` is the
// number of bytes shown per piece, and 16 or more also selects the wide columns.
void mem::debugdump(unsigned n) {
    sortemptylist();
    bool wide = n >= 16;
    printf("*** debugmem *** ");
    printf("%x\n", (const void*)this);
    printf("os: %uk, max %uk\n", sysmemnow() >> 10, sysmemhighest() >> 10);
    printf("buf1k: %d\n", scratchmade);
    for (u32 i = 0; i < blockused; i++) {
        if (!blocktable[i].size) continue;
        if (wide) {
            printf("osblock[%4d] size=%12u 0x%08x ", i, blocktable[i].size, blocktable[i].size);
            printf("adr=%16x\n", (const void*)blocktable[i].base);
        } else {
            printf("osblock[%4d] size=%10u 0x%08x ", i, blocktable[i].size, blocktable[i].size);
            printf("adr=%8x\n", (const void*)blocktable[i].base);
        }
    }
    printf("\n");
    char line[64];
    for (u32 i = 0; i < regcap; i++) {
        void* pc = index->regptr[i];
        if (!pc) continue;
        u32 sz = index->regsize[i];
        if (wide) {
            printf("block  [%4d] size=%12u 0x%08x", i, sz, sz);
            printf(" adr=%16x ", (const void*)pc);
        } else {
            printf("block[%4d] size=%9u", i, sz);
            printf(" adr=%08x ", (const void*)pc);
        }
        u32 show = sz < n ? sz : n;
        const u8* b = (const u8*)pc;
        // Runs to n rather than to the piece's size, padding with blanks: with n = 32 and a
        // 16-byte piece, 16 characters and 16 blanks precede the hex bytes. The buffer is flushed
        // every 60 characters.
        for (u32 j = 0; j < n; j++) {
            u32 k = j % 60;
            line[k] = j < show ? ((b[j] < ' ' || b[j] > '}') ? '.' : (char)b[j]) : ' ';
            if (k == 59 || j + 1 == n) {
                os_stdout(line, k + 1);
            }
        }
        for (u32 j = 0; j < show; j++) printf(" %02x", b[j]);
        printf("\n");
    }
    printf("\n");
    dumpstate st = {0, 0, wide};
    index->free.walk(dumpregion, &st);
    u64 freesum = st.sum;
    printf("\n");
    u64 total = gettotal();
    // Whatever the total holds beyond the free list, not a sum of the pieces printed above.
    u64 used = total - freesum;
    printf("total:   allocated=%12u 0x%08x %8uk\n", (u32)total, (u32)total, (u32)((total + 512) >> 10));
    printf("         used=     %12u 0x%08x %8uk\n", (u32)used, (u32)used, (u32)((used + 512) >> 10));
    printf("         free=     %12u 0x%08x %8uk\n", (u32)freesum, (u32)freesum, (u32)((freesum + 512) >> 10));
}

}  // namespace tw8
