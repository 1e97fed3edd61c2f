// The file module: line ends across refills, reading, giving back, seeking,
// direct and partial writes finished by the scheduler tick, write errors,
// driving a chain with run, non-regular inputs and created file modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/file.h"
#include "runtime/os.h"
#include "runtime/sysprocess.h"
#include "tests/testsupport.h"

namespace {

struct lineresult {
    std::vector<std::string> lines;
    bool lengthsright = true;  // every result was the line's length plus one
};

// Pulls lines until getline answers 0. Since a result counts the terminator, an empty line gives 1
// and does not stop the loop.
lineresult readlines(tw8::file& f) {
    lineresult r;
    char* line;
    while (unsigned n = f.getline(&line)) {
        r.lines.push_back(std::string(line));
        // std::string measured the line up to its first zero byte, so this compares the module's
        // count with the terminator's real place.
        if (n != r.lines.back().size() + 1) r.lengthsright = false;
        // Ends the loop if the module keeps delivering lines, so that the test fails instead of
        // running on.
        if (r.lines.size() > 100000) break;
    }
    return r;
}

// The chunk is an upper bound and a read may give less. The bytes are copied before the next read,
// as the pointer leads into the module's buffer.
std::string readall(tw8::file& f, unsigned chunk) {
    std::string out;
    unsigned char* p;
    while (unsigned n = f.read(&p, chunk)) out.append((const char*)p, n);
    return out;
}

// Yields lower-case letters only, so the text holds no line end or zero byte. It begins "ahovc".
// The step of 7 repeats after 26 bytes, and i / 251 shifts the letters by one every 251 bytes, so
// that in a longer text a displaced block shows up.
std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return s;
}

