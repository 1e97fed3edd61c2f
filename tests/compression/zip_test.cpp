// The zip module: archives written in each of its modes checked by unzip
// and Python's zipfile, the header fields byte by byte, archives made by
// zip (files, stored, forced descriptors, from a pipe, zip64) read back in
// pieces of every size, stored entries that only a descriptor ends, and
// truncated and corrupted archives.
#include <gtest/gtest.h>

#include <zlib.h>

#include "runtime/sysprocess.h"
#include "tests/compression/ziptest.h"
#include "tests/testsupport.h"

namespace {

using tw8test::le16at;
using tw8test::le32at;
using tw8test::readzip;
using tw8test::writezip;
using tw8test::zipentry;

const char* python = "/usr/bin/python3";

// The order matters to other tests: hostile_archives shortens the entries at 2 and 3 by index and
// counts on the empty one at 1. The set covers a short text, an empty entry, a name with a leading
// "./", data that does not compress, data that compresses well, and a single byte.
std::vector<zipentry> sampleentries() {
    std::vector<zipentry> v(5);
    v[0].name = "mimetype";
    v[0].bytes = "application/vnd.oasis.opendocument.text";
    v[1].name = "empty";
    v[2].name = "./sub/random.bin";
    v[2].bytes = tw8test::randombytes(70 * 1024, 3);
    v[3].name = "text.txt";
    v[3].bytes = tw8test::headertext(300000);
    v[4].name = "one";
    v[4].bytes = "x";
    return v;
}

// Returned as decimal text, so fields read with le32at go through std::to_string before they are
// compared with it.
std::string crcof(const std::string& s) {
    return std::to_string(crc32(0, (const Bytef*)s.data(), (uInt)s.size()));
}

// Reads every archive of the table with zipfile: names, contents (which
// checks the CRC), methods and the descriptor flag as the central entries
// give them, and the local header of each entry against its central entry.
const char* checkscript = R"(
import sys, zipfile, struct
ok = True
for line in open(sys.argv[1]):
    path, expected = line.split()
    want = [l.rstrip('\n').split('\t') for l in open(expected)]
    try:
        z = zipfile.ZipFile(path)
        assert z.testzip() is None, 'testzip'
        infos = z.infolist()
        assert [i.filename for i in infos] == [w[0] for w in want], [i.filename for i in infos]
        raw = open(path, 'rb').read()
        for i, w in zip(infos, want):
            name, content, method, flag = w
            assert z.read(i) == open(content, 'rb').read(), name + ' content'
            assert i.compress_type == int(method), name + ' method %d' % i.compress_type
            assert (i.flag_bits & 8) == int(flag), name + ' flags %d' % i.flag_bits
            sig, ver, fl, me = struct.unpack('<IHHH', raw[i.header_offset:i.header_offset + 10])
            assert sig == 0x04034b50 and fl == i.flag_bits and me == i.compress_type, name + ' local header'
            assert (i.external_attr >> 16) == 0o100644, name + ' mode %o' % (i.external_attr >> 16)
        print(path, 'ok')
    except Exception as e:
        print(path, 'fails', repr(e))
)";

// The flags and sizeknown go into the writer; method and descriptor are what the Python script
// must then find in the archive.
struct modecase {
    const char* what;
    tw8::u8 flags;
    // Whether the file record tells the size before the data comes. The writer needs it to store
    // an entry whole, because the local header is written first.
    bool sizeknown;
    int method;  // of the entries with data
    // The value of bit 8 of the entry flags, so 8 when a descriptor follows the data and 0 when
    // the local header already has the CRC and sizes.
    int descriptor;
};

