// The JPEG decoder: files of PIL and cjpeg (grey, 4:4:4, 4:2:2, 4:2:0, 1x2,
// restart intervals, odd sizes, first segments other than JFIF, fill bytes)
// against libjpeg's integer decode: grey exact, colour within 1; neutral
// colours stay grey; stuffed bytes; a file cut in its scan, with or without
// EOI behind; every fault of the headers and the entropy data ends with a
// diagnostic.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "imagetest.h"
#include "tests/compression/compressiontest.h"
#include "tests/testsupport.h"

namespace {

using tw8::u32;

// The reference picture a fixture is compared with. px holds w * h * channels bytes, row by row
// with the channels interleaved and no padding, so pixel (x, y) starts at (y * w + x) * channels.
struct pnm {
    int w = 0, h = 0, channels = 0;
    std::string px;
};

// P5 or P6, maximum 255.
pnm readpnm(const std::string& s) {
    pnm p;
    // Parsing starts behind the two magic bytes. The three numbers read next are width, height and
    // maximum; the maximum is read to get past it and then dropped.
    size_t pos = 2;
    int fields[3];
    for (int i = 0; i < 3; i++) {
        while (pos < s.size() && isspace((unsigned char)s[pos])) pos++;
        fields[i] = atoi(s.c_str() + pos);
        while (pos < s.size() && isdigit((unsigned char)s[pos])) pos++;
    }
    // Exactly one whitespace byte separates the maximum from the pixels. Skipping with a loop here
    // would eat leading pixels whose value happens to be a space or a newline, such as 32 or 10.
    pos++;
    p.w = fields[0];
    p.h = fields[1];
    p.channels = s[1] == '5' ? 1 : 3;
    p.px = s.substr(pos);
    return p;
}

struct decoded {
    tw8test::pulled p;
    std::string printed;
};

// Runs one decode to its end. With direct the codec is connected to the source itself, otherwise
// the image reader stands between. vectors is set on the local codec, so it has an effect only
// together with direct. The result owns copies of the rows and stays valid after the modules are
// gone.
decoded decode(const std::string& bytes, size_t piece = 65536, bool direct = false, bool vectors = true) {
    decoded d;
    tw8test::piecesource src(bytes, piece);
    tw8::imagereader reader;
    tw8::jpg codec;
    codec.vectors = vectors;
    tw8test::capture out;
    if (direct) {
        tw8::connect(&src, &codec);
        d.p = tw8test::pullall(codec);
    } else {
        tw8::connect(&src, &reader);
        d.p = tw8test::pullall(reader);
    }
    d.printed = out.text();
    return d;
}

// The first call runs the script and later calls return the same directory, so the tests share the
// files and must not change them.
const tw8test::tempdir& fixtures() { return tw8test::scriptfixtures("jpgfixtures.py"); }

TEST(jpg, decodes_as_libjpeg_does) {
    const tw8test::tempdir& dir = fixtures();
    unsigned files = 0, stuffed = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().extension() != ".jpg") continue;
        std::string name = e.path().stem().string();
        pnm want = readpnm(dir.read(name + ".pnm"));
        std::string file = dir.read(name + ".jpg");
        // The count starts at the first FF DA, so that FF 00 pairs in the tables before it are
        // left out. It proves that the fixtures exercise byte stuffing at all.
        for (size_t i = file.find("\xFF\xDA"); i + 1 < file.size(); i++)
            if ((unsigned char)file[i] == 0xFF && file[i + 1] == 0) stuffed++;
        // The small pieces make headers, tables and entropy data straddle the borders between
        // reads; the large ones hand over long stretches at once. Both must give the same picture.
        for (size_t piece : {(size_t)54, (size_t)65536}) {
            decoded d = decode(file, piece);
            ASSERT_TRUE(d.p.header) << name << d.printed;
            EXPECT_FALSE(d.p.lastflags & tw8::flag_error) << name << d.printed;
            EXPECT_TRUE(d.p.lastflags & tw8::flag_end) << name;
            EXPECT_EQ(d.p.xs, (u32)want.w) << name;
            // This has to be an ASSERT: the loops below index lns and rows by the reference
            // height.
            ASSERT_EQ(d.p.rows.size(), (size_t)want.h) << name;
            int worst = 0;
            // off counts the pixels visited and at keeps the one with the largest difference, so
            // the message names y * w + x. With a width of 10, pixel 23 is row 2, column 3.
            size_t off = 0, at = 0;
            for (int y = 0; y < want.h; y++) {
                EXPECT_EQ(d.p.lns[y], y);
                const u32* row = (const u32*)d.p.rows[y].data();
                for (int x = 0; x < want.w; x++) {
                    const unsigned char* q = (const unsigned char*)want.px.data() + (size_t)(y * want.w + x) * want.channels;
                    u32 v = row[x];
                    int got[3] = {(int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255)};
                    // A grey reference has one byte per pixel, which is held against red, green
                    // and blue in turn. With the tolerance of 0 below, this also demands that the
                    // three are equal.
                    for (int c = 0; c < 3; c++) {
                        int diff = std::abs(got[c] - q[want.channels == 1 ? 0 : c]);
                        if (diff > worst) worst = diff, at = off;
                    }
                    off++;
                }
            }
            EXPECT_LE(worst, want.channels == 1 ? 0 : 1) << name << " in pieces of " << piece << ", pixel " << at;
        }
        files++;
    }
    // Without a lower bound the test would pass on an empty directory, since the loop would then
    // check nothing.
    EXPECT_GE(files, 26u);
    EXPECT_GT(stuffed, 20u);  // the entropy data holds stuffed 0xFF bytes, read as data
}

