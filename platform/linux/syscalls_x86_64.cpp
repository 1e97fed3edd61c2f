// The calls of the x86-64 build whose records differ from the 32-bit
// builds': the kernel's status record, lseek and mmap.
#include "platform/linux/syscalls.h"

namespace tw8 {

namespace {

// The kernel fills this record by offset, so the order and widths of the fields must stay as they
// are; links stands before mode here, unlike in the 32-bit record.
struct kstat {
    u64 device;
    u64 inode;
    u64 links;
    u32 mode;
    u32 uid;
    u32 gid;
    u32 pad0;
    u64 rdev;
    i64 size;
    i64 blocksize;
    i64 blocks;
    i64 atime, atimens;
    i64 mtime, mtimens;
    i64 ctime, ctimens;
    i64 reserved[3];
};
static_assert(sizeof(kstat) == 144 && __builtin_offsetof(kstat, mode) == 24 &&
                  __builtin_offsetof(kstat, size) == 48 && __builtin_offsetof(kstat, mtime) == 88,
              "x86-64 status record");

// Checks r before touching k: after a failed call the record was never filled, and st keeps what
// the caller had in it.
long decoded(long r, const kstat& k, kfilestatus& st) {
    if (r < 0) return r;
    st.mode = k.mode;
    st.size = (u64)k.size;
    st.mtime = k.mtime;
    st.device = k.device;
    st.inode = k.inode;
    st.uid = k.uid;
    st.gid = k.gid;
    return r;
}

}  // namespace

long linux_stat(const char* path, kfilestatus& st) {
    kstat k;
    return decoded(sys_stat(path, &k), k, st);
}

long linux_lstat(const char* path, kfilestatus& st) {
    kstat k;
    return decoded(sys_lstat(path, &k), k, st);
}

long linux_fstat(int fd, kfilestatus& st) {
    kstat k;
    return decoded(sys_fstat(fd, &k), k, st);
}

i64 linux_seek(int fd, i64 offset, int whence) { return sys_lseek(fd, (long)offset, whence); }

void* linux_mmap(u64 n) {
    // A length of 0 makes the kernel answer -22 (EINVAL), which linux_failed recognises, so the
    // caller gets null.
    long r = sys_mmap(nullptr, (unsigned long)n, 3, 0x22, -1, 0);
    return linux_failed(r) ? nullptr : (void*)r;
}

}  // namespace tw8
