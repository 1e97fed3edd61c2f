// The compressor: every container checked by an independent reader (gzip,
// unzip, Python's zlib and zipfile), exact empty streams, stored blocks, the
// two parameter sets across reopening, push and pull in small and large
// pieces, and the counters of a reopened module.
#include <gtest/gtest.h>

#include <zlib.h>

#include "compressiontest.h"
#include "runtime/sysprocess.h"
#include "tests/testsupport.h"

namespace {

using tw8test::bytes;
using tw8test::compresspull;
using tw8test::compresspush;
using tw8test::hex;

const char* python = "/usr/bin/python3";

// One input of the table: the name becomes the stem of the files written for it, so it has to be
// unique and free of blanks, because the script splits each table row at white space.
struct namedinput {
    const char* name;
    std::string bytes;
};

// Chosen for their sizes as well as their content. With pushes of 65536 bytes, the empty input
// causes no write at all, "one" a single tiny one, the 71680 random bytes two writes of data that
// hardly compresses, and the megabyte of text sixteen full ones.
std::vector<namedinput> inputs() {
    return {{"empty", ""},
            {"one", "x"},
            {"random70k", tw8test::randombytes(70 * 1024)},
            {"text1m", tw8test::headertext(1 << 20)}};
}

// Checks every file of the table with Python in one run; prints one line per
// file: its name and "ok" or what went wrong.
const char* checkscript = R"(
import sys, zlib, zipfile
for line in open(sys.argv[1]):
    kind, packed, original, entry = line.split()
    data = open(packed, 'rb').read()
    want = open(original, 'rb').read()
    try:
        if kind == '208':
            got = zlib.decompress(data)
        elif kind == '202':
            d = zlib.decompressobj(-15)
            got = d.decompress(data) + d.flush()
            assert d.eof and not d.unused_data, 'not one complete raw stream'
        elif kind == '206':
            z = zipfile.ZipFile(packed)
            assert z.testzip() is None, 'testzip'
            assert z.namelist() == [entry], z.namelist()
            got = z.read(entry)
        else:
            got = want
        print(packed, 'ok' if got == want else 'differs')
    except Exception as e:
        print(packed, 'fails', repr(e))
)";

// Packs each input in four containers, tests gzip and zip at once with their own tools, and
// collects one table row per packed file so that Python has to start only once. The script's last
// branch takes kind 205 as it stands, so for gzip the proof is the comparison of the gzip output
// made here.
TEST(compressor, independent_readers_accept_every_kind) {
    tw8test::tempdir dir;
    std::string table;
    std::vector<std::string> packedfiles;
    for (auto& in : inputs()) {
        std::string original = dir.file(std::string(in.name) + ".in");
        dir.write(std::string(in.name) + ".in", in.bytes);
        for (unsigned kind : {202u, 205u, 206u, 208u}) {
            std::string packedname = std::string(in.name) + "." + std::to_string(kind);
            // The name is passed for all four kinds, but it matters for 206, where the script
            // demands that "entry.txt" is the one entry of the archive.
            std::string out = compresspush(kind, true, in.bytes, 65536, "entry.txt");
            dir.write(packedname, out);
            std::string packed = dir.file(packedname);
            table += std::to_string(kind) + " " + packed + " " + original + " entry.txt\n";
            packedfiles.push_back(packed);
            if (kind == 205) {
                EXPECT_EQ(tw8test::run("gzip -t " + packed + " 2>&1"), 0) << packedname;
                std::string got;
                EXPECT_EQ(tw8test::run("gzip -dc < " + packed, &got), 0) << packedname;
                EXPECT_TRUE(got == in.bytes) << packedname;
            }
            if (kind == 206) {
                std::string report;
                EXPECT_EQ(tw8test::run("unzip -t " + packed + " 2>&1", &report), 0) << report;
            }
        }
    }
    dir.write("table", table);
    dir.write("check.py", checkscript);
    std::string report;
    // Exit code 0 shows only that the script ran to its end: it catches the failure of a single
    // file and prints it. That is why each packed file is then looked up in the report with its
    // "ok".
    ASSERT_EQ(tw8test::run(std::string(python) + " " + dir.file("check.py") + " " + dir.file("table") + " 2>&1",
                           &report),
              0)
        << report;
    for (auto& f : packedfiles) EXPECT_NE(report.find(f + " ok"), std::string::npos) << f << "\n" << report;
}