// A minimal baseline file: one 8 x 8 grey block whose coefficients come
// from a Huffman table of the test's own.
struct builder {
    // Wraps a body as a marker segment. The big-endian length counts its own two bytes but not the
    // marker: a body of 14 bytes gives 16, written as 00 10.
    static std::string seg(int code, const std::string& body) {
        int n = (int)body.size() + 2;
        return tw8test::bytes({0xFF, code, n >> 8, n & 255}) + body;
    }
    static std::string app0() { return seg(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)); }
    // The id byte holds the precision in its high half and the table number in its low half, so
    // dqt(4) names a table out of range and dqt(0x10) announces 16-bit entries. All 64 entries are
    // equal, which makes their zigzag order irrelevant.
    static std::string dqt(int id = 0, int value = 1) { return seg(0xDB, std::string(1, (char)id) + std::string(64, (char)value)); }
    // Height comes before width. sampling applies to the first component, the others being 0x11,
    // and all of them use quantisation table 0. Nothing is checked, so that a test can ask for a
    // faulty frame; c = 0xC2 turns the marker into the progressive one.
    static std::string sof(int w, int h, int comps = 1, int sampling = 0x11, int c = 0xC0) {
        std::string b = tw8test::bytes({8, h >> 8, h & 255, w >> 8, w & 255, comps});
        for (int i = 0; i < comps; i++) b += tw8test::bytes({i + 1, i ? 0x11 : sampling, 0});
        return seg(c, b);
    }
    // DC table 0: one code "0" for size 0 and "10" for size 4; AC table 0:
    // "0" for EOB, "10" for 0x01 (run 0, size 1).
    static std::string dht() {
        // counts[i] is the number of codes of i + 1 bits, so one code each of one and two bits
        // gives "0" and "10". Both tables use the same counts; the byte before them selects DC
        // (0x00) or AC (0x10).
        std::string counts(16, '\0');
        counts[0] = 1;
        counts[1] = 1;
        return seg(0xC4, std::string(1, '\x00') + counts + std::string("\x00\x04", 2) + std::string(1, '\x10') + counts +
                             std::string("\x00\x01", 2));
    }
    // Every component takes DC table 0 and AC table 0. The closing bytes 0, 63, 0 are the full
    // coefficient range without successive approximation, as a baseline scan has it.
    static std::string sos(int comps = 1) {
        std::string b(1, (char)comps);
        for (int i = 0; i < comps; i++) b += tw8test::bytes({i + 1, 0});
        return seg(0xDA, b + tw8test::bytes({0, 63, 0}));
    }
    static std::string soi() { return tw8test::bytes({0xFF, 0xD8}); }
    static std::string eoi() { return tw8test::bytes({0xFF, 0xD9}); }
    // The scan goes in as given: the caller stuffs any 0xFF himself. tables replaces both DHT and
    // DQT, so a test can leave one out or break it, and w and h may claim more blocks than the
    // scan holds.
    static std::string file(const std::string& scan, const std::string& tables = dht() + dqt(), int w = 8, int h = 8) {
        return soi() + app0() + tables + sof(w, h) + sos() + scan + eoi();
    }
};

