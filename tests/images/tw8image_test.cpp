// The own raster format and the terminal display: the encodings' bytes,
// round trips image -> file -> reader in every format and in pieces of any
// size, refused and broken files, and image::put in file mode (marker lines,
// a private file checked by a reader of the test's own, a planted link not
// followed) and in half-block mode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "imagetest.h"
#include "tests/compression/compressiontest.h"
#include "tests/testsupport.h"

namespace {

using tw8::image;
using tw8::u32;
using tw8test::row32;
using tw8test::rowsource;

// Pulls a whole tw8 file out of any scanline producer. The loop is bounded against an encoder that
// does not end, and the error check does not abort, so the caller still gets the bytes written so
// far.
std::string encode(tw8::module& producer) {
    tw8::tw8image enc;
    tw8::connect(&producer, &enc);
    std::string out;
    for (int guard = 0; guard < 100000; guard++) {
        unsigned char* p = nullptr;
        tw8::u32 k = enc.read(&p, 65536);
        if (!k) break;
        out.append((const char*)p, k);
    }
    EXPECT_FALSE(enc.flags & tw8::flag_error);
    return out;
}

// The count n may run past the end and is then cut, but substr throws if from lies beyond the
// string, so callers check the size first or know it.
std::string hexof(const std::string& s, size_t from, size_t n) {
    return tw8test::hex(s.substr(from, n));
}

TEST(tw8image, encoded_bytes) {
    rowsource white(300, 1, 888);
    white.rows = {row32(std::vector<u32>(300, 0xFFFFFF))};
    std::string f = encode(white);
    // One row of 300 equal pixels needs two runs of 4 bytes behind the 32-byte header. A run's top
    // byte is its length minus one: 0xFF stands for 256 pixels and 0x2B for 44, together 300.
    ASSERT_EQ(f.size(), 32u + 8u);
    EXPECT_EQ(f.substr(0, 8), std::string("tw8 \xCD\xEF" "6\0", 8));
    // Width and height are 16-bit values with the low byte first: 300 is 0x012C, written 2c 01,
    // followed by the height of 1.
    EXPECT_EQ(hexof(f, 8, 4), "2c 01 01 00 ");
    EXPECT_EQ(hexof(f, 32, 8), "ff ff ff ff ff ff ff 2b ");  // 0xFFFFFFFF, 0x2BFFFFFF

    rowsource r565(300, 1, 565);
    r565.rows = {std::string(600, '\0')};
    for (int i = 0; i < 300; i++) r565.rows[0][2 * i] = 0x34, r565.rows[0][2 * i + 1] = 0x12;
    f = encode(r565);
    EXPECT_EQ(f[6], ':');
    // In this encoding a run is a count byte and a 2-byte pixel, and the count is the length
    // itself, not the length minus one: 0xFF + 0x2D = 255 + 45 = 300.
    EXPECT_EQ(hexof(f, 32, 6), "ff 34 12 2d 34 12 ");

    rowsource alpha(1, 1, 8888);
    alpha.rows = {row32({0x80102030})};
    f = encode(alpha);
    EXPECT_EQ(f[6], '9');
    // With alpha there is no run count; the four bytes are red, green, blue and alpha. The colour
    // order is the reverse of the 888 runs, where blue comes first.
    EXPECT_EQ(hexof(f, 32, 4), "10 20 30 80 ");

    rowsource bits(10, 1, 1);
    bits.palette = {0x000000, 0xFFFFFF};
    bits.rows = {std::string("\xA5\x40", 2)};
    f = encode(bits);
    EXPECT_EQ(f[6], '7');
    // The two palette entries of a 1-bit file sit inside the header from byte 12, four bytes each,
    // so the pixel data still starts at 32.
    EXPECT_EQ(hexof(f, 12, 8), "00 00 00 00 ff ff ff 00 ");
    // The 1-bit row is stored as it is: 10 pixels in 2 bytes, without runs.
    EXPECT_EQ(hexof(f, 32, 2), "a5 40 ");

    // Formats 8 and 332 go out as 888 runs of their palette colours.
    image grey;
    grey.open(3, 1, 8);
    grey.setpixel(2, 0, 0x40);
    f = encode(grey);
    EXPECT_EQ(f[6], '6');
    // Two black pixels form one run with length byte 01, then the single grey pixel follows with
    // 00. Index 0x40 has become the colour 0x404040.
    EXPECT_EQ(hexof(f, 32, 8), "00 00 00 01 40 40 40 00 ");
}

// Pixels of an image as 0x00RRGGBB (or the raw word for 8888).
std::vector<u32> pixelsof(image& im) {
    std::vector<u32> v;
    for (int y = 0; y < im.ys; y++)
        for (int x = 0; x < im.xs; x++) v.push_back(im.format == 8888 ? im.getpixel(x, y) : im.getrgb(x, y));
    return v;
}

TEST(tw8image, round_trips_through_the_reader) {
    // A fixed seed makes the pictures the same on each run, so a failure can be repeated.
    std::mt19937 g(11);
    struct {
        u32 format, decoded;
        int w, h;
    } cases[] = {{888, 888, 37, 11}, {8888, 8888, 5, 7}, {565, 565, 300, 3}, {1, 1, 13, 4},
                 {8, 888, 9, 9},     {332, 888, 17, 2},  {888, 888, 1, 1},   {888, 888, 700, 2}};
    // Formats 8 and 332 come back as 888 because the encoder writes their palette colours. The
    // 1-bit width of 13 leaves the last byte of a row partly used.
    for (auto& c : cases) {
        image src;
        ASSERT_TRUE(src.open((unsigned)c.w, (unsigned)c.h, c.format));
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                u32 v = g();
                // About two of three pixels take the same colour, so neighbours often match and
                // form runs, while the rest break them up.
                if (g() % 3) v = 0x00FF8000;  // runs as well as changes
                if (c.format == 8888)
                    src.setpixel_fixedalpha(x, y, v, v >> 24);
                else
                    src.setpixel(x, y, v & 0xFFFFFF);
            }
        std::string file = encode(src);
        for (size_t piece : {(size_t)1, (size_t)7, (size_t)54, (size_t)65536}) {
            // The bytes behind the picture must not disturb it: the decoder has to stop after the
            // announced rows instead of reading on to the end of the input.
            tw8test::piecesource in(file + "trailing bytes", piece);
            tw8::imagereader reader;
            tw8::connect(&in, &reader);
            image back;
            if (c.format == 1) back.open((unsigned)c.w, (unsigned)c.h, 888);  // 1-bit rows load into 888
            tw8::connect(&reader, &back);
            if (piece < 54) {
                // The reader needs the first bytes at once; the decoder then takes any pieces.
                tw8::tw8image dec;
                tw8test::piecesource in2(file + "trailing bytes", piece);
                tw8::connect(&in2, &dec);
                tw8test::pulled p = tw8test::pullall(dec);
                EXPECT_EQ(p.rows.size(), (size_t)c.h) << c.format << " in pieces of " << piece;
                EXPECT_TRUE(p.lastflags & tw8::flag_end);
                EXPECT_FALSE(p.lastflags & tw8::flag_error);
                ASSERT_EQ(p.format, c.decoded);
                for (int y = 0; y < (int)p.rows.size(); y++) {
                    EXPECT_EQ(p.lns[y], y);
                    // Raw rows can be compared where the format survives the trip. For 8 and 332
                    // the bytes differ by design, so here just their count and order are checked;
                    // their colours are compared in the larger pieces.
                    if (c.format == c.decoded) {
                        EXPECT_EQ(memcmp(p.rows[y].data(), src.pixels + y * src.bytesperline, src.bytesperline), 0)
                            << c.format << " row " << y << " in pieces of " << piece;
                    }
                }
                continue;
            }
            EXPECT_EQ(back.load(0, 0), 1u) << c.format;
            // Apart from the 1-bit case the target was not open, so its format comes from the
            // stream and shows what the reader announced.
            ASSERT_EQ(back.format, c.format == 1 ? 888u : c.decoded) << c.format;
            EXPECT_EQ(back.xs, c.w);
            EXPECT_EQ(back.ys, c.h);
            EXPECT_TRUE(pixelsof(back) == pixelsof(src)) << c.format << " in pieces of " << piece;
        }
    }
}

