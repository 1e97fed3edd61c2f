// The freestanding Linux layer on its own build: clocks, sleep, files of
// every kind (a 5 GiB sparse file among them), directories, memory blocks,
// the environment from the stack, signals, and on ARM the status fallback.
// layer_test.sh prepares the files and starts it:
//   layer_test DIR checks        all the checks on the files in DIR
//   layer_test DIR env N         the environment holds N entries
//   layer_test DIR cwd           the working directory is the one started in
//   layer_test DIR term          ends by its own SIGTERM (exit status 143)
//   layer_test DIR brokenpipe    standard output is a pipe nobody reads
//   layer_test DIR closed        started with descriptors 0 to 2 closed
// Each prints a line per failed check and "N passed, N failed"; the exit
// status is 1 when a check failed.
#include "platform/linux/syscalls.h"
#include "runtime/mem.h"
#include "runtime/module.h"
#include "runtime/os.h"
#include "runtime/printf.h"
#include "runtime/programinfo.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"
#if defined(__arm__)
#include "platform/linux/arm/stat_fallback.h"
#endif

extern "C" {
void* memcpy(void* dst, const void* src, decltype(sizeof 0) n);
void* memmove(void* dst, const void* src, decltype(sizeof 0) n);
void* memset(void* dst, int c, decltype(sizeof 0) n);
int memcmp(const void* a, const void* b, decltype(sizeof 0) n);
}