TEST(jpg, neutral_colours_stay_grey) {
    // DC "10" + 4 bits 1000 (+8) then EOB "0": bits 1010 0000 -> 0xA0.
    decoded d = decode(builder::file(std::string(1, '\xA0')));
    ASSERT_EQ(d.p.rows.size(), 8u) << d.printed;
    u32 v = *(const u32*)d.p.rows[0].data();
    EXPECT_EQ(v & 0xFF, v >> 8 & 0xFF);  // grey
    EXPECT_EQ(v, (v & 0xFF) * 0x010101u);
    // A DC of 8 at quantiser 1 lifts the block by 1 above mid-grey.
    EXPECT_EQ(v & 0xFF, 129u);
    // Three components, all at 128: R = G = B = Y.
    std::string three = builder::soi() + builder::app0() + builder::dht() + builder::dqt() + builder::sof(8, 8, 3) +
                        builder::sos(3) + std::string(1, '\xA0') + std::string(1, '\x00') + builder::eoi();
    // The luma block takes seven bits, 10 1000 0. Each chroma block is "0" for DC size 0 and "0"
    // for EOB, which makes eleven bits in all and is why a second scan byte is needed.
    d = decode(three);
    ASSERT_EQ(d.p.rows.size(), 8u) << d.printed;
    v = *(const u32*)d.p.rows[3].data();
    // Luma is 129 = 0x81 as before, and both chroma values sit at 128, where they add nothing to
    // any channel.
    EXPECT_EQ(v, 0x818181u) << std::hex << v;
}