TEST(zip, every_writer_mode_passes_unzip_and_zipfile) {
    // Storing takes both the store flag and a known size: without the size the entry is deflated
    // although zipflag_store is set. Buffered entries have no descriptor, since their sizes are
    // known by the time the header goes out.
    const modecase cases[] = {
        {"stored_whole", tw8::zipflag_store, true, 0, 0},
        {"stored_streamed", tw8::zipflag_store, false, 8, 8},
        {"stored_buffered", tw8::zipflag_store | tw8::zipflag_buffered, false, 8, 0},
        {"deflated_streamed", 0, true, 8, 8},
        {"deflated_small", tw8::zipflag_small, true, 8, 8},
        {"deflated_buffered", tw8::zipflag_buffered, true, 8, 0},
        {"plain", tw8::zipflag_plain | tw8::zipflag_store, true, 0, 0},
    };
    tw8test::tempdir dir;
    std::string table;
    for (const modecase& c : cases) {
        std::vector<zipentry> entries = sampleentries();
        for (auto& e : entries) e.sizeknown = c.sizeknown;
        std::string archive = writezip(entries, c.flags, 1000);
        std::string path = dir.file(std::string(c.what) + ".zip");
        dir.write(std::string(c.what) + ".zip", archive);
        std::string expected;
        for (size_t i = 0; i < entries.size(); i++) {
            // Each content gets a file of its own, such as "plain.2", so the script can compare
            // binary data without passing it through the table.
            std::string content = std::string(c.what) + "." + std::to_string(i);
            dir.write(content, entries[i].bytes);
            // rfind with position 0 can match at the start alone, so this tests for a leading
            // "./". The writer drops it: "./sub/random.bin" is expected as "sub/random.bin".
            std::string name = entries[i].name.rfind("./", 0) == 0 ? entries[i].name.substr(2) : entries[i].name;
            // An empty entry stored whole has method 0 in every mode that stores.
            int method = c.method;
            if (entries[i].bytes.empty() && c.sizeknown && (c.flags & tw8::zipflag_store)) method = 0;
            // One line per entry with fields parted by tabs, in the order in which the script
            // unpacks them: name, content file, method, descriptor flag.
            expected += name + "\t" + dir.file(content) + "\t" + std::to_string(method) + "\t" +
                        std::to_string(c.descriptor) + "\n";
        }
        dir.write(std::string(c.what) + ".expected", expected);
        // The script splits this line at white space and expects exactly two words, so neither
        // path may contain a blank.
        table += path + " " + dir.file(std::string(c.what) + ".expected") + "\n";
        std::string report;
        // unzip -t checks the CRC of each entry and returns non-zero on a fault. Its error output
        // is joined in so that the report shows the reason.
        EXPECT_EQ(tw8test::run("unzip -tq " + path + " 2>&1", &report), 0) << c.what << "\n" << report;
    }
    dir.write("table", table);
    dir.write("check.py", checkscript);
    std::string report;
    // A single Python run checks all archives. Exit status 0 shows merely that the script ran
    // through, because it catches the failure of an archive and prints it.
    ASSERT_EQ(tw8test::run(std::string(python) + " " + dir.file("check.py") + " " + dir.file("table") + " 2>&1",
                           &report),
              0);
    // The verdict is in the printed lines, so each archive must have its own line ending in " ok".
    for (const modecase& c : cases)
        EXPECT_NE(report.find(dir.file(std::string(c.what) + ".zip") + " ok"), std::string::npos) << report;
}

