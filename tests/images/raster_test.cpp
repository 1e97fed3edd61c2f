// The BMP, PCX and CUPS raster codecs: files of PIL, netpbm and Ghostscript
// decoded (through the reader and the expand filter) pixel for pixel as PIL,
// pcxtoppm or Ghostscript's own rendering give them; the faults of each
// format; the encoders read back by PIL; the expand filter's formats.
#include <gtest/gtest.h>

#include <filesystem>

#include "images/bmp.h"
#include "imagetest.h"
#include "runtime/byteorder.h"
#include "tests/compression/compressiontest.h"
#include "tests/testsupport.h"

namespace {

using tw8::i32;
using tw8::u32;
using tw8test::bytes;

// Pulls a stream through the reader (or one decoder) and the expand
// filter: every row 888.
struct decoded {
    tw8test::pulled p;
    std::string printed;
    bool upsidedown = false;
    std::vector<u32> px;  // top row first
};

template <class Reader = tw8::imagereader>
decoded decode(const std::string& file, size_t piece = 65536, bool verbose = false) {
    decoded d;
    tw8test::piecesource src(file, piece);
    Reader reader;
    if (verbose) reader.flags |= tw8::flag_verbose;
    tw8::imageexpand expand;
    tw8::connect(&src, &reader);
    tw8::connect(&reader, &expand);
    tw8test::capture out;
    d.p = tw8test::pullall(expand);
    d.printed = out.text();
    d.upsidedown = d.p.scanflags & tw8::scanflag_upsidedown;
    if (d.p.ys && d.p.rows.size() == d.p.ys) {
        d.px.resize((size_t)d.p.xs * d.p.ys);
        for (size_t r = 0; r < d.p.rows.size(); r++) {
            int ln = d.p.lns[r];
            if (ln < 0 || (u32)ln >= d.p.ys) continue;
            memcpy(&d.px[(size_t)ln * d.p.xs], d.p.rows[r].data(), std::min(d.p.rows[r].size(), (size_t)d.p.xs * 4));
        }
    }
    return d;
}

const tw8test::tempdir& fixtures() { return tw8test::scriptfixtures("rasterfixtures.py"); }

TEST(raster, decodes_as_the_independent_readers_do) {
    const tw8test::tempdir& dir = fixtures();
    unsigned files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        std::string ext = e.path().extension().string();
        if (ext != ".bmp" && ext != ".pcx" && ext != ".ras") continue;
        std::string name = e.path().filename().string();
        std::string want = dir.read(name + ".rgb");
        int w = 0, h = 0;
        // The reference begins with a text line such as "13 7", followed by three bytes a pixel.
        // Only the first newline is searched for below, because pixel bytes may themselves have
        // the value of a newline.
        ASSERT_EQ(sscanf(want.c_str(), "%d %d", &w, &h), 2);
        want = want.substr(want.find('\n') + 1);
        // With 60 bytes a piece, the 128-byte PCX header is spread over three pieces and the
        // 1800-byte CUPS header over thirty, so header parsing has to resume as well as row
        // decoding.
        for (size_t piece : {(size_t)60, (size_t)65536}) {
            decoded d = decode(dir.read(name), piece);
            ASSERT_TRUE(d.p.header) << name << d.printed;
            EXPECT_FALSE(d.p.lastflags & tw8::flag_error) << name << d.printed;
            EXPECT_TRUE(d.p.lastflags & tw8::flag_end) << name;
            ASSERT_EQ(d.p.xs, (u32)w) << name;
            ASSERT_EQ(d.p.ys, (u32)h) << name;
            // This also catches a wrong number of rows, since decode() leaves px empty then; the
            // message gives the count that did arrive. It has to come before the loop, which reads
            // the reference by index.
            ASSERT_EQ(d.px.size(), (size_t)w * h) << name << " " << d.p.rows.size() << " rows";
            size_t wrong = 0, first = 0;
            for (size_t i = 0; i < d.px.size(); i++) {
                const unsigned char* q = (const unsigned char*)want.data() + 3 * i;
                u32 v = (u32)q[0] << 16 | (u32)q[1] << 8 | q[2];
                // The reference has no alpha, so the top byte is masked off before the comparison.
                if ((d.px[i] & 0xFFFFFF) != v && !wrong++) first = i;
            }
            EXPECT_EQ(wrong, 0u) << name << " in pieces of " << piece << ", first at " << first;
            // The fixture's name is part of the check: a name starting with bmp_ is expected to be
            // stored bottom-up unless it is bmp_topdown.bmp, and PCX and CUPS files are expected
            // top-down. A new top-down BMP fixture needs an exception here.
            EXPECT_EQ(d.upsidedown, name.find("bmp_") == 0 && name != "bmp_topdown.bmp") << name;
        }
        files++;
    }
    // Guards against a fixture directory that is empty or half filled, where the loop would
    // otherwise pass with little or nothing compared.
    EXPECT_GE(files, 26u);
}