// An empty stream has a single right form here: the header, one final block without data, and the
// checksum of nothing. That block is 03 00 when compressed, and 01 with length 0 and its
// complement FF FF when stored. The checksum of nothing is 1 for Adler-32 (208) and 0 for CRC-32
// (205, 207); gzip adds a size of 0.
TEST(compressor, empty_streams_are_exact) {
    struct {
        unsigned kind;
        std::string stream;
    } cases[] = {
        {208, bytes({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01})},
        {205, bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0})},
        {202, bytes({0x03, 0x00})},
        {203, bytes({0x01, 0x00, 0x00, 0xFF, 0xFF})},
        {204, bytes({0x78, 0x9C, 0x03, 0x00})},
        {207, bytes({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00})},
    };
    for (auto& c : cases) {
        EXPECT_EQ(hex(compresspush(c.kind, true, "")), hex(c.stream)) << c.kind << " pushed";
        // Pulled with the other parameter set than the pushed stream, so the bytes must depend
        // neither on the direction nor on the set when there is no data.
        EXPECT_EQ(hex(compresspull(c.kind, false, "")), hex(c.stream)) << c.kind << " pulled";
        // Pushing, closing and reading with nothing written: the header still comes first.
        tw8::compressor z;
        z.open(c.kind, true, nullptr);
        z.close();
        EXPECT_EQ(hex(tw8test::readall(z)), hex(c.stream)) << c.kind << " closed at once";
        // Checked after the stream was read until nothing came, which is when the end must be
        // visible.
        EXPECT_TRUE(z.flags & tw8::flag_end);
    }
}

// Kinds 204 and 207 are zlib-headed streams that no standard reader takes:
// their framing is checked byte by byte around a raw inflate.
TEST(compressor, trailers_of_the_zlib_headed_kinds) {
    std::string text = tw8test::headertext(100000);
    // Inflates without expecting a header (window bits of -15) and returns the output with the
    // number of input bytes used, which tells where the trailer begins. One call has to finish the
    // stream, so the buffer of 200000 must stay larger than the text of 100000. A stream that does
    // not end yields a text that can't match.
    auto rawinflate = [](const std::string& s) {
        std::string out(200000, '\0');
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = (Bytef*)s.data();
        z.avail_in = (uInt)s.size();
        z.next_out = (Bytef*)&out[0];
        z.avail_out = (uInt)out.size();
        int r = inflate(&z, Z_FINISH);
        out.resize(z.total_out);
        size_t used = z.total_in;
        inflateEnd(&z);
        return std::make_pair(r == Z_STREAM_END ? out : std::string("not ended"), used);
    };
    // Reads four bytes, highest first. Each goes through unsigned char, because a plain char of
    // 0x80 or more may be negative and would fill the upper bits when widened.
    auto be32 = [](const std::string& s, size_t at) {
        return (tw8::u32)(unsigned char)s[at] << 24 | (tw8::u32)(unsigned char)s[at + 1] << 16 |
               (tw8::u32)(unsigned char)s[at + 2] << 8 | (unsigned char)s[at + 3];
    };
    // The start values belong to the algorithms: CRC-32 begins at 0, Adler-32 at 1.
    uLong crc = crc32(0, (const Bytef*)text.data(), (uInt)text.size());
    uLong adler = adler32(1, (const Bytef*)text.data(), (uInt)text.size());
    // The trailer is given as its length and its value; 204 ends right after the compressed data,
    // so its value is not looked at.
    struct {
        unsigned kind;
        size_t trailer;
        uLong value;
    } cases[] = {{204, 0, 0}, {207, 4, crc}, {208, 4, adler}};
    for (auto& c : cases) {
        std::string s = compresspush(c.kind, true, text);
        // Two header bytes and four trailer bytes are cut out below; a shorter stream has to stop
        // the test here, before the offsets leave the string.
        ASSERT_GT(s.size(), 6u);
        EXPECT_EQ(hex(s.substr(0, 2)), "78 9c ");
        auto [out, used] = rawinflate(s.substr(2));
        EXPECT_TRUE(out == text) << c.kind;
        // Header, compressed data and trailer must account for the whole stream, so that no stray
        // byte stands between them or after them.
        EXPECT_EQ(2 + used + c.trailer, s.size()) << c.kind;
        if (c.trailer) { EXPECT_EQ(be32(s, s.size() - 4), c.value) << c.kind; }
    }
}