TEST(jpg, faults_end_with_a_diagnostic) {
    using b = builder;
    std::string good = b::file(std::string(1, '\xA0'));
    std::string counts(16, '\0');
    // One bit can tell just two codes apart, so a third code of that length cannot be assigned.
    counts[0] = 3;  // three codes of one bit
    std::string overfull = b::seg(0xC4, std::string(1, '\x00') + counts + std::string("\x00\x01\x02", 3));
    // The DC table has the single code "0" with the symbol 0x14, a size of 20 bits, where baseline
    // DC differences of 8-bit samples need at most 11. The AC table is valid, so the fault lies in
    // the DC size alone.
    std::string bigdc = b::seg(0xC4, std::string(1, '\x00') + std::string(1, '\x01') + std::string(15, '\0') + "\x14") +
                        b::seg(0xC4, std::string(1, '\x10') + std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0'));
    // The AC symbol 0xE1 means 14 zeros and then a value of one bit, so every code moves on by 15:
    // the indices are 15, 30, 45, 60 and then 75, past 63. The DC code takes one bit and each AC
    // value two, so the fault lies in the second scan byte and the case supplies two.
    std::string longrun = b::seg(0xC4, std::string(1, '\x00') + std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0')) +
                          b::seg(0xC4, std::string(1, '\x10') + std::string(1, '\x01') + std::string(15, '\0') + "\xE1");
    // printed is the expected end of the output and rows the number delivered before the stream
    // stops. In the 8 x 16 cases the picture needs two blocks and 0xA0 holds one: seven bits are
    // used, and the one left is too short for another block. Eight rows come out before the
    // truncation is reported.
    struct {
        const char* what;
        std::string bytes;
        const char* printed;
        size_t rows;
    } cases[] = {
        {"good", good, "", 8},
        {"sampling 0", b::soi() + b::app0() + b::dht() + b::dqt() + b::sof(8, 8, 1, 0x01) + b::sos() + "\xA0" + b::eoi(),
         "jpg error sampling\n", 0},
        {"SOS before SOF", b::soi() + b::app0() + b::dht() + b::dqt() + b::sos() + "\xA0" + b::eoi(), "jpg error sos before sof\n", 0},
        {"width 0", b::soi() + b::app0() + b::dht() + b::dqt() + b::sof(0, 8) + b::sos() + "\xA0" + b::eoi(), "jpg error size\n", 0},
        {"quantisation table 4", b::file("\xA0", b::dht() + b::dqt(4)), "jpg error dqt\n", 0},
        {"16-bit quantisation table", b::file("\xA0", b::dht() + b::dqt(0x10)), "jpg error dqt\n", 0},
        {"Huffman table 4", b::file("\xA0", b::seg(0xC4, std::string(1, '\x04') + std::string(16, '\0')) + b::dqt()),
         "jpg error dht\n", 0},
        {"over-full Huffman table", b::file("\xA0", overfull + b::dqt()), "jpg error huffman\n", 0},
        {"DC size 20", b::file(std::string(1, '\x00'), bigdc + b::dqt()), "jpg error dc size\n", 0},
        {"AC index past 63", b::file(std::string(2, '\0'), longrun + b::dqt()), "jpg error ac index\n", 0},
        {"second SOF", b::soi() + b::app0() + b::dht() + b::dqt() + b::sof(8, 8) + b::sof(8, 8) + b::sos() + "\xA0" + b::eoi(),
         "jpg error second frame\n", 0},
        {"unknown component", b::soi() + b::app0() + b::dht() + b::dqt() + b::sof(8, 8) +
                                  b::seg(0xDA, tw8test::bytes({1, 9, 0, 0, 63, 0})) + "\xA0" + b::eoi(),
         "jpg error component\n", 0},
        {"segment length 1", b::soi() + b::app0() + tw8test::bytes({0xFF, 0xDB, 0, 1}) + b::eoi(), "jpg error length\n", 0},
        {"progressive", b::soi() + b::app0() + b::dht() + b::dqt() + b::sof(8, 8, 1, 0x11, 0xC2) + b::eoi(),
         "jpg error progressive\n", 0},
        {"four components", b::soi() + b::app0() + b::dht() + b::dqt() + b::sof(8, 8, 4) + b::sos(4) + "\xA0" + b::eoi(),
         "jpg error fmt\n", 0},
        {"no marker where one belongs", b::soi() + b::app0() + "xy" + b::eoi(), "jpg error marker\n", 0},
        {"no table for the scan", b::file("\xA0", b::dqt()), "jpg error dht\n", 0},
        {"cut in the scan", b::soi() + b::app0() + b::dht() + b::dqt() + b::sof(8, 16) + b::sos() + "\xA0", "jpg error truncated\n", 8},
        {"cut in the scan, EOI behind", b::file("\xA0", b::dht() + b::dqt(), 8, 16), "jpg error truncated\n", 8},
        {"cut in the scan, a segment behind", b::soi() + b::app0() + b::dht() + b::dqt() + b::sof(8, 16) + b::sos() + "\xA0" + b::dqt() + b::eoi(),
         "jpg error truncated\n", 8},
        {"tables first", b::soi() + b::dht() + b::dqt() + b::sof(8, 8) + b::sos() + "\xA0" + b::eoi(), "", 8},
        {"fill bytes before EOI", b::file(std::string("\xA0\xFF\xFF", 3)), "", 8},
        {"EOI before the rows", b::file("", b::dht() + b::dqt(), 8, 8).substr(0, 0) + b::soi() + b::app0() + b::dht() + b::dqt() +
                                    b::sof(8, 8) + b::eoi(),
         "jpg error truncated\n", 0},
        {"nothing but JFIF", b::soi() + b::app0(), "jpg error truncated\n", 0},
    };
    for (auto& c : cases) {
        decoded d = decode(c.bytes);
        EXPECT_EQ(d.p.rows.size(), c.rows) << c.what << ": " << d.printed;
        // Only the tail is compared, so other messages may come first, and an empty expectation
        // matches everything. The size test must stand first, because the subtraction would wrap
        // if the output were shorter than the expected text.
        EXPECT_TRUE(d.printed.size() >= strlen(c.printed) &&
                    d.printed.compare(d.printed.size() - strlen(c.printed), std::string::npos, c.printed) == 0)
            << c.what << ": " << d.printed;
        // Eight rows alone do not mean success, since the truncated cases deliver eight as well.
        // The end flag is expected only when no message is, and the error flag otherwise.
        EXPECT_TRUE(d.p.lastflags & (c.rows == 8 && !*c.printed ? tw8::flag_end : tw8::flag_error)) << c.what;
        // Any piece size gives the same.
        decoded small = decode(c.bytes, 1, true);
        // This pass goes to the codec without the reader and compares the row count; the text was
        // checked in the pass above.
        EXPECT_EQ(small.p.rows.size(), c.rows) << c.what << " in one-byte pieces: " << small.printed;
    }
    // No signature: the decoder itself ends at the end of its input.
    decoded none = decode(std::string(100, 'x'), 7, true);
    // Here the whole output must match, not just its tail: input without a signature gives one
    // message and nothing else.
    EXPECT_EQ(none.printed, "jpg error signature\n");
}

// A real file cut inside its scan and ended with EOI, and a header that
// claims more rows than the data holds: the rows of the finished MCU rows
// come out as in the whole file, then "jpg error truncated".
TEST(jpg, a_scan_that_ends_early_is_truncated) {
    const tw8test::tempdir& dir = fixtures();
    std::string file = dir.read("pil_420_301x97.jpg");
    pnm want = readpnm(dir.read("pil_420_301x97.pnm"));
    size_t scan = file.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    std::string eoi = tw8test::bytes({0xFF, 0xD9});
    // Half way between the SOS marker and the end of the file, so some MCU rows are complete
    // before the cut and others are missing behind it.
    size_t middle = scan + (file.size() - scan) / 2;
    while ((unsigned char)file[middle - 1] == 0xFF) middle++;  // no half of a stuffed byte
    std::string cut = file.substr(0, middle) + eoi;
    std::string tall = file;
    size_t sof = tall.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Behind the marker come two length bytes and one of precision, so the height is at offsets 5
    // and 6 and the width at 7 and 8. Odd offsets are the high bytes: 0x20 0x00 is 0x2000 = 8192.
    for (int k : {5, 6, 7, 8}) tall[sof + k] = (char)(k & 1 ? 0x20 : 0x00);  // 8192 x 8192
    for (size_t piece : {(size_t)61, (size_t)65536}) {
        decoded d = decode(cut, piece);
        EXPECT_TRUE(d.p.lastflags & tw8::flag_error) << d.printed;
        EXPECT_NE(d.printed.find("jpg error truncated\n"), std::string::npos) << d.printed;
        ASSERT_GT(d.p.rows.size(), 0u);
        ASSERT_LT(d.p.rows.size(), (size_t)want.h);
        // An MCU of 4:2:0 is 16 rows high and rows are released by whole MCU rows. The reference
        // has 97 rows, so every possible count below that is a multiple of 16.
        EXPECT_EQ(d.p.rows.size() % 16, 0u);
        for (size_t y = 0; y < d.p.rows.size(); y++) {
            const u32* row = (const u32*)d.p.rows[y].data();
            for (int x = 0; x < want.w; x++) {
                const unsigned char* q = (const unsigned char*)want.px.data() + (y * want.w + x) * 3;
                u32 v = row[x];
                int got[3] = {(int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255)};
                // Rows before the cut must be as good as in the whole file. ASSERT stops at the
                // first bad pixel instead of reporting thousands.
                for (int c = 0; c < 3; c++) ASSERT_LE(std::abs(got[c] - q[c]), 1) << "row " << y << " pixel " << x;
            }
        }
        d = decode(tall, piece);
        EXPECT_EQ(d.p.ys, 8192u);
        EXPECT_TRUE(d.p.lastflags & tw8::flag_error) << d.printed;
        EXPECT_NE(d.printed.find("jpg error truncated\n"), std::string::npos) << d.printed;
        // No lower bound is asked for. A 301 x 97 picture has 19 x 7 = 133 MCUs, while one MCU row
        // of a frame 8192 wide takes 512, so the data runs out within the first.
        EXPECT_LT(d.p.rows.size(), 8192u);
    }
}

TEST(jpg, restart_markers_resynchronise) {
    const tw8test::tempdir& dir = fixtures();
    std::string file = dir.read("cjpeg_restart_420.jpg");
    pnm want = readpnm(dir.read("cjpeg_restart_420.pnm"));
    // Damage the data before the third RSTn: the decoder picks up again at it.
    size_t rst = 0;
    int seen = 0;
    size_t scan = file.find("\xFF\xDA");
    // The mask 0xF8 accepts D0 to D7, the eight restart markers, and passes over stuffed FF 00
    // pairs. seen is incremented last in the condition, so it counts markers and not other bytes.
    for (size_t i = scan + 2; i + 1 < file.size(); i++)
        if ((unsigned char)file[i] == 0xFF && ((unsigned char)file[i + 1] & 0xF8) == 0xD0 && ++seen == 3) {
            rst = i;
            break;
        }
    // rst is still 0 if the file has fewer than three markers, and rst - 6 below would then wrap.
    ASSERT_GT(rst, 0u);
    std::string damaged = file;
    // Removes the bytes from rst - 6 to rst - 2. The byte before the marker and the marker itself
    // stay, so the decoder still finds the place to resume.
    damaged.erase(rst - 6, 5);  // the interval before it ends early
    decoded d = decode(damaged);
    ASSERT_EQ(d.p.rows.size(), (size_t)want.h) << d.printed;
    // In contrast to a scan that ends early, damage between restart markers is no error: all rows
    // come and the stream ends normally.
    EXPECT_FALSE(d.p.lastflags & tw8::flag_error) << d.printed;
    // The last rows (far behind the damage) equal libjpeg's undamaged decode.
    const u32* row = (const u32*)d.p.rows[want.h - 1].data();
    int worst = 0;
    for (int x = 0; x < want.w; x++) {
        const unsigned char* q = (const unsigned char*)want.px.data() + (size_t)((want.h - 1) * want.w + x) * 3;
        u32 v = row[x];
        int got[3] = {(int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255)};
        for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(got[c] - q[c]));
    }
    EXPECT_LE(worst, 1);
}

}  // namespace

