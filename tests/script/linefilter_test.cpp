// The line-filter skeleton, seen through `define` (which passes lines without
// macros unchanged): splitting fed bytes, line packets and their line end,
// give-back, restart and reset, the end of the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/cfilters.h"
#include "script/define.h"
#include "scripttest.h"

using scripttest::lines;

namespace {

// CR and LF next to each other in either order make one line end, even when a packet boundary
// falls between them, while the same byte twice makes two ends with an empty line between.
TEST(linefilter, fed_bytes_become_lines) {
    struct {
        // Each string goes in with its own cmd_write. An empty packet neither ends a line nor adds
        // one: "a", "b", "", "c" still build up "abc".
        std::vector<std::string> packets;
        lines want;
    } cases[] = {
        {{"a\r", "\nb\n"}, {"a", "b"}},     // CR LF split between packets
        {{"a\n\rb"}, {"a", "b"}},           // LF CR is one line end
        {{"a\n\nb"}, {"a", "", "b"}},
        {{"a\r\rb\n"}, {"a", "", "b"}},
        {{"abc"}, {"abc"}},                 // the last line needs no line end
        {{"ab", "c\n"}, {"abc"}},           // a line split between packets is one line
        {{"a", "b", "", "c", "\nd"}, {"abc", "d"}},
        {{"x\n", ""}, {"x"}},
        {{""}, {}},
    };
    for (auto& c : cases) {
        tw8::define f;
        scripttest::linesink sink;
        tw8::connect(&f, &sink);
        for (auto& p : c.packets) {
            // The answer counts the bytes taken, including those of a line that is not finished
            // yet, and is 0 for an empty packet.
            EXPECT_EQ(f.command(tw8::cmd_write, (int)p.size(), 0, p.data()), p.size());
        }
        // Has to come before the comparison: a last line without a line end, such as "abc", is
        // held back until the input ends.
        EXPECT_EQ(f.command(tw8::cmd_endofinput), 1u);
        EXPECT_EQ(sink.got, c.want) << scripttest::joined(c.want);
        EXPECT_EQ(sink.ends, 1u);
        EXPECT_TRUE(f.flags & tw8::flag_end);
    }
}

TEST(linefilter, fed_lines_and_strings) {
    tw8::define f;
    scripttest::linesink sink;
    tw8::connect(&f, &sink);
    EXPECT_EQ(f.command(tw8::cmd_writeline, 0, 0, "#define A 1"), 1u);
    EXPECT_EQ(f.command(tw8::cmd_writeline, 0, 0, "A+A"), 1u);
    // The 3 is the number of bytes in "A\nB". "A" goes out at once as "1", while "B" waits for its
    // line end; joined to the next line it would come out as "BC".
    EXPECT_EQ(f.command(tw8::cmd_writestring, 0, 0, "A\nB"), 3u);
    // A whole line fed after an unfinished one ends it.
    EXPECT_EQ(f.command(tw8::cmd_writeline, 0, 0, "C"), 1u);
    f.command(tw8::cmd_endofinput);
    EXPECT_EQ(sink.got, (lines{"1+1", "1", "B", "C"}));
}

// Pushed lines are not stored for a later pull: all 4 bytes are accepted, yet the getline after
// them finds nothing.
TEST(linefilter, pushed_lines_without_peer_are_dropped) {
    tw8::define f;
    EXPECT_EQ(f.command(tw8::cmd_write, 4, 0, "a\nb\n"), 4u);
    EXPECT_EQ(f.command(tw8::cmd_endofinput), 1u);
    char* line;
    EXPECT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 0u);
}

TEST(linefilter, refuses_other_records) {
    tw8::define f;
    scripttest::linesink sink;
    tw8::connect(&f, &sink);
    tw8::data rec;
    tw8::memset0(&rec, sizeof rec);
    rec.type = tw8::type_file;
    // The payload is a string literal, so the filter may read it but must not write into it.
    rec.payload = (void*)"x\n";
    rec.len = 2;
    EXPECT_EQ(f.command(tw8::cmd_writedata, 0, 0, &rec), 0u);
    rec.type = tw8::type_bytestream;
    EXPECT_EQ(f.command(tw8::cmd_writedata, 0, 0, &rec), 2u);
    // A single "x" shows that the refused record left no bytes behind; otherwise the line would
    // appear twice.
    EXPECT_EQ(sink.got, (lines{"x"}));
}