TEST(compressor, stored_blocks) {
    // One piece of 65536 bytes becomes two blocks; the last piece carries the final bit.
    std::string in = tw8test::randombytes(65536 + 10, 7);
    // Handing over everything in one write gives blocks of 65535, 1 and 10 bytes, because a stored
    // block's length field has 16 bits. Three headers of 5 bytes make the 15 extra bytes.
    std::string s = compresspush(203, true, in, in.size());
    ASSERT_EQ(s.size(), in.size() + 15);
    // A block header is the final bit, then the length and its complement, low byte first: 65535
    // is ff ff 00 00, 1 is 01 00 fe ff, and 10 is 0a 00 f5 ff.
    EXPECT_EQ(hex(s.substr(0, 5)), "00 ff ff 00 00 ");
    EXPECT_EQ(hex(s.substr(5 + 65535, 5)), "00 01 00 fe ff ");
    // The third header follows the first block (5 + 65535) and the second one (5 + 1), hence the
    // 6.
    EXPECT_EQ(hex(s.substr(5 + 65535 + 6, 5)), "01 0a 00 f5 ff ");
    EXPECT_TRUE(s.substr(5, 65535) == in.substr(0, 65535));
    EXPECT_TRUE(s.substr(s.size() - 10) == in.substr(65536));
    // Small pieces pulled one by one: many blocks, still one valid stream.
    std::string pulled = compresspull(203, true, in.substr(0, 3000), 100);
    tw8::u16 flags = 0;
    // Stored blocks are ordinary raw deflate data, so the decompressor reads them as kind 202.
    EXPECT_TRUE(tw8test::decompresspush(202, pulled, 1 << 20, &flags) == in.substr(0, 3000));
    EXPECT_EQ(flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end);
    // 3000 bytes in pieces of 100 make 30 blocks; the sum leaves no room for an extra empty block
    // at the end.
    EXPECT_EQ(pulled.size(), 3000u + 30 * 5);
}

TEST(compressor, parameter_sets_and_reopening) {
    std::string text = tw8test::headertext(1 << 20);
    std::string smallout = compresspush(208, true, text);
    std::string fastout = compresspush(208, false, text);
    // Unless the two sets give different bytes, the reopening loop below could not tell which one
    // was in force.
    EXPECT_NE(smallout, fastout);
    EXPECT_LT(smallout.size(), fastout.size());
    for (auto* s : {&smallout, &fastout}) {
        tw8::u16 flags = 0;
        EXPECT_TRUE(tw8test::decompresspush(0, *s, 65536, &flags) == text);
        EXPECT_EQ(flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end);
    }
    // One module, several streams: each set gives the same bytes as on a
    // fresh module, whatever came before.
    tw8::compressor z;
    // Covers all four changes between the sets: fast to fast, fast to small, small to fast and
    // small to small.
    bool order[] = {false, false, true, false, true, true};
    for (bool small : order) {
        z.open(208, small, nullptr);
        z.write(text.data(), (unsigned)text.size());
        z.close();
        std::string out = tw8test::readall(z);
        EXPECT_TRUE(out == (small ? smallout : fastout)) << (small ? "small" : "fast") << " after reopen, "
                                                          << out.size() << " bytes";
    }
}