namespace tw8 {

void memoryinit(unsigned&, unsigned&) {}

namespace {

unsigned passed, failed;

void check(bool ok, const char* what, int line) {
    if (ok) {
        passed++;
        return;
    }
    failed++;
    printf("FAIL line %d: %s\n", line, what);
}
#define CHECK(x) check((x), #x, __LINE__)

const char* dir;

// DIR/name, in the root pool for the rest of the run.
const char* at(const char* name) {
    char path[os_maxpath + 256];
    str_combine(path, dir, "/", name);
    return rootmem()->sgetstring(path);
}

// A file-information record over a buffer with room behind the path.
struct fileinfo {
    data rec;
    char buf[1600];
    explicit fileinfo(const char* path) {
        memset0(&rec, sizeof rec);
        strcpy(buf, path, 1000);
        rec.payload = buf;
        rec.len = sizeof buf;
        ok = os_fileinfo(rec);
    }
    bool ok;
    const char* target() const { return buf + strlen(buf) + 1; }
    u8 kind() const { return rec.u.file.kind; }
    bool link() const { return rec.u.file.fileflags & fileflag_link; }
    bool perms(u8 u, u8 g, u8 o) const {
        return rec.u.file.perm[0] == u && rec.u.file.perm[1] == g && rec.u.file.perm[2] == o;
    }
};

const u64 fivegib = 5ull << 30;

void clocks() {
    int seconds = 0;
    u32 a = os_getms32();
    u32 b = os_getms32_sec1970(seconds);
    CHECK(b - a < 1000);
    CHECK(seconds > 1600000000);  // after 2020, local seconds
    u32 us0 = os_getus32();
    os_sleep(30);
    u32 slept = os_getus32() - us0;
    CHECK(slept >= 30000 && slept < 3000000);
    // More than a second: the pause splits into seconds and nanoseconds.
    us0 = os_getus32();
    os_sleep(1050);
    slept = os_getus32() - us0;
    CHECK(slept >= 1050000 && slept < 4000000);
    us0 = os_getus32();
    os_sleep(0);
    CHECK(os_getus32() - us0 < 500000);
}

void files() {
    const char* f = at("new.txt");
    int fd = os_fopen(f, os_opencreate);
    CHECK(fd > 2);
    CHECK(os_write(fd, "hello", 5) == 5);
    os_close(fd);
    fileinfo created(f);
    CHECK(created.ok && created.kind() == kind_file && created.rec.u.file.size == 5);
    CHECK(created.perms(6, 4, 4));  // 0666 under the mask 022: never executable
    CHECK(os_fopen(f, 6) == 0);
    CHECK(os_fopen(at("missing"), os_openread) == 0);
    CHECK(os_lasterror() == 2 && streq(os_errortext(os_lasterror()), "No such file or directory"));
    fd = os_fopen(f, os_openread);
    CHECK(fd > 2);
    char buf[16];
    CHECK(os_read(fd, buf, sizeof buf) == 5 && memeq(buf, "hello", 5));
    CHECK(os_read(fd, buf, sizeof buf) == 0);
    CHECK(os_fsize(fd) == 5);
    os_fseek(fd, 1);
    CHECK(os_read(fd, buf, 2) == 2 && memeq(buf, "el", 2));
    u64 d1 = 0, i1 = 0, d2 = 1, i2 = 1;
    CHECK(os_fileid(fd, d1, i1) && os_fileid(f, d2, i2) && d1 == d2 && i1 == i2);
    os_close(fd);
    CHECK(os_read(fd, buf, sizeof buf) == -1 && streq(os_errortext(os_lasterror()), "Bad file descriptor"));
    CHECK(os_fsize(f) == 5);
    CHECK(os_fileexists(f));
    CHECK(!os_fileexists(dir));
    CHECK(os_ftime(f) == created.rec.u.file.mtime && os_ftime(f) != 0);
    fd = os_fopen(f, os_openlocked);
    CHECK(fd > 2);
    os_close(fd);
    fd = os_fopenregular(f);
    CHECK(fd > 2);
    os_close(fd);
    CHECK(os_fopenregular(at("fifo")) == 0 && os_lasterror() == os_error_notregular);
    CHECK(streq(os_errortext(os_error_notregular), "not a regular file"));
    CHECK(os_fopenregular(dir) == 0 && streq(os_errortext(os_lasterror()), "Is a directory"));
    CHECK(os_fopenregular(at("missing/x")) == 0 && os_lasterror() == 2);
    // A private file: created 0600, truncated, never through a link.
    fd = os_fcreateprivate(f);
    CHECK(fd > 2);
    CHECK(os_write(fd, "ab", 2) == 2);
    os_close(fd);
    fileinfo own(f);
    CHECK(own.ok && own.rec.u.file.size == 2);
    CHECK(os_fcreateprivate(at("link")) == 0);
    CHECK(os_fsize(at("f.txt")) == 8);
    fd = os_fcreateprivate(at("private"));
    CHECK(fd > 2);
    os_close(fd);
    fileinfo made(at("private"));
    CHECK(made.ok && made.perms(6, 0, 0));
    CHECK(os_unlink(at("private")));
    // A file made to replace another takes its permission bits and group;
    // beside a link or nothing it keeps its own.
    int old = os_fopen(at("old"), os_opencreate);
    CHECK(old > 2 && sys_fchmod(old, 0640) == 0);
    bool group = sys_fchown(old, 0xFFFFFFFFu, 4242) == 0;  // the superuser's
    os_close(old);
    const char* links[] = {at("old"), at("link"), at("missing")};
    const u8 groups[] = {4, 4, 4}, others[] = {0, 4, 4};
    for (u32 i = 0; i < 3; i++) {
        fd = os_fopen(at("made"), os_createnew);
        CHECK(fd > 2);
        os_fcopymode(fd, links[i]);
        kfilestatus st;
        CHECK(linux_fstat(fd, st) == 0 && (i || !group || st.gid == 4242));
        os_close(fd);
        fileinfo m(at("made"));
        CHECK(m.ok && m.perms(6, groups[i], others[i]));
        CHECK(os_unlink(at("made")));
    }
    CHECK(os_unlink(at("old")));
    CHECK(os_fcreateprivate(dir) == 0);
    CHECK(os_unlink(f));
    CHECK(!os_unlink(f) && os_lasterror() == 2);
    CHECK(streq(os_errortext(0), "unknown error") && streq(os_errortext(4000), "unknown error"));
    CHECK(os_fsize(f) == 0 && os_ftime(f) == 0 && !os_fileexists(f));

    // A FIFO opened both ways has no data: a non-blocking read gives 0.
    fd = os_fopen(at("fifo"), os_openreadwrite);
    CHECK(fd > 2);
    os_setfilenonblock(fd);
    CHECK(os_read(fd, buf, 1) == 0);
    os_close(fd);
}

void fileinfos() {
    fileinfo f(at("f.txt"));
    CHECK(f.ok && f.kind() == kind_file && f.rec.u.file.size == 8 && !f.link());
    CHECK(f.perms(6, 4, 0));
    CHECK(f.rec.u.file.mtime == os_ftime(at("f.txt")));

    fileinfo l(at("link"));
    CHECK(l.ok && l.kind() == kind_file && l.rec.u.file.size == 8 && l.link());
    CHECK(streq(l.target(), "f.txt"));
    CHECK(l.perms(6, 4, 0));  // the target's

    fileinfo g(at("dangling"));
    CHECK(g.ok && g.link() && g.kind() == kind_other && g.rec.u.file.size == 0);
    CHECK(streq(g.target(), "nowhere"));
    CHECK(g.perms(7, 7, 7));  // the link's own
    CHECK(g.rec.u.file.mtime != 0);

    fileinfo p(at("fifo"));
    CHECK(p.ok && p.kind() == kind_fifo);
    fileinfo d(at("empty"));
    CHECK(d.ok && d.kind() == kind_dir);
    fileinfo c("/dev/null");
    CHECK(c.ok && c.kind() == kind_chardev);
    fileinfo m(at("missing"));
    CHECK(!m.ok && m.kind() == kind_other);
}

void largefile() {
    const char* big = at("big");
    CHECK(os_fsize(big) == fivegib);
    fileinfo b(big);
    CHECK(b.ok && b.kind() == kind_file && b.rec.u.file.size == fivegib);
    int fd = os_fopen(big, os_openread);
    CHECK(fd > 2);
    CHECK(os_fsize(fd) == fivegib);
    os_fseek(fd, fivegib - 4);
    char tail[8];
    CHECK(os_read(fd, tail, sizeof tail) == 4 && memeq(tail, "TAIL", 4));
    os_close(fd);
    fd = os_fopenregular(big);
    CHECK(fd > 2);
    os_close(fd);
}

void directories() {
    smem arena;
    arena.init(nullptr);
    unsigned count = 99;
    char** names = os_getdirentries(at("empty"), arena, count);
    CHECK(names && count == 0 && !names[0]);
    CHECK(!os_getdirentries(at("missing"), arena, count) && count == 0);
    CHECK(!os_getdirentries(at("f.txt"), arena, count));

    // More names than one read of the kernel's records holds, and than the
    // first list holds; none of them "." or "..".
    names = os_getdirentries(at("many"), arena, count);
    CHECK(names && count == 300 && !names[300]);
    bool seen[300] = {};
    unsigned odd = 0;
    for (unsigned i = 0; names && i < count; i++) {
        int n = names[i][0] == 'f' ? atoi(names[i] + 1) : -1;
        if (n >= 0 && n < 300 && !seen[n])
            seen[n] = true;
        else
            odd++;
    }
    CHECK(odd == 0);
    arena.freemem();
}

// The start-up's memcpy, memmove, memset and memcmp (reached through
// pointers, so that the compiler does not put its own in their place) on
// short and long lengths, every alignment, and overlaps both ways, against
// byte loops.
void copies() {
    void* (*volatile copy)(void*, const void*, usize) = ::memcpy;
    void* (*volatile move)(void*, const void*, usize) = ::memmove;
    void* (*volatile fill)(void*, int, usize) = ::memset;
    int (*volatile compare)(const void*, const void*, usize) = ::memcmp;
    static u8 a[5000], b[5000], want[5000];
    const unsigned lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 127, 128, 129, 1000, 4099};
    const unsigned shifts[] = {0, 1, 3, 8};
    bool ok = true;
    for (unsigned n : lengths) {
        for (unsigned da : shifts) {
            for (unsigned sa : shifts) {
                for (unsigned i = 0; i < sizeof a; i++) a[i] = (u8)(i * 7 + 1), b[i] = want[i] = (u8)i;
                for (unsigned i = 0; i < n; i++) want[da + i] = a[sa + i];
                ok &= copy(b + da, a + sa, n) == b + da && memeq(b, want, sizeof b);
                // Overlapping moves, the destination behind and before the source.
                for (unsigned i = 0; i < sizeof a; i++) b[i] = want[i] = (u8)(i * 5 + 2);
                unsigned gap = (sa + 1) * 3;
                for (unsigned i = n; i-- > 0;) want[da + gap + i] = want[da + i];
                ok &= move(b + da + gap, b + da, n) == b + da + gap && memeq(b, want, sizeof b);
                for (unsigned i = 0; i < n; i++) want[da + i] = want[da + gap + i];
                ok &= move(b + da, b + da + gap, n) == b + da && memeq(b, want, sizeof b);
            }
            for (unsigned i = 0; i < sizeof a; i++) b[i] = want[i] = (u8)i;
            for (unsigned i = 0; i < n; i++) want[da + i] = 0xA5;
            ok &= fill(b + da, 0x1A5, n) == b + da && memeq(b, want, sizeof b);
        }
    }
    CHECK(ok);
    CHECK(compare("abc", "abd", 3) < 0 && compare("abd", "abc", 3) > 0 && compare("abc", "abd", 2) == 0);
    CHECK(compare("\xff", "\x01", 1) > 0);  // bytes compare unsigned
}

void memory() {
    u8* p = (u8*)os_getmem(100000);
    CHECK(p && p[0] == 0 && p[99999] == 0);
    if (p) {
        p[99999] = 1;
        os_freemem(p, 100000);
    }
    CHECK(!os_getmem(0));
    CHECK(!os_getmem(1ull << 60));
}

void processinfo() {
    CHECK(os_getpid() == (u32)sys_getpid() && os_getpid() == os_getpid());
    char wd[os_maxpath];
    CHECK(os_getwd(wd) == wd && wd[0] == '/');
    // The command line "layer_test DIR checks": two arguments after the name.
    CHECK(process->getargc() == 2);
    CHECK(streq(process->getargv(0), dir) && streq(process->getargv(1), "checks"));
    CHECK(streq(process->getargv(2), ""));
    programinfo* info = getprograminfo();
    CHECK(info->name && streq(info->name, "layer_test"));
    char joined[os_maxpath + 16];
    str_combine(joined, dir, " checks");
    CHECK(info->joinedargs && streq(info->joinedargs, joined));
}

void signals() {
    const int handled[] = {k_sigint, k_sigquit, k_sigterm};
    for (int sig : handled) {
        ksigaction old;
        memset0(&old, sizeof old);
        CHECK(sys_rt_sigaction(sig, nullptr, &old, sizeof old.mask) == 0);
        CHECK(old.handler > k_sigign && (old.flags & k_sarestart));
    }
    const int ignored[] = {k_sigpipe, k_sigttin, k_sigxfsz};
    for (int sig : ignored) {
        ksigaction old;
        memset0(&old, sizeof old);
        CHECK(sys_rt_sigaction(sig, nullptr, &old, sizeof old.mask) == 0 && old.handler == k_sigign);
    }
    sys_kill(sys_getpid(), k_sigpipe);  // ignored: the run goes on
    CHECK(!process->stop);
    sys_kill(sys_getpid(), k_sigint);
    CHECK(process->stop && process->exitmessage && streq(process->exitmessage, "CTRL-C"));
    CHECK(process->exitcode == 130);
    process->stop = 0;
    process->exitcode = 0;
}

#if defined(__arm__)
// The plain status calls in place of the 64-bit ones give the same answers
// for files they can describe.
void statfallback() {
    fileinfo wide(at("f.txt"));
    fileinfo widelink(at("dangling"));
    u64 d1 = 0, i1 = 0, d2 = 1, i2 = 1;
    os_fileid(at("f.txt"), d1, i1);
    os_statfallbacktest = true;
    fileinfo plain(at("f.txt"));
    CHECK(plain.ok && plain.kind() == kind_file && plain.rec.u.file.size == 8);
    CHECK(plain.rec.u.file.mtime == wide.rec.u.file.mtime && plain.perms(6, 4, 0));
    fileinfo plainlink(at("dangling"));
    CHECK(plainlink.ok && plainlink.link() && plainlink.kind() == kind_other);
    CHECK(plainlink.rec.u.file.mtime == widelink.rec.u.file.mtime);
    CHECK(os_fileid(at("f.txt"), d2, i2) && d1 == d2 && i1 == i2);
    CHECK(os_fsize(at("f.txt")) == 8);
    fileinfo missing(at("missing"));
    CHECK(!missing.ok && missing.kind() == kind_other);
    CHECK(!os_fileexists(at("missing")) && os_fsize(at("missing")) == 0);
    os_statfallbacktest = false;
}
#endif

void environment(unsigned expected) {
    programinfo* info = getprograminfo();
    process->getargc();
    unsigned n = 0;
    while (info->environment && info->environment[n]) n++;
    CHECK(info->environment && n == expected);
    char value[1000];
    if (expected >= 3 && expected <= 1000) {
        // "A=1" and "b=two" as the script passes them; names ignore case.
        CHECK(process->getenv("a", value) && streq(value, "1"));
        CHECK(process->getenv("B", value) && streq(value, "two"));
    }
    CHECK(!process->getenv("TW8_NOT_SET", value));
}

void brokenpipe() {
    // Standard output is gone: the writes give up at once, and the result
    // goes to standard error.
    realtimer t;
    for (int i = 0; i < 1000; i++) os_stdout("lost text\n");
    os_puts("lost line");
    consoleflush();
    bool ok = (process->platformflags & platform_stdoutdead) && t.msec() < 1000;
    const char* line = ok ? "1 passed, 0 failed\n" : "0 passed, 1 failed\n";
    sys_write(2, line, strlen(line));
    process->exitcode = ok ? 0 : 1;
}

}  // namespace