TEST(zip, header_fields) {
    std::vector<zipentry> one(1);
    one[0].name = "./mimetype";
    one[0].bytes = "application/vnd.oasis.opendocument.text";
    one[0].mtime = 1700000000;
    // The entry time is local time while the timestamp field holds UTC. With an offset of 3600
    // seconds, 1700000000 would be written as 1699996400. The 64-bit arithmetic keeps a negative
    // offset correct.
    tw8::u32 utc = (tw8::u32)((long long)one[0].mtime - tw8::process->localtimeoffset);
    std::string crc = crcof(one[0].bytes);

    // Stored whole: method 0, flags 0, the CRC and sizes in both headers,
    // the name without "./", and the extended timestamp behind it.
    std::string s = writezip(one, tw8::zipflag_store);
    // The local header takes 30 bytes plus 9 of timestamp, then come the name (8) and the data
    // (39). The central entry takes 46 + 9 plus the name, and the end record 22, which makes 171
    // bytes.
    ASSERT_EQ(s.size(), 39u + 8 + 39 + 55 + 8 + 22);
    EXPECT_EQ(le32at(s, 0), 0x04034B50u);
    EXPECT_EQ(le16at(s, 4), 20u);
    EXPECT_EQ(le16at(s, 6), 0u);
    EXPECT_EQ(le16at(s, 8), 0u);
    EXPECT_EQ(std::to_string(le32at(s, 14)), crc);
    EXPECT_EQ(le32at(s, 18), 39u);
    EXPECT_EQ(le32at(s, 22), 39u);
    EXPECT_EQ(le16at(s, 26), 8u);
    // Nine bytes of extra field: the tag "UT", a length of 5, one flag byte saying that the
    // modification time is present, and four bytes of time.
    EXPECT_EQ(le16at(s, 28), 9u);
    EXPECT_EQ(s.substr(30, 8), "mimetype");
    // The length is given explicitly because the expected bytes include a zero, at which a plain
    // literal would end.
    EXPECT_EQ(s.substr(38, 5), std::string("UT\x05\x00\x01", 5));
    EXPECT_EQ(le32at(s, 43), utc);
    EXPECT_EQ(s.substr(47, 39), one[0].bytes);
    // Offset 86: 30 + 8 + 9 bytes of local header, then the data. All central fields below count
    // from here.
    size_t c = 47 + 39;
    EXPECT_EQ(le32at(s, c), 0x02014B50u);
    // Version made by: the high byte 3 stands for Unix, which makes the file mode in the external
    // attributes valid, and 20 means version 2.0.
    EXPECT_EQ(le16at(s, c + 4), 0x0314u);
    EXPECT_EQ(std::to_string(le32at(s, c + 16)), crc);
    EXPECT_EQ(le32at(s, c + 38), 0x81A40000u);  // a regular file, mode 644
    // The offset of the local header, 0 for the first entry.
    EXPECT_EQ(le32at(s, c + 42), 0u);
    EXPECT_EQ(s.substr(c + 46 + 8, 5), std::string("UT\x05\x00\x01", 5));
    EXPECT_EQ(le32at(s, c + 46 + 8 + 5), utc);
    size_t e = c + 55 + 8;
    EXPECT_EQ(le32at(s, e), 0x06054B50u);
    EXPECT_EQ(le16at(s, e + 8), 1u);
    // The size of the central directory, 46 + 8 + 9, without the end record.
    EXPECT_EQ(le32at(s, e + 12), 63u);
    EXPECT_EQ(le32at(s, e + 16), c);

    // Without the timestamp field: no extra bytes in either header.
    std::string plain = writezip(one, tw8::zipflag_store | tw8::zipflag_plain);
    // The 9-byte timestamp field is missing twice, once in each header.
    EXPECT_EQ(plain.size(), s.size() - 18);
    EXPECT_EQ(le16at(plain, 28), 0u);
    // With no extra field the data starts right behind the name, at 30 + 8.
    EXPECT_EQ(plain.substr(38, 39), one[0].bytes);
    EXPECT_EQ(le16at(plain, 38 + 39 + 30), 0u);

    // Streamed: zero CRC and sizes and flag 8 in the local header, the
    // deflate data, a 12-byte descriptor; the central entry has the values.
    std::string d = writezip(one, 0);
    EXPECT_EQ(le16at(d, 6), 8u);
    EXPECT_EQ(le16at(d, 8), 8u);
    EXPECT_EQ(le32at(d, 14), 0u);
    EXPECT_EQ(le32at(d, 18), 0u);
    EXPECT_EQ(le32at(d, 22), 0u);
    // The end record is the last 22 bytes and keeps the directory offset at its byte 16, which is
    // 6 bytes before the end of an archive without a comment.
    size_t cd = le32at(d, d.size() - 6);
    // The compressed size depends on the deflate code, so it is taken from the central entry and
    // then used to locate the descriptor.
    tw8::u32 csize = le32at(d, cd + 20);
    size_t desc = 47 + csize;
    // The directory begins 12 bytes after the descriptor does, so the writer puts no signature in
    // front of CRC and sizes.
    EXPECT_EQ(desc + 12, cd);
    EXPECT_EQ(std::to_string(le32at(d, desc)), crc);
    EXPECT_EQ(le32at(d, desc + 4), csize);
    EXPECT_EQ(le32at(d, desc + 8), 39u);
    EXPECT_EQ(std::to_string(le32at(d, cd + 16)), crc);
    EXPECT_EQ(le32at(d, cd + 24), 39u);

    // No entries: the end record alone; a record that is no regular file
    // makes no entry.
    EXPECT_EQ(tw8test::hex(writezip({}, 0)), "");
    std::vector<zipentry> dir(1);
    dir[0].name = "somedir";
    dir[0].kind = tw8::kind_dir;
    std::string empty = writezip(dir, 0);
    // The signature and 18 zero bytes: no entries, a directory of size 0 at offset 0, no comment.
    EXPECT_EQ(tw8test::hex(empty), tw8test::hex(std::string("PK\x05\x06", 4) + std::string(18, '\0')));
}