TEST(compressor, push_and_pull_in_small_and_large_pieces) {
    std::string text = tw8test::headertext(300000);
    // Data that hardly compresses followed by text, so the compressor meets both within one
    // stream.
    std::string mixed = tw8test::randombytes(20000, 3) + text.substr(0, 50000);
    for (unsigned kind : {202u, 203u, 205u, 206u, 208u}) {
        for (const std::string* in : {&text, &mixed}) {
            // How the input is cut must not show in the output. The name "x" is given only when
            // pushing, so the comparison with the pulled stream also shows that it does not enter
            // kinds 202, 205 and 208.
            std::string reference = compresspush(kind, true, *in, 65536, "x");
            for (size_t piece : {(size_t)1, (size_t)65536}) {
                std::string pushed = compresspush(kind, true, *in, piece, "x");
                std::string pulled = compresspull(kind, true, *in, piece);
                if (kind == 206) {
                    // The entry's time stamp may differ between streams; the rest may not.
                    EXPECT_EQ(pushed.size(), reference.size());
                    // The pulled archive is left out: it is made without a name, and the default
                    // entry name "file" is longer than "x", so even its size would differ.
                    continue;
                }
                EXPECT_TRUE(pushed == reference) << kind << " pushed in pieces of " << piece;
                if (kind == 203) {
                    // Every piece pulled becomes blocks of its own.
                    tw8::u16 flags = 0;
                    EXPECT_TRUE(tw8test::decompresspush(202, pulled, 65536, &flags) == *in);
                    EXPECT_EQ(flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end);
                    continue;
                }
                EXPECT_TRUE(pulled == reference) << kind << " pulled in pieces of " << piece;
            }
        }
    }
}

TEST(compressor, pushes_through_to_an_output_peer) {
    std::string text = tw8test::headertext(200000);
    for (unsigned kind : {205u, 208u}) {
        tw8test::collector sink;
        tw8::compressor z;
        // With a peer on the output side, the stream travels on by itself and close delivers the
        // rest, trailer included. Nothing may be left for read, yet the end flag must still be
        // set.
        tw8::connect(&z, &sink);
        z.open(kind, true, nullptr);
        // Writes a full 1000 bytes each time, which stays inside the text only because 200000 is a
        // multiple of 1000.
        for (size_t i = 0; i < text.size(); i += 1000) z.write(text.data() + i, 1000);
        z.close();
        EXPECT_TRUE(sink.bytes == compresspush(kind, true, text)) << kind;
        unsigned char* p;
        EXPECT_EQ(z.read(&p, 100), 0u);
        EXPECT_TRUE(z.flags & tw8::flag_end);
    }
}

TEST(compressor, a_chain_source_compressor_decompressor) {
    std::string text = tw8test::headertext(500000);
    for (size_t piece : {(size_t)1, (size_t)4096, (size_t)65536}) {
        tw8test::piecesource src(text, piece);
        tw8::compressor z;
        tw8::decompressor d;
        tw8::connect(&src, &z, &d);
        z.open(205, false, nullptr);
        d.open(0);
        // Only the last module is read; its reads draw the data through the compressor from the
        // source. No one calls close, so the stream must end through the source's end flag. Kind 0
        // takes gzip here and a zlib stream in other tests, so it fits both.
        std::string out = tw8test::readall(d, 7000);
        EXPECT_TRUE(out == text) << piece;
        EXPECT_EQ(d.flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end);
    }
}

TEST(compressor, never_opened_writes_gzip_with_the_fast_set) {
    std::string text = tw8test::headertext(200000);
    tw8test::piecesource src(text);
    tw8::compressor z;
    tw8::connect(&src, &z);
    std::string out = tw8test::readall(z);
    EXPECT_TRUE(out == compresspush(205, false, text));
    // The two sets must differ on this text, otherwise the match above would not prove that the
    // fast one is the default.
    EXPECT_NE(out, compresspush(205, true, text));
}