void mmain() {
    dir = process->getargv(0);
    const char* mode = process->getargv(1);
    if (streq(mode, "brokenpipe")) {
        brokenpipe();
        return;
    }
    if (streq(mode, "checks")) {
        clocks();
        files();
        fileinfos();
        largefile();
        directories();
        copies();
        memory();
        processinfo();
        signals();
#if defined(__arm__)
        statfallback();
#endif
    } else if (streq(mode, "env")) {
        environment((unsigned)atoi(process->getargv(2)));
    } else if (streq(mode, "cwd")) {
        char wd[os_maxpath];
        CHECK(os_getwd(wd) == wd && streq(wd, dir));
        CHECK(streq(process->getworkdir(), dir));
    } else if (streq(mode, "term")) {
        sys_kill(sys_getpid(), k_sigterm);
        CHECK(process->stop && streq(process->exitmessage, "terminated"));
        printf("%u passed, %u failed\n", passed, failed);
        return;  // the exit status is the signal's, 143
    } else if (streq(mode, "closed")) {
        // The standard descriptors were given /dev/null: a file opened now
        // is none of them.
        int fd = os_fopen(at("f.txt"), os_openread);
        CHECK(fd > 2);
        if (fd) os_close(fd);
        CHECK(sys_fcntl(0, k_getfd, 0) >= 0 && sys_fcntl(1, k_getfd, 0) >= 0 && sys_fcntl(2, k_getfd, 0) >= 0);
        // Standard output is /dev/null now: the result goes to a file.
        int out = os_fopen(at("closed.out"), os_opencreate);
        char line[64];
        asprintf(line, "%u passed, %u failed\n", passed, failed);
        if (out) {
            os_write(out, line, strlen(line));
            os_close(out);
        }
    } else {
        printf("unknown mode %s\n", mode);
        failed++;
    }
    printf("%u passed, %u failed\n", passed, failed);
    process->exitcode = failed ? 1 : 0;
}

}  // namespace tw8
