// The calls of the i386 build whose records differ from the other builds':
// the 64-bit status record (stat64, so that sizes, inodes and times of any
// file come whole), and the thread pointer through which compiled code reads
// the stack canary (%gs:0x14).
#include "platform/linux/syscalls.h"

namespace tw8 {

namespace {

struct kstat64 {
    u64 device;
    u32 pad0;
    u32 inode32;
    u32 mode;
    u32 links;
    u32 uid;
    u32 gid;
    u64 rdev;
    u32 pad3;
    i64 size;
    u32 blocksize;
    u64 blocks;
    u32 atime, atimens;
    u32 mtime, mtimens;
    u32 ctime, ctimens;
    u64 inode;
};
static_assert(sizeof(kstat64) == 96 && __builtin_offsetof(kstat64, mode) == 16 &&
                  __builtin_offsetof(kstat64, size) == 44 && __builtin_offsetof(kstat64, mtime) == 72 &&
                  __builtin_offsetof(kstat64, inode) == 88,
              "i386 64-bit status record");

long decoded(long r, const kstat64& k, kfilestatus& st) {
    if (r < 0) return r;
    st.mode = k.mode;
    st.size = (u64)k.size;
    st.mtime = (i64)k.mtime;
    st.device = k.device;
    st.inode = k.inode;
    return r;
}

// The thread control block: a pointer to itself first, the canary at 0x14.
struct alignas(64) threadblock {
    threadblock* self;
    uptr reserved[4];
    uptr canary;
    uptr spare[2];
};
static_assert(__builtin_offsetof(threadblock, canary) == 0x14, "canary slot");
threadblock mainthread;

// The kernel's segment descriptor of set_thread_area.
struct userdesc {
    u32 entry;
    u32 base;
    u32 limit;
    u32 flags;  // 32-bit segment, limit in pages, usable
};

}  // namespace

long linux_stat(const char* path, kfilestatus& st) {
    kstat64 k;
    return decoded(sys_stat64(path, &k), k, st);
}

long linux_lstat(const char* path, kfilestatus& st) {
    kstat64 k;
    return decoded(sys_lstat64(path, &k), k, st);
}

long linux_fstat(int fd, kfilestatus& st) {
    kstat64 k;
    return decoded(sys_fstat64(fd, &k), k, st);
}

void linux_setcanary(uptr canary) {
    mainthread.self = &mainthread;
    mainthread.canary = canary;
    userdesc d = {0xFFFFFFFFu, (u32)(uptr)&mainthread, 0xFFFFF, 0x51};
    if (sys_set_thread_area(&d) < 0) return;
    u32 selector = d.entry * 8 + 3;
    __asm__ volatile("movw %w0, %%gs" : : "q"(selector));
}

}  // namespace tw8
