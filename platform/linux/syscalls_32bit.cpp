// The calls of both 32-bit builds (i386, ARM) whose records differ from the
// x86-64 build's: the 64-bit status record, so that sizes, inode numbers and
// times of any file come whole (on ARM through the status fallback), seeks
// to 64-bit positions (_llseek) and mappings by mmap2.
#include "platform/linux/syscalls.h"
#if defined(__arm__)
#include "platform/linux/arm/stat_fallback.h"
#endif

namespace tw8 {

namespace {

long decoded(long r, const kstat64& k, kfilestatus& st) {
    if (r < 0) return r;
    st.mode = k.mode;
    st.size = (u64)k.size;
    st.mtime = (i64)k.times[2];
    st.device = k.device;
    st.inode = k.inode;
    st.uid = k.uid;
    st.gid = k.gid;
    return r;
}

}  // namespace

long linux_stat(const char* path, kfilestatus& st) {
    kstat64 k;
#if defined(__arm__)
    return decoded(os_statfallback(path, &k), k, st);
#else
    return decoded(sys_stat64(path, &k), k, st);
#endif
}

long linux_lstat(const char* path, kfilestatus& st) {
    kstat64 k;
#if defined(__arm__)
    return decoded(os_lstatfallback(path, &k), k, st);
#else
    return decoded(sys_lstat64(path, &k), k, st);
#endif
}

long linux_fstat(int fd, kfilestatus& st) {
    kstat64 k;
    return decoded(sys_fstat64(fd, &k), k, st);
}

i64 linux_seek(int fd, i64 offset, int whence) {
    i64 position = 0;
    long r = sys_llseek(fd, (unsigned long)((u64)offset >> 32), (unsigned long)(u32)offset, &position, whence);
    return r < 0 ? (i64)r : position;
}

void* linux_mmap(u64 n) {
    if (n > 0xFFFFFFFFu) return nullptr;
    long r = sys_mmap2(nullptr, (unsigned long)n, 3, 0x22, -1, 0);
    return linux_failed(r) ? nullptr : (void*)r;
}

}  // namespace tw8