// Every record an encoder hands out, read with one size.
std::vector<std::string> encodedpieces(tw8::module& producer, unsigned n, tw8::u16& lastflags) {
    producer.flags &= (tw8::u16)~tw8::flag_end;  // an image can be read again, as put does
    tw8::tw8image enc;
    tw8::connect(&producer, &enc);
    std::vector<std::string> out;
    for (int guard = 0; guard < 100000; guard++) {
        unsigned char* p = nullptr;
        tw8::u32 k = enc.read(&p, n);
        if (!k) break;
        out.push_back(std::string((const char*)p, k));
    }
    lastflags = enc.flags;
    return out;
}

// Rows are gathered into records up to the size the reader asks for, so a
// file behind the encoder writes a page in a few pieces; the bytes are those
// of one row a record, and a source that ends early or sends a foreign record
// takes effect once the rows before it are out.
TEST(tw8image, rows_gathered_up_to_the_size_asked) {
    std::mt19937 g(3);
    image src;
    ASSERT_TRUE(src.open(595, 300, 888));
    src.clear(0xFFFFFF);
    for (int y = 0; y < 300; y += 1 + (int)(g() % 4))
        for (int x = (int)(g() % 80); x < 595; x += 1 + (int)(g() % 9)) src.setpixel(x, y, g() % 2 ? 0 : g() & 0xFFFFFF);
    tw8::u16 flags = 0;
    std::string one;
    for (auto& r : encodedpieces(src, 1, flags)) one += r;
    EXPECT_TRUE(flags & tw8::flag_end);
    src.flags &= (tw8::u16)~tw8::flag_end;
    std::string whole = encode(src);
    EXPECT_EQ(one.size(), whole.size());
    EXPECT_TRUE(one == whole);
    for (unsigned n : {7u, 1024u, 2380u, 2381u, 5000u, 65536u}) {
        std::vector<std::string> pieces = encodedpieces(src, n, flags);
        std::string all;
        for (auto& r : pieces) {
            EXPECT_LE(r.size(), n);
            all += r;
        }
        EXPECT_EQ(all.size(), one.size()) << "pieces of " << n;
        EXPECT_TRUE(all == one) << "pieces of " << n;
        EXPECT_TRUE(flags & tw8::flag_end) << n;
        EXPECT_FALSE(flags & tw8::flag_error) << n;
        if (n >= 2 * 595 * 4) {
            EXPECT_LE(pieces.size(), one.size() / (n - 595 * 4) + 2) << "pieces of " << n;
        }
    }
    // A source that ends after 3 of its 10 rows.
    rowsource shortsrc(4, 10, 888);
    shortsrc.rows = {row32({1, 1, 2, 2}), row32({3, 3, 3, 3}), row32({4, 5, 6, 7})};
    std::string s;
    for (auto& r : encodedpieces(shortsrc, 65536, flags)) s += r;
    EXPECT_EQ(hexof(s, 32, 28), "01 00 00 01 02 00 00 01 03 00 00 03 04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00 ");
    EXPECT_EQ(s.size(), 32u + 28u);
    EXPECT_TRUE(flags & tw8::flag_end);
    EXPECT_FALSE(flags & tw8::flag_error);
    // A byte record among the rows: the rows before it, then the error.
    struct mixed : rowsource {
        mixed() : rowsource(2, 5, 888) { rows = {row32({1, 2}), row32({3, 4})}; }
        static tw8::u32 concb(void* m, unsigned command, int a, int b, const void* ptr) {
            mixed* s = (mixed*)m;
            if (command == tw8::cmd_readdata && ptr && s->headerdone && s->next >= s->rows.size()) {
                s->type = tw8::type_bytestream;
                *(tw8::data**)ptr = s;
                return 1;
            }
            return rowsource::concb(m, command, a, b, ptr);
        }
    } foreign;
    foreign.callback = mixed::concb;
    tw8test::capture quiet;
    s.clear();
    for (auto& r : encodedpieces(foreign, 65536, flags)) s += r;
    EXPECT_EQ(s.size(), 32u + 8u + 8u);
    EXPECT_TRUE(flags & tw8::flag_error);
}