// Archives made by zip, in the forms it writes: deflated and stored files,
// forced data descriptors, a directory entry, an archive comment, and
// standard input to a pipe and to a file (zip64 fields and descriptors).
TEST(zip, reads_archives_made_by_zip) {
    tw8test::tempdir dir;
    std::string text = tw8test::headertext(200000);
    std::string bin = tw8test::randombytes(5000, 9);
    dir.write("a.txt", text);
    dir.write("b.bin", bin);
    ::mkdir(dir.file("d").c_str(), 0755);
    dir.write("d/c.txt", "small\n");
    // The first field also names the archive file that its command creates. The entry for the
    // directory "d/" itself is not expected from the reader, just the file in it. Data from
    // standard input is stored under the name "-".
    struct {
        const char* what;
        std::string command;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        {"deflated", "zip -q -X deflated.zip a.txt b.bin d/c.txt", {{"a.txt", text}, {"b.bin", bin}, {"d/c.txt", "small\n"}}},
        {"stored", "zip -q -0 stored.zip a.txt b.bin", {{"a.txt", text}, {"b.bin", bin}}},
        {"descriptors", "zip -q -fd descriptors.zip a.txt b.bin", {{"a.txt", text}, {"b.bin", bin}}},
        {"directory", "zip -q -r directory.zip d && echo comment | zip -q -z directory.zip", {{"d/c.txt", "small\n"}}},
        {"pipe", "cat a.txt | zip -q - - | cat > pipe.zip", {{"-", text}}},
        {"zip64", "zip -q - - < b.bin > zip64.zip", {{"-", bin}}},
    };
    for (auto& c : cases) {
        // The cd is part of the same shell command, because zip records the names as they are
        // given and the expected ones are relative.
        ASSERT_EQ(tw8test::run("cd " + dir.path() + " && " + c.command), 0) << c.what;
        std::string archive = tw8test::readfile(dir.file(std::string(c.what) + ".zip"));
        // Pieces of 1 and 7 bytes break headers and descriptors at varying places; 1 MiB delivers
        // the archive at once. With pieces of 7 the reads are small too, so data has to wait in
        // the reader between calls.
        for (size_t piece : {(size_t)1, (size_t)7, (size_t)4096, (size_t)1 << 20}) {
            tw8::u16 flags = 0;
            std::vector<zipentry> got = readzip(archive, piece, &flags, piece == 7 ? 100 : 4096);
            EXPECT_EQ(flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end) << c.what << " " << piece;
            ASSERT_EQ(got.size(), c.entries.size()) << c.what << " " << piece;
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_EQ(got[i].name, c.entries[i].first) << c.what;
                EXPECT_TRUE(got[i].bytes == c.entries[i].second) << c.what << " " << got[i].name << " " << piece;
            }
        }
    }
}

