// The platform operations over the POSIX C interface: clocks, files,
// directories, memory blocks, console output and signals.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "runtime/mem.h"
#include "runtime/module.h"
#include "runtime/os.h"
#include "runtime/platform/oslayer.h"
#include "runtime/programinfo.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

// Carries out the os_ calls through the C library and turns the results into the program's
// conventions: 0 for no file, null or false for failure, and the cause in one lasterror that a
// later success does not clear. os_init has to come before files are opened, since it fills
// descriptors 0 to 2 and so lets 0 stand for no file. Time zone, process id and dead outputs are
// kept in the global process record, which must exist before calls such as os_ftime and os_getpid.
extern char** environ;

namespace tw8 {

namespace {

// The cause of the last failed file operation (os_lasterror).
int lasterror = 0;

// Notes the cause of a failure that has just happened; answers fail.
template <class T>
T failed(T fail, int code = 0) {
    // Without a code errno is taken, so nothing that may change errno can come between the failing
    // call and this one.
    lasterror = code ? code : errno;
    return fail;
}

// Stores seconds west of UTC, the opposite sign of tm_gmtoff: two hours east is 7200 there and
// -7200 here. The flag is set even when localtime_r fails, so the offset is then 0 and is not read
// again.
void readtimezone() {
    time_t now = ::time(nullptr);
    struct tm t;
    long west = 0;
    if (::localtime_r(&now, &t)) west = -t.tm_gmtoff;
    process->tzoffset = (i32)west;
    process->platformflags |= platform_tzknown;
}

}  // namespace

// The value wraps at 2^32, about every 49.7 days; an unsigned difference still gives the right
// interval across one wrap.
u32 os_getms32() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return (u32)tv.tv_sec * 1000u + (u32)(tv.tv_usec / 1000);
}

u32 os_getus32() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return (u32)tv.tv_sec * 1000000u + (u32)tv.tv_usec;
}

u32 os_getms32_sec1970(int& seconds) {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    if (process && !(process->platformflags & platform_tzknown)) readtimezone();
    i32 tz = process ? process->tzoffset : 0;
    // Subtracting the offset west of UTC gives local seconds: at UTC+2, tz is -7200 and 7200 is
    // added. The returned milliseconds stay in UTC.
    seconds = (int)((i64)tv.tv_sec - tz);
    return (u32)tv.tv_sec * 1000u + (u32)(tv.tv_usec / 1000);
}

int os_getlocaltimeoffset() { return process ? -process->tzoffset : 0; }

void os_sleep(unsigned ms) {
    // ms x 1024 microseconds; a signal ends the pause early so that the stop
    // flag is seen at once.
    u64 us = (u64)ms << 10;
    struct timespec ts;
    ts.tv_sec = (time_t)(us / 1000000);
    ts.tv_nsec = (long)((us % 1000000) * 1000);
    ::nanosleep(&ts, nullptr);
}

int os_fopen(const char* path, unsigned mode) {
    if (!path) return 0;
    int flags;
    switch (mode) {
    case os_openread: flags = O_RDONLY; break;
    case os_openwrite: flags = O_WRONLY; break;
    case os_opencreate: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case os_openlocked:
    case os_openreadwrite: flags = O_RDWR; break;
    case os_createnew: flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    default: return 0;
    }
    int fd = ::open(path, flags | O_CLOEXEC, 0666);
    // A name taken already, by a file or a link: the caller may try another.
    if (fd < 0 && mode == os_createnew && (errno == EEXIST || errno == ELOOP)) return failed(0, os_error_exists);
    // Descriptor 0 counts as failure because callers read 0 as no file; os_init keeps that number
    // taken.
    if (fd <= 0) return failed(0);
    if (mode == os_openlocked && ::flock(fd, LOCK_EX | LOCK_NB) != 0) printf("could not lock file %s\n", path);
    return fd;
}