TEST(tw8image, refused_and_broken_files) {
    // The source is static so that it outlives the lambda; encode still reads from it after the
    // lambda has returned its address. Its twelve pixels all differ, which makes the file 32 + 12
    // * 4 = 80 bytes long.
    std::string good = encode(*[] {
        static rowsource s(4, 3, 888);
        s.rows = {row32({1, 2, 3, 4}), row32({5, 6, 7, 8}), row32({9, 10, 11, 12})};
        return &s;
    }());
    std::string eight = good;
    // Byte 6 selects the encoding, and bytes 8 and 9 hold the width, which is why both are cleared
    // for the zero-width case.
    eight[6] = '8';
    std::string zero = good;
    zero[8] = zero[9] = 0;
    struct {
        const char* what;
        std::string bytes;
        size_t rows;
        bool error;
    } cases[] = {
        {"good", good, 3, false},
        {"encoding 8", eight, 0, true},
        {"width 0", zero, 0, true},
        {"short header", good.substr(0, 31), 0, true},
        {"truncated rows", good.substr(0, good.size() - 2), 2, true},
        {"header only", good.substr(0, 32), 0, true},
        {"wrong magic", "tx8" + good.substr(3), 0, true},
    };
    for (auto& c : cases) {
        // Pieces of 3 bytes spread the header over many reads, so a header that is merely
        // incomplete so far must be told apart from one that ends short. Cutting 2 bytes off the
        // good file damages its last pixel, so two full rows come out before the error.
        for (size_t piece : {(size_t)3, (size_t)65536}) {
            tw8test::piecesource in(c.bytes, piece);
            tw8::tw8image dec;
            tw8::connect(&in, &dec);
            tw8test::capture out;
            tw8test::pulled p = tw8test::pullall(dec);
            EXPECT_EQ(p.rows.size(), c.rows) << c.what;
            EXPECT_EQ((p.lastflags & tw8::flag_error) != 0, c.error) << c.what;
            EXPECT_TRUE(p.lastflags & (tw8::flag_end | tw8::flag_error)) << c.what << " ends";
        }
    }
    // A ':' row whose runs of length 0 are skipped.
    std::string runs = std::string("tw8 \xCD\xEF:\0\x03\0\x01\0", 12) + std::string(20, '\0') +
                       std::string("\0\x11\x22\x02\x34\x12\x05\x78\x56", 9);
    tw8test::piecesource in(runs, 65536);
    tw8::tw8image dec;
    tw8::connect(&in, &dec);
    tw8test::pulled p = tw8test::pullall(dec);
    ASSERT_EQ(p.rows.size(), 1u);
    // The width is 3. The run of length 0 adds nothing, the run of 2 gives two pixels of 0x1234,
    // and the run of 5 is cut to the one pixel left in the row.
    EXPECT_EQ(tw8test::hex(p.rows[0]), "34 12 34 12 78 56 ");
}

