// The base64 decoder: text made by the system's base64 (with its line ends)
// decoded from pieces of random sizes, pulled and pushed; padding, skipped
// and foreign characters, an unfinished last group, the end of the data.
#include <gtest/gtest.h>

#include <random>

#include "compression/base64decoder.h"
#include "compressiontest.h"
#include "tests/testsupport.h"

namespace {

using tw8test::piecesource;

// Pulls everything; flags receives the module's flags at the end.
std::string pullall(tw8::base64decoder& d, tw8::u16* flags, unsigned readsize = 1000) {
    std::string out;
    for (int guard = 0; guard < 1000000; guard++) {
        unsigned char* p = nullptr;
        tw8::u32 k = d.read(&p, readsize);
        if (!k) break;
        out.append((const char*)p, k);
    }
    if (flags) *flags = d.flags;
    return out;
}

// A source whose pieces have random sizes from 1 to max.
struct randomsource : tw8::module {
    std::string bytes;
    size_t pos = 0, last = 0;
    std::mt19937 g;
    unsigned max;
    randomsource(std::string b, unsigned seed, unsigned m) : bytes(std::move(b)), g(seed), max(m) {
        moduleinit(nullptr, "randomsource", concb);
    }
    static tw8::u32 concb(void* m, unsigned command, int a, int, const void* ptr) {
        randomsource* s = (randomsource*)m;
        if (command == tw8::cmd_readdata) {
            size_t k = std::min({(size_t)(s->g() % s->max + 1), s->bytes.size() - s->pos, (size_t)(a > 0 ? a : 0)});
            s->type = tw8::type_bytestream;
            s->len = (tw8::u32)k;
            s->payload = (void*)(s->bytes.data() + s->pos);
            s->pos += k;
            s->last = k;
            if (s->pos == s->bytes.size()) s->flags |= tw8::flag_end;
            *(tw8::data**)ptr = s;
            return (tw8::u32)k;
        }
        if (command == tw8::cmd_giveback) {
            size_t k = std::min((size_t)(a > 0 ? a : 0), s->last);
            s->pos -= k;
            s->last -= k;
            if (k) s->flags &= (tw8::u16)~tw8::flag_end;
            return (tw8::u32)k;
        }
        return 0;
    }
};

TEST(base64decoder, text_of_the_system_base64_in_random_pieces) {
    tw8test::tempdir dir;
    for (size_t n : {(size_t)0, (size_t)1, (size_t)2, (size_t)3, (size_t)57, (size_t)1000, (size_t)70000}) {
        std::string raw = tw8test::randombytes(n, (unsigned)n + 3);
        dir.write("raw", raw);
        std::string text;
        ASSERT_EQ(tw8test::run("base64 " + dir.file("raw"), &text), 0);  // lines of 76 with line ends
        for (unsigned seed = 1; seed <= 4; seed++) {
            randomsource src(text, seed, seed == 1 ? 3 : 9000);
            tw8::base64decoder d;
            tw8::connect(&src, &d);
            tw8::u16 flags = 0;
            EXPECT_TRUE(pullall(d, &flags, seed * 300) == raw) << n << " bytes, seed " << seed;
            EXPECT_EQ(flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end) << n << " bytes reach their end";
        }
        // Pushed in pieces, then closed.
        tw8::base64decoder d;
        std::mt19937 g((unsigned)n);
        for (size_t i = 0; i < text.size();) {
            size_t k = std::min<size_t>(g() % 200 + 1, text.size() - i);
            d.command(tw8::cmd_write, (int)k, 0, text.data() + i);
            i += k;
        }
        d.close();
        EXPECT_TRUE(pullall(d, nullptr) == raw) << n << " bytes pushed";
    }
}

TEST(base64decoder, groups_padding_and_foreign_characters) {
    struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},                           // one "=": two bytes
        {"QQ==", "A"},                            // two: one byte
        {"QQ==QUJD", "A"},                        // "=" ends the data
        {"QU\r\nJ D\n", "ABC"},                   // line ends and spaces are skipped
        {"QUJDRA", "ABC"},                        // an unpadded last group is lost
        {"QUJDR", "ABC"},
        {"-_-_", std::string(3, '\0')},          // characters outside the alphabet count as 0
        {"QUJD\n\n\n", "ABC"},                    // ends in line ends: still reaches its end
        {"\n\n", ""},
        {"", ""},
        {"QUJD{|}~\x80\xFFRUZH", "ABCEFG"},     // bytes of 123 and above are skipped
    };
    for (auto& c : cases) {
        for (size_t piece : {(size_t)1, (size_t)2, (size_t)65536}) {
            piecesource src(c.text, piece);
            tw8::base64decoder d;
            tw8::connect(&src, &d);
            tw8::u16 flags = 0;
            EXPECT_EQ(pullall(d, &flags), c.bytes) << c.text << " in pieces of " << piece;
            EXPECT_TRUE(flags & tw8::flag_end) << c.text << " in pieces of " << piece;
        }
    }
    char out[16];
    EXPECT_EQ(tw8::base64decoder::atob("QUJDRA==", out, 8), 4u);
    EXPECT_EQ(std::string(out, 4), "ABCD");
    EXPECT_EQ(tw8::base64decoder::atob("QUJ", out, 3), 2u);  // atob itself keeps whole bytes of a part group
}

TEST(base64decoder, bytes_given_back_come_again) {
    piecesource src(std::string("QUJDREVGR0hJSktM"), 65536);
    tw8::base64decoder d;
    tw8::connect(&src, &d);
    unsigned char* p = nullptr;
    ASSERT_EQ(d.read(&p, 5), 5u);
    EXPECT_EQ(std::string((char*)p, 5), "ABCDE");
    EXPECT_EQ(d.rewind(3), 3u);
    EXPECT_EQ(pullall(d, nullptr), "CDEFGHIJKL");
}

}  // namespace