// ---- BMP ----

std::string le16(u32 v) { return bytes({(int)(v & 255), (int)(v >> 8 & 255)}); }
// The low half goes first, so 0x00010002 becomes 02 00 01 00.
std::string le32(u32 v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A bitmap header: 40-byte information header unless said otherwise.
std::string bmphead(i32 w, i32 h, int bpp, u32 offset, u32 compression = 0, u32 colours = 0, u32 hsize = 40) {
    // The result is 54 bytes whatever hsize says, 14 of file header and 40 of information header;
    // hsize changes the size field alone. A negative height, which marks a top-down file, passes
    // through the cast as two's complement: -1 is written FF FF FF FF.
    return "BM" + le32(0) + le32(0) + le32(offset) + le32(hsize) + le32((u32)w) + le32((u32)h) + le16(1) +
           le16((u32)bpp) + le32(compression) + le32(0) + le32(0) + le32(0) + le32(colours) + le32(0);
}

TEST(bmp, header_faults_and_the_rows) {
    std::string row24 = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0});  // 3 pixels and padding
    std::string good = bmphead(3, 2, 24, 54) + row24 + row24;
    // An 8-bit file with a palette of two entries: index 5 is past it.
    std::string short8 = bmphead(4, 1, 8, 62, 0, 2) + bytes({0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0}) +
                         bytes({0, 1, 5, 255});
    std::string masks = le32(0xFF0000) + le32(0xFF00) + le32(0xFF);
    std::string bgra = bytes({1, 2, 3, 99, 4, 5, 6, 99});
    struct {
        const char* what;
        std::string file;
        size_t rows;
        const char* printed;
        std::vector<u32> px;
    } cases[] = {
        {"good", good, 2, "", {0x030201, 0x060504, 0x090807, 0x030201, 0x060504, 0x090807}},
        {"height -2^31", bmphead(3, -2147483647 - 1, 24, 54) + row24, 0, "bmp: ys -2147483648\n", {}},
        {"height 0", bmphead(3, 0, 24, 54), 0, "bmp: ys 0\n", {}},
        {"header of 20 bytes", bmphead(3, 2, 24, 54, 0, 0, 20) + row24, 0, "bmp: header size 20\n", {}},
        {"header of 12 bytes", bmphead(3, 2, 24, 54, 0, 0, 12) + row24, 0, "bmp: old bmp format\n", {}},
        {"header of 5000 bytes", bmphead(3, 2, 24, 54, 0, 0, 5000) + row24, 0, "bmp: header size 5000\n", {}},
        {"32768 x 32768, no data", bmphead(32768, 32768, 24, 54), 0, "bmp: truncated\n", {}},
        {"run-length compression", bmphead(3, 2, 8, 54, 1) + row24, 0, "bmp: compression 1\n", {}},
        {"width 40000", bmphead(40000, 1, 24, 54), 0, "bmp: xs 40000\n", {}},
        {"16 bits", bmphead(3, 1, 16, 54) + row24, 0, "bmp: unknown bpp 16\n", {}},
        {"data offset inside the header", bmphead(3, 1, 24, 40) + row24, 0, "bmp: dataoffset 40\n", {}},
        {"data offset beyond 4096", bmphead(3, 1, 24, 5000) + row24, 0, "bmp: dataoffset 5000\n", {}},
        {"indexes past the palette are black", short8, 1, "", {0x302010, 0x605040, 0, 0}},
        {"32-bit bit fields", bmphead(2, -1, 32, 66, 3) + masks + bgra, 1, "", {0x030201, 0x060504}},
        {"bit fields of another order", bmphead(2, -1, 32, 66, 3) + le32(0xFF) + le32(0xFF00) + le32(0xFF0000) + bgra,
         0, "bmp: bitfields\n", {}},
        {"rows cut short", good.substr(0, good.size() - 5), 1, "bmp: truncated\n", {}},
        {"top-down 4-bit", bmphead(3, -1, 4, 54 + 64, 0, 16) + std::string(12, '\0') + bytes({0, 0, 0xFF, 0}) +
                               std::string(48, '\0') + bytes({0x40, 0x30, 0, 0}),
         1, "", {0, 0, 0xFF0000}},
    };
    for (auto& c : cases) {
        decoded d = decode(c.file, 65536, true);
        EXPECT_EQ(d.p.rows.size(), c.rows) << c.what << ": " << d.printed;
        EXPECT_EQ(d.printed, c.printed) << c.what;
        if (!c.px.empty()) {
            EXPECT_EQ(d.px, c.px) << c.what;
        }
        EXPECT_TRUE(d.p.lastflags & (*c.printed ? tw8::flag_error : tw8::flag_end)) << c.what;
    }
    // Bytes before the header, among them places that begin like one: "B",
    // "BM", "BM" with byte 6 set and a "B" as the last byte of a read. The
    // decoder's search finds the header wherever the reads of its 54 bytes
    // end.
    std::string decoys = "xxB" + std::string("BM\0\0\0\0\1\0", 8) + "BMBM" + std::string(40, 'q') + "B" +
                         std::string(70, 'B') + "x";
    for (u32 piece : {54u, 55u, 100u, 65536u}) {
        decoded j = decode<tw8::bmp>(decoys + good, piece, true);
        EXPECT_EQ(j.p.rows.size(), 2u) << piece << ": " << j.printed;
        EXPECT_EQ(j.px, (std::vector<u32>{0x030201, 0x060504, 0x090807, 0x030201, 0x060504, 0x090807})) << piece;
    }
    // Bottom-up rows come with ln counting down; the stream is flagged.
    decoded d = decode(good);
    EXPECT_EQ(d.p.lns, (std::vector<int>{1, 0}));
    EXPECT_TRUE(d.upsidedown);
    // Without the verbose flag the faults print nothing.
    EXPECT_EQ(decode(bmphead(40000, 1, 24, 54)).printed, "");
}

