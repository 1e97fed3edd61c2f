// The text buffer and byte buffer modules: line tables, give-back, growth,
// pulling from a source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/bytebuffer.h"
#include "runtime/sysprocess.h"
#include "runtime/textbuffer.h"

namespace {

std::vector<std::string> lines_of(tw8::module* m) {
    std::vector<std::string> out;
    char* line = nullptr;
    while (m->command('B', 0, 0, &line)) out.push_back(line);
    return out;
}

// "\r\n", "\n\r" and even "\0\n\r" count as one break, while "\n\n" encloses an empty line. A
// break at the end opens no further line: "one\rtwo\r" gives two. Texts with a zero byte state
// their length, since std::string would stop at the zero.
TEST(textbuffer, line_table) {
    struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\n\nb", {"a", "", "b"}},
        {"x\r\ny\n\rz", {"x", "y", "z"}},
        {"one\rtwo\r", {"one", "two"}},
        {std::string("p\0q", 3), {"p", "q"}},
        {std::string("p\0\n\rq", 5), {"p", "q"}},
        {"", {}},
        {"\n", {""}},
    };
    for (auto& c : cases) {
        tw8::textbuffer t;
        t.write(c.text.data(), (unsigned)c.text.size());
        EXPECT_EQ(lines_of(&t), c.lines) << "text of " << c.text.size() << " bytes";
        EXPECT_TRUE(t.flags & tw8::flag_end);
    }
}

TEST(textbuffer, putline_and_write) {
    tw8::textbuffer t;
    t.putline("a");
    t.putline("");
    t.write("b", 1);
    EXPECT_EQ(std::string(t.text, t.textlen), "a\n\nb");
    // A zero that textlen does not count follows the text, so text also works as a C string.
    EXPECT_EQ(t.text[t.textlen], 0);
    EXPECT_EQ(lines_of(&t), (std::vector<std::string>{"a", "", "b"}));
    char* line;
    EXPECT_EQ(t.command('B', 0, 0, &line), 0u);
}

TEST(textbuffer, giveback_and_restart) {
    tw8::textbuffer t;
    t.write("abcdefgh", 8);
    unsigned char* p = nullptr;
    EXPECT_EQ(t.command('C', 2, 0, &p), 2u);
    EXPECT_EQ(t.command('G', 3), 0u);
    EXPECT_EQ(t.command('C', 3, 0, &p), 3u);
    EXPECT_EQ(t.command('G', 3), 3u);
    EXPECT_EQ(t.command('C', 100, 0, &p), 6u);
    EXPECT_EQ(std::string((char*)p, 6), "cdefgh");
    EXPECT_EQ(t.command('C', 100, 0, &p), 0u);
    EXPECT_TRUE(t.flags & tw8::flag_end);
    EXPECT_EQ(t.command('F'), tw8::nobyte);
    EXPECT_EQ(t.command('H'), 1u);
    EXPECT_EQ(t.command('F'), (tw8::u32)'a');
    tw8::data* d = nullptr;
    EXPECT_EQ(t.command('D', 3, 0, &d), 3u);
    EXPECT_EQ(d, (tw8::data*)&t);
    EXPECT_EQ(std::string((char*)d->payload, d->len), "bcd");
}

TEST(textbuffer, removal_clamps_read_position) {
    tw8::textbuffer t;
    t.write("a\r\nbcdef", 8);
    unsigned char* p;
    t.command('C', 8, 0, &p);
    // All 8 bytes were read before 3 are cut off, so the position must drop from 8 to 5 or it
    // would point behind the text.
    EXPECT_EQ(t.removelast(3), 5u);
    EXPECT_EQ(t.readpos, 5u);
    EXPECT_EQ(t.command('C', 8, 0, &p), 0u);
    t.removealllinebreaks();
    EXPECT_EQ(std::string(t.text), "abc");
    EXPECT_EQ(t.textlen, 3u);
    EXPECT_LE(t.readpos, t.textlen);
    EXPECT_EQ(t.removelast(10), 0u);
    EXPECT_EQ(t.readpos, 0u);
}

TEST(textbuffer, addchar_and_printf) {
    tw8::textbuffer t;
    t.addchar(65);
    t.addchar(0x20AC);
    EXPECT_EQ(std::string(t.text), "A\xE2\x82\xAC");
    t.clear();
    std::string big(2100, 'x');
    EXPECT_LE(t.printf("%s", big.c_str()), 2000u);
    EXPECT_LE(t.textlen, 2000u);
    t.clear();
    t.printf("%d-%s", 7, "seven");
    EXPECT_EQ(std::string(t.text), "7-seven");
}

