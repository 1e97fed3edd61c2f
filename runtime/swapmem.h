// Numbered handles for memory blocks that live in the root pool or, above a
// usage limit, in a swap file.
#pragma once
#include "types.h"

namespace tw8 {

struct swaphandle {
    u32 state;   // 0 free, 1 in memory, 2 in the swap file
    u32 size;
    u32 reserved;
    void* block; // null while swapped
    u32 number;
    u32 offset;  // in the swap file
    u8 flag;
};

struct swapfreeblock {
    u32 offset;
    u32 size;  // 0: free entry; offset 0xFFFFFFFF with size 0: merged away
};

struct swapmem {
    u32 handlecap;
    u32 freeblockcap;
    swaphandle** handles;
    swapfreeblock* freeblocks;
    const char* path;
    i32 fd;
    u32 swapsize;
    u32 lasthandle;
    u32 limit;

    unsigned open(unsigned size);
    void close(unsigned handle);
    swaphandle* getswap();
    unsigned checkswapfile(unsigned size);
    void addfreeblock(unsigned offset, unsigned size);
    void delfreeblock(unsigned offset, unsigned size);
};

}  // namespace tw8