// CR LF and LF CR each count as one line end, as does a run of zero bytes, but "\r\r" is two. So
// "a\n\r\n" is LF CR and then LF, giving "a" and an empty line. A last line without an end is
// delivered, and an end at the very end starts no further line.
TEST(file, line_end_table_with_every_refill_boundary) {
    using v = std::vector<std::string>;
    // Texts with zero bytes are built with an explicit length, because a plain literal would stop
    // at the first one.
    struct {
        std::string text;
        v lines;
    } cases[] = {
        {"a\r\nb\n\rc\rd\ne", {"a", "b", "c", "d", "e"}},
        {"x\r\ry\n", {"x", "", "y"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\n\r\n", {"a", ""}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {std::string("p\0q\0\0\0r\0", 8), {"p", "q", "r"}},
        {std::string("\0\0s", 3), {"", "s"}},
        {"\n", {""}},
        {"last", {"last"}},
        {"a\r", {"a"}},
        {"one\ntwo without end", {"one", "two without end"}},
        {pattern(5000) + "\r\n" + pattern(3000), {pattern(5000), pattern(3000)}},
    };
    tw8test::tempdir d;
    std::string path = d.file("lines.txt");
    // Read blocks of 1, 2 and 3 bytes put a refill inside every CR LF, LF CR
    // and NUL run of the table; 1024 is the normal block.
    for (unsigned block : {1u, 2u, 3u, 1024u}) {
        for (auto& c : cases) {
            d.write("lines.txt", c.text);
            tw8::file f;
            ASSERT_TRUE(f.open(path.c_str()));
            // Set after open, since open chooses the block itself and would overwrite a value set
            // earlier.
            f.readblock = block;
            lineresult r = readlines(f);
            EXPECT_EQ(r.lines, c.lines) << "block " << block << ", text of " << c.text.size() << " bytes";
            EXPECT_TRUE(r.lengthsright);
            // Reaching the end closes the file: the end flag is set and the open flag gone,
            // without a call to close.
            EXPECT_TRUE(f.flags & tw8::flag_end);
            EXPECT_FALSE(f.flags & tw8::flag_open);
            EXPECT_FALSE(f.flags & tw8::flag_error);
        }
    }
}

TEST(file, empty_file_ends_at_once) {
    tw8test::tempdir d;
    d.write("empty", "");
    tw8::file f(d.file("empty").c_str());
    EXPECT_TRUE(f.flags & tw8::flag_open);
    EXPECT_EQ(f.readblock, 1024u);  // size 0 keeps the normal block
    char* line;
    EXPECT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 0u);
    EXPECT_TRUE(f.flags & tw8::flag_end);
    EXPECT_FALSE(f.flags & tw8::flag_open);
    // Reading on after the end gives nobyte and does not start the file again.
    EXPECT_EQ(f.getbyte(), tw8::nobyte);
}

TEST(file, small_file_lowers_read_block_and_bytes_come_one_by_one) {
    tw8test::tempdir d;
    d.write("abc", "abc");
    tw8::file f(d.file("abc").c_str());
    // A file smaller than the normal block of 1024 lowers the block to its own size.
    EXPECT_EQ(f.readblock, 3u);
    EXPECT_EQ(f.u.bytes.size, 3u);
    EXPECT_EQ(f.u.bytes.source, tw8::source_file);
    // Opened for reading only; a file made with create has the writable bit as well.
    EXPECT_EQ(f.u.bytes.access, tw8::file::readable);
    EXPECT_EQ(f.command(tw8::cmd_readbyte), (unsigned)'a');
    EXPECT_EQ(f.command(tw8::cmd_readbyte), (unsigned)'b');
    EXPECT_EQ(f.command(tw8::cmd_readbyte), (unsigned)'c');
    // The end needs a value of its own, as a 0 could be a byte of the file.
    EXPECT_EQ(f.command(tw8::cmd_readbyte), tw8::nobyte);
    EXPECT_TRUE(f.flags & tw8::flag_end);
}

TEST(file, missing_path_and_directory_fail_with_error) {
    tw8test::tempdir d;
    tw8::file f;
    EXPECT_FALSE(f.open(d.file("missing").c_str()));
    EXPECT_TRUE(f.flags & tw8::flag_error);
    // The same module is used again after a failed open, this time on a directory, which is
    // refused as an input.
    EXPECT_FALSE(f.open(d.path().c_str()));
    EXPECT_TRUE(f.flags & tw8::flag_error);
    unsigned char* p;
    // A module whose open failed may still be read: it answers 0, and failed keeps reporting the
    // error.
    EXPECT_EQ(f.read(&p, 10), 0u);
    EXPECT_TRUE(f.failed());
}

TEST(file, giveback_then_read_again) {
    tw8test::tempdir d;
    std::string text = pattern(100);
    d.write("g", text);
    tw8::file f(d.file("g").c_str());
    unsigned char* p = nullptr;
    EXPECT_EQ(f.command(tw8::cmd_giveback, 0), 0u);  // nothing read yet
    ASSERT_EQ(f.command(tw8::cmd_read, 10, 0, &p), 10u);
    EXPECT_EQ(f.command(tw8::cmd_giveback, 0), 10u);
    ASSERT_EQ(f.command(tw8::cmd_read, 10, 0, &p), 10u);
    EXPECT_EQ(std::string((char*)p, 10), text.substr(0, 10));
    EXPECT_EQ(f.command(tw8::cmd_giveback, 3), 3u);
    EXPECT_EQ(f.command(tw8::cmd_giveback, 500), 7u);  // more than was read: all of it
    ASSERT_EQ(f.command(tw8::cmd_read, 100, 0, &p), 100u);
    EXPECT_EQ(std::string((char*)p, 100), text);
    // The last bytes, given back, are delivered again before the end.
    EXPECT_EQ(f.command(tw8::cmd_giveback, 5), 5u);
    EXPECT_EQ(readall(f, 64), text.substr(95));
    EXPECT_TRUE(f.flags & tw8::flag_end);
}

TEST(file, one_read_hands_out_at_most_512k_and_repeated_reads_give_a_whole_table) {
    tw8test::tempdir d;
    std::string text = pattern(0x180000);
    d.write("big", text);
    tw8::file f(d.file("big").c_str());
    unsigned char* p = nullptr;
    ASSERT_EQ(f.command(tw8::cmd_read, 0x100000, 0, &p), 0x80000u);
    EXPECT_EQ(std::string((char*)p, 0x80000), text.substr(0, 0x80000));
    // A caller that needs a table of 1 MiB reads until it has all of it.
    std::string table;
    while (table.size() < 0x100000) {
        unsigned n = f.command(tw8::cmd_read, (int)(0x100000 - table.size()), 0, &p);
        ASSERT_GT(n, 0u);
        table.append((char*)p, n);
    }
    EXPECT_EQ(table, text.substr(0x80000, 0x100000));
    EXPECT_EQ(f.command(tw8::cmd_read, 10, 0, &p), 0u);
    EXPECT_TRUE(f.flags & tw8::flag_end);
}

TEST(file, record_pull_sets_len_and_payload) {
    tw8test::tempdir d;
    d.write("r", "0123456789");
    tw8::file f(d.file("r").c_str());
    tw8::data* rec = nullptr;
    ASSERT_EQ(f.command(tw8::cmd_readdata, 4, 0, &rec), 4u);
    // The record is the file module itself; len and payload describe the bytes of the latest pull
    // and change with the next one.
    EXPECT_EQ(rec, (tw8::data*)&f);
    EXPECT_EQ(rec->len, 4u);
    EXPECT_EQ(std::string((char*)rec->payload, 4), "0123");
    // Six bytes remain after the first four, and the request for 100 is cut to them.
    EXPECT_EQ(f.command(tw8::cmd_readdata, 100, 0, &rec), 6u);
    EXPECT_EQ(f.command(tw8::cmd_readdata, 100, 0, &rec), 0u);
    // At the end a record is still handed out, with length 0 and the end flag set, so a consumer
    // can see the end from the record alone.
    EXPECT_EQ(rec->len, 0u);
    EXPECT_TRUE(rec->flags & tw8::flag_end);
}

TEST(file, seek_and_restart_after_the_end_read_again) {
    tw8test::tempdir d;
    std::string text = pattern(3000);
    d.write("s", text);
    tw8::file f(d.file("s").c_str());
    EXPECT_EQ(readall(f, 1000), text);
    EXPECT_FALSE(f.flags & tw8::flag_open);
    // The file was closed when its end was reached. Seeking opens it again and clears the end
    // flag, and the last 10 of 3000 bytes are left to read.
    EXPECT_EQ(f.command(tw8::cmd_seek, 2990, 0), 1u);
    EXPECT_TRUE(f.flags & tw8::flag_open);
    EXPECT_FALSE(f.flags & tw8::flag_end);
    EXPECT_EQ(readall(f, 1000), text.substr(2990));
    EXPECT_EQ(f.command(tw8::cmd_seek, 100, 0), 1u);  // back, as a font reader does
    unsigned char* p;
    ASSERT_EQ(f.read(&p, 5), 5u);
    EXPECT_EQ(std::string((char*)p, 5), text.substr(100, 5));
    EXPECT_EQ(f.command(tw8::cmd_restart), 1u);
    EXPECT_EQ(f.u.bytes.pos, 0u);
    EXPECT_EQ(readall(f, 999), text);
    // The two halves of the position.
    f.command(tw8::cmd_seek, 0x10, 1);
    EXPECT_EQ(f.u.bytes.pos, 4294967312ull);
    // A position behind the end can be set; reading there gives 0.
    EXPECT_EQ(f.read(&p, 5), 0u);
    // A module that was never opened has no path to start again from.
    tw8::file none;
    EXPECT_EQ(none.command(tw8::cmd_restart), 0u);
}

TEST(file, fifo_and_device_as_input_do_not_block) {
    tw8test::tempdir d;
    std::string fifo = d.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Should the open wait for a writer, this one comes after two seconds so
    // that the test fails instead of hanging.
    std::mutex mx;
    std::condition_variable cv;
    bool done = false;
    std::thread rescuer([&] {
        std::unique_lock<std::mutex> lock(mx);
        // The wait ends early once done is set. Otherwise, after two seconds, opening the FIFO for
        // reading and writing supplies the writer that a waiting open needs. O_NONBLOCK keeps this
        // thread from waiting in turn.
        if (!cv.wait_for(lock, std::chrono::seconds(2), [&] { return done; })) {
            int w = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
    });
    auto start = std::chrono::steady_clock::now();
    tw8::file f;
    bool opened = f.open(fifo.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        // Set under the mutex, so that the rescuer cannot check done and then miss the
        // notification.
        std::lock_guard<std::mutex> lock(mx);
        done = true;
    }
    cv.notify_all();
    // The thread uses mx, cv, done and fifo by reference, so it has to finish before they go out
    // of scope.
    rescuer.join();
    EXPECT_FALSE(opened);
    // The rescuer acts after two seconds at the earliest, so less than one shows that the open
    // came back by itself.
    EXPECT_LT(seconds, 1.0);
    // A descriptor field of 0 means that no file is held.
    EXPECT_EQ(f.fd, 0);
    char* line;
    EXPECT_EQ(f.getline(&line), 0u);
    // A device that would never end.
    EXPECT_FALSE(f.open("/dev/zero"));
    EXPECT_EQ(f.fd, 0);
}

TEST(file, file_of_size_zero_under_proc_is_read_to_its_end) {
    tw8::file f;
    ASSERT_TRUE(f.open("/proc/self/status"));
    // A reported size of 0 does not say that there is nothing to read, so the reading has to go on
    // until the system delivers no more.
    EXPECT_EQ(f.u.bytes.size, 0u);
    EXPECT_EQ(f.readblock, 1024u);
    lineresult r = readlines(f);
    ASSERT_GT(r.lines.size(), 3u);
    // rfind with start 0 compares only at the beginning of the line.
    EXPECT_EQ(r.lines[0].rfind("Name:", 0), 0u);
    EXPECT_TRUE(f.flags & tw8::flag_end);
}

TEST(file, created_files_modes) {
    tw8test::tempdir d;
    for (mode_t mask : {(mode_t)022, (mode_t)0, (mode_t)077}) {
        // The mask goes into the name in decimal, "m18", "m0" and "m63", so each round creates a
        // new file. Opening an old one would not apply the new mask.
        std::string path = d.file("m" + std::to_string(mask));
        mode_t old = umask(mask);
        tw8::file f;
        bool ok = f.create(path.c_str());
        // Restored before the assertion, so that a failure does not leave the process with a
        // changed mask.
        umask(old);
        ASSERT_TRUE(ok);
        EXPECT_EQ(f.u.bytes.access, tw8::file::readable | tw8::file::writable);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // A file is asked for with 0666 and the mask takes bits away: 022 leaves 0644, 0 leaves
        // 0666 and 077 leaves 0600.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    }
    tw8::file bad;
    EXPECT_FALSE(bad.create((d.path() + "/no/such/dir").c_str()));
    EXPECT_TRUE(bad.flags & tw8::flag_error);
}

// Each result is the number of bytes taken, line end included: 3, 2, 1, 3, 2 and 2 add up to the
// 13 expected in size and position.
TEST(file, writes_of_every_command) {
    tw8test::tempdir d;
    std::string path = d.file("out");
    {
        tw8::file f;
        ASSERT_TRUE(f.create(path.c_str()));
        EXPECT_EQ(f.command(tw8::cmd_write, 3, 0, "abc"), 3u);
        EXPECT_EQ(f.command(tw8::cmd_writestring, 0, 0, "de"), 2u);
        EXPECT_EQ(f.command(tw8::cmd_writebyte, 'f'), 1u);
        EXPECT_EQ(f.command(tw8::cmd_writeline, 0, 0, "gh"), 3u);
        // The new line end holds from the next line on. "gh" was written with the single newline
        // before it, and the empty line that follows takes 2 bytes.
        EXPECT_EQ(f.command(tw8::cmd_lineend, 0, 0, "\r\n"), 1u);
        EXPECT_EQ(f.command(tw8::cmd_writeline, 0, 0, ""), 2u);
        tw8::data rec;
        tw8::memset0(&rec, sizeof rec);
        rec.type = tw8::type_bytestream;
        rec.len = 2;
        rec.payload = (void*)"ij";
        EXPECT_EQ(f.command(tw8::cmd_writedata, 0, 0, &rec), 2u);
        // Only the type changes, and the same record is refused: a file record describes a file
        // and its payload is not content to be written.
        rec.type = tw8::type_file;
        EXPECT_EQ(f.command(tw8::cmd_writedata, 0, 0, &rec), 0u);
        EXPECT_EQ(f.command(tw8::cmd_write, 0, 0, "x"), 0u);
        EXPECT_EQ(f.u.bytes.size, 13u);
        EXPECT_EQ(f.u.bytes.pos, 13u);
        EXPECT_EQ(f.command(tw8::cmd_waiting), 0u);
        EXPECT_EQ(f.command(tw8::cmd_endofinput), 1u);
        EXPECT_EQ(f.fd, 0);  // nothing pending: closed at once
        EXPECT_FALSE(f.failed());
        // After the close a write takes nothing and returns 0.
        EXPECT_EQ(f.command(tw8::cmd_write, 1, 0, "x"), 0u);
    }
    EXPECT_EQ(tw8test::readfile(path), "abcdefgh\n\r\nij");
}

TEST(file, buffering_and_write_limit) {
    tw8test::tempdir d;
    std::string path = d.file("buf");
    tw8::file f;
    ASSERT_TRUE(f.create(path.c_str()));
    // With buffering on, writes collect in the module. The two writes of 4 bytes stay below the
    // limit of 10, so the file on disk is still empty.
    f.command(tw8::cmd_buffering, 1);
    f.command(tw8::cmd_writelimit, 10);
    EXPECT_EQ(f.write("1234", 4), 4u);
    EXPECT_EQ(f.write("5678", 4), 4u);
    EXPECT_EQ(f.command(tw8::cmd_waiting), 8u);
    EXPECT_EQ(tw8test::readfile(path), "");
    EXPECT_EQ(f.write("9abc", 4), 0u);  // would reach the limit
    // The refusal is marked in the flags. The caller keeps its four bytes and must offer them
    // again.
    EXPECT_TRUE(f.flags & tw8::flag_class);
    // The same bytes again: first the 8 waiting ones go out, then these 4, so the order in the
    // file is kept.
    EXPECT_EQ(f.write("9abc", 4), 4u);  // flushed first, then written
    EXPECT_EQ(tw8test::readfile(path), "123456789abc");
    f.command(tw8::cmd_buffering, 1);
    f.write("de", 2);
    f.command(tw8::cmd_buffering, 0);  // off: flushes
    EXPECT_EQ(tw8test::readfile(path), "123456789abcde");
    EXPECT_FALSE(f.failed());
}

// A descriptor that takes part of each write: the stand-in for os_write.
struct seam {
    static std::vector<int> answers;  // per call: bytes taken, 0 would block, -1 fails; empty: all
    static std::vector<unsigned> asked;
    static int write(int fd, const void* buf, unsigned n) {
        // Records the size offered, before it is cut, so a test can see how the module divides its
        // data.
        asked.push_back(n);
        int take = (int)n;
        // Once the list is used up, writes are taken whole, so a test need only list the answers
        // up to the point it cares about.
        if (!answers.empty()) {
            take = answers.front();
            answers.erase(answers.begin());
            if (take > (int)n) take = (int)n;
        }
        // 0 and -1 go back without touching the descriptor, so the file holds just the bytes
        // reported as taken.
        if (take <= 0) return take;
        return tw8::os_write(fd, buf, (unsigned)take);
    }
    // Both lists are static and shared by the tests. Without a reset, answers left over from one
    // test would reach the next.
    static void reset(std::vector<int> a) {
        answers = a;
        asked.clear();
    }
};
std::vector<int> seam::answers;
std::vector<unsigned> seam::asked;

// Looks through the scheduler's table for the entry of a module. Free slots are null and are
// skipped; null as result means the module is not registered.
tw8::threadstruct* entryof(tw8::module* m) {
    for (tw8::u32 i = 0; i < tw8::process->threadcap; i++)
        if (tw8::process->threads[i] && tw8::process->threads[i]->mod == m) return tw8::process->threads[i];
    return nullptr;
}

TEST(file, partial_write_is_finished_by_the_tick_and_the_loop_ends) {
    tw8test::tempdir d;
    std::string path = d.file("partial");
    std::string text = pattern(100);
    tw8::file f;
    ASSERT_TRUE(f.create(path.c_str()));
    f.writefn = seam::write;
    tw8::process->refreshclock();
    seam::reset({60, 0});  // 60 now, nothing on the first retry, the rest later
    // The caller is told that all 100 bytes were taken, although 60 are written and 40 are kept.
    // It must not offer the rest again.
    EXPECT_EQ(f.write(text.data(), 100), 100u);
    EXPECT_EQ(f.command(tw8::cmd_waiting), 40u);
    EXPECT_EQ(f.writemode, 3u);
    ASSERT_TRUE(f.flags & tw8::flag_registered);
    tw8::threadstruct* e = entryof(&f);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->period, 10u);
    EXPECT_EQ(tw8test::readfile(path), text.substr(0, 60));
    tw8::u32 t0 = tw8::os_getms32();
    tw8::process->loop();  // runs while a module is registered
    tw8::u32 took = tw8::os_getms32() - t0;
    // The process object is shared by the tests, and a stop flag left set would end a later run at
    // once.
    tw8::process->stop = 0;
    EXPECT_EQ(tw8test::readfile(path), text);
    EXPECT_EQ(f.pending, 0u);
    EXPECT_EQ(f.writemode, 0u);
    // The module leaves the scheduler once nothing is pending. The loop runs while a module is
    // registered, so it would otherwise not return.
    EXPECT_FALSE(f.flags & tw8::flag_registered);
    EXPECT_EQ(tw8::process->activethreads, 0);
    // The first tick offers 40 bytes and gets 0, the second gets them all. Two periods of 10 ms
    // make about 20, and the bound of 15 leaves room for the millisecond clock.
    EXPECT_GE(took, 15u);  // two ticks 10 ms apart
    EXPECT_LT(took, 2000u);
    EXPECT_EQ(seam::asked, (std::vector<unsigned>{100, 40, 40}));
    EXPECT_TRUE(f.flags & tw8::flag_open);  // not closed: only flushed
    EXPECT_FALSE(f.failed());
}

TEST(file, close_with_pending_bytes_closes_on_the_last_tick) {
    tw8test::tempdir d;
    std::string path = d.file("closing");
    tw8::file f;
    ASSERT_TRUE(f.create(path.c_str()));
    f.writefn = seam::write;
    // The write of 100 uses up the only answer, so the retry on the tick is taken whole.
    seam::reset({60});
    std::string text = pattern(100);
    ASSERT_EQ(f.write(text.data(), 100), 100u);
    // With 40 bytes pending the close is only noted: the closed flag is set while the open flag
    // and the descriptor remain, since the tick still needs them.
    f.command(tw8::cmd_endofinput);
    EXPECT_TRUE(f.flags & tw8::flag_open);
    EXPECT_TRUE(f.flags & tw8::flag_closed);
    EXPECT_NE(f.fd, 0);
    EXPECT_EQ(f.command(tw8::cmd_tick), 1u);  // the tick writes the last 40 and closes
    EXPECT_EQ(f.fd, 0);
    EXPECT_FALSE(f.flags & tw8::flag_open);
    EXPECT_FALSE(f.flags & tw8::flag_registered);
    EXPECT_EQ(tw8test::readfile(path), text);
    EXPECT_FALSE(f.failed());
}

TEST(file, partial_writes_allowed_report_the_count) {
    tw8test::tempdir d;
    tw8::file f;
    ASSERT_TRUE(f.create(d.file("p").c_str()));
    f.writefn = seam::write;
    // With partial writes allowed the module keeps nothing back. It returns 60, and the other 40
    // bytes stay with the caller.
    f.command(tw8::cmd_partialwrites, 1);
    seam::reset({60});
    std::string text = pattern(100);
    EXPECT_EQ(f.write(text.data(), 100), 60u);
    EXPECT_EQ(f.pending, 0u);
    EXPECT_FALSE(f.flags & tw8::flag_registered);
}

TEST(file, line_written_through_a_partial_write_still_reaches_the_file) {
    tw8test::tempdir d;
    std::string path = d.file("line");
    tw8::file f;
    ASSERT_TRUE(f.create(path.c_str()));
    f.writefn = seam::write;
    seam::reset({2, 0});
    // The result is 6, the text and its newline, although the descriptor took only "he". The
    // remaining "llo" and newline are the 4 pending bytes.
    EXPECT_EQ(f.command(tw8::cmd_writeline, 0, 0, "hello"), 6u);
    EXPECT_EQ(seam::asked.front(), 6u);  // text and line end in one write
    EXPECT_EQ(f.pending, 4u);
    EXPECT_TRUE(f.flags & tw8::flag_registered);
    f.command(tw8::cmd_tick);
    EXPECT_EQ(tw8test::readfile(path), "hello\n");
    EXPECT_FALSE(f.flags & tw8::flag_registered);
}

TEST(file, write_errors_are_reported) {
    tw8test::tempdir d;
    {
        tw8::file f;
        // /dev/full opens normally and fails each write for lack of space, so the error comes from
        // the write and not from create.
        ASSERT_TRUE(f.create("/dev/full"));
        EXPECT_EQ(f.write("abc", 3), 0u);
        EXPECT_TRUE(f.flags & tw8::flag_error);
        EXPECT_TRUE(f.failed());
        // After the first failure further writes are refused with 0.
        EXPECT_EQ(f.write("abc", 3), 0u);
        f.close();
        EXPECT_TRUE(f.failed());  // the error outlives the close
    }
    {
        // The descriptor is closed under the module.
        tw8::file f;
        ASSERT_TRUE(f.create(d.file("gone").c_str()));
        ::close(f.fd);
        EXPECT_EQ(f.command(tw8::cmd_writeline, 0, 0, "x"), 0u);
        EXPECT_TRUE(f.failed());
        // Tells the module that it holds no descriptor. The old number is closed already and could
        // by now belong to another file.
        f.fd = 0;
    }
    {
        // A retry on the tick fails.
        tw8::file f;
        ASSERT_TRUE(f.create(d.file("tickfail").c_str()));
        f.writefn = seam::write;
        seam::reset({60, -1});
        std::string text = pattern(100);
        // The write reports all 100 bytes, and the loss of 40 appears only later. So success can
        // be judged with failed only when nothing is pending any more.
        EXPECT_EQ(f.write(text.data(), 100), 100u);
        f.close();
        f.command(tw8::cmd_tick);
        EXPECT_TRUE(f.flags & tw8::flag_error);
        // A failed retry also ends the registration, otherwise the module would keep the
        // scheduler's loop alive.
        EXPECT_FALSE(f.flags & tw8::flag_registered);
        EXPECT_TRUE(f.failed());
        EXPECT_EQ(f.writefailure & tw8::file::writeerror, tw8::file::writeerror);
    }
    {
        // Bytes still pending when the module is re-initialised are lost,
        // and that is recorded.
        tw8::file f;
        ASSERT_TRUE(f.create(d.file("dropped").c_str()));
        f.writefn = seam::write;
        // None of the three bytes is taken, and the further zeros turn away any other attempt made
        // before the module is reset, so the bytes are still pending then.
        seam::reset({0, 0, 0});
        EXPECT_EQ(f.write("abc", 3), 3u);
        EXPECT_EQ(f.command(tw8::cmd_reinit, 1), 1u);
        EXPECT_EQ(f.fd, 0);
        EXPECT_TRUE(f.failed());
        // writedropped marks bytes that were given up, apart from writeerror, which the failed
        // retry above sets.
        EXPECT_TRUE(f.writefailure & tw8::file::writedropped);
        EXPECT_TRUE(f.flags & tw8::flag_error);
        // A new file starts clean.
        ASSERT_TRUE(f.create(d.file("fresh").c_str()));
        EXPECT_FALSE(f.failed());
    }
}

TEST(file, run_copies_a_chain_and_waits_for_pending_bytes) {
    tw8test::tempdir d;
    std::string text = pattern(300000) + "\n";
    d.write("in", text);
    for (unsigned max : {0u, 4096u, 0x10000u}) {
        tw8::file in(d.file("in").c_str());
        tw8::file out;
        ASSERT_TRUE(out.create(d.file("out").c_str()));
        tw8::connect(&in, &out);
        out.writefn = seam::write;
        // Partial writes all the way, the last one pending when the input ends.
        std::vector<int> answers;
        // One answer in three would block and the others take at most 1000 bytes. The 266 of those
        // cover at most 266000 of the 300001 bytes; after them writes are taken whole.
        for (int i = 0; i < 400; i++) answers.push_back(i % 3 == 0 ? 0 : 1000);
        seam::reset(answers);
        // With 0 as its first argument run comes back only when there is nothing more to do,
        // pending bytes included, and then returns 0.
        EXPECT_EQ(out.run(0, max), 0u);
        EXPECT_FALSE(out.failed()) << "max " << max;
        EXPECT_EQ(out.pending, 0u);
        EXPECT_EQ(out.step(max), 0u);  // done stays done
        EXPECT_EQ(tw8test::readfile(d.file("out")), text) << "max " << max;
        EXPECT_FALSE(out.flags & tw8::flag_registered);
    }
}

// A source that hands out its last bytes with the end flag already set.
struct endingsource : tw8::module {
    std::string text;
    size_t pos = 0;
    static tw8::u32 concb(void* m, unsigned cmd, int a, int, const void* ptr) {
        endingsource* s = (endingsource*)m;
        // Answers record pulls only; other commands get 0.
        if (cmd != tw8::cmd_readdata) return 0;
        *(tw8::data**)ptr = s;
        // Cut to what is left, so a pull after the end gives an empty record and pos does not pass
        // the text's size.
        size_t n = std::min((size_t)a, s->text.size() - s->pos);
        s->payload = (void*)(s->text.data() + s->pos);
        s->len = (tw8::u32)n;
        s->pos += n;
        // Set in the same call that delivers the last bytes. For a text of 5000 and a request of
        // 10000 that is already the first pull.
        if (s->pos == s->text.size()) s->flags |= tw8::flag_end;
        return (tw8::u32)n;
    }
    explicit endingsource(std::string t) : text(std::move(t)) { moduleinit(nullptr, "endingsource", concb); }
};

TEST(file, run_does_not_end_while_the_last_bytes_wait) {
    tw8test::tempdir d;
    endingsource src(pattern(5000));
    tw8::file out;
    ASSERT_TRUE(out.create(d.file("out").c_str()));
    tw8::connect(&src, &out);
    out.writefn = seam::write;
    // Of 5000 bytes 100 are written and 4900 wait through three refusals. The source has reported
    // its end by then, so only the pending bytes can keep run going.
    seam::reset({100, 0, 0, 0});  // the last record is taken in part, then nothing for a while
    EXPECT_EQ(out.run(0, 10000), 0u);
    EXPECT_EQ(out.pending, 0u);
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(tw8test::readfile(d.file("out")), src.text);
    EXPECT_EQ(out.step(0), 0u);
    EXPECT_EQ(src.pos, src.text.size());
}

TEST(file, run_into_a_full_device_reports_the_error) {
    tw8test::tempdir d;
    d.write("in", pattern(10000));
    tw8::file in(d.file("in").c_str());
    tw8::file out;
    ASSERT_TRUE(out.create("/dev/full"));
    tw8::connect(&in, &out);
    // run returns 0 after an error just as after success, so the caller has to ask failed for the
    // outcome.
    EXPECT_EQ(out.run(0, 0), 0u);
    EXPECT_TRUE(out.failed());
    EXPECT_TRUE(out.flags & tw8::flag_error);
    EXPECT_EQ(out.step(0), 0u);
}

TEST(file, run_with_a_budget_returns_to_its_caller) {
    tw8test::tempdir d;
    std::string text = pattern(200000);
    d.write("in", text);
    tw8::file in(d.file("in").c_str());
    tw8::file out;
    ASSERT_TRUE(out.create(d.file("out").c_str()));
    tw8::connect(&in, &out);
    // run returns 1 while work remains and its time is used up. 200000 bytes in pulls of at most
    // 1024 need 196 or more, so several rounds are expected. The bound on rounds ends the test if
    // run makes no progress.
    int rounds = 0;
    while (out.run(1, 1024) == 1 && rounds < 1000000) rounds++;  // 1 us: one step at a time
    EXPECT_GT(rounds, 1);
    EXPECT_EQ(tw8test::readfile(d.file("out")), text);
    EXPECT_FALSE(out.failed());
}

TEST(file, stop_flag_ends_run) {
    tw8test::tempdir d;
    d.write("in", pattern(10000));
    tw8::file in(d.file("in").c_str());
    tw8::file out;
    ASSERT_TRUE(out.create(d.file("out").c_str()));
    tw8::connect(&in, &out);
    // The flag belongs to the process, not to the module, and is set before run starts, so nothing
    // is copied.
    tw8::process->stop = 1;
    EXPECT_EQ(out.run(0, 0), 0u);
    // Cleared at once, as later tests use the same process object.
    tw8::process->stop = 0;
    EXPECT_EQ(tw8test::readfile(d.file("out")), "");
}

TEST(file, open_keeps_connections) {
    tw8test::tempdir d;
    d.write("a", "A");
    tw8::file src, dst;
    // Connected before either file is opened, so open and create must set up the module without
    // clearing its pins. The same is asked of restart and reinit further down.
    tw8::connect(&src, &dst);
    ASSERT_TRUE(src.open(d.file("a").c_str()));
    ASSERT_TRUE(dst.create(d.file("b").c_str()));
    // Each pin points to the other, so both sides have to be checked; one cleared side would leave
    // half a connection.
    EXPECT_EQ(src.outpin.peer, &dst.inpin);
    EXPECT_EQ(dst.inpin.peer, &src.outpin);
    EXPECT_EQ(src.command(tw8::cmd_restart), 1u);
    EXPECT_EQ(src.outpin.peer, &dst.inpin);
    EXPECT_EQ(dst.command(tw8::cmd_reinit, 1), 1u);
    EXPECT_EQ(dst.inpin.peer, &src.outpin);
}

TEST(file, long_line_without_line_end_is_read_whole) {
    tw8test::tempdir d;
    std::string text = pattern(3 << 20);
    d.write("long", text);
    tw8::file f(d.file("long").c_str());
    char* line;
    unsigned n = f.getline(&line);
    ASSERT_EQ(n, text.size() + 1);
    EXPECT_TRUE(std::string(line, n - 1) == text);
    EXPECT_LT(f.readcap, 2 * text.size() + 1024);
    // Once the last line is taken, the buffer it grew goes back to the pool.
    tw8::u64 held = tw8::rootmem()->getdynused();
    EXPECT_EQ(f.getline(&line), 0u);
    EXPECT_EQ(f.readcap, 0u);
    EXPECT_GE(held - tw8::rootmem()->getdynused(), text.size());
    EXPECT_EQ(f.getline(&line), 0u);
    EXPECT_TRUE(f.flags & tw8::flag_end);
}

}  // namespace