TEST(textbuffer, long_text_grows_geometrically) {
    tw8::textbuffer t;
    unsigned resizes = 0;
    char* last = nullptr;
    unsigned lastcap = 0;
    for (int i = 0; i < 200000; i++) {
        t.write("0123456789", 10);
        if (t.textcap != lastcap) {
            resizes++;
            lastcap = t.textcap;
        }
        last = t.text;
    }
    (void)last;
    EXPECT_EQ(t.textlen, 2000000u);
    // Growing by a fixed 4096 bytes would change the capacity about 488 times for these 2000000
    // bytes.
    EXPECT_LT(resizes, 60u);
}

// A source that has nothing twice and then reports its end.
struct slowsource : tw8::module {
    int asked;
    static tw8::u32 concb(void* m, unsigned cmd, int, int, const void*) {
        slowsource* s = (slowsource*)m;
        if (cmd == 'B') {
            s->asked++;
            return 0;
        }
        // The end is flagged only by a 'W' that follows the third 'B', so run has to ask again
        // after two empty answers and stop after the third.
        if (cmd == 'W' && s->asked >= 3) s->flags |= tw8::flag_end;
        return cmd == 'W' ? 1 : 0;
    }
};

TEST(textbuffer, run_waits_for_source_and_ends) {
    slowsource src;
    src.moduleinit(nullptr, "slow", slowsource::concb);
    src.asked = 0;
    tw8::textbuffer t;
    tw8::connect(&src, &t);
    tw8::realtimer timer;
    EXPECT_EQ(t.run(0), 0u);
    EXPECT_EQ(src.asked, 3);
    EXPECT_TRUE(t.flags & tw8::flag_end);
    // Time must have passed, so run pauses between its requests.
    EXPECT_GE(timer.msec(), 1u);
}

TEST(textbuffer, run_copies_lines_from_source) {
    tw8::textbuffer src, dst;
    src.write("l1\nl2\nl3", 8);
    tw8::connect(&src, &dst);
    EXPECT_EQ(dst.run(0), 0u);
    EXPECT_EQ(std::string(dst.text), "l1\nl2\nl3\n");
}

TEST(bytebuffer, growth) {
    tw8::bytebuffer b;
    b.init(nullptr);
    std::string k(1000, 'k');
    b.command('J', 1000, 0, k.data());
    EXPECT_EQ(b.bufcap, 1024u);
    b.command('J', 1000, 0, k.data());
    EXPECT_EQ(b.bufcap, 2048u);
    b.exit(false);
    std::string big(20000, 'b');
    b.command('J', 20000, 0, big.data());
    // 16384 is too small for 20000 bytes, so the next power of two is taken. After exit(false) the
    // buffer is usable without another init.
    EXPECT_EQ(b.bufcap, 32768u);
    b.exit(true);
}

TEST(bytebuffer, lines_and_reads) {
    tw8::bytebuffer b;
    b.init(nullptr);
    b.command('I', 0, 0, "ab\r\ncd\n");
    char* line;
    // The result is the length plus one, not the four bytes consumed with "\r\n".
    EXPECT_EQ(b.command('B', 0, 0, &line), 3u);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(b.command('B', 0, 0, &line), 3u);
    EXPECT_STREQ(line, "cd");
    EXPECT_EQ(b.command('B', 0, 0, &line), 0u);
    b.exit(false);
    b.command('I', 0, 0, "x\n\ny\nlast");
    EXPECT_EQ(lines_of(&b), (std::vector<std::string>{"x", "y"}));  // unterminated last line stays
    EXPECT_EQ(b.command('F'), (tw8::u32)'l');
    // Unlike the text buffer, this one gives back what it can: six bytes were read up to the "l",
    // so 100 becomes 6.
    EXPECT_EQ(b.command('G', 100), 6u);
    EXPECT_EQ(b.readpos, 0u);
    unsigned char* p;
    b.readpos = b.filled;
    // Reading a single byte at the end leaves flag_end alone; the empty block read with 'C' sets
    // it.
    EXPECT_EQ(b.command('F'), tw8::nobyte);
    EXPECT_FALSE(b.flags & tw8::flag_end);
    EXPECT_EQ(b.command('C', 10, 0, &p), 0u);
    EXPECT_TRUE(b.flags & tw8::flag_end);
    tw8::data other;
    tw8::memset0(&other, sizeof other);
    other.type = tw8::type_file;
    other.len = 4;
    EXPECT_EQ(b.command('K', 0, 0, &other), 0u);
    b.exit(true);
}

}  // namespace
