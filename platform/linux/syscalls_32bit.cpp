// The calls that both 32-bit builds make alike: a seek to any 64-bit
// position (_llseek) and mappings by mmap2.
#include "platform/linux/syscalls.h"

namespace tw8 {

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