// ---- the terminal ----

// A reader of the test's own for the '6' files that put writes.
std::vector<u32> readtw8(const std::string& f, int& w, int& h) {
    std::vector<u32> px;
    w = h = 0;
    // A file that is not of this kind gives an empty vector with both sizes 0, so a caller notices
    // by the size checks.
    if (f.size() < 32 || f.compare(0, 4, "tw8 ") != 0 || f[6] != '6') return px;
    w = (unsigned char)f[8] | (unsigned char)f[9] << 8;
    h = (unsigned char)f[10] | (unsigned char)f[11] << 8;
    size_t pos = 32;
    for (int y = 0; y < h; y++) {
        int x = 0;
        // The loop also stops where the file ends, so a short file gives fewer than w * h pixels
        // instead of reading past the string.
        while (x < w && pos + 4 <= f.size()) {
            // The top byte is made unsigned before the shift, because shifting a value of 0x80 or
            // more by 24 would overflow a signed int.
            u32 word = (unsigned char)f[pos] | (unsigned char)f[pos + 1] << 8 | (unsigned char)f[pos + 2] << 16 |
                       (u32)(unsigned char)f[pos + 3] << 24;
            pos += 4;
            // The top byte is the run length minus one, hence the <=. A run does not go on into
            // the next row: what exceeds the width is dropped.
            for (u32 k = 0; k <= word >> 24 && x < w; k++, x++) px.push_back(word & 0xFFFFFF);
        }
    }
    return px;
}

