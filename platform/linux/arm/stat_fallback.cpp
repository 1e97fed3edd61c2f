// The ARM build's way to a path's status: the 64-bit call first, the plain
// call when the kernel refuses it, its fields copied into the 64-bit record.
#include "platform/linux/arm/stat_fallback.h"

namespace tw8 {

bool os_statfallbacktest = false;

namespace {

typedef long (*statcall)(const char*, void*);

int fallback(const char* path, kstat64* st, statcall wide, statcall plain) {
    long r = os_statfallbacktest ? -(long)k_enosys : wide(path, st);
    if (r != -(long)k_enosys) return (int)r;
    kstatarm narrow;
    r = plain(path, &narrow);
    if (r < 0) return (int)r;
    st->device = narrow.device;
    st->inode = narrow.inode;
    st->mode = narrow.mode;
    st->uid = narrow.uid;
    st->gid = narrow.gid;
    st->size = narrow.size;
    for (unsigned i = 0; i < 6; i++) st->times[i] = narrow.times[i];
    return (int)r;
}

}  // namespace

int os_statfallback(const char* path, kstat64* st) { return fallback(path, st, sys_stat64, sys_stat); }

int os_lstatfallback(const char* path, kstat64* st) { return fallback(path, st, sys_lstat64, sys_lstat); }

}  // namespace tw8