TEST(linefilter, packets_carry_the_line_end) {
    // removeboundary makes its lines in its own buffer (the line end is
    // appended in place), define in an arena buffer, cclines1 passes the
    // source's line (copied).
    for (int kind = 0; kind < 3; kind++) {
        scripttest::piecesource src("one\ntwo\nthree\n");
        tw8::removeboundary rb;
        tw8::define df;
        tw8::cclines1 cc;
        tw8::module* f = kind == 0 ? (tw8::module*)&rb : kind == 1 ? (tw8::module*)&df : (tw8::module*)&cc;
        tw8::connect(&src, f);
        unsigned char* p = nullptr;
        EXPECT_EQ(f->command(tw8::cmd_read, 0, 0, &p), 4u);
        EXPECT_EQ(std::string((char*)p, 4), "one\n");
        // Takes effect from the next packet on: "one\n" was 4 bytes, "two\r\n" is 5. The buffer
        // behind a line needs room for the longer ending.
        EXPECT_EQ(f->command(tw8::cmd_lineend, 0, 0, "\r\n"), 1u);
        tw8::data* d = nullptr;
        EXPECT_EQ(f->command(tw8::cmd_readdata, 0, 0, &d), 5u);
        ASSERT_EQ(d, (tw8::data*)f);
        EXPECT_EQ(std::string((char*)d->payload, d->len), "two\r\n");
        EXPECT_EQ(f->command(tw8::cmd_lineend, 0, 0, "\n"), 1u);
        // cmd_readpacket answers 1 for a packet and leaves the length in d->len, whereas
        // cmd_readdata answers with the length itself. At the end it also sets the caller's
        // pointer to null.
        EXPECT_EQ(f->command(tw8::cmd_readpacket, 0, 0, &d), 1u);
        EXPECT_EQ(std::string((char*)d->payload, d->len), "three\n");
        EXPECT_EQ(f->command(tw8::cmd_readpacket, 0, 0, &d), 0u);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(f->command(tw8::cmd_readdata, 0, 0, &d), 0u);
        EXPECT_EQ(f->len, 0u);
        EXPECT_TRUE(f->flags & tw8::flag_end);
        EXPECT_EQ(f->command(tw8::cmd_readbyte), tw8::nobyte);
    }
}

TEST(linefilter, giveback_restart_and_reset) {
    scripttest::piecesource src("#define K 7\nK1\nK\nK2\n");
    tw8::define f;
    tw8::connect(&src, &f);
    char* line;
    ASSERT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 1u);
    EXPECT_STREQ(line, "K1");
    // The line just read comes once more, already processed, without taking anything new from the
    // source. "K1" is not touched by the macro K, since only whole names are replaced.
    EXPECT_EQ(f.command(tw8::cmd_giveback), 1u);
    ASSERT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 1u);
    EXPECT_STREQ(line, "K1");
    // Restart empties the macro table but keeps the source.
    EXPECT_EQ(f.command(tw8::cmd_restart), 1u);
    EXPECT_EQ(f.inpin.peer, &src.outpin);
    ASSERT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 1u);
    // With the macro table still filled this would be "7". The source itself was not restarted, so
    // reading goes on at its third line.
    EXPECT_STREQ(line, "K");
    // Reset drops the connections too.
    EXPECT_EQ(f.command(tw8::cmd_reset), 1u);
    EXPECT_EQ(f.inpin.peer, nullptr);
    EXPECT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 0u);
    // Without a source there is no end to report: the answer 0 alone does not mean that the input
    // is over.
    EXPECT_FALSE(f.flags & tw8::flag_end);
    // Give-back before any line gives nothing.
    EXPECT_EQ(f.command(tw8::cmd_giveback), 1u);
    EXPECT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 0u);
}

TEST(linefilter, end_of_the_source) {
    scripttest::piecesource src("a\n");
    tw8::define f;
    tw8::connect(&src, &f);
    char* line;
    ASSERT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 1u);
    // The end flag does not come with the last line. It goes up when a further read finds the
    // source exhausted, and then stays up.
    EXPECT_FALSE(f.flags & tw8::flag_end);
    EXPECT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 0u);
    EXPECT_TRUE(f.flags & tw8::flag_end);
    EXPECT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 0u);
    EXPECT_TRUE(f.flags & tw8::flag_end);
}

// The source gives one byte at a time, so "abc\n" takes four calls: the first three add a, b and c
// to the held line and answer 0, the fourth brings the line end. A caller has to look at flag_end
// to tell this 0 from the end.
TEST(linefilter, nothing_now_is_not_the_end) {
    scripttest::piecesource src("abc\n", 1);
    tw8::define f;
    tw8::connect(&src, &f);
    char* line;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 0u);
        EXPECT_FALSE(f.flags & tw8::flag_end);
    }
    ASSERT_EQ(f.command(tw8::cmd_getline, 0, 0, &line), 1u);
    EXPECT_STREQ(line, "abc");
}

TEST(linefilter, unanswered_commands) {
    tw8::define f;
    for (unsigned c : {64u, 62u, 63u, 65u, 80u, 84u, 87u, 94u, 92u}) {
        // The cast shows the command as a character if the check fails.
        EXPECT_EQ(f.command(c, 0, 0, nullptr), 0u) << (char)c;
    }
}

// The first line arrives in well over 60000 pieces, so the held part must grow many times without
// losing a byte, and the short line after it must start clean.
TEST(linefilter, long_line_fed_in_small_pieces) {
    std::string text(200000, 'x');
    text += "\nend\n";
    tw8::define f;
    lines got = scripttest::pushtext(f, text, 3);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 200000u);
    EXPECT_EQ(got[1], "end");
}

}  // namespace