// ---- PCX ----

std::string pcxhead(u32 w, u32 h, int bits, int planes, u32 bpl, int version = 5, int palinfo = 1, int encoding = 1,
                    const std::string& palette = "") {
    // PCX stores the last column and line instead of the size, and both minima are 0 here, hence w
    // - 1 and h - 1. A width of 0 wraps round and is written as an xmax of 0xFFFF, which "xmax
    // below xmin" uses.
    std::string head = bytes({10, version, encoding, bits}) + le16(0) + le16(0) + le16(w - 1) + le16(h - 1) +
                       le16(72) + le16(72);
    std::string pal = palette;
    // Sixteen colours of three bytes. The field must be exactly 48 bytes long, or planes, bytes
    // per line and palinfo after it would shift.
    pal.resize(48, '\0');
    head += pal + std::string(1, '\0') + std::string(1, (char)planes) + le16(bpl) + le16((u32)palinfo);
    // Zeros fill the header up to 128 bytes, where the pixel data starts.
    head.resize(128, '\0');
    return head;
}

TEST(pcx, layouts_faults_and_runs) {
    // The palette of an 8-bit file is the marker 0x0C and 256 colours of three bytes, 769 bytes at
    // the end of the file. Entry i is i, 255 - i, 7, so index 1 must come out as 0x01FE07.
    std::string endpal = std::string(1, '\x0C');
    for (int i = 0; i < 256; i++) endpal += bytes({i, 255 - i, 7});
    std::string pal16;
    // Entry 1 becomes 10 01 EF, expected in the 4-bit case as 0x1001EF.
    for (int i = 0; i < 16; i++) pal16 += bytes({i * 16, i, 255 - i * 16});
    struct {
        const char* what;
        // Bytes from 0xC0 up are run counts in their low six bits: C3 41 42 gives 41 three times
        // and then 42. A pixel byte that high needs a run of its own, so the 4-bit case writes
        // 0xF0 as C1 F0. Rows are stored plane by plane: in the 24-bit case 1, 2 are red, 3, 4
        // green and 5, 6 blue, and the first pixel is 0x010305.
        std::string file;
        size_t rows;
        // Missing pixel data is no error for PCX: the case with two bytes for three rows expects
        // all three rows, the absent ones zero. A missing end palette is an error and gives no
        // rows.
        bool error;
        std::vector<u32> px;
    } cases[] = {
        {"24 bits", pcxhead(2, 1, 8, 3, 2) + bytes({1, 2, 3, 4, 5, 6}), 1, false, {0x010305, 0x020406}},
        {"runs", pcxhead(4, 1, 8, 1, 4, 5, 2) + bytes({0xC3, 0x41, 0x42}), 1, false, {0x414141, 0x414141, 0x414141, 0x424242}},
        {"a run past the line is cut", pcxhead(2, 2, 8, 1, 2, 5, 2) + bytes({0xC5, 0x11, 0x22, 0x33}), 2, false,
         {0x111111, 0x111111, 0x222222, 0x333333}},
        {"1 bit", pcxhead(10, 1, 1, 1, 2) + bytes({0xA5, 0x40}), 1, false,
         {0xFFFFFF, 0, 0xFFFFFF, 0, 0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF}},
        {"4 bits with the header palette", pcxhead(3, 1, 4, 1, 2, 5, 1, 1, pal16) + bytes({0x12, 0xC1, 0xF0}), 1, false,
         {0x1001EF, 0x2002DF, 0xF00F0F}},
        {"version 3, 4 planes: built-in colours", pcxhead(1, 1, 1, 4, 1, 3) + bytes({0x80, 0x00, 0x00, 0x80}), 1,
         false, {0xFF7F7F}},
        {"256 colours at the end", pcxhead(2, 1, 8, 1, 2) + bytes({1, 2}) + endpal, 1, false, {0x01FE07, 0x02FD07}},
        {"bytes before the end palette", pcxhead(2, 1, 8, 1, 2) + bytes({1, 2, 9, 9, 9}) + endpal, 1, false,
         {0x01FE07, 0x02FD07}},
        {"no end palette", pcxhead(2, 1, 8, 1, 2) + bytes({1, 2}) + std::string(50, '\1'), 0, true, {}},
        {"encoding 0", pcxhead(2, 1, 8, 3, 2, 5, 1, 0) + bytes({1, 2, 3, 4, 5, 6}), 0, true, {}},
        {"lines too short for the width", pcxhead(20, 1, 1, 1, 2) + std::string(2, '\0'), 0, true, {}},
        {"xmax below xmin", pcxhead(0, 1, 8, 3, 2) + std::string(6, '\0'), 0, true, {}},
        {"cut short: zero rows", pcxhead(2, 3, 8, 1, 2, 5, 2) + bytes({0x40, 0x41}), 3, false,
         {0x404040, 0x414141, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        // Pieces of one byte separate each run count from its value, and the end palette's marker
        // from its colours, so the decoder has to keep its state between pieces.
        for (size_t piece : {(size_t)1, (size_t)65536}) {
            tw8test::piecesource src(c.file, piece);
            // The codec is connected to the source directly, without the reader in front, so these
            // cases do not depend on how a file's format is recognised.
            tw8::pcx codec;
            tw8::imageexpand expand;
            tw8::connect(&src, &codec);
            tw8::connect(&codec, &expand);
            tw8test::capture out;
            tw8test::pulled p = tw8test::pullall(expand);
            EXPECT_EQ(p.rows.size(), c.rows) << c.what << " in pieces of " << piece << ": " << out.text();
            EXPECT_EQ((p.lastflags & tw8::flag_error) != 0, c.error) << c.what << ": " << out.text();
            // A header that is refused says so; a missing end palette does not.
            bool refused = c.error && c.file.size() > 128 && strstr(c.what, "palette") == nullptr;
            // The case's text takes part in the check: a description containing "palette" is
            // exempt from the message test, so renaming a case can switch that test on or off. The
            // file must also be longer than its 128-byte header.
            if (refused) {
                EXPECT_NE(out.text().find("error pcx"), std::string::npos) << c.what;
            }
            std::vector<u32> px = tw8test::pixels(p);
            if (!c.px.empty()) {
                // The full words are compared without a mask, so the top byte has to be 0.
                EXPECT_EQ(px, c.px) << c.what << " in pieces of " << piece;
            }
        }
    }
    // The rejected header's line.
    tw8test::piecesource src(pcxhead(2, 1, 8, 3, 2, 5, 1, 0), 65536);
    tw8::pcx codec;
    tw8::connect(&src, &codec);
    tw8test::capture out;
    tw8test::pullall(codec);
    // The header alone, with no pixel data behind it, is enough to be refused. In the message fmt
    // is the version byte and compressed the encoding byte.
    EXPECT_EQ(out.text(), "error pcx 2x1, fmt=5 bpp=8 planes=3 compressed=0 bpl=2 palinfo=1\n");
}

// ---- CUPS raster ----

std::string cupshead(u32 w, u32 h, u32 bpl, u32 colours = 1, const char* sync = "3SaR") {
    // The sync word and the page header together take 1800 bytes; whatever is not set below stays
    // 0.
    std::string head(1800, '\0');
    memcpy(&head[0], sync, 4);
    auto word = [&](u32 n, u32 v) { memcpy(&head[4 * n], le32(v).data(), 4); };
    // Words are counted from the sync word as number 0, so word 94 lies at byte 376. They are
    // written little-endian, which goes with the sync "3SaR"; the case with "RaS3" must be
    // refused.
    word(94, w);
    word(95, h);
    word(99, bpl);
    word(106, colours);
    return head;
}

TEST(cupsraster, pages_and_faults) {
    struct {
        const char* what;
        std::string file;
        size_t rows;
        bool error;
        std::vector<u32> px;
    } cases[] = {
        {"17 wide", cupshead(17, 1, 3) + bytes({0x80, 0x00, 0x80}), 1, false,
         {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
          0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0}},
        {"bytes per line below the width", cupshead(12, 2, 1) + bytes({0xFF, 0x00}), 2, false,
         {0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
          0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
        {"height 0", cupshead(12, 0, 2), 0, false, {}},
        {"three colours", cupshead(8, 1, 1, 3) + bytes({0}), 0, true, {}},
        {"big-endian", cupshead(8, 1, 1, 1, "RaS3") + bytes({0}), 0, true, {}},
        {"rows cut short", cupshead(8, 3, 1) + bytes({0, 0}), 2, true, {}},
    };
    for (auto& c : cases) {
        tw8test::piecesource src(c.file, 65536);
        tw8::cupsraster codec;
        tw8::imageexpand expand;
        tw8::connect(&src, &codec);
        tw8::connect(&codec, &expand);
        tw8test::pulled p = tw8test::pullall(expand);
        EXPECT_EQ(p.rows.size(), c.rows) << c.what;
        EXPECT_EQ((p.lastflags & tw8::flag_error) != 0, c.error) << c.what;
        EXPECT_TRUE(p.lastflags & (tw8::flag_end | tw8::flag_error)) << c.what;
        std::vector<u32> px = tw8test::pixels(p);
        if (!c.px.empty()) {
            EXPECT_EQ(px, c.px) << c.what;
        }
    }
    // A page of no rows takes no row, however wide it says it is.
    {
        tw8::mem pool;
        pool.init(0x10000, 0x10000, nullptr);
        {
            tw8test::piecesource wide(cupshead(2902458389u, 0, 2), 65536);
            tw8::cupsraster none;
            none.init(&pool);
            tw8::connect(&wide, &none);
            tw8test::pulled p = tw8test::pullall(none);
            EXPECT_TRUE(p.rows.empty());
            EXPECT_TRUE(p.lastflags & tw8::flag_end);
        }
        EXPECT_LT(pool.getpeak(), 1u << 20);
        pool.exit();
    }
    // With the verbose flag a page of three colours says so.
    tw8test::piecesource src(cupshead(8, 1, 1, 3), 65536);
    tw8::cupsraster codec;
    codec.flags |= tw8::flag_verbose;
    tw8::connect(&src, &codec);
    tw8test::capture out;
    tw8test::pullall(codec);
    EXPECT_NE(out.text().find("cupsraster colors 3\n"), std::string::npos) << out.text();
}

// ---- the encoders ----

std::string encodeall(tw8::module& codec) {
    // Takes the encoder through its base class, so one loop serves BMP, PCX and CUPS raster. The
    // bound on the loop ends the test if an encoder never returns 0.
    std::string out;
    for (int guard = 0; guard < 100000; guard++) {
        unsigned char* p = nullptr;
        // The call sets p to the encoded bytes and returns how many there are; they are copied
        // into out before the next call.
        u32 k = codec.command(tw8::cmd_read, 65536, 0, &p);
        if (!k) break;
        out.append((const char*)p, k);
    }
    return out;
}

TEST(raster, encoders_read_back) {
    tw8test::tempdir dir;
    struct {
        const char* what;
        u32 format;
        int kind;  // 0 bmp, 1 pcx
    } cases[] = {{"bmp 24", 888, 0}, {"bmp 8", 8, 0}, {"bmp 1", 1, 0}, {"bmp 565", 565, 0},
                 {"pcx 24", 888, 1}, {"pcx 8", 8, 1}};
    for (auto& c : cases) {
        tw8::image im;
        // A width of 13 makes BMP padding necessary in the 24-, 8- and 1-bit cases: rows of 39, 13
        // and 2 bytes grow to 40, 16 and 4.
        ASSERT_TRUE(im.open(13, 7, c.format));
        // One-bit images get a chequerboard, the others a value whose channels differ: x = 1, y =
        // 0 gives 19 times 1, 3 and 5, or 0x13395F.
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 13; x++) im.setpixel(x, y, c.format == 1 ? (x + y) & 1 : (u32)(x * 19 + y * 37) * 0x010305u);
        tw8::bmp b;
        tw8::pcx p;
        // Both encoders exist in each round but only the chosen one is connected. The casts give
        // the two branches of the conditional a common type.
        tw8::module* codec = c.kind ? (tw8::module*)&p : (tw8::module*)&b;
        tw8::connect(&im, codec);
        std::string file = encodeall(*codec);
        // The name has no extension, so PIL has to recognise the format from the contents.
        dir.write("e", file);
        std::string out;
        ASSERT_EQ(tw8test::run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                               "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" " +
                                   dir.file("e"),
                               &out),
                  0)
            << c.what;
        ASSERT_EQ(out.size(), 13u * 7 * 3) << c.what;
        for (int i = 0; i < 13 * 7; i++) {
            const unsigned char* q = (const unsigned char*)out.data() + 3 * i;
            u32 got = (u32)q[0] << 16 | (u32)q[1] << 8 | q[2];
            u32 want = im.getrgb(i % 13, i / 13);
            // Compared as 16-bit pixels, so that the way 5 and 6 bits are widened to 8 does not
            // matter.
            if (c.format == 565) {
                got = tw8::imagepixelvalue(565, got);
                want = im.getpixel(i % 13, i / 13);
            }
            ASSERT_EQ(got, want) << c.what << " pixel " << i;
        }
    }
    // A 10-pixel 1-bit image: rows of 4 bytes, data offset 62, two colours.
    tw8::image one;
    one.open(10, 2, 1);
    tw8::bmp b;
    tw8::connect(&one, &b);
    std::string f = encodeall(b);
    // The 62 bytes are the file header (14), the information header (40) and two palette entries
    // of four bytes; the two padded rows add 8.
    EXPECT_EQ(f.size(), 62u + 8u);
    EXPECT_EQ(f.substr(10, 4), le32(62));
    // Byte 46 is the colour count, 32 bytes into the information header that starts at 14.
    EXPECT_EQ(f.substr(46, 4), le32(2));
    // PCX runs: 70 bytes 0x10 give 0xFF 0x10 0xC7 0x10; a single 0xC5 gives 0xC1 0xC5.
    tw8::image grey;
    grey.open(70, 1, 8);
    grey.clear(0x10);
    tw8::pcx p;
    tw8::connect(&grey, &p);
    std::string g = encodeall(p);
    // A run count has six bits and so ends at 63. The 70 equal bytes are split into 63 (0xC0 + 63
    // = 0xFF) and 7 (0xC7), right after the 128-byte header.
    EXPECT_EQ(tw8test::hex(g.substr(128, 4)), "ff 10 c7 10 ");
    // A CUPS page of 600 x 300: bytes per line 75, box and page size in points.
    tw8::image page;
    page.open(600, 300, 1);
    page.setpixel(3, 0, 1);
    tw8::cupsraster cr;
    tw8::connect(&page, &cr);
    std::string r = encodeall(cr);
    // 600 one-bit pixels fill exactly 75 bytes, and 300 such lines follow the header.
    ASSERT_EQ(r.size(), 1800u + 75 * 300);
    // Same numbering as in cupshead(): word n lies at byte 4 * n, the sync word being word 0.
    auto word = [&](int n) { return tw8::getle32((const tw8::u8*)r.data() + 4 * n); };
    EXPECT_EQ(word(94), 600u);
    EXPECT_EQ(word(95), 300u);
    EXPECT_EQ(word(99), 75u);
    // 144 x 72 points are 2 x 1 inches, which is 600 x 300 pixels at 300 to the inch.
    EXPECT_EQ(word(74), 144u);
    EXPECT_EQ(word(75), 72u);
    float fw;
    u32 v = word(108);
    // Word 108 holds a float. Its bits are copied with memcpy because reading the integer through
    // a float pointer would break the aliasing rules.
    memcpy(&fw, &v, 4);
    EXPECT_EQ(fw, 144.0f);
    // The page goes back through the reader and the expand filter, so the encoder's sync word has
    // to be recognised too.
    decoded d = decode(r);
    ASSERT_EQ(d.px.size(), 600u * 300);
    EXPECT_EQ(d.px[3], 0u);  // a set bit is black once read back
    EXPECT_EQ(d.px[4], 0xFFFFFFu);
}

TEST(imageexpand, every_format_becomes_888) {
    for (u32 f : {1u, 8u, 332u, 555u, 565u, 888u, 8888u}) {
        tw8::image im;
        im.open(5, 2, f);
        // Only the lower line is drawn, and that line is compared below. x = 1 gives 0x4F2F1F.
        for (int x = 0; x < 5; x++) im.setpixel(x, 1, (u32)x * 0x3F1F0F + 0x101010);
        tw8::imageexpand expand;
        tw8::connect(&im, &expand);
        tw8test::pulled p = tw8test::pullall(expand);
        ASSERT_EQ(p.rows.size(), 2u) << f;
        // 8888 is the exception to the test's name: it keeps its own format, while the six others
        // arrive as 888.
        EXPECT_EQ(p.format, f == 8888 ? 8888u : 888u);
        const u32* row = (const u32*)p.rows[1].data();
        // The expected colour is read back from the image, so whatever 332 or 565 lost when the
        // pixel was set is missing on both sides. The mask drops the alpha byte of 8888.
        for (int x = 0; x < 5; x++) EXPECT_EQ(row[x] & 0xFFFFFF, im.getrgb(x, 1)) << f << " pixel " << x;
    }
}

}  // namespace
