// The platform operations of the freestanding Linux builds, straight on
// system calls: clocks, files, directories, memory blocks, console output,
// signals and the program's arguments and environment.
#include "platform/linux/syscalls.h"
#include "runtime/mem.h"
#include "runtime/module.h"
#include "runtime/os.h"
#include "runtime/platform/oslayer.h"
#include "runtime/printf.h"
#include "runtime/programinfo.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8 {

namespace {

const u32 maxenvironment = 1000;  // environment entries taken from the stack

// The cause of the last failed file operation (os_lasterror).
int lasterror = 0;

// Notes the cause of a failure (an error number, or os_error_notregular);
// answers fail. A kernel result r gives the number -r.
template <class T> T failed(T fail, long code) {
    lasterror = (int)code;
    return fail;
}

ktimeval now() {
    ktimeval tv = {0, 0};
    sys_gettimeofday(&tv, nullptr);
    return tv;
}

u32 milliseconds(const ktimeval& tv) { return (u32)tv.seconds * 1000u + (u32)(tv.microseconds / 1000); }

// A call that a signal interrupted is made again.
template <class F> long retried(F call) {
    long r;
    do r = call();
    while (r == -k_eintr);
    return r;
}

bool isdirectory(u32 mode) { return (mode & mode_type) == mode_dir; }
bool isregular(u32 mode) { return (mode & mode_type) == mode_regular; }

u32 localtime(i64 utc) { return (u32)(utc + process->localtimeoffset); }

}  // namespace

// ---------------------------------------------------------------- clocks

u32 os_getms32() { return milliseconds(now()); }

u32 os_getus32() {
    ktimeval tv = now();
    return (u32)tv.seconds * 1000000u + (u32)tv.microseconds;
}

u32 os_getms32_sec1970(int& seconds) {
    ktimeval tv;
    ktimezone tz = {0, 0};
    bool first = process && !(process->platformflags & platform_tzknown);
    sys_gettimeofday(&tv, first ? &tz : nullptr);
    if (first) {
        // The kernel's zone, in minutes west; its daylight-saving word
        // means nothing on Linux.
        process->tzoffset = tz.minuteswest * 60;
        process->platformflags |= platform_tzknown;
    }
    i32 offset = process ? process->tzoffset : 0;
    seconds = (int)((i64)tv.seconds - offset);
    return milliseconds(tv);
}

int os_getlocaltimeoffset() { return process ? -process->tzoffset : 0; }

void os_sleep(unsigned ms) {
    // A signal ends the pause early, so that the stop flag is seen at once.
    ktimespec t = {(long)(ms / 1000), (long)(ms % 1000) * 1000000L};
    sys_nanosleep(&t, nullptr);
}

// ---------------------------------------------------------------- files

int os_fopen(const char* path, unsigned mode) {
    if (!path) return 0;
    int flags;
    switch (mode) {
    case os_openread: flags = k_rdonly; break;
    case os_openwrite: flags = k_wronly; break;
    case os_opencreate: flags = k_rdwr | k_creat | k_trunc; break;
    case os_openlocked:
    case os_openreadwrite: flags = k_rdwr; break;
    case os_createnew: flags = k_rdwr | k_creat | k_excl | k_nofollow; break;
    default: return 0;
    }
    // Created files are never executable: 0666 under the process's mask.
    long fd = retried([&] { return sys_open(path, flags | k_cloexec | k_largefile, 0666); });
    // A name taken already, by a file or a link: the caller may try another.
    if (fd < 0 && mode == os_createnew && (fd == -k_eexist || fd == -k_eloop)) return failed(0, os_error_exists);
    if (fd <= 0) return failed(0, -fd);
    if (mode == os_openlocked && sys_flock((int)fd, k_lockexnb) != 0) printf("could not lock file %s\n", path);
    return (int)fd;
}

int os_fopenregular(const char* path) {
    kfilestatus st;
    if (!path) return failed(0, k_enoent);
    long r = linux_stat(path, st);
    if (r != 0) return failed(0, -r);
    if (isdirectory(st.mode)) return failed(0, k_eisdir);
    if (!isregular(st.mode)) return failed(0, os_error_notregular);
    // Non-blocking for the open only: should the path have become a FIFO
    // since the stat, the open does not wait for a writer.
    long fd = retried([&] { return sys_open(path, k_rdonly | k_cloexec | k_nonblock | k_noctty | k_largefile, 0); });
    if (fd <= 0) return failed(0, -fd);
    if (linux_fstat((int)fd, st) != 0 || !isregular(st.mode)) {
        sys_close((int)fd);
        return failed(0, os_error_notregular);
    }
    long fl = sys_fcntl((int)fd, k_getfl, 0);
    if (fl >= 0) sys_fcntl((int)fd, k_setfl, fl & ~(long)k_nonblock);
    return (int)fd;
}