TEST(compressor, reopening_resets_the_counters) {
    tw8::compressor z;
    z.open(208, true, nullptr);
    z.write("abc", 3);
    z.close();
    std::string first = tw8test::readall(z);
    ASSERT_GT(first.size(), 6u);
    // Worked by hand: the first sum is 1 + 97 + 98 + 99 = 295 = 0x127, the second adds up its
    // steps, 98 + 196 + 295 = 589 = 0x24D, and the second is stored first.
    EXPECT_EQ(hex(first.substr(first.size() - 4)), "02 4d 01 27 ");  // Adler-32 of "abc"
    EXPECT_EQ(z.insize, 3u);
    // The output count takes in the header and the trailer, not just the compressed data.
    EXPECT_EQ(z.outsize, first.size());

    z.open(205, true, nullptr);
    // Looked at before the next write, so it is open itself that has to clear what the first
    // stream left behind.
    EXPECT_EQ(z.insize, 0u);
    EXPECT_EQ(z.outsize, 0u);
    EXPECT_EQ(z.checksum, 0u);
    EXPECT_FALSE(z.flags & tw8::flag_end);
    // Read until dry before close: the module may hand out what it has so far, but running out of
    // bytes must not count as the end. The rest, read after close, must complete the same stream.
    z.write("xyz", 3);
    unsigned char* p;
    std::string second;
    tw8::u32 k;
    while ((k = z.read(&p, 4)) != 0) second.append((const char*)p, k);
    EXPECT_FALSE(z.flags & tw8::flag_end) << "the end shows only when the stream is complete";
    z.close();
    second += tw8test::readall(z, 3);
    EXPECT_TRUE(z.flags & tw8::flag_end);
    EXPECT_TRUE(second == compresspush(205, true, "xyz"));
    EXPECT_EQ(z.checksum, (tw8::u32)crc32(0, (const Bytef*)"xyz", 3));

    // Opening in the middle of a stream starts afresh and keeps the connections.
    tw8test::piecesource src("hello hello hello", 5);
    // The source stays connected while a stream is begun by writing and then dropped. The second
    // open must discard the written bytes, and the result must hold the source's text alone.
    tw8::connect(&src, &z);
    z.open(202, true, nullptr);
    z.write("unfinished", 10);
    z.open(208, true, nullptr);
    EXPECT_EQ(z.inpin.peer, &src.outpin);
    std::string third = tw8test::readall(z);
    EXPECT_TRUE(third == compresspush(208, true, "hello hello hello"));
}

TEST(compressor, gzip_size_field_wraps) {
    tw8::compressor z;
    z.open(205, true, nullptr);
    // Stands in for almost 4 GiB of earlier input. It has to be set after open, which clears the
    // counter. Then 0xFFFFFFF0 + 32 wraps to 0x10 in 32 bits, stored low byte first in the gzip
    // trailer.
    z.insize = 0xFFFFFFF0u;
    std::string in(32, 'a');
    z.write(in.data(), 32);
    z.close();
    std::string s = tw8test::readall(z);
    EXPECT_EQ(hex(s.substr(s.size() - 4)), "10 00 00 00 ");
    EXPECT_EQ(z.insize, 16u);
}

