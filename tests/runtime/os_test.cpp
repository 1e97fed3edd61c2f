// The platform layer over POSIX: file modes, file information on files,
// links, dangling links and fifos, directory listings, console output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/mem.h"
#include "runtime/module.h"
#include "runtime/os.h"
#include "runtime/sysprocess.h"
#include "tests/testsupport.h"

namespace {

TEST(os, fopen_modes_and_created_permissions) {
    tw8test::tempdir d;
    std::string f = d.file("new.txt");
    mode_t old = umask(022);
    int fd = tw8::os_fopen(f.c_str(), tw8::os_opencreate);
    umask(old);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(tw8::os_write(fd, "hello", 5), 5);
    tw8::os_close(fd);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 under the mask, never executable
    EXPECT_EQ(tw8::os_fopen(f.c_str(), 6), 0);
    EXPECT_EQ(tw8::os_fopen((d.path() + "/missing").c_str(), tw8::os_openread), 0);
    fd = tw8::os_fopen(f.c_str(), tw8::os_openread);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    char buf[16];
    EXPECT_EQ(tw8::os_read(fd, buf, sizeof buf), 5);
    EXPECT_EQ(tw8::os_read(fd, buf, sizeof buf), 0);
    EXPECT_EQ(tw8::os_fsize(fd), 5u);
    tw8::os_close(fd);
    EXPECT_EQ(tw8::os_read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(tw8::os_fsize(f.c_str()), 5u);
    EXPECT_TRUE(tw8::os_fileexists(f.c_str()));
    EXPECT_FALSE(tw8::os_fileexists(d.path().c_str()));
    EXPECT_TRUE(tw8::os_unlink(f.c_str()));
    EXPECT_FALSE(tw8::os_unlink(f.c_str()));
}

TEST(os, nonblocking_read_of_empty_pipe_gives_zero) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int before = fcntl(p[0], F_GETFL);
    tw8::os_setfilenonblock(p[0]);
    int after = fcntl(p[0], F_GETFL);
    EXPECT_EQ(after, before | O_NONBLOCK);  // added to the flags, not replacing them
    char c;
    EXPECT_EQ(tw8::os_read(p[0], &c, 1), 0);
    close(p[0]);
    close(p[1]);
}

TEST(os, close_zero_complains) {
    tw8test::capture out;
    tw8::os_close(0);
    EXPECT_EQ(out.text(), "close 0!!\n");
}

struct fileinfo {
    tw8::data rec;
    char buf[1600];
    explicit fileinfo(const std::string& path, unsigned cap = sizeof(buf)) {
        memset(&rec, 0, sizeof rec);
        memset(buf, 'x', sizeof buf);
        snprintf(buf, sizeof buf, "%s", path.c_str());
        rec.payload = buf;
        rec.len = cap;
    }
    const char* target() const { return buf + strlen(buf) + 1; }
};

TEST(os, fileinfo_kinds) {
    tw8test::tempdir d;
    d.write("f.txt", "12345678");
    ASSERT_EQ(symlink("f.txt", d.file("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", d.file("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0600), 0);
    chmod(d.file("f.txt").c_str(), 0640);

    fileinfo f(d.file("f.txt"));
    EXPECT_TRUE(tw8::os_fileinfo(f.rec));
    EXPECT_EQ(f.rec.type, tw8::type_file);
    EXPECT_EQ(f.rec.u.file.kind, tw8::kind_file);
    EXPECT_EQ(f.rec.u.file.size, 8u);
    EXPECT_EQ(f.rec.u.file.perm[0], 6);
    EXPECT_EQ(f.rec.u.file.perm[1], 4);
    EXPECT_EQ(f.rec.u.file.perm[2], 0);
    EXPECT_FALSE(f.rec.u.file.fileflags & tw8::fileflag_link);
    struct stat st;
    stat(d.file("f.txt").c_str(), &st);
    EXPECT_EQ(f.rec.u.file.mtime, (tw8::u32)(st.st_mtime + tw8::process->localtimeoffset));

    fileinfo l(d.file("link"));
    EXPECT_TRUE(tw8::os_fileinfo(l.rec));
    EXPECT_EQ(l.rec.u.file.kind, tw8::kind_file);
    EXPECT_EQ(l.rec.u.file.size, 8u);
    EXPECT_TRUE(l.rec.u.file.fileflags & tw8::fileflag_link);
    EXPECT_STREQ(l.target(), "f.txt");

    fileinfo g(d.file("dangling"));
    EXPECT_TRUE(tw8::os_fileinfo(g.rec));
    EXPECT_EQ(g.rec.u.file.kind, tw8::kind_other);
    EXPECT_EQ(g.rec.u.file.size, 0u);
    EXPECT_TRUE(g.rec.u.file.fileflags & tw8::fileflag_link);
    EXPECT_STREQ(g.target(), "nowhere");
    // The link's own permissions (a link's are 0777) and time.
    EXPECT_EQ(g.rec.u.file.perm[0], 7);
    EXPECT_EQ(g.rec.u.file.perm[2], 7);
    struct stat ls;
    lstat(d.file("dangling").c_str(), &ls);
    EXPECT_EQ(g.rec.u.file.mtime, (tw8::u32)(ls.st_mtime + tw8::process->localtimeoffset));

    fileinfo p(d.file("fifo"));
    EXPECT_TRUE(tw8::os_fileinfo(p.rec));
    EXPECT_EQ(p.rec.u.file.kind, tw8::kind_fifo);

    fileinfo dir(d.path());
    EXPECT_TRUE(tw8::os_fileinfo(dir.rec));
    EXPECT_EQ(dir.rec.u.file.kind, tw8::kind_dir);

    fileinfo missing(d.file("missing"));
    EXPECT_FALSE(tw8::os_fileinfo(missing.rec));
    EXPECT_EQ(missing.rec.u.file.kind, tw8::kind_other);
}

TEST(os, fileinfo_link_target_bounded_by_buffer) {
    tw8test::tempdir d;
    std::string longtarget(300, 'a');
    ASSERT_EQ(symlink(longtarget.c_str(), d.file("l").c_str()), 0);
    std::string path = d.file("l");
    // Room for the path, its NUL, 10 target bytes and their NUL.
    fileinfo f(path, (unsigned)path.size() + 12);
    EXPECT_TRUE(tw8::os_fileinfo(f.rec));
    EXPECT_EQ(std::string(f.target()), std::string(10, 'a'));
    EXPECT_EQ(f.buf[path.size() + 12], 'x');  // nothing written behind the buffer
}

TEST(os, directory_entries) {
    tw8test::tempdir d;
    for (const char* n : {"b.txt", "a.c", ".hidden", "z"}) d.write(n, "x");
    tw8::smem arena;
    arena.init(nullptr);
    unsigned count = 99;
    char** names = tw8::os_getdirentries(d.path().c_str(), arena, count);
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(count, 4u);
    std::vector<std::string> got;
    for (unsigned i = 0; i < count; i++) got.push_back(names[i]);
    EXPECT_EQ(names[count], nullptr);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{".hidden", "a.c", "b.txt", "z"}));

    tw8test::tempdir empty;
    names = tw8::os_getdirentries(empty.path().c_str(), arena, count);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(names[0], nullptr);
    EXPECT_EQ(tw8::os_getdirentries((d.path() + "/nope").c_str(), arena, count), nullptr);

    // Many names grow the temporary list.
    tw8test::tempdir big;
    for (int i = 0; i < 300; i++) big.write("f" + std::to_string(i), "");
    names = tw8::os_getdirentries(big.path().c_str(), arena, count);
    EXPECT_EQ(count, 300u);
    arena.freemem();
}

TEST(os, puts_line_ends) {
    tw8test::capture out;
    tw8::os_puts("abc\n");
    tw8::os_puts("");
    tw8::os_puts("x");
    tw8::puts(nullptr);
    tw8::puts("hello", 2);
    tw8::print("p");
    EXPECT_EQ(out.text(), "abc\n\n\nx\n" "he\np");
}

// Standard output that has gone away is given up at once: a broken pipe
// must not stall the program.
TEST(os, console_gives_up_on_broken_pipe) {
    int saved = dup(1);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);  // nobody reads: writes fail with EPIPE
    dup2(p[1], 1);
    close(p[1]);
    tw8::module* hook = tw8::process->outputhook;
    tw8::process->outputhook = nullptr;
    tw8::realtimer t;
    for (int i = 0; i < 1000; i++) tw8::os_stdout("lost text\n");
    tw8::consoleflush();
    tw8::u32 ms = t.msec();
    tw8::process->outputhook = hook;
    dup2(saved, 1);
    close(saved);
    EXPECT_LT(ms, 50u);
    EXPECT_TRUE(tw8::process->platformflags & tw8::platform_stdoutdead);
    tw8::process->platformflags &= (tw8::u8)~tw8::platform_stdoutdead;
}

// Standard output as a pipe that the test reads, without the output hook.
struct stdoutpipe {
    int saved, readend;
    tw8::module* hook;
    stdoutpipe() {
        tw8::consoleflush();
        saved = dup(1);
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
        readend = p[0];
        dup2(p[1], 1);
        close(p[1]);
        hook = tw8::process->outputhook;
        tw8::process->outputhook = nullptr;
    }
    ~stdoutpipe() {
        tw8::consoleflush();
        tw8::process->outputhook = hook;
        dup2(saved, 1);
        close(saved);
        close(readend);
    }
    std::string take() {
        std::string r;
        char buf[4096];
        ssize_t n;
        while ((n = read(readend, buf, sizeof buf)) > 0) r.append(buf, (size_t)n);
        return r;
    }
};

// Console output is held in the process until the buffer fills or it is
// flushed; what arrives is the same text in the same order, and text printed
// before an output hook takes over is written before the hook gets more.
TEST(os, console_output_is_buffered) {
    std::string want, got;
    {
        stdoutpipe out;
        for (int i = 0; i < 100; i++) {
            std::string line = "nl " + std::to_string(i) + "\n";
            tw8::os_stdout(line.c_str());
            want += line;
        }
        tw8::os_puts("no line end");
        tw8::puts("abc", 2);
        want += "no line end\nab\n";
        EXPECT_EQ(out.take(), "");  // nothing written yet
        tw8::consoleflush();
        got = out.take();
        EXPECT_EQ(got, want);

        // Beyond the buffer: written in a few pieces, whole and in order.
        want.clear();
        for (int i = 0; i < 20000; i++) {
            std::string line = std::to_string(i) + (i % 7 ? " " : "\n");
            tw8::os_stdout(line.c_str());
            want += line;
        }
        got = out.take();
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), want.size());
        std::string big(100000, 'x');
        tw8::os_stdout(big.c_str(), (unsigned)big.size());  // larger than the buffer
        want += big;
        tw8::os_stdout("tail");
        want += "tail";
        tw8::consoleflush();
        got += out.take();
        EXPECT_EQ(got, want);

        // A hook installed over buffered text: the text is written first.
        tw8::os_stdout("before the hook\n");
        tw8test::capture cap;
        tw8::os_stdout("to the hook\n");
        EXPECT_EQ(out.take(), "before the hook\n");
        EXPECT_EQ(cap.text(), "to the hook\n");
    }
}