// Builds the text expected from put: one line per row of character cells, with the row in 2 hex
// digits, then the low 16 bits of the process id and the image's id in 4 each.
std::string markers(unsigned rows, unsigned pid, unsigned id) {
    std::string s;
    char buf[64];
    for (unsigned i = 0; i < rows; i++) {
        snprintf(buf, sizeof buf, " \xC3\xBFtw8%02x%04x%04x\n", i, pid & 0xFFFF, id);
        s += buf;
    }
    return s;
}

TEST(imageput, file_mode_writes_the_picture_and_marker_lines) {
    tw8test::tempdir dir;
    tw8test::envscope env({"TW8TERM_CXS=8", "TW8TERM_CYS=16", "TW8TERM_TMP=" + dir.path()});
    image im;
    im.open(20, 33, 8888);
    for (int y = 0; y < 33; y++)
        for (int x = 0; x < 20; x++) im.setpixel(x, y, (x < 10 ? 0xFF0000 : 0x00FF00) + (u32)y);
    im.setpixel_fixedalpha(0, 0, 0x123456, 7);
    tw8test::capture out;
    EXPECT_TRUE(im.put());
    unsigned pid = (unsigned)getpid() & 0xFFFF;
    ASSERT_NE(im.previewid, 0u);
    EXPECT_EQ(out.text(), markers(3, pid, im.previewid));
    char name[64];
    snprintf(name, sizeof name, "tuiimg_%04x_%04x_0", pid, im.previewid);
    struct stat st;
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int w, h;
    std::vector<u32> px = readtw8(dir.read(name), w, h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 33);
    ASSERT_EQ(px.size(), 20u * 33u);
    for (int y = 0; y < 33; y++)
        for (int x = 0; x < 20; x++) EXPECT_EQ(px[y * 20 + x], im.getpixel(x, y) & 0xFFFFFF) << x << "," << y;
    EXPECT_EQ(im.format, 8888u);  // the format is back
    EXPECT_EQ(im.gettuixs(), 3u);
    EXPECT_EQ(im.gettuiys(), 3u);

    // The same image again writes the same file; a planted link is not followed.
    out.clear();
    EXPECT_TRUE(im.put());
    EXPECT_EQ(out.text(), markers(3, pid, im.previewid));
    image other;
    other.open(4, 4, 888);
    other.previewid = 0x4242;
    snprintf(name, sizeof name, "tuiimg_%04x_4242_0", pid);
    dir.write("victim", "keep me");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file(name).c_str()), 0);
    out.clear();
    EXPECT_FALSE(other.put());  // no picture to show
    EXPECT_EQ(dir.read("victim"), "keep me");
    EXPECT_NE(out.text().find("cannot write"), std::string::npos) << out.text();
    EXPECT_EQ(out.text().find("\xC3\xBF"), std::string::npos);  // no marker lines for a file not written
}