TEST(zip, own_archives_read_back) {
    const tw8::u8 modes[] = {tw8::zipflag_store, 0, tw8::zipflag_buffered, tw8::zipflag_store | tw8::zipflag_buffered};
    for (tw8::u8 m : modes) {
        for (bool known : {true, false}) {
            std::vector<zipentry> entries = sampleentries();
            for (auto& e : entries) e.sizeknown = known;
            std::string archive = writezip(entries, m, 333);
            for (size_t piece : {(size_t)3, (size_t)65536}) {
                tw8::u16 flags = 0;
                std::vector<zipentry> got = readzip(archive, piece, &flags);
                EXPECT_EQ(flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end);
                // An empty entry stored whole has no data: the reader passes it over.
                std::vector<zipentry> want;
                // Drops the empty entry when its size is known and the mode stores, which leaves
                // four of five. In the other modes an empty entry is still a deflate stream and is
                // reported.
                for (auto& e : entries)
                    if (!e.bytes.empty() || !known || !(m & tw8::zipflag_store)) want.push_back(e);
                ASSERT_EQ(got.size(), want.size()) << (int)m << known << piece;
                for (size_t i = 0; i < got.size(); i++) {
                    std::string name = want[i].name.rfind("./", 0) == 0 ? want[i].name.substr(2) : want[i].name;
                    EXPECT_EQ(got[i].name, name);
                    EXPECT_TRUE(got[i].bytes == want[i].bytes) << name << " mode " << (int)m << " piece " << piece;
                    // The writer turns local time into UTC and the reader must turn it back, so
                    // the time has to come out unchanged.
                    EXPECT_EQ(got[i].mtime, want[i].mtime);
                }
            }
        }
    }
}

// The records point into s and copy nothing, so s must live until the last write returns. An empty
// string causes no write, and piece must be greater than 0 or the loop would not advance.
void pushbytes(tw8::zip& z, const std::string& s, size_t piece) {
    for (size_t i = 0; i < s.size(); i += piece) {
        tw8::data b;
        tw8::memset0(&b, sizeof b);
        b.type = tw8::type_bytestream;
        b.payload = (void*)(s.data() + i);
        // The last piece may be shorter: 2000 bytes in pieces of 777 go out as 777, 777 and 446.
        b.len = (tw8::u32)std::min(piece, s.size() - i);
        z.write(&b, nullptr);
    }
}

// Both directions pushed: records and bytes written into the module, its
// output pushed on to the next one.
TEST(zip, pushed_through) {
    std::vector<zipentry> entries = sampleentries();
    tw8::zip writer;
    tw8test::entrycollector archive;
    // Connected before the first write, since output is passed on while the writer is still being
    // fed.
    tw8::connect(&writer, &archive);
    // A record opens an entry and the bytes after it are its content. Nothing marks the end of an
    // entry except the next record or the close.
    for (auto& e : entries) {
        tw8::data rec;
        tw8::memset0(&rec, sizeof rec);
        rec.type = tw8::type_file;
        rec.checkdefaults();
        // The bytes follow in pieces and their total is not announced, so the entries are deflated
        // with a descriptor. That holds for the empty one as well, which is why all five come back
        // below.
        rec.u.file.fileflags = tw8::fileflag_sizeunknown;
        rec.payload = (void*)e.name.c_str();
        writer.write(&rec, nullptr);
        pushbytes(writer, e.bytes, 777);
    }
    // Must come before archive.bytes is used: the central directory and the end record can be
    // written just when the last entry is complete.
    writer.close();
    std::string report;
    tw8test::tempdir dir;
    dir.write("pushed.zip", archive.bytes);
    EXPECT_EQ(tw8test::run("unzip -tq " + dir.file("pushed.zip") + " 2>&1", &report), 0) << report;

    tw8::zip reader;
    tw8test::entrycollector out;
    tw8::connect(&reader, &out);
    pushbytes(reader, archive.bytes, 1000);
    reader.close();
    EXPECT_EQ(reader.flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end);
    ASSERT_EQ(out.got.size(), entries.size());
    for (size_t i = 0; i < entries.size(); i++) EXPECT_TRUE(out.got[i].bytes == entries[i].bytes) << i;
}