int os_fcreateprivate(const char* path) {
    if (!path) return failed(0, k_enoent);
    long fd = retried([&] {
        return sys_open(path, k_wronly | k_creat | k_nofollow | k_cloexec | k_nonblock | k_noctty | k_largefile,
                        0600);
    });
    if (fd <= 0) return failed(0, -fd);
    // Truncated only once it is known to be the user's own regular file.
    kfilestatus st;
    if (linux_fstat((int)fd, st) != 0 || !isregular(st.mode) || st.uid != (u32)sys_geteuid() ||
        sys_ftruncate((int)fd, 0) != 0) {
        sys_close((int)fd);
        return failed(0, os_error_notregular);
    }
    long fl = sys_fcntl((int)fd, k_getfl, 0);
    if (fl >= 0) sys_fcntl((int)fd, k_setfl, fl & ~(long)k_nonblock);
    return (int)fd;
}

void os_close(int fd) {
    if (!fd) {
        os_puts("close 0!!");
        return;
    }
    sys_close(fd);
}

int os_read(int fd, void* buf, unsigned n) {
    long r = retried([&] { return sys_read(fd, buf, n); });
    if (r >= 0) return (int)r;
    return r == -k_eagain ? 0 : failed(-1, -r);
}

int os_write(int fd, const void* buf, unsigned n) {
    long r = retried([&] { return sys_write(fd, buf, n); });
    if (r >= 0) return (int)r;
    return r == -k_eagain ? 0 : failed(-1, -r);
}

void os_fseek(int fd, unsigned long long pos) { linux_seek(fd, (i64)pos, k_seekset); }

void os_setfilenonblock(int fd) {
    long fl = sys_fcntl(fd, k_getfl, 0);
    if (fl >= 0) sys_fcntl(fd, k_setfl, fl | k_nonblock);
}

bool os_unlink(const char* path) {
    if (!path) return false;
    long r = sys_unlink(path);
    return r == 0 || failed(false, -r);
}

bool os_rename(const char* from, const char* to) {
    if (!from || !to) return false;
    long r = sys_rename(from, to);
    return r == 0 || failed(false, -r);
}

int os_canreplace(const char* path) {
    kfilestatus st;
    if (!path) return k_enoent;
    long r = linux_lstat(path, st);
    if (r != 0) return r == -k_enoent ? 0 : (int)-r;
    if ((st.mode & mode_type) == mode_link) return 0;
    if (isdirectory(st.mode)) return k_eisdir;
    r = sys_access(path, k_writeok);
    return r == 0 ? 0 : (int)-r;
}

void os_fcopymode(int fd, const char* path) {
    kfilestatus old, now;
    if (!path || linux_lstat(path, old) != 0 || !isregular(old.mode) || linux_fstat(fd, now) != 0) return;
    u32 mode = old.mode & 0777;
    if (now.gid != old.gid && sys_fchown(fd, 0xFFFFFFFFu, old.gid) != 0) mode &= 0707 | (now.mode & 070);
    sys_fchmod(fd, mode);
}

int os_lasterror() { return lasterror; }

namespace {

// The texts of the errors that file operations meet; the kernel's numbers,
// the same on the three processors.
struct errortext {
    int code;
    const char* text;
};
const errortext errortexts[] = {
    {1, "Operation not permitted"},
    {2, "No such file or directory"},
    {4, "Interrupted system call"},
    {5, "Input/output error"},
    {6, "No such device or address"},
    {9, "Bad file descriptor"},
    {11, "Resource temporarily unavailable"},
    {12, "Cannot allocate memory"},
    {13, "Permission denied"},
    {14, "Bad address"},
    {16, "Device or resource busy"},
    {17, "File exists"},
    {18, "Invalid cross-device link"},
    {19, "No such device"},
    {20, "Not a directory"},
    {21, "Is a directory"},
    {22, "Invalid argument"},
    {23, "Too many open files in system"},
    {24, "Too many open files"},
    {26, "Text file busy"},
    {27, "File too large"},
    {28, "No space left on device"},
    {29, "Illegal seek"},
    {30, "Read-only file system"},
    {31, "Too many links"},
    {32, "Broken pipe"},
    {36, "File name too long"},
    {38, "Function not implemented"},
    {39, "Directory not empty"},
    {40, "Too many levels of symbolic links"},
    {75, "Value too large for defined data type"},
    {95, "Operation not supported"},
    {116, "Stale file handle"},
    {122, "Disk quota exceeded"},
};

}  // namespace

