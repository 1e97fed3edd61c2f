// The calls of the 32-bit ARM build whose records differ from the other
// builds': paths examined through the status fallback, fstat64, and the
// stack canary, which compiled code reads from a global.
#include "platform/linux/arm/stat_fallback.h"
#include "platform/linux/syscalls.h"

extern "C" tw8::uptr __stack_chk_guard;
tw8::uptr __stack_chk_guard;

namespace tw8 {

namespace {

long decoded(long r, const kstat64arm& k, kfilestatus& st) {
    if (r < 0) return r;
    st.mode = k.mode;
    st.size = (u64)k.size;
    st.mtime = (i64)k.times[2];
    st.device = k.device;
    st.inode = k.inode;
    return r;
}

}  // namespace

long linux_stat(const char* path, kfilestatus& st) {
    kstat64arm k;
    return decoded(os_statfallback(path, &k), k, st);
}

long linux_lstat(const char* path, kfilestatus& st) {
    kstat64arm k;
    return decoded(os_lstatfallback(path, &k), k, st);
}

long linux_fstat(int fd, kfilestatus& st) {
    kstat64arm k;
    return decoded(sys_fstat64(fd, &k), k, st);
}

void linux_setcanary(uptr canary) { __stack_chk_guard = canary; }

}  // namespace tw8