int os_fopenregular(const char* path) {
    struct stat st;
    if (!path) return failed(0, ENOENT);
    if (::stat(path, &st) != 0) return failed(0);
    if (S_ISDIR(st.st_mode)) return failed(0, EISDIR);
    if (!S_ISREG(st.st_mode)) return failed(0, os_error_notregular);
    // Non-blocking for the open only: should the path have become a FIFO
    // since the stat, the open does not wait for a writer.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd <= 0) return failed(0);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(0, os_error_notregular);
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int os_fcreateprivate(const char* path) {
    if (!path) return 0;
    // O_TRUNC is left out because a file refused below must keep its contents. O_NONBLOCK makes a
    // FIFO without a reader fail instead of waiting.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd <= 0) return 0;
    struct stat st;
    // Truncated only once it is known to be the user's own regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return 0;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

void os_close(int fd) {
    if (!fd) {
        os_puts("close 0!!");
        return;
    }
    ::close(fd);
}

// Gives 0 both at the end of the file and when a non-blocking descriptor has nothing yet, so the
// result alone does not tell the two apart; -1 is an error with its cause noted.
int os_read(int fd, void* buf, unsigned n) {
    for (;;) {
        ssize_t r = ::read(fd, buf, n);
        if (r >= 0) return (int)r;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return failed(-1);
    }
}

// May write fewer than n bytes, or 0 when a non-blocking output is full, so the caller has to go
// on from the count returned.
int os_write(int fd, const void* buf, unsigned n) {
    for (;;) {
        ssize_t r = ::write(fd, buf, n);
        if (r >= 0) return (int)r;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return failed(-1);
    }
}

void os_fseek(int fd, unsigned long long pos) { ::lseek(fd, (off_t)pos, SEEK_SET); }

void os_setfilenonblock(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

bool os_unlink(const char* path) {
    if (!path) return false;
    return ::unlink(path) == 0 || failed(false);
}

bool os_rename(const char* from, const char* to) {
    if (!from || !to) return false;
    return ::rename(from, to) == 0 || failed(false);
}

// Examines the name itself, without following links, because a rename replaces a link and not its
// target. The folder's rights are not looked at; outputfile::create meets those when it makes the
// temporary file there.
int os_canreplace(const char* path) {
    struct stat st;
    if (!path) return ENOENT;
    if (::lstat(path, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st.st_mode)) return 0;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return ::access(path, W_OK) == 0 ? 0 : errno;
}

void os_fcopymode(int fd, const char* path) {
    struct stat old, now;
    if (!path || ::lstat(path, &old) != 0 || !S_ISREG(old.st_mode) || ::fstat(fd, &now) != 0) return;
    mode_t mode = old.st_mode & 0777;
    // The group is set before the bits, so that the old group's rights do not pass to another
    // group. When it cannot be set, the group digit is cut to what the new file has: old 0664 and
    // new 0644 give the mask 0747 and the result 0644.
    if (now.st_gid != old.st_gid && ::fchown(fd, (uid_t)-1, old.st_gid) != 0) mode &= 0707 | (now.st_mode & 070);
    ::fchmod(fd, mode);
}

int os_lasterror() { return lasterror; }

const char* os_errortext(int code) {
    if (code == os_error_notregular) return "not a regular file";
    if (code == os_error_exists) return "File exists";
    if (code <= 0) return "unknown error";
    const char* t = ::strerror(code);
    return t ? t : "unknown error";
}

bool os_fileexists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

unsigned long long os_fsize(const char* path) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return 0;
    return (unsigned long long)st.st_size;
}

// Seeks to the end and back, so the file position is kept; a pipe cannot seek, and its -1 becomes
// 0.
unsigned long long os_fsize(int fd) {
    off_t cur = ::lseek(fd, 0, SEEK_CUR);
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (cur >= 0) ::lseek(fd, cur, SEEK_SET);
    return end > 0 ? (unsigned long long)end : 0;
}

u32 os_ftime(const char* path) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return 0;
    return (u32)((i64)st.st_mtime + process->localtimeoffset);
}

bool os_fileid(const char* path, u64& device, u64& inode) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return false;
    device = (u64)st.st_dev;
    inode = (u64)st.st_ino;
    return true;
}

bool os_fileid(int fd, u64& device, u64& inode) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    device = (u64)st.st_dev;
    inode = (u64)st.st_ino;
    return true;
}

bool os_fileinfo(data& record) {
    record.type = type_file;
    record.u.file.size = 0;
    const char* path = (const char*)record.payload;
    struct stat st;
    if (!path || ::lstat(path, &st) != 0) {
        record.u.file.kind = kind_other;
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        record.u.file.fileflags |= fileflag_link;
        unsigned room;
        if (char* target = os_linktarget(record, room)) {
            // readlink adds no NUL and cuts a target longer than room; a failure or a room of 0
            // leaves an empty string.
            ssize_t r = room ? ::readlink(path, target, room) : -1;
            target[r > 0 ? r : 0] = 0;
        }
        // A dangling link keeps its own status: kind other, its own time
        // and permissions.
        struct stat tt;
        // A link takes its target's kind, size, time and permissions; the flag and the stored
        // target show that it is a link.
        if (::stat(path, &tt) == 0) st = tt;
    } else {
        record.u.file.fileflags &= (u8)~fileflag_link;
    }
    os_setfileinfo(record, (u32)st.st_mode, (u64)st.st_size, (i64)st.st_mtime);
    return true;
}

// Null means that the directory could not be opened; an empty one gives a list with just the
// closing null. Names are copied as they are read, since readdir may reuse its entry.
char** os_getdirentries(const char* path, smem& arena, unsigned& count) {
    count = 0;
    DIR* d = path ? ::opendir(path) : nullptr;
    if (!d) return nullptr;
    os_namelist list;
    list.init();
    while (struct dirent* e = ::readdir(d)) list.add(arena, e->d_name);
    ::closedir(d);
    count = list.count;
    return list.finish(arena);
}

const char* os_getwd(char* buf) {
    buf[0] = '/';
    buf[1] = 0;
    return ::getcwd(buf, os_maxpath);
}