namespace {

// The vector forms of the inverse DCT and the colour conversion against
// the scalar ones: random blocks from realistic to the largest values (the
// vector transform declining those that do not fit its lanes, which the
// scalar one then takes), blocks of DC alone, and rows of every format and
// length over every chroma pair.
TEST(jpg, vector_kernels_equal_the_scalar_ones) {
    // A fixed seed makes every run draw the same blocks, so a trial number in a failure message
    // can be reproduced.
    std::mt19937 g(41);
    unsigned accepted = 0, declined = 0;
    for (int trial = 0; trial < 20000; trial++) {
        short coef[64], copy[64];
        unsigned char quant[64];
        // One trial in five draws from nearly the full range of a short, one from 2047, one from
        // 255 and two from 40. The large ones provoke the declines, the small ones the accepted
        // blocks.
        int spread = trial % 5 == 0 ? 32767 : trial % 5 == 1 ? 2047 : trial % 5 == 2 ? 255 : 40;
        int kept = 1 + (int)(g() % 64);
        for (int i = 0; i < 64; i++) {
            // The first kept coefficients are random and the rest are nonzero about one time in
            // four, which gives both sparse and dense blocks. With a spread of 32767 the values
            // run from -32767 to 32767 and fit a short.
            coef[i] = i < kept || g() % 4 == 0 ? (short)((int)(g() % (2 * spread + 1)) - spread) : 0;
            // Every seventh trial uses the largest quantiser throughout; the others draw from 1 to
            // 20, or from 1 to 255 when the trial is divisible by 3. Zero does not occur.
            quant[i] = (unsigned char)(trial % 7 == 0 ? 255 : 1 + g() % (trial % 3 ? 20 : 255));
        }
        // The scalar transform works on its own copy, so the vector one sees the original
        // coefficients whatever happens to the copy.
        memcpy(copy, coef, sizeof coef);
        // The stride of 11 leaves three bytes behind each row of eight. They are filled with 0xA5
        // and compared too, so a store that runs past the eighth pixel shows up.
        unsigned char want[8 * 11], got[8 * 11];
        memset(want, 0xA5, sizeof want);
        memset(got, 0xA5, sizeof got);
        tw8::jpg::idctq8x8(copy, quant, want, 11);
        if (tw8::jpg::idctq8x8vector(coef, quant, got, 11)) {
            accepted++;
            ASSERT_EQ(memcmp(want, got, sizeof want), 0) << "trial " << trial;
        } else {
            declined++;
            for (unsigned char b : got) ASSERT_EQ(b, 0xA5) << "a declined block writes nothing";
        }
        // A block with nothing but its DC value goes through the full transform and through the
        // shortcut. want is reused with a stride of 8, so its first 64 bytes line up with flat.
        short dc[64] = {coef[0]};
        unsigned char flat[8 * 8];
        tw8::jpg::idctq8x8(dc, quant, want, 8);
        tw8::jpg::idctdc(coef[0], quant[0], flat, 8);
        ASSERT_EQ(memcmp(want, flat, sizeof flat), 0) << "DC " << coef[0] << " quant " << (int)quant[0];
    }
#if defined(__SSE2__)
    // Both branches above must have been taken often enough, or the comparison would say little.
    // The counts are asked for only where SSE2 is compiled in.
    EXPECT_GT(accepted, 4000u);
    EXPECT_GT(declined, 100u);
#endif
    // Every chroma pair at a few luma values, and short rows of each format.
    std::vector<tw8::u8> y(65536 + 16), cb(65536 + 16), cr(65536 + 16);
    // The low byte of i becomes cb and the high byte cr, so the 65536 positions cover every pair
    // once: i = 0x1234 gives cb 0x34 and cr 0x12.
    for (u32 i = 0; i < 65536; i++) {
        cb[i] = (tw8::u8)(i & 255);
        cr[i] = (tw8::u8)(i >> 8);
    }
    std::vector<u32> want(65536), got(65536);
    for (u32 format : {tw8::jpg::fmt_grey, tw8::jpg::fmt_h1v1}) {
        for (int luma : {0, 1, 77, 128, 200, 254, 255, -1}) {
            for (u32 i = 0; i < 65536; i++) y[i] = (tw8::u8)(luma < 0 ? g() : (u32)luma);
            tw8::jpg::convertrow(format, y.data(), cb.data(), cr.data(), want.data(), 65536, false);
            // The vector form returns how many pixels it converted, which may be fewer than asked,
            // and only those are compared. A luma of -1 in the list stands for random values.
            u32 done = tw8::jpg::convertrowvector(format, y.data(), cb.data(), cr.data(), got.data(), 65536, false);
            ASSERT_EQ(memcmp(want.data(), got.data(), done * 4), 0) << format << " luma " << luma;
        }
    }
    for (int trial = 0; trial < 300; trial++) {
        u32 n = g() % 70;
        for (u32 i = 0; i < n + 16; i++) y[i] = (tw8::u8)g(), cb[i] = (tw8::u8)g(), cr[i] = (tw8::u8)g();
        // The trials rotate through three combinations: grey, h2v2 with half set, and h2v2 without
        // it.
        u32 format = trial % 3 == 0 ? tw8::jpg::fmt_grey : tw8::jpg::fmt_h2v2;
        bool half = trial % 3 == 1;
        // One word more than the row, preset to 7, serves as a guard behind its end.
        std::vector<u32> a(n + 1, 7), b(n + 1, 7);
        tw8::jpg::convertrow(format, y.data(), cb.data(), cr.data(), a.data(), n, half);
        u32 done = tw8::jpg::convertrowvector(format, y.data(), cb.data(), cr.data(), b.data(), n, half);
        ASSERT_LE(done, n);
        // The vector form works in groups of 16 pixels. For n = 69 it may return 0, 16, 32, 48 or
        // 64, but not 69.
        ASSERT_EQ(done % 16, 0u);
        EXPECT_EQ(b[n], 7u) << "nothing behind the row";
        // The guard had to be read before this, since resizing drops it. Both rows are cut to done
        // because the scalar one was converted to its full length.
        b.resize(done);
        a.resize(done);
        ASSERT_TRUE(a == b) << "trial " << trial;
    }
}

// Whole files decoded with the vector forms and without give the same rows
// and the same messages: the fixtures and a sweep of cjpeg's sampling,
// quality, restart and Huffman choices over sizes that leave partial MCUs.
TEST(jpg, vectors_give_the_scalar_rows) {
    tw8test::tempdir d;
    std::string out;
    ASSERT_EQ(tw8test::run("/usr/bin/python3 -c \"from PIL import Image, ImageFilter; import sys\n"
                           "for w, h in ((9, 7), (33, 17), (130, 66)):\n"
                           "    n = Image.effect_noise((w, h), 70).convert('L'); g = Image.linear_gradient('L').resize((w, h))\n"
                           "    Image.merge('RGB', (n, g, g.rotate(90))).filter(ImageFilter.GaussianBlur(1)).save(sys.argv[1] + '/p%dx%d.ppm' % (w, h))\n"
                           "\" " + d.path(),
                           &out),
              0)
        << out;
    std::vector<std::string> files;
    for (auto& e : std::filesystem::directory_iterator(fixtures().path()))
        if (e.path().extension() == ".jpg") files.push_back(fixtures().read(e.path().filename().string()));
    int n = 0;
    for (const char* size : {"9x7", "33x17", "130x66"})
        for (const char* q : {"25", "75", "100"})
            for (const char* sample : {"1x1", "2x1", "1x2", "2x2", "grey"})
                for (const char* restart : {"", "-restart 2B"}) {
                    std::string name = d.file("s" + std::to_string(n++) + ".jpg");
                    // n was already incremented for the name, so the first file, s0, sees n = 1
                    // and gets -optimize. As the restart loop has two steps, the files without
                    // restart intervals get optimised tables and those with them the standard
                    // ones.
                    std::string opts = std::string(strcmp(sample, "grey") ? "-sample " + std::string(sample) : "-grayscale") +
                                       " -quality " + q + " " + restart + (n % 2 ? " -optimize" : "");
                    ASSERT_EQ(tw8test::run("/usr/bin/cjpeg " + opts + " -outfile " + name + " " + d.file("p" + std::string(size) + ".ppm"), &out), 0) << out;
                    files.push_back(tw8test::readfile(name));
                }
    for (size_t i = 0; i < files.size(); i++) {
        const std::string& f = files[i];
        // Whole, and cut in the scan.
        for (const std::string& bytes : {f, f.substr(0, f.size() * 2 / 3)}) {
            // The codec is pulled directly because the switch for the vector forms does not reach
            // the one behind the image reader.
            decoded a = decode(bytes, 777, true, true), b = decode(bytes, 777, true, false);
            EXPECT_EQ(a.printed, b.printed) << "file " << i;
            ASSERT_EQ(a.p.rows.size(), b.p.rows.size()) << "file " << i;
            for (size_t r = 0; r < a.p.rows.size(); r++) ASSERT_TRUE(a.p.rows[r] == b.p.rows[r]) << "file " << i << " row " << r;
        }
    }
    // The sweep makes 3 sizes x 3 qualities x 5 samplings x 2 restart choices = 90 files, on top
    // of at least 26 fixtures.
    EXPECT_GE(files.size(), 90u + 26u);
}

}  // namespace
