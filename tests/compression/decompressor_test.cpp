// The decompressor: round trips in push and pull with small and large
// pieces, streams made by zlib, gzip and Python, the exact stream length
// behind trailing bytes, trailer checks, truncated and corrupted streams,
// header faults, bounded memory for highly compressed streams, give-back.
#include <gtest/gtest.h>

#include <zlib.h>

#include "compressiontest.h"
#include "tests/testsupport.h"

namespace {

using tw8test::bytes;
using tw8test::decompresspull;
using tw8test::decompresspush;

// Masks the two outcome bits together, so comparing the result with one of them also proves the
// other is clear. Other bits in the flag word, such as the verbose flag, do not disturb the
// comparison.
const tw8::u16 endorerror = tw8::flag_end | tw8::flag_error;

// zlib itself as the independent writer: a zlib (15), gzip (31) or raw (-15) stream.
std::string zlibdeflate(const std::string& in, int windowbits, int level = 6) {
    // The zeroed struct leaves zalloc, zfree and opaque null, which makes zlib use its own
    // allocator.
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowbits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is asked after deflateInit2, so it counts the chosen wrapper. With room for the
    // worst case a single deflate call with Z_FINISH writes the whole stream and no loop is
    // needed; total_out then gives the real length.
    std::string out(deflateBound(&z, (uLong)in.size()) + 64, '\0');
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Low byte first, the order of both gzip trailer fields: 0x00000102 becomes 02 01 00 00.
std::string le32(tw8::u32 v) { return bytes({(int)(v & 255), (int)(v >> 8 & 255), (int)(v >> 16 & 255), (int)(v >> 24)}); }

TEST(decompressor, round_trips_in_push_and_pull) {
    // The random input hardly compresses and, at 71680 bytes, is longer than deflate's 32 KiB
    // window. It also stays below the 100000 limit further down, so it is still fed byte by byte;
    // only the 1 MiB text skips that.
    std::vector<std::string> inputs = {"", "x", tw8test::randombytes(70 * 1024), tw8test::headertext(1 << 20)};
    struct {
        unsigned compresskind;
        unsigned openkind;
    } kinds[] = {{208, 0}, {205, 0}, {202, 202}, {203, 202}};
    // Opening with 0 lets the decompressor tell zlib from gzip by the first bytes. Raw deflate has
    // no header to recognise, so 202 must be named when opening.
    for (auto& k : kinds) {
        for (auto& in : inputs) {
            std::string packed = tw8test::compresspush(k.compresskind, true, in);
            for (size_t piece : {(size_t)1, (size_t)65536}) {
                if (piece == 1 && in.size() > 100000) continue;  // a million one-byte writes say nothing new
                for (unsigned readsize : {1000u, 65536u}) {
                    tw8::u16 flags = 0;
                    std::string out = decompresspush(k.openkind, packed, piece, &flags, readsize);
                    EXPECT_TRUE(out == in) << k.compresskind << " pushed " << in.size() << " in " << piece;
                    EXPECT_EQ(flags & endorerror, tw8::flag_end) << k.compresskind << " pushed";
                    out = decompresspull(k.openkind, packed, piece, &flags, readsize);
                    EXPECT_TRUE(out == in) << k.compresskind << " pulled " << in.size() << " in " << piece;
                    EXPECT_EQ(flags & endorerror, tw8::flag_end) << k.compresskind << " pulled";
                }
            }
        }
    }
}

// Each stream must decode to the same text, whichever writer, level and wrapper produced it.
TEST(decompressor, streams_of_other_writers) {
    std::string text = tw8test::headertext(400000);
    tw8test::tempdir dir;
    dir.write("named-input.txt", text);
    std::string gz;
    ASSERT_EQ(tw8test::run("gzip -9 -c " + dir.file("named-input.txt"), &gz), 0);
    // Bit 0x08 of the fourth header byte says that a file name follows. Without this check the
    // case could pass while never reaching the code that skips the name. The size test comes first
    // so that gz[3] exists.
    ASSERT_TRUE(gz.size() > 10 && (gz[3] & 0x08)) << "gzip stores the file name";
    std::string py;
    ASSERT_EQ(tw8test::run("/usr/bin/python3 -c \"import zlib,sys; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],"
                           "'rb').read(), 1))\" " + dir.file("named-input.txt"),
                           &py),
              0);
    // Level 0 gives stored blocks, which hold at most 65535 bytes each, so 400000 bytes need at
    // least seven of them. The raw stream is the one case that has to be opened with 202.
    struct {
        const char* what;
        std::string stream;
        unsigned kind;
    } cases[] = {
        {"gzip -9 with a name", gz, 0},
        {"python zlib level 1", py, 0},
        {"zlib level 0", zlibdeflate(text, 15, 0), 0},
        {"zlib gzip level 9", zlibdeflate(text, 31, 9), 0},
        {"zlib raw", zlibdeflate(text, -15), 202},
    };
    for (auto& c : cases) {
        // Pieces of 3 bytes split the ten-byte gzip header after 3, 6 and 9 bytes, so its last
        // byte arrives together with the start of the name.
        for (size_t piece : {(size_t)1, (size_t)3, (size_t)65536}) {
            tw8::u16 flags = 0;
            EXPECT_TRUE(decompresspull(c.kind, c.stream, piece, &flags) == text) << c.what << " " << piece;
            EXPECT_EQ(flags & endorerror, tw8::flag_end) << c.what;
        }
    }
}

TEST(decompressor, gzip_names_of_any_length) {
    std::string text = "name test name test name test";
    std::string raw = zlibdeflate(text, -15);
    // The gzip checksum covers the uncompressed text, not the deflate data.
    tw8::u32 crc = (tw8::u32)crc32(0, (const Bytef*)text.data(), (uInt)text.size());
    // Length 0 leaves only the terminating zero byte; 255, 256 and 257 lie around the point where
    // a one-byte counter would wrap.
    for (size_t n : {(size_t)0, (size_t)1, (size_t)255, (size_t)256, (size_t)257, (size_t)1000}) {
        // The header is 1F 8B, method 8, flag 0x08 for a name, four time bytes, one byte of extra
        // flags and the system byte 3. The zero that ends the name is added as a counted string,
        // because a plain "\0" literal would append nothing.
        std::string s = bytes({0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3}) + std::string(n, 'a') + std::string(1, '\0') +
                        raw + le32(crc) + le32((tw8::u32)text.size());
        // With a name of 1000 bytes, header, name and zero take 1011 bytes, so pieces of 300
        // spread them over four writes.
        for (size_t piece : {(size_t)1, (size_t)300, (size_t)65536}) {
            tw8::u16 flags = 0;
            EXPECT_EQ(decompresspush(0, s, piece, &flags), text) << n << " " << piece;
            EXPECT_EQ(flags & endorerror, tw8::flag_end);
            EXPECT_EQ(decompresspull(0, s, piece, &flags), text) << n << " " << piece;
            EXPECT_EQ(flags & endorerror, tw8::flag_end);
        }
    }
}

// The same text at the same level gives the same deflate data in all three wrappers, so raw.size()
// is the expected count for each. The 2 + 4 bytes around a zlib stream, the 10 + 8 around a gzip
// stream and the trailing junk are not counted in inused.
TEST(decompressor, inused_is_the_deflate_stream_length) {
    std::string text = tw8test::headertext(150000);
    std::string raw = zlibdeflate(text, -15);
    std::string junk = "trailing bytes that are no part of the stream";
    struct {
        std::string stream;
        unsigned kind;
    } cases[] = {
        {raw + junk, 202},
        {zlibdeflate(text, 15) + junk, 0},
        {zlibdeflate(text, 31) + junk, 0},
    };
    for (auto& c : cases) {
        for (size_t piece : {(size_t)1, (size_t)1000, (size_t)65536}) {
            tw8::decompressor d;
            tw8test::piecesource src(c.stream, piece);
            tw8::connect(&src, &d);
            d.open(c.kind);
            EXPECT_TRUE(tw8test::readall(d) == text);
            EXPECT_EQ(d.inused, raw.size()) << c.kind << " " << piece;
            EXPECT_EQ(d.flags & endorerror, tw8::flag_end);
            // The bytes behind the stream stay with the source, at most a piece less.
            EXPECT_LE(src.pos, c.stream.size() - junk.size() + 1024);
        }
    }
}

TEST(decompressor, trailers_are_checked) {
    std::string text = tw8test::headertext(50000);
    std::string z = zlibdeflate(text, 15);
    std::string g = zlibdeflate(text, 31);
    // Counts from 1 at the last byte, so fromend must lie between 1 and the length. The string is
    // taken by value, which keeps z and g intact for the next case; the XOR with 0x40 changes the
    // byte whatever its value.
    auto flip = [](std::string s, size_t fromend) {
        s[s.size() - fromend] ^= 0x40;
        return s;
    };
    // The zlib trailer is a four-byte Adler checksum, high byte first, so position 4 from the end
    // is its high byte. A gzip trailer is the CRC at positions 8 to 5 and the size at 4 to 1:
    // position 6 damages the CRC, position 2 the size.
    struct {
        const char* what;
        std::string stream;
    } cases[] = {
        {"zlib adler", flip(z, 1)},
        {"zlib adler high byte", flip(z, 4)},
        {"gzip crc", flip(g, 6)},
        {"gzip size", flip(g, 2)},
        {"zlib without trailer", z.substr(0, z.size() - 4)},
        {"zlib half a trailer", z.substr(0, z.size() - 2)},
        {"gzip without size", g.substr(0, g.size() - 4)},
    };
    for (auto& c : cases) {
        for (bool pull : {false, true}) {
            tw8::u16 flags = 0;
            std::string out = pull ? decompresspull(0, c.stream, 4096, &flags) : decompresspush(0, c.stream, 4096, &flags);
            EXPECT_EQ(flags & endorerror, tw8::flag_error) << c.what << (pull ? " pulled" : " pushed");
            // What was inflated stays readable.
            EXPECT_TRUE(out == text) << c.what;
        }
    }
}

TEST(decompressor, truncated_and_short_streams_end_with_the_error_flag) {
    std::string text = tw8test::headertext(80000);
    struct {
        std::string stream;
        unsigned kind;
    } streams[] = {{zlibdeflate(text, 15), 0}, {zlibdeflate(text, 31), 0}, {zlibdeflate(text, -15), 202}};
    for (auto& s : streams) {
        // The small cuts fall in and around the headers: 2 is a bare zlib header, 10 a bare gzip
        // header, 9 and 11 one byte to either side of it. Cutting 9 from the end removes the
        // eight-byte gzip trailer and also the last byte of deflate data.
        std::vector<size_t> cuts = {0, 1, 2, 5, 7, 9, 10, 11, s.stream.size() / 2, s.stream.size() - 9};
        // A raw stream has no trailer, so losing one byte already damages the deflate data.
        if (s.kind == 202) cuts.push_back(s.stream.size() - 1);
        for (size_t cut : cuts) {
            std::string part = s.stream.substr(0, cut);
            for (bool pull : {false, true}) {
                tw8::u16 flags = 0;
                std::string out = pull ? decompresspull(s.kind, part, 1000, &flags) : decompresspush(s.kind, part, 1000, &flags);
                EXPECT_EQ(flags & endorerror, tw8::flag_error) << s.kind << " cut at " << cut << (pull ? " pulled" : " pushed");
                // An empty result passes, while one longer than the text compares unequal and
                // fails.
                EXPECT_TRUE(text.compare(0, out.size(), out) == 0) << "a prefix of the input";
            }
        }
    }
    // A header that is incomplete only waits while more input may come.
    tw8::decompressor d;
    d.open(0);
    // Three of the ten gzip header bytes. A read returning 0 means "nothing yet" as long as
    // neither outcome flag is set; after close the same 0 comes with the error flag.
    d.write("\x1f\x8b\x08", 3);
    unsigned char* p;
    EXPECT_EQ(d.read(&p, 100), 0u);
    EXPECT_EQ(d.flags & endorerror, 0);
    d.close();
    EXPECT_EQ(d.read(&p, 100), 0u);
    EXPECT_EQ(d.flags & endorerror, tw8::flag_error);
}

TEST(decompressor, corrupted_streams_never_crash_and_never_pass_as_complete) {
    std::string text = tw8test::headertext(30000) + tw8test::randombytes(5000, 9);
    // The fixed seed lets a failing round be repeated.
    std::mt19937 g(5);
    struct {
        std::string stream;
        unsigned kind;
    } streams[] = {{tw8test::compresspush(208, true, text), 0},
                   {tw8test::compresspush(205, false, text), 0},
                   {tw8test::compresspush(202, true, text), 202}};
    for (auto& s : streams) {
        for (int round = 0; round < 300; round++) {
            std::string bad = s.stream;
            int flips = 1 + (int)(g() % 4);
            // Two flips can hit the same bit and cancel out, and a flip may land in a header field
            // that does not affect the data, so a damaged stream can still be a good one.
            for (int i = 0; i < flips; i++) bad[g() % bad.size()] ^= (char)(1 << (g() % 8));
            // Every third round also shortens the stream, to anything from 0 to one byte less than
            // its length.
            if (round % 3 == 0) bad.resize(g() % bad.size());
            tw8::u16 flags = 0;
            std::string out = decompresspush(s.kind, bad, 1 + g() % 5000, &flags, 1 + g() % 70000);
            // Raw deflate carries no checksum, so a damaged raw stream may end normally with other
            // bytes; kind 202 is therefore left out of this check.
            if (s.kind != 202 && (flags & tw8::flag_end)) {
                // Passed as complete: only a stream that still decodes to the input may.
                EXPECT_TRUE(out == text) << "round " << round;
            }
            // Together the two checks demand exactly one of the end and error flags.
            EXPECT_NE(flags & endorerror, endorerror);
            EXPECT_NE(flags & endorerror, 0) << "round " << round << ": neither end nor error";
        }
    }
}

TEST(decompressor, header_faults) {
    std::string raw = zlibdeflate("abc", -15);
    // Of the gzip flag bits only the name, 0x08, is accepted; with 0x18 the name is read first and
    // the comment then fails. 78 9C is a valid zlib header, so the last two cases fail in the
    // block: 07 is a final block of reserved type 3, and 01 is a stored block whose length 05 00
    // would need the complement FA FF. The lone "x" is 78, a possible zlib start, hence truncated
    // rather than unknown.
    struct {
        const char* what;
        std::string stream;
        const char* message;
    } cases[] = {
        {"unknown first bytes", "AB" + raw, "decompressor: unknown header 41 42\n"},
        {"gzip method 7", bytes({0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 3}) + raw,
         "decompressor: decompress gzip unknown compression method 07\n"},
        {"gzip header crc", bytes({0x1F, 0x8B, 8, 0x02, 0, 0, 0, 0, 0, 3, 0, 0}) + raw, "decompressor: gzip header!! state 10\n"},
        {"gzip extra", bytes({0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 3, 0, 0}) + raw, "decompressor: gzip header!! state 11\n"},
        {"gzip comment", bytes({0x1F, 0x8B, 8, 0x10, 0, 0, 0, 0, 0, 3, 0}) + raw, "decompressor: gzip header!! state 13\n"},
        {"gzip name then comment", bytes({0x1F, 0x8B, 8, 0x18, 0, 0, 0, 0, 0, 3, 'n', 0, 0}) + raw,
         "decompressor: gzip header!! state 13\n"},
        {"one byte", "x", "decompressor: truncated\n"},
        {"empty", "", "decompressor: truncated\n"},
        {"bad block type", bytes({0x78, 0x9C, 0x07, 0x00}), "decompressor: type\n"},
        {"bad stored length", bytes({0x78, 0x9C, 0x01, 0x05, 0x00, 0x00, 0x00}), "decompressor: stored len\n"},
    };
    for (auto& c : cases) {
        for (bool verbose : {false, true}) {
            tw8test::capture cap;
            tw8::decompressor d;
            d.open(0);
            // The flag decides only whether the message is printed; the empty output and the error
            // flag are the same either way.
            if (verbose) d.flags |= tw8::flag_verbose;
            d.write(c.stream.data(), (unsigned)c.stream.size());
            d.close();
            EXPECT_EQ(tw8test::readall(d), "") << c.what;
            EXPECT_EQ(d.flags & endorerror, tw8::flag_error) << c.what;
            EXPECT_EQ(cap.text(), verbose ? c.message : "") << c.what;
        }
    }
}

TEST(decompressor, a_highly_compressed_stream_is_inflated_as_it_is_read) {
    // 64 MiB of zeros in about 64 KiB: closing and reading in pieces keeps
    // the history small, pushed or pulled.
    const size_t total = 64u << 20;
    std::string zeros(1 << 20, '\0');
    tw8::compressor z;
    z.open(208, true, nullptr);
    std::string packed;
    // Reading after each write drains the compressor, so its output is gathered as it is made.
    for (size_t i = 0; i < total; i += zeros.size()) {
        z.write(zeros.data(), (unsigned)zeros.size());
        packed += tw8test::readall(z);
    }
    z.close();
    packed += tw8test::readall(z);
    // Makes sure the input really is extreme: 67108864 / 500 is 134217 bytes at most for 64 MiB.
    ASSERT_LT(packed.size(), total / 500);
    for (bool pull : {false, true}) {
        tw8test::piecesource src(packed, 4096);
        tw8::decompressor d;
        if (pull) tw8::connect(&src, &d);
        d.open(0);
        if (!pull) d.write(packed.data(), (unsigned)packed.size());
        d.close();
        EXPECT_LT(d.histcap, 1u << 20) << "close inflates nothing";
        size_t got = 0;
        bool allzero = true;
        unsigned char* p;
        tw8::u32 k;
        // The buffer size is sampled after every read and the largest kept, since growth in the
        // middle would not have to show at the end. The limit of 1 MiB is one 64th of the output.
        tw8::u32 most = 0;
        while ((k = d.read(&p, 65536)) != 0) {
            for (tw8::u32 i = 0; i < k; i++) allzero &= p[i] == 0;
            got += k;
            most = std::max(most, d.histcap);
        }
        EXPECT_EQ(got, total);
        EXPECT_TRUE(allzero);
        EXPECT_LT(most, 1u << 20) << (pull ? "pulled" : "pushed");
        EXPECT_EQ(d.flags & endorerror, tw8::flag_end);
    }
}

TEST(decompressor, reading_and_giving_back) {
    std::string text = tw8test::headertext(300000);
    std::string packed = zlibdeflate(text, 15);
    tw8::decompressor d;
    d.open(0);
    d.write(packed.data(), (unsigned)packed.size());
    d.close();
    unsigned char* p;
    EXPECT_EQ(d.rewind(10), 0u) << "nothing read yet";
    std::string out;
    size_t round = 0;
    tw8::u32 k;
    while ((k = d.read(&p, 9000)) != 0) {
        // The bytes are copied out first because the reread below points p elsewhere.
        std::string piece((const char*)p, k);
        // Give back part of every read; the next read returns the same bytes first.
        if (round++ % 2 == 0 && k > 100) {
            // With k = 9000 the reread must return bytes 8960 to 8999 of the piece. Giving back 40
            // and reading 40 leaves the position where it was, so out still receives each byte
            // once.
            ASSERT_EQ(d.rewind(40), 40u);
            ASSERT_EQ(d.read(&p, 40), 40u);
            EXPECT_EQ(std::string((const char*)p, 40), piece.substr(k - 40));
        }
        out += piece;
    }
    EXPECT_TRUE(out == text);
    EXPECT_TRUE(d.flags & tw8::flag_end);
    // At the end at least the last 32 KiB can be given back.
    EXPECT_EQ(d.rewind(32768), 32768u);
    // Giving bytes back makes data available again, so the end flag has to go. It returns with the
    // very read that takes the last byte, without a further read of 0.
    EXPECT_FALSE(d.flags & tw8::flag_end);
    EXPECT_EQ(d.read(&p, 100000), 32768u);
    EXPECT_TRUE(std::string((const char*)p, 32768) == text.substr(text.size() - 32768));
    EXPECT_TRUE(d.flags & tw8::flag_end);

    // A short rest, then 0 with the end flag.
    tw8::decompressor e;
    e.open(0);
    std::string small = zlibdeflate("0123456789", 15);
    e.write(small.data(), (unsigned)small.size());
    e.close();
    // A request larger than the rest returns just the rest: 4 of the ten digits, then 6 although
    // 100 were asked for.
    EXPECT_EQ(e.read(&p, 4), 4u);
    EXPECT_EQ(e.read(&p, 100), 6u);
    EXPECT_EQ(std::string((const char*)p, 6), "456789");
    EXPECT_EQ(e.read(&p, 100), 0u);
    EXPECT_TRUE(e.flags & tw8::flag_end);
}

TEST(decompressor, command_letters) {
    std::string packed = zlibdeflate("letters", 15);
    tw8::decompressor d;
    d.open(0);
    tw8test::capture cap;
    EXPECT_EQ(d.command('J', (int)packed.size(), 0, packed.data()), packed.size());
    EXPECT_EQ(d.command('N'), 1u);
    tw8::data* rec = nullptr;
    EXPECT_EQ(d.command('D', 3, 0, &rec), 3u);
    // The record handed out by 'D' is the module itself, so its payload, len and flags describe
    // the piece just read.
    ASSERT_EQ(rec, &d);
    EXPECT_EQ(std::string((const char*)rec->payload, rec->len), "let");
    // Two of the three bytes of "let" go back, so the next read starts at "et" and yields the six
    // bytes "etters".
    EXPECT_EQ(d.command('G', 2), 2u);
    unsigned char* p = nullptr;
    EXPECT_EQ(d.command('C', 100, 0, &p), 6u);
    EXPECT_EQ(std::string((const char*)p, 6), "etters");
    EXPECT_EQ(d.command('D', 100, 0, &rec), 0u);
    EXPECT_TRUE(rec->flags & tw8::flag_end);
    // Preset to a non-null pointer, so that the null found afterwards must have been stored by
    // 'E'.
    rec = &d;
    EXPECT_EQ(d.command('E', 0, 0, &rec), 0u);
    EXPECT_EQ(rec, nullptr);
    // These commands return 1 and print nothing; the capture is checked before the next group,
    // whose commands do print.
    for (unsigned c : {'>', 'S', 'W', '^'}) EXPECT_EQ(d.command(c), 1u) << (char)c;
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(d.command('F'), 0xFFFFFFFFu);
    EXPECT_EQ(d.command('B', 0, 0, &p), 0u);
    EXPECT_EQ(d.command('H'), 0u);
    // Cleared first so that the type is the only field set; a scanline record is refused with 0
    // and a message.
    tw8::data scan;
    tw8::memset0(&scan, sizeof scan);
    scan.type = tw8::type_scanline;
    EXPECT_EQ(d.write(&scan, nullptr), 0u);
    // One line per refused call, in the order 'F', 'B', 'H' and the scanline write, so reordering
    // the calls changes the expected text.
    EXPECT_EQ(cap.text(), "dec gbt\ndecompressor getline\ndec rst\ndecompressor write\n");
    EXPECT_EQ(d.command('A'), 0u);
}

}  // namespace