const char* os_errortext(int code) {
    if (code == os_error_notregular) return "not a regular file";
    if (code == os_error_exists) return "File exists";
    for (const errortext& e : errortexts)
        if (e.code == code) return e.text;
    return "unknown error";
}

bool os_fileexists(const char* path) {
    kfilestatus st;
    return path && linux_stat(path, st) == 0 && !isdirectory(st.mode);
}

unsigned long long os_fsize(const char* path) {
    kfilestatus st;
    if (!path || linux_stat(path, st) != 0) return 0;
    return st.size;
}

unsigned long long os_fsize(int fd) {
    i64 cur = linux_seek(fd, 0, k_seekcur);
    i64 end = linux_seek(fd, 0, k_seekend);
    if (cur >= 0) linux_seek(fd, cur, k_seekset);
    return end > 0 ? (unsigned long long)end : 0;
}

u32 os_ftime(const char* path) {
    kfilestatus st;
    if (!path || linux_stat(path, st) != 0) return 0;
    return localtime(st.mtime);
}

bool os_fileid(const char* path, u64& device, u64& inode) {
    kfilestatus st;
    if (!path || linux_stat(path, st) != 0) return false;
    device = st.device;
    inode = st.inode;
    return true;
}

bool os_fileid(int fd, u64& device, u64& inode) {
    kfilestatus st;
    if (linux_fstat(fd, st) != 0) return false;
    device = st.device;
    inode = st.inode;
    return true;
}

bool os_fileinfo(data& record) {
    record.type = type_file;
    record.u.file.size = 0;
    const char* path = (const char*)record.payload;
    kfilestatus st;
    if (!path || linux_lstat(path, st) != 0) {
        record.u.file.kind = kind_other;
        return false;
    }
    if ((st.mode & mode_type) == mode_link) {
        record.u.file.fileflags |= fileflag_link;
        unsigned room;
        if (char* target = os_linktarget(record, room)) {
            long r = room ? sys_readlink(path, target, room) : -1;
            target[r > 0 ? r : 0] = 0;
        }
        // A dangling link keeps its own status: kind other, its own time
        // and permissions.
        kfilestatus tt;
        if (linux_stat(path, tt) == 0) st = tt;
    } else {
        record.u.file.fileflags &= (u8)~fileflag_link;
    }
    os_setfileinfo(record, st.mode, st.size, st.mtime);
    return true;
}

namespace {

// The kernel's directory record of getdents64.
const unsigned dirent_reclen = 16;
const unsigned dirent_name = 19;

u16 read16(const u8* p) { return (u16)(p[0] | p[1] << 8); }

}  // namespace

char** os_getdirentries(const char* path, smem& arena, unsigned& count) {
    count = 0;
    if (!path) return nullptr;
    long fd = retried([&] { return sys_open(path, k_rdonly | k_directory | k_cloexec | k_largefile, 0); });
    if (fd < 0) return nullptr;
    mem* root = rootmem();
    u8* area = (u8*)root->gettmp1k();
    os_namelist list;
    list.init();
    for (;;) {
        long got = retried([&] { return sys_getdents64((int)fd, area, 1024); });
        if (got <= 0) break;
        // Walk the records the call returned, no further.
        for (long at = 0; at + (long)dirent_name < got;) {
            const u8* e = area + at;
            unsigned reclen = read16(e + dirent_reclen);
            if (reclen <= dirent_name || at + (long)reclen > got) break;
            at += reclen;
            char name[256];
            unsigned n = 0;
            for (const u8* c = e + dirent_name; n < reclen - dirent_name && n < sizeof name - 1 && *c; c++)
                name[n++] = (char)*c;
            name[n] = 0;
            if (n) list.add(arena, name);
        }
    }
    sys_close((int)fd);
    root->freetmp1k();
    count = list.count;
    return list.finish(arena);
}

const char* os_getwd(char* buf) {
    buf[0] = '/';
    buf[1] = 0;
    long r = sys_getcwd(buf, os_maxpath);
    if (r < 0) {
        buf[0] = '/';
        buf[1] = 0;
        return nullptr;
    }
    return buf;
}

// ---------------------------------------------------------------- memory

void* os_getmem(u64 n) { return n ? linux_mmap(n) : nullptr; }

void os_freemem(void* p, u64 n) {
    if (p && n) sys_munmap(p, (unsigned long)n);
}

void* os_resizemem(void* p, u64 oldsize, u64 newsize) {
    if (!p) return os_getmem(newsize);
    if (!newsize) return nullptr;
    void* q = sys_mremap(p, (unsigned long)oldsize, (unsigned long)newsize, k_mremapmaymove);
    // The kernel answers an error as a small negative number.
    return (uptr)q >= (uptr)-4095 ? nullptr : q;
}