// Standard error is written at once, after what standard output holds, so
// that both keep their order on one terminal.
TEST(os, console_flushed_before_standard_error) {
    stdoutpipe out;
    int savederr = dup(2);
    dup2(1, 2);
    tw8::os_stdout("report\n");
    tw8::os_stderr("pdf: error\n", 11);
    tw8::os_stdout("more\n");
    dup2(savederr, 2);
    close(savederr);
    EXPECT_EQ(out.take(), "report\npdf: error\n");
    tw8::consoleflush();
    EXPECT_EQ(out.take(), "more\n");
}

// The scheduler writes what was printed before it waits.
TEST(os, console_flushed_when_the_scheduler_waits) {
    stdoutpipe out;
    tw8::os_stdout("waiting\n");
    EXPECT_EQ(out.take(), "");
    tw8::process->sleep(nullptr, 0);
    EXPECT_EQ(out.take(), "waiting\n");
}

TEST(os, memory_blocks) {
    void* p = tw8::os_getmem((tw8::u64)100000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(((unsigned char*)p)[99999], 0);
    tw8::os_freemem(p, (tw8::u64)100000);
    EXPECT_EQ(tw8::os_getmem((tw8::u64)0), nullptr);
    EXPECT_EQ(tw8::os_getmem((tw8::u64)1 << 60), nullptr);
}

TEST(os, resource_table_is_empty) {
    EXPECT_FALSE(tw8::resourceexists("anything"));
    EXPECT_FALSE(tw8::resourceexists(""));
}

}  // namespace
