// The system calls of the freestanding Linux builds: one stub per call (the
// rows of syscalls.def, made by syscalls_<cpu>.S), the kernel's constants and
// records, and the calls whose records differ between 64 and 32 bits. Every stub
// returns the kernel's raw result, a negative errno on failure.
#pragma once
#include "runtime/types.h"

#if !defined(__x86_64__) && !defined(__i386__) && !defined(__arm__)
#error "the freestanding Linux layer knows x86-64, i386 and 32-bit ARM"
#endif

extern "C" {

long sys_read(int fd, void* buf, unsigned long n);
long sys_write(int fd, const void* buf, unsigned long n);
long sys_open(const char* path, int flags, int mode);
long sys_close(int fd);
long sys_ioctl(int fd, unsigned long request, const void* arg);
long sys_nanosleep(const void* request, void* remaining);
long sys_getpid();
long sys_geteuid();  // geteuid32 on the 32-bit processors
long sys_ftruncate(int fd, unsigned long length);
long sys_fchmod(int fd, unsigned long mode);
long sys_fchown(int fd, unsigned long uid, unsigned long gid);  // fchown32 on the 32-bit processors
long sys_kill(int pid, int sig);
long sys_fcntl(int fd, int cmd, long arg);
long sys_flock(int fd, int operation);
long sys_getdents64(int fd, void* buf, unsigned long n);
long sys_getcwd(char* buf, unsigned long n);
long sys_unlink(const char* path);
long sys_rename(const char* from, const char* to);
long sys_access(const char* path, long mode);
void* sys_mremap(void* p, unsigned long oldsize, unsigned long newsize, long flags);
long sys_readlink(const char* path, char* buf, unsigned long n);
long sys_gettimeofday(void* tv, void* tz);
long sys_munmap(void* p, unsigned long n);
long sys_rt_sigaction(int sig, const void* action, void* old, unsigned long masksize);
[[noreturn]] void sys_exit(int status);
// Where a signal handler returns to: the rt_sigreturn call, on the handler's
// frame as the kernel left it.
void sys_sigrestorer();

#if defined(__x86_64__)
long sys_stat(const char* path, void* st);
long sys_lstat(const char* path, void* st);
long sys_fstat(int fd, void* st);
long sys_lseek(int fd, long offset, int whence);
long sys_mmap(void* addr, unsigned long n, int prot, int flags, int fd, long offset);
long sys_arch_prctl(int code, unsigned long addr);
#else
long sys_stat64(const char* path, void* st);
long sys_lstat64(const char* path, void* st);
long sys_fstat64(int fd, void* st);
long sys_llseek(int fd, unsigned long high, unsigned long low, tw8::i64* result, int whence);
long sys_mmap2(void* addr, unsigned long n, int prot, int flags, int fd, unsigned long pageoffset);
#endif
#if defined(__arm__)
long sys_stat(const char* path, void* st);
long sys_lstat(const char* path, void* st);
#endif
#if defined(__i386__)
long sys_set_thread_area(void* descriptor);
#endif

}  // extern "C"

namespace tw8 {

// errno values, as the negative results of the calls.
enum : int {
    k_enoent = 2,
    k_eintr = 4,
    k_ebadf = 9,
    k_eagain = 11,
    k_eexist = 17,
    k_eisdir = 21,
    k_enosys = 38,
    k_eloop = 40,
};

// open flags.
enum : int {
    k_rdonly = 0,
    k_wronly = 1,
    k_rdwr = 2,
    k_creat = 0x40,
    k_excl = 0x80,
    k_noctty = 0x100,
    k_trunc = 0x200,
    k_nonblock = 0x800,
    k_cloexec = 0x80000,
#if defined(__arm__)
    k_directory = 0x4000,
    k_nofollow = 0x8000,
    k_largefile = 0x20000,
#elif defined(__i386__)
    k_directory = 0x10000,
    k_nofollow = 0x20000,
    k_largefile = 0x8000,
#else
    k_directory = 0x10000,
    k_nofollow = 0x20000,
    k_largefile = 0,  // implied on 64-bit kernels
#endif
};

// fcntl, flock, ioctl, lseek.
enum : int { k_getfd = 1, k_getfl = 3, k_setfl = 4, k_lockexnb = 6, k_seekset = 0, k_seekcur = 1, k_seekend = 2 };
const unsigned long k_tcsets = 0x5402;

// Signals and their installation.
enum : int { k_sighup = 1, k_sigint = 2, k_sigquit = 3, k_sigpipe = 13, k_sigterm = 15, k_sigttin = 21, k_sigxfsz = 25 };

// access, mremap.
enum : int { k_writeok = 2, k_mremapmaymove = 1 };
const unsigned long k_sarestart = 0x10000000;
const unsigned long k_sarestorer = 0x04000000;
const unsigned long k_sasiginfo = 0x4;
const unsigned long k_sigign = 1;

// The kernel's signal action record of rt_sigaction on every processor.
struct ksigaction {
    unsigned long handler;
    unsigned long flags;
    unsigned long restorer;
    u32 mask[2];
};

struct ktimeval {
    long seconds;
    long microseconds;
};
struct ktimezone {
    int minuteswest;
    int dsttime;
};
struct ktimespec {
    long seconds;
    long nanoseconds;
};

// What the layer reads of a file's status, whatever the processor's record.
struct kfilestatus {
    u32 mode;  // type (oslayer.h) and permission bits
    u64 size;
    i64 mtime;  // UTC seconds
    u64 device;
    u64 inode;
    u32 uid;  // owner
    u32 gid;  // group
};
#if !defined(__x86_64__)
// The 64-bit status record of stat64, lstat64 and fstat64 on both 32-bit
// processors; the two place its 64-bit fields by their own alignment rules.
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
    u32 times[6];  // access, modification, change: {seconds, nanoseconds}
    u64 inode;
};
#if defined(__arm__)
static_assert(sizeof(kstat64) == 104 && __builtin_offsetof(kstat64, mode) == 16 &&
                  __builtin_offsetof(kstat64, size) == 48 && __builtin_offsetof(kstat64, times) == 72 &&
                  __builtin_offsetof(kstat64, inode) == 96,
              "ARM 64-bit status record");
#else
static_assert(sizeof(kstat64) == 96 && __builtin_offsetof(kstat64, mode) == 16 &&
                  __builtin_offsetof(kstat64, size) == 44 && __builtin_offsetof(kstat64, times) == 64 &&
                  __builtin_offsetof(kstat64, inode) == 88,
              "i386 64-bit status record");
#endif
#endif

// The calls that differ between 64 and 32 bits (syscalls_x86_64.cpp,
// syscalls_32bit.cpp): status of a path (following a final link or not) and
// of a descriptor, a 64-bit seek that gives the new position or a negative
// errno, and a private anonymous mapping (null on failure).
long linux_stat(const char* path, kfilestatus& st);
long linux_lstat(const char* path, kfilestatus& st);
long linux_fstat(int fd, kfilestatus& st);
i64 linux_seek(int fd, i64 offset, int whence);
void* linux_mmap(u64 n);

// A kernel result in -4095..-1 is an errno.
inline bool linux_failed(long r) { return (unsigned long)r > (unsigned long)-4096L; }

}  // namespace tw8