// A stored entry whose sizes only its descriptor gives: the reader finds
// the descriptor by its CRC and sizes, with or without a signature, and in
// the zip64 form; data that holds a false descriptor signature stays data.
std::string storedwithdescriptor(const std::vector<std::string>& datas, bool signature, bool zip64) {
    // The central entries are collected alongside, because each needs its local offset and CRC,
    // and are appended in one block behind all the data.
    std::string out, central;
    // Low byte first, and le32 is built on it: 0x04034B50 gives 50 4B 03 04, the "PK" signature as
    // it stands in the file.
    auto le16 = [](unsigned v) { return std::string{(char)v, (char)(v >> 8)}; };
    auto le32 = [&](tw8::u32 v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    for (size_t i = 0; i < datas.size(); i++) {
        const std::string& d = datas[i];
        std::string name = "s" + std::to_string(i);
        tw8::u32 c = crc32(0, (const Bytef*)d.data(), (uInt)d.size());
        // Taken before the header is added, so it is the position of the local header that the
        // central entry must give.
        tw8::u32 offset = (tw8::u32)out.size();
        // The zip64 field has id 1 and 16 bytes for two 64-bit sizes, left at zero. It tells the
        // reader that the descriptor has 64-bit sizes too.
        std::string extra = zip64 ? le16(1) + le16(16) + std::string(16, '\0') : "";
        // Method 0 with flag 8 and a zero CRC: neither the header nor the data tells where the
        // entry ends. Sizes of 0xFFFFFFFF refer to the zip64 field. The date 0x21 is 1 January
        // 1980, the earliest one the format can hold.
        out += le32(0x04034B50) + le16(45) + le16(8) + le16(0) + le16(0) + le16(0x21) + le32(0) +
               (zip64 ? le32(0xFFFFFFFF) + le32(0xFFFFFFFF) : le32(0) + le32(0)) + le16((unsigned)name.size()) +
               le16((unsigned)extra.size()) + name + extra + d;
        if (signature) out += le32(0x08074B50);
        out += le32(c);
        // Each 64-bit size is written as a low half and a zero high half. The descriptor thus has
        // 20 bytes instead of 12, and 4 more with a signature.
        if (zip64)
            out += le32((tw8::u32)d.size()) + le32(0) + le32((tw8::u32)d.size()) + le32(0);
        else
            out += le32((tw8::u32)d.size()) + le32((tw8::u32)d.size());
        central += le32(0x02014B50) + le16(20) + le16(20) + le16(8) + le16(0) + le16(0) + le16(0x21) + le32(c) +
                   le32((tw8::u32)d.size()) + le32((tw8::u32)d.size()) + le16((unsigned)name.size()) + le16(0) +
                   le16(0) + le16(0) + le16(0) + le32(0) + le32(offset) + name;
    }
    // Local entries start at 0 and fill out up to here, so its length is the offset of the
    // directory.
    tw8::u32 cdoffset = (tw8::u32)out.size();
    out += central + le32(0x06054B50) + le16(0) + le16(0) + le16((unsigned)datas.size()) +
           le16((unsigned)datas.size()) + le32((tw8::u32)central.size()) + le32(cdoffset) + le16(0);
    return out;
}

TEST(zip, stored_entries_that_a_descriptor_ends) {
    // The false signature is followed by a zero CRC and zero sizes. These do not fit the three
    // bytes "abc" before it, so the reader has to go on to the real descriptor.
    std::string tricky = std::string("abc") + "PK\x07\x08" + std::string(12, '\0') + "def";
    // For the empty entry the descriptor comes directly behind the header, so the search has to
    // accept a length of 0.
    std::vector<std::string> datas = {"hello\n", "", tricky, tw8test::randombytes(9000, 4)};
    for (bool signature : {true, false}) {
        for (bool zip64 : {false, true}) {
            std::string archive = storedwithdescriptor(datas, signature, zip64);
            // With pieces of 1 and 5 bytes a descriptor arrives in parts, and bytes that might
            // belong to it must be held back until that is decided.
            for (size_t piece : {(size_t)1, (size_t)5, (size_t)65536}) {
                tw8::u16 flags = 0;
                std::vector<zipentry> got = readzip(archive, piece, &flags, 64);
                EXPECT_EQ(flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end);
                ASSERT_EQ(got.size(), datas.size()) << signature << zip64 << piece;
                for (size_t i = 0; i < datas.size(); i++) {
                    EXPECT_TRUE(got[i].bytes == datas[i]) << i << " " << signature << zip64 << piece;
                    EXPECT_FALSE(got[i].sizeknown);
                }
            }
        }
    }
}

TEST(zip, hostile_archives) {
    std::vector<zipentry> entries = sampleentries();
    // Shortened from 70 KiB and 300000 bytes, because the loop below reads the archives again for
    // many different lengths.
    entries[2].bytes.resize(3000);
    entries[3].bytes.resize(5000);
    std::string streamed = writezip(entries, 0);
    std::string whole = writezip(entries, tw8::zipflag_store);
    // Cut short anywhere: the reader ends with its error flag.
    for (const std::string* a : {&streamed, &whole}) {
        // Every length up to 200 is tried, which covers the first headers byte by byte, then every
        // 37th. Cuts in the central directory and the end record count as well: complete entries
        // alone do not make a complete archive.
        for (size_t n = 1; n < a->size(); n += (n < 200 ? 1 : 37)) {
            tw8test::capture out;
            tw8::u16 flags = 0;
            readzip(a->substr(0, n), 64, &flags);
            EXPECT_TRUE(flags & tw8::flag_error) << n;
        }
    }

    // Rows 2 to 4 get their archives below by index, so the order of the rows is fixed. An empty
    // message demands nothing, as find locates an empty string in any text.
    struct {
        const char* what;
        std::string archive;
        const char* message;
        size_t entries;
    } cases[] = {
        {"not an archive", "hello world", "zip input: bytestream data 11 bytes", 0},
        {"bad signature", "PK\x03\x05" + streamed.substr(4), "zip header 05034b50\n", 0},
        {"unknown method", "", "zip compression 99\n", 4},
        {"long name", "", "", 1},
        {"corrupt deflate", "", "", 1},
    };
    // An entry with method 99: its record comes, its data is skipped.
    cases[2].archive = whole;
    // Byte 8 is the method in the first local header. The central entry keeps method 0, so the
    // result shows that the reader goes by the local header.
    cases[2].archive[8] = 99;
    // A name of 1000 bytes is cut to the name buffer.
    std::vector<zipentry> longname(1);
    longname[0].name = std::string(1000, 'n');
    longname[0].bytes = "data";
    cases[3].archive = writezip(longname, tw8::zipflag_store);
    std::vector<zipentry> big(1);
    big[0].name = "big";
    big[0].bytes = tw8test::headertext(20000);
    cases[4].archive = writezip(big, tw8::zipflag_buffered);
    // The local header is 30 + 3 + 9 = 42 bytes long, so the damage starts 18 bytes into the
    // deflate data. Name and header stay intact, and the entry is still reported before the error.
    for (size_t i = 60; i < 200; i++) cases[4].archive[i] = (char)0xFF;
    for (auto& c : cases) {
        tw8test::capture out;
        tw8::u16 flags = 0;
        std::vector<zipentry> got = readzip(c.archive, 100, &flags);
        EXPECT_NE(out.text().find(c.message), std::string::npos) << c.what << ": " << out.text();
        EXPECT_EQ(got.size(), c.entries) << c.what;
        // The empty sample entry is passed over, so got[1] is entries[2]. Its correct content
        // shows that the reader skipped exactly the data of the unknown entry, and a method it
        // does not know is no error for the whole archive.
        if (std::string(c.what) == "unknown method") {
            EXPECT_TRUE(got[0].bytes.empty());
            EXPECT_TRUE(got[1].bytes == entries[2].bytes);
            EXPECT_EQ(flags & tw8::flag_error, 0);
        }
        if (std::string(c.what) == "long name") {
            // 511 characters are kept and the other 489 are skipped; the intact data shows that
            // reading resumed at the right place.
            EXPECT_EQ(got[0].name, std::string(511, 'n'));
            EXPECT_EQ(got[0].bytes, "data");
        }
        if (c.entries == 0 || std::string(c.what) == "corrupt deflate") {
            EXPECT_TRUE(flags & tw8::flag_error) << c.what;
        }
    }
}

}  // namespace
