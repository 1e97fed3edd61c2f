// The plain status record of the 32-bit ARM (EABI) kernel and the wrappers
// through which the ARM build examines paths: the 64-bit call, which reports
// every size, inode number and time whole, and the plain call when the
// kernel refuses the 64-bit one.
#pragma once
#include "platform/linux/syscalls.h"

namespace tw8 {

struct kstatarm {  // stat and lstat
    u32 device;
    u32 inode;
    u16 mode;
    u16 links;
    u16 uid;
    u16 gid;
    u32 rdev;
    u32 size;
    u32 blocksize;
    u32 blocks;
    u32 times[6];  // access, modification, change: {seconds, nanoseconds}
    u32 unused[2];
};
static_assert(sizeof(kstatarm) == 64 && __builtin_offsetof(kstatarm, mode) == 8 &&
                  __builtin_offsetof(kstatarm, size) == 20 && __builtin_offsetof(kstatarm, times) == 32,
              "ARM status record");

// stat64 (lstat64) of path into st; when the kernel has no such call, stat
// (lstat) and its fields copied into st. The result is that of the call that
// answered.
int os_statfallback(const char* path, kstat64* st);
int os_lstatfallback(const char* path, kstat64* st);

// Fault injection for the layer test: while set, the 64-bit calls answer as a
// kernel without them would.
extern bool os_statfallbacktest;

}  // namespace tw8