TEST(compressor, zip_entry_names_and_dates) {
    tw8test::tempdir dir;
    std::string longname(300, 'n');
    struct {
        // Without a name the entry is called "file", and a name of 300 characters is cut to its
        // first 236.
        const char* name;
        std::string entry;
    } cases[] = {{nullptr, "file"}, {"a.txt", "a.txt"}, {longname.c_str(), longname.substr(0, 236)}};
    int i = 0;
    for (auto& c : cases) {
        std::string f = "z" + std::to_string(i++) + ".zip";
        std::string s = compresspush(206, true, "zip me zip me zip me", 65536, c.name);
        // The local header has zero sizes; they stand in the descriptor and the central entry.
        EXPECT_EQ(hex(s.substr(14, 12)), "00 00 00 00 00 00 00 00 00 00 00 00 ");
        dir.write(f, s);
        std::string report;
        EXPECT_EQ(tw8test::run(std::string(python) +
                                   " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); i=z.infolist()[0];"
                                   " print(z.testzip(), len(z.namelist()), i.filename, z.read(i) == b'zip me zip me zip me',"
                                   " i.date_time[0])\" " +
                                   dir.file(f),
                               &report),
                  0)
            << report;
        // "None" is what testzip returns when no entry is damaged. The year in the entry must
        // agree with the one held by the running process.
        EXPECT_EQ(report, "None 1 " + c.entry + " True " + std::to_string(tw8::process->year) + "\n");
    }
}

TEST(compressor, putline_ends_lines_with_cr_lf) {
    tw8::compressor z;
    z.open(208, true, nullptr);
    z.putline("a");
    z.putline("b");
    z.close();
    std::string s = tw8test::readall(z);
    tw8::u16 flags = 0;
    EXPECT_EQ(tw8test::decompresspush(0, s, 65536, &flags), "a\nb\r\n");
}

}  // namespace

namespace {

// Reads in tiny pieces and gives part of them back at random: the stream
// that comes out is still the one a plain read gives, trailer last.
TEST(compressor, giving_back_never_reorders_the_stream) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 g(11);
    for (unsigned kind : {202u, 203u, 205u, 206u, 207u, 208u}) {
        for (const std::string& in : {std::string(), std::string("give and take, give and take")}) {
            std::string reference = compresspush(kind, true, in);
            for (int round = 0; round < 200; round++) {
                tw8::compressor z;
                z.open(kind, true, nullptr);
                z.write(in.data(), (unsigned)in.size());
                z.close();
                std::string out;
                unsigned char* p;
                tw8::u32 k;
                // Reads of 1 to 5 bytes cut through header, data and trailer alike. The loop stops
                // only at a read that gives nothing, so bytes given back are always asked for
                // again.
                while ((k = z.read(&p, 1 + g() % 5)) != 0) {
                    out.append((const char*)p, k);
                    // Anything from none to all of the last piece is offered back, and the copy is
                    // shortened by the number the module says it took: if 3 of 4 bytes are taken
                    // back, one remains and the next read must repeat those 3.
                    if (g() % 2) out.resize(out.size() - z.rewind(g() % (k + 1)));
                }
                if (kind == 206) {
                    EXPECT_EQ(out.size(), reference.size());
                    continue;
                }
                ASSERT_EQ(hex(out), hex(reference)) << kind << " round " << round;
            }
        }
    }
}

}  // namespace

namespace {

// One module for many pulled streams, each from a source of its own, as the
// PDF writer uses it.
TEST(compressor, pulls_one_stream_after_another) {
    tw8::compressor z;
    std::vector<std::string> texts = {tw8test::headertext(90000), "", "short", tw8test::randombytes(70000, 4)};
    for (size_t i = 0; i < texts.size(); i++) {
        // The source lives for one pass only, while the compressor outlives it, so each pass
        // connects a new one and opens before it reads. The pieces grow from 1 byte to 60001, and
        // the parameter sets alternate.
        tw8test::piecesource src(texts[i], 1 + i * 20000);
        tw8::connect(&src, &z);
        z.open(208, i % 2 == 0, nullptr);
        std::string out = tw8test::readall(z, 5000);
        EXPECT_TRUE(out == compresspush(208, i % 2 == 0, texts[i])) << i;
        // Both counters must describe this stream alone, not the sum over the passes, even for the
        // empty text in the second pass.
        EXPECT_EQ(z.outsize, out.size());
        EXPECT_EQ(z.insize, texts[i].size());
        EXPECT_TRUE(z.flags & tw8::flag_end);
    }
}

}  // namespace