// ---------------------------------------------------------------- console

// Retries a full pipe or an interrupted call, a hundred times at most, a
// millisecond apart, and gives up at once, and for good, on an output that is
// gone.
void os_consolewrite(int fd, const char* text, unsigned n) {
    static u8 noprocessflags = 0;
    u8& flags = process ? process->platformflags : noprocessflags;
    u8 dead = fd == 2 ? platform_stderrdead : platform_stdoutdead;
    if (flags & dead) return;
    int failures = 0;
    while (n) {
        long r = sys_write(fd, text, n);
        if (r > 0) {
            text += r;
            n -= (unsigned)r;
            failures = 0;
            continue;
        }
        if (r < 0 && r != -k_eagain && r != -k_eintr) {
            flags |= dead;
            return;
        }
        if (++failures > 100) return;
        if (r == -k_eintr) continue;
        os_sleep(1);
    }
}

// ---------------------------------------------------------------- process

namespace {

// Installed with the extended information, so that every processor's kernel
// builds the frame that rt_sigreturn takes down.
void sighandler(int sig, void*, void*) { os_signalstop(sig); }

void setsignal(int sig, unsigned long handler) {
    ksigaction a;
    a.handler = handler;
    a.flags = k_sarestart | k_sarestorer | k_sasiginfo;
    a.restorer = (unsigned long)&sys_sigrestorer;
    a.mask[0] = a.mask[1] = 0;
    sys_rt_sigaction(sig, &a, nullptr, sizeof a.mask);
}

void os_initsignals() {
    // A write past the file-size limit then fails like a full disk, and the
    // writer reports it, instead of the process ending with no word.
    const int ignored[] = {k_sigpipe, k_sigttin, k_sigxfsz};
    for (int sig : ignored) setsignal(sig, k_sigign);
    const int handled[] = {k_sighup, k_sigint, k_sigquit, k_sigterm};
    for (int sig : handled) setsignal(sig, (unsigned long)&sighandler);
}

void os_exitstdio() {
    process->outputhook = nullptr;
    if (process->platformflags & platform_terminalsaved) {
        if (process->savedterminal) sys_ioctl(0, k_tcsets, process->savedterminal);
        long fl = sys_fcntl(0, k_getfl, 0);
        if (fl >= 0) sys_fcntl(0, k_setfl, fl & ~(long)k_nonblock);
        if (process->platformflags & platform_escapemode)
            sys_write(1, "\033[?25h\033[0m\033[999;1f\033[?1003l\n", 27);
    }
}

}  // namespace

void os_init() {
    // A closed standard descriptor would be handed to the next file opened;
    // give it /dev/null instead. The open takes the lowest free descriptor,
    // which is the closed one.
    for (int fd = 0; fd <= 2; fd++) {
        if (sys_fcntl(fd, k_getfd, 0) != -k_ebadf) continue;
        long n = sys_open("/dev/null", fd == 0 ? k_rdonly : k_wronly, 0);
        if (n >= 0 && n != fd) sys_close((int)n);
    }
    os_initsignals();
}

void os_exit() { os_exitstdio(); }

u32 os_getpid() {
    if (!process->pid) process->pid = (u32)sys_getpid();
    return process->pid;
}

[[noreturn]] void os_terminate(int code) { sys_exit(code); }

// ---------------------------------------------------------------- program information

namespace {

// The argument and environment vectors, copied from the initial stack into
// the root pool: the arguments as the start record gives them, the
// environment from the vector that follows them there.
void os_buildargs(programinfo* info, startrecord* st) {
    mem* root = rootmem();
    i32 argc = st->argc > 0 ? st->argc : 0;
    char** argv = (char**)root->sgetmem0(checkedsize((u64)argc + 1, sizeof(char*)));
    for (i32 i = 0; i < argc; i++) argv[i] = st->argv[i];
    info->argv = argv;
    info->argc = argc;
    char** stackenv = st->argv + argc + 1;
    u32 count = 0;
    while (count < maxenvironment && stackenv[count]) count++;
    char** env = (char**)root->sgetmem0(checkedsize((u64)count + 1, sizeof(char*)));
    for (u32 i = 0; i < count; i++) env[i] = stackenv[i];
    info->environment = env;
}

}  // namespace

void os_getprogramnameandargs() {
    programinfo* info = getprograminfo();
    // The fill moves the argument vector down one place; it must never run
    // twice.
    if (info->argv) return;
    startrecord* st = process->start;
    if (!st || !st->argv) return;
    os_buildargs(info, st);
    fillprograminfo(info);
}

void os_getworkdir() { os_getprogramnameandargs(); }

}  // namespace tw8
