// Numbered memory handles. Without a usage limit every handle is a registered
// piece of the root pool; above the limit blocks are placed in a swap file.
#include "swapmem.h"

#include "mem.h"
#include "os.h"

namespace tw8 {

// Hands out memory blocks under numbers and, once pool use would reach the limit, gives them
// ranges of a swap file instead. open takes a record from the handle table, numbers it and settles
// where the block goes; close finds the record by its number and returns the memory or the file
// range. Returned ranges go to a free list, which is searched before the file is lengthened. Both
// tables grow by eight entries and do not shrink.
swaphandle* swapmem::getswap() {
    for (u32 i = 0; i < handlecap; i++)
        if (handles[i] && handles[i]->state == 0) return handles[i];
    mem* root = rootmem();
    u32 slot = handlecap;
    for (u32 i = 0; i < handlecap; i++)
        if (!handles[i]) {
            slot = i;
            break;
        }
    if (slot == handlecap) {
        u32 old = handlecap * (u32)sizeof(swaphandle*);
        handles = (swaphandle**)root->resize0(handles, old, checkedsize((u64)handlecap + 8, sizeof(swaphandle*)));
        handlecap += 8;
    }
    // The record is allocated apart from the table, so its pointer stays good when the table grows
    // and moves.
    handles[slot] = (swaphandle*)root->sgetmem0(sizeof(swaphandle));
    return handles[slot];
}

unsigned swapmem::open(unsigned size) {
    swaphandle* h = getswap();
    h->number = ++lasthandle;
    h->state = 1;
    h->size = size;
    mem* root = rootmem();
    // The test is strict, and limit 0 turns it off: with limit 1000 and 600 bytes in use, 399
    // bytes stay in memory and 400 go to the file.
    if (!limit || root->getused() + size < limit) {
        h->block = root->getmem(size);
    } else {
        h->state = 2;
        h->block = nullptr;
        h->reserved = 0;
        h->flag = 0;
        h->offset = checkswapfile(size);
    }
    return h->number;
}

void swapmem::close(unsigned handle) {
    for (u32 i = 0; i < handlecap; i++) {
        swaphandle* h = handles[i];
        // A closed record keeps its old number, so the state is tested too; closing the same
        // number twice does nothing.
        if (!h || !h->state || h->number != handle) continue;
        if (h->block) rootmem()->freemem(h->block);
        if (h->state == 2) addfreeblock(h->offset, h->size);
        h->block = nullptr;
        h->state = 0;
        return;
    }
}

unsigned swapmem::checkswapfile(unsigned size) {
    if (!fd) {
        fd = os_fopen(path ? path : "swp", os_opencreate);
        if (!fd) return 0;
    }
    static const char zero = 0;
    if (!swapsize) {
        swapsize = size;
        os_fseek(fd, size ? size - 1 : 0);
        os_write(fd, &zero, 1);
        // The new file is entered as one free range for the search below to take: a first request
        // of 100 writes byte 99 and returns offset 0.
        addfreeblock(0, size);
    }
    for (u32 i = 0; i < freeblockcap; i++) {
        if (freeblocks[i].size >= size && freeblocks[i].size) {
            u32 off = freeblocks[i].offset;
            delfreeblock(off, size);
            return off;
        }
    }
    u32 off = swapsize;
    swapsize += size;
    os_fseek(fd, swapsize ? swapsize - 1 : 0);
    os_write(fd, &zero, 1);
    return off;
}

void swapmem::delfreeblock(unsigned offset, unsigned size) {
    for (u32 i = 0; i < freeblockcap; i++) {
        swapfreeblock& b = freeblocks[i];
        if (!b.size || b.offset != offset) continue;
        if (b.size == size) {
            b.offset = 0xFFFFFFFFu;
            b.size = 0;
        } else if (b.size > size) {
            // Space is cut from the front, which keeps the order by offset: taking 30 from offset
            // 100, size 80 leaves offset 130, size 50.
            b.offset += size;
            b.size -= size;
        }
        return;
    }
}

void swapmem::addfreeblock(unsigned offset, unsigned size) {
    if (!size) return;
    u32 slot = freeblockcap;
    for (u32 i = 0; i < freeblockcap; i++)
        if (!freeblocks[i].size) {
            slot = i;
            break;
        }
    if (slot == freeblockcap) {
        u32 old = freeblockcap * (u32)sizeof(swapfreeblock);
        freeblocks =
            (swapfreeblock*)rootmem()->resize0(freeblocks, old, checkedsize((u64)freeblockcap + 8, sizeof(swapfreeblock)));
        for (u32 i = freeblockcap; i < freeblockcap + 8; i++) freeblocks[i].offset = 0xFFFFFFFFu;
        freeblockcap += 8;
    }
    freeblocks[slot].offset = offset;
    freeblocks[slot].size = size;
    // Sort by offset (merged-away entries last) and merge neighbours until a
    // pass changes nothing.
    bool changed = true;
    while (changed) {
        changed = false;
        for (u32 i = 0; i + 1 < freeblockcap; i++) {
            swapfreeblock& a = freeblocks[i];
            swapfreeblock& b = freeblocks[i + 1];
            // Empty entries share the highest offset; swapping equal offsets would keep this loop
            // running for ever.
            if (a.offset > b.offset) {
                swapfreeblock t = a;
                a = b;
                b = t;
                changed = true;
            }
        }
        for (u32 i = 0; i + 1 < freeblockcap; i++) {
            swapfreeblock& a = freeblocks[i];
            swapfreeblock& b = freeblocks[i + 1];
            // With 0..99 and 150..199 free, adding 100..149 first gives 0..149; the next pass
            // moves the emptied entry back and joins the rest to 0..199.
            if (a.size && b.size && a.offset + a.size == b.offset) {
                a.size += b.size;
                b.offset = 0xFFFFFFFFu;
                b.size = 0;
                changed = true;
            }
        }
    }
}

}  // namespace tw8