TEST(imageput, terminal_variables_missing_zero_or_too_long) {
    tw8test::tempdir dir;
    image im;
    im.open(17, 40, 888);
    {
        tw8test::envscope env({"TW8TERM_CXS=8", "TW8TERM_CYS=0", "TW8TERM_TMP=" + dir.path()});
        tw8test::capture out;
        im.put();  // the default cell height of 16
        EXPECT_EQ(out.text(), markers(3, (unsigned)getpid(), im.previewid));
        EXPECT_EQ(im.gettuiys(), 0u);
        EXPECT_EQ(im.gettuixs(), 3u);
    }
    {
        tw8test::envscope env({"TW8TERM_CXS=8", "TW8TERM_TMP=" + std::string(110, 'd')});
        tw8test::capture out;
        EXPECT_FALSE(im.put());
        EXPECT_EQ(out.text(), "image put: TW8TERM_TMP too long\n");
    }
    {
        // The directory of the files: an empty value is the default, as unset.
        char where[200];
        tw8test::envscope empty({"TW8TERM_TMP="});
        image::terminaldirectory(where, sizeof where);
        EXPECT_STREQ(where, "/tmp");
        tw8test::envscope unset({});
        image::terminaldirectory(where, sizeof where);
        EXPECT_STREQ(where, "/tmp");
        tw8test::envscope given({"TW8TERM_TMP=" + dir.path()});
        image::terminaldirectory(where, sizeof where);
        EXPECT_EQ(std::string(where), dir.path());
    }
    {
        tw8test::envscope env({});
        EXPECT_EQ(im.gettuixs(), 0u);
        // The size of a file alone, for an image that holds no pixels.
        tw8test::envscope env2({"TW8TERM_CXS=8", "TW8TERM_CYS=16"});
        dir.write("head", std::string("tw8 \xCD\xEF" "6\0\x11\0\x21\0", 12) + std::string(20, '\0'));
        image empty;
        EXPECT_EQ(empty.gettuixs(dir.file("head").c_str()), 3u);
        EXPECT_EQ(empty.gettuiys(dir.file("head").c_str()), 3u);
        EXPECT_EQ(empty.xs, 17);
        EXPECT_EQ(im.gettuixs(dir.file("missing").c_str()), 0u);
        EXPECT_EQ(im.gettuixs(dir.file("head").c_str()), 3u);
        EXPECT_EQ(im.xs, 17);  // an open image keeps its size
    }
}

// One character shows two pixels, one above the other: the background colour is the upper pixel,
// and the lower half block is drawn in the colour of the lower one. Colour numbers add 1 for red,
// 2 for green and 4 for blue.
TEST(imageput, half_blocks_without_a_terminal_file) {
    tw8test::envscope env({});
    image im;
    im.open(2, 3, 888);
    im.setpixel(0, 0, 0xFF0000);  // upper left red: 1
    im.setpixel(1, 0, 0x00FF00);  // upper right green: 2
    im.setpixel(0, 1, 0x0000FF);  // lower left blue: 4
    im.setpixel(1, 1, 0xFFFFFF);  // lower right white: 7
    // Half intensity, 0x80, is enough to switch a channel on. Row 3 has no partner below it, so
    // the lower halves of the second text line take colour 0.
    im.setpixel(1, 2, 0x808000);  // third row: red and green, 3
    tw8test::capture out;
    EXPECT_TRUE(im.put());
    const char* blk = "\xE2\x96\x84";
    // Each text line sets green on black before its newline, so the picture's background does not
    // run on, and the same pair is sent once more at the end.
    std::string want = std::string("\033[48;5;1m\033[38;5;4m") + blk + "\033[48;5;2m\033[38;5;7m" + blk +
                       "\033[32m\033[40m\n" + "\033[48;5;0m\033[38;5;0m" + blk + "\033[48;5;3m\033[38;5;0m" + blk +
                       "\033[32m\033[40m\n" + "\033[32m\033[40m";
    EXPECT_EQ(out.text(), want);
    // A 1-bit image shows its palette colours: white is 7, not blue.
    image one;
    one.open(1, 1, 1);
    // The stored value is 1, which taken as a colour would be a dark blue, so the palette has to
    // be looked up before the colour number is chosen.
    one.setpixel(0, 0, 1);
    out.clear();
    one.put();
    EXPECT_EQ(out.text(), std::string("\033[48;5;7m\033[38;5;0m") + blk + "\033[32m\033[40m\n\033[32m\033[40m");
}

}  // namespace