void* os_getmem(u64 n) {
    if (!n) return nullptr;
    void* p = ::mmap(nullptr, (size_t)n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void os_freemem(void* p, u64 n) {
    if (p && n) ::munmap(p, (size_t)n);
}

void* os_resizemem(void* p, u64 oldsize, u64 newsize) {
    if (!p) return os_getmem(newsize);
    if (!newsize) return nullptr;
#ifdef __linux__
    // Without MREMAP_MAYMOVE a block with no free space behind it could not grow. After a success
    // only the returned address is valid.
    void* q = ::mremap(p, (size_t)oldsize, (size_t)newsize, MREMAP_MAYMOVE);
    return q == MAP_FAILED ? nullptr : q;
#else
    void* q = os_getmem(newsize);
    if (!q) return nullptr;
    __builtin_memcpy(q, p, (size_t)(oldsize < newsize ? oldsize : newsize));
    os_freemem(p, oldsize);
    return q;
#endif
}

// Retries a full pipe or an interrupted call, a hundred times at most, and
// gives up at once, and for good, on an output that is gone.
void os_consolewrite(int fd, const char* text, unsigned n) {
    // Static, so that an output found dead before the process record exists stays marked for later
    // calls.
    static u8 noprocessflags = 0;
    u8& flags = process ? process->platformflags : noprocessflags;
    u8 dead = fd == 2 ? platform_stderrdead : platform_stdoutdead;
    if (flags & dead) return;
    int failures = 0;
    while (n) {
        ssize_t r = ::write(fd, text, n);
        if (r > 0) {
            text += r;
            n -= (unsigned)r;
            failures = 0;
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            flags |= dead;
            return;
        }
        // A write of 0 bytes counts as a failure too. With 1024 microseconds between tries, a
        // stuck output is left after about 102 ms and the rest of the text is dropped, but the
        // output is not marked dead.
        if (++failures > 100) return;
        if (r < 0 && errno == EINTR) continue;
        ::usleep(1024);
    }
}

namespace {

void sighandler(int sig) { os_signalstop(sig); }

void os_initsignals() {
    struct sigaction sa;
    __builtin_memset(&sa, 0, sizeof sa);
    // Ignoring SIGPIPE turns a write to a closed pipe into an EPIPE error, which os_consolewrite
    // takes as a dead output. Ignoring SIGTTIN makes a background read from the terminal fail
    // instead of stopping the process.
    sa.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &sa, nullptr);
    ::sigaction(SIGTTIN, &sa, nullptr);
    // A write past the file-size limit then fails like a full disk, and the
    // writer reports it, instead of the process ending with no word.
    ::sigaction(SIGXFSZ, &sa, nullptr);
    sa.sa_handler = sighandler;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGQUIT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // A closed terminal stops the run as a termination does.
    ::sigaction(SIGHUP, &sa, nullptr);
}

void os_exitstdio() {
    process->outputhook = nullptr;
    if (process->platformflags & platform_terminalsaved) {
        if (process->savedterminal) ::tcsetattr(0, TCSANOW, (struct termios*)process->savedterminal);
        int fl = ::fcntl(0, F_GETFL);
        if (fl >= 0) ::fcntl(0, F_SETFL, fl & ~O_NONBLOCK);
        if (process->platformflags & platform_escapemode) {
            // The 27 bytes show the cursor, reset the colours, move to the bottom line and end
            // mouse tracking; the count has to change with the text.
            ssize_t r = ::write(1, "\033[?25h\033[0m\033[999;1f\033[?1003l\n", 27);
            (void)r;
        }
    }
}

}  // namespace

void os_init() {
    // A closed standard descriptor would be handed to the next file opened;
    // give it /dev/null instead.
    for (int fd = 0; fd <= 2; fd++) {
        // open takes the lowest free number and the loop climbs from 0, so n is normally fd
        // itself; the move below covers the other case.
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (n >= 0 && n != fd) {
                ::dup2(n, fd);
                ::close(n);
            }
        }
    }
    os_initsignals();
}

void os_exit() { os_exitstdio(); }

u32 os_getpid() {
    if (!process->pid) process->pid = (u32)::getpid();
    return process->pid;
}

// _exit runs no exit handlers, so console text still in the buffer is lost unless consoleterminate
// wrote it first.
[[noreturn]] void os_terminate(int code) { ::_exit(code); }

// ---------------------------------------------------------------- program information

void os_getprogramnameandargs() {
    programinfo* info = getprograminfo();
    // The fill moves the start record's vector down one place; it must never
    // run twice on the same vector.
    if (info->argv) return;
    info->environment = environ;
    startrecord* st = process->start;
    // Without a start record info->argv stays null, so a later call can still do the fill.
    if (!st || !st->argv) return;
    info->argv = st->argv;
    info->argc = st->argc;
    fillprograminfo(info);
}

void os_getworkdir() { os_getprogramnameandargs(); }

}  // namespace tw8
