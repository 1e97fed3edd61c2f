// The scanline stream: an image as producer and as consumer (offsets, rows
// that do not fit, format pairs, short streams), detection by first bytes,
// the reader's data references and pass-through, the flip and both scalers.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/compression/compressiontest.h"
#include "imagetest.h"
#include "tests/testsupport.h"

namespace {

using tw8::image;
using tw8::u32;
using tw8test::pullall;
using tw8test::row32;
using tw8test::rowsource;

// Walks the read protocol of an image: a read that returns 0 with flag_header set, one read
// returning 1 for each row, then 0 with flag_end. The return value alone does not tell header from
// end, so a consumer has to look at the flags.
TEST(scanline, image_as_producer) {
    image im;
    im.open(10, 3, 1);
    im.setpixel(0, 1, 1);
    im.setpixel(9, 2, 1);
    tw8::data* rec = nullptr;
    EXPECT_EQ(im.read(&rec, 128), 0u);  // the header
    // The record is the image object itself, not a copy, so its fields describe the latest read
    // and must be used before the next one.
    EXPECT_EQ(rec, (tw8::data*)&im);
    EXPECT_TRUE(rec->flags & tw8::flag_header);
    // Ten pixels at one bit each round up to two bytes, which is also the row stride used for the
    // payload check below.
    EXPECT_EQ(rec->len, 2u);
    EXPECT_EQ(rec->u.scan.xs, 10u);
    EXPECT_EQ(rec->u.scan.ys, 3u);
    EXPECT_EQ(rec->u.scan.format, 1);
    EXPECT_EQ(rec->u.scan.palette, im.palette);
    for (int row = 0; row < 3; row++) {
        ASSERT_EQ(im.read(&rec, 128), 1u);
        EXPECT_EQ(rec->u.scan.ln, row);
        // Rows are handed out as pointers into the pixel buffer, so the image has to stay open
        // while a consumer uses them.
        EXPECT_EQ(rec->payload, im.pixels + row * 2);
    }
    // Byte 2 starts row 1. The leftmost pixel is the top bit of its byte, so setting (0, 1) gives
    // 0x80.
    EXPECT_EQ(((const unsigned char*)im.pixels)[2], 0x80);
    // The last row does not carry the end flag; it takes one further read to learn that the stream
    // is over.
    EXPECT_FALSE(rec->flags & tw8::flag_end);
    EXPECT_EQ(im.read(&rec, 128), 0u);
    EXPECT_TRUE(rec->flags & tw8::flag_end);

    // An image that was never opened returns 0 as well, but without the header flag, so a consumer
    // cannot take it for an empty picture.
    image closed;
    EXPECT_EQ(closed.read(&rec, 128), 0u);
    EXPECT_FALSE(rec->flags & tw8::flag_header);
}

// 8888 rows loaded into an 888 image keep their alpha byte, or with
// loadblend lie over the pixels there by their alpha, each channel rounded.
TEST(scanline, loading_lays_alpha_over_the_pixels_when_asked) {
    for (int blend = 0; blend < 2; blend++) {
        rowsource src(4, 1, 8888);
        src.rows = {row32({0x00FF0000, 0xFF0000FF, 0x80FFFFFF, 0x40204060})};
        image im;
        ASSERT_TRUE(im.open(4, 1, 888));
        im.clear(0x336699);
        im.loadblend = (tw8::u8)blend;
        tw8::connect(&src, &im);
        EXPECT_EQ(im.load(0, 0), 1u);
        std::vector<u32> want = blend ? std::vector<u32>{0x336699, 0x0000FF, 0x99B3CC, 0x2E5C8B}
                                      : std::vector<u32>{0x00FF0000, 0xFF0000FF, 0x80FFFFFF, 0x40204060};
        for (int x = 0; x < 4; x++) EXPECT_EQ(im.getpixel(x, 0), want[(size_t)x]) << blend << " " << x;
    }
    // The rule: c * a + g * (255 - a), over 255, rounded; exact at both ends.
    for (u32 a = 0; a < 256; a++)
        for (u32 c : {0u, 1u, 127u, 128u, 254u, 255u}) {
            u32 v = tw8::imageblend(c, 255 - c, a) & 255;
            double exact = (c * a + (255.0 - c) * (255 - a)) / 255.0;
            EXPECT_LE(std::abs((double)v - exact), 0.5) << a << " " << c;
        }
}

TEST(scanline, loading_places_rows) {
    // Into an image that is not open: opened with the stream's size, rows at
    // (0, 0) whatever the offset.
    rowsource src(3, 2, 888);
    src.rows = {row32({1, 2, 3}), row32({4, 5, 6})};
    image a;
    tw8::connect(&src, &a);
    EXPECT_EQ(a.load(5, 7), 1u);
    EXPECT_EQ(a.xs, 3);
    EXPECT_EQ(a.ys, 2);
    EXPECT_EQ(a.getpixel(0, 0), 1u);
    EXPECT_EQ(a.getpixel(2, 1), 6u);

    struct {
        int x, y;
        u32 format;
        bool placed;
    } offsets[] = {{0, 0, 888, true}, {1, 1, 888, true}, {-1, 0, 888, true}, {2, 0, 888, true},
                   {-3, 0, 888, false}, {4, 0, 888, false},
                   {0, 3, 888, true},  // row 1 lands on image row 4
                   {-1, 0, 1, true},  {2, 0, 1, true}};
    // All source pixels in the 888 cases are nonzero and the target starts out black, so counting
    // nonzero pixels afterwards counts the pixels that were placed. The load returns 1 even when
    // no pixel lands on the image, as at x = -3 or x = 4.
    for (auto& o : offsets) {
        rowsource s(3, 2, o.format);
        if (o.format == 1)
            s.rows = {std::string(1, (char)0xA0), std::string(1, (char)0xE0)}, s.palette = {0x000000, 0x123456};
        else
            s.rows = {row32({1, 2, 3}), row32({4, 5, 6})};
        image t;
        t.open(4, 4, 888);
        tw8::connect(&s, &t);
        EXPECT_EQ(t.load(o.x, o.y), 1u);
        int set = 0;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) set += t.getpixel(x, y) != 0;
        if (o.format == 888) {
            // Rows across the left or right edge keep their part on the image.
            int inside = std::max(0, std::min(o.x + 3, 4) - std::max(o.x, 0));
            // The width on the image is the overlap of [x, x + 3) with [0, 4). For x = -1 that is
            // 2 - 0 = 2 columns in two rows, 4 pixels; for x = -3 it is 0. At y = 3 the second row
            // falls below the image, so one row of 3 counts.
            EXPECT_EQ(set, (o.y + 1 < 4 ? 2 : 1) * inside) << o.x << "," << o.y;
            for (int x = std::max(o.x, 0); x < std::min(o.x + 3, 4); x++)
                EXPECT_EQ(t.getpixel(x, o.y), (unsigned)(x - o.x + 1)) << o.x << "," << x;
        } else {
            // 1-bit rows are clipped pixel by pixel; set bits take palette entry 1.
            EXPECT_EQ(set, 3) << o.x;
            // The rows are 101 and 111. At x = -1 the first column is cut, leaving 01 and 11; at x
            // = 2 the last is cut, leaving 10 and 11. Both leave three set bits, and the pixel
            // looked at here is the rightmost one of row 1 that is still on the image.
            EXPECT_EQ(t.getpixel(o.x < 0 ? 1 : 3, 1), 0x123456u) << o.x;
        }
    }

    // 565 targets take 565 rows as they are and 888 rows converted.
    rowsource c(2, 1, 888);
    c.rows = {row32({0xFFFFFF, 0x123456})};
    image d;
    d.open(2, 1, 565);
    tw8::connect(&c, &d);
    EXPECT_EQ(d.load(0, 0), 1u);
    EXPECT_EQ(d.getpixel(0, 0), 0xFFFFu);
    // 0x123456 keeps the top 5, 6 and 5 bits of its channels: 0x12 >> 3 = 2, 0x34 >> 2 = 13, 0x56
    // >> 3 = 10. Packed, that is 0x1000 + 0x1A0 + 0xA = 0x11AA.
    EXPECT_EQ(d.getpixel(1, 0), 0x11AAu);

    // A pair without a rule is printed and dropped.
    rowsource e(2, 1, 8);
    e.rows = {"ab"};
    image f;
    f.open(2, 1, 888);
    tw8::connect(&e, &f);
    // The capture has to exist before the load, since the message is printed while the row is
    // being handled.
    tw8test::capture out;
    f.load(0, 0);
    EXPECT_NE(out.text().find("scanline 2x1 ln 0 format 8"), std::string::npos) << out.text();
    EXPECT_EQ(f.getpixel(0, 0), 0u);
}

TEST(scanline, loading_ends_with_the_stream) {
    // One row: complete with it. Fewer rows than the height: complete at the end.
    // A row shorter than its width is dropped, not read past.
    struct {
        u32 height;
        size_t rows;
        size_t rowbytes;
    } cases[] = {{1, 1, 8}, {5, 2, 8}, {5, 0, 8}, {3, 3, 4}};
    // Two pixels of 888 need 8 bytes. The case with 4 bytes per row still counts as a finished
    // load, because the rows did arrive, but their pixels stay 0.
    for (auto& c : cases) {
        rowsource s(2, c.height, 888);
        for (size_t i = 0; i < c.rows; i++) s.rows.push_back(std::string(c.rowbytes, '\x11'));
        image t;
        tw8::connect(&s, &t);
        u32 r = t.load(0, 0);
        // Without a single row the load reports 0, and there is no pixel worth checking.
        if (!c.rows) {
            EXPECT_EQ(r, 0u);
            continue;
        }
        EXPECT_EQ(r, 1u) << c.height << " rows announced, " << c.rows << " sent";
        // A load state of 0 after completion means that the image holds no half-finished load.
        EXPECT_EQ(t.loadstate, 0u);
        // The fill byte 0x11 shows up in all four bytes of the pixel, so an 888 row is stored with
        // its top byte unchanged.
        EXPECT_EQ(t.getpixel(1, 0), c.rowbytes == 8 ? 0x11111111u : 0u);
    }
}

TEST(scanline, detection_by_first_bytes) {
    auto b = [](std::initializer_list<int> v, size_t n) {
        std::string s;
        for (int c : v) s += (char)c;
        s.resize(n, '\x01');
        return s;
    };
    std::string tw8head = "tw8 \xCD\xEF" "6";
    struct {
        const char* what;
        std::string bytes;
        u32 state;
    } cases[] = {
        {"png", b({0x89, 'P', 'N', 'G'}, 4), tw8::imagereader::state_png},
        {"3 bytes of png", b({0x89, 'P', 'N'}, 3), 0},
        {"bmp", b({'B', 'M', 1, 2, 3, 4, 0, 0}, 9), tw8::imagereader::state_bmp},
        {"bmp, byte 6 set", b({'B', 'M', 1, 2, 3, 4, 1, 0}, 9), 0},
        {"bmp, 8 bytes", b({'B', 'M', 1, 2, 3, 4, 0, 0}, 8), 0},
        {"tw8", tw8head + std::string(25, '\0'), tw8::imagereader::state_tw8image},
        {"tw8, 31 bytes", tw8head + std::string(24, '\0'), 0},
        {"jfif", b({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'}, 8), tw8::imagereader::state_jpg},
        {"exif", b({0xFF, 0xD8, 0xFF, 0xE1, 0x12, 0x34, 'E', 'x'}, 8), tw8::imagereader::state_jpg},
        {"jpeg, tables first", b({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0, 0}, 8), tw8::imagereader::state_jpg},
        {"jpeg, adobe", b({0xFF, 0xD8, 0xFF, 0xEE, 0x00, 0x0E, 'A', 'd'}, 8), tw8::imagereader::state_jpg},
        {"jpeg, 4 bytes", b({0xFF, 0xD8, 0xFF, 0xC4}, 4), tw8::imagereader::state_jpg},
        {"soi without a marker behind", b({0xFF, 0xD8, 0x00, 0xE0}, 8), 0},
        {"cups", b({'3', 'S', 'a', 'R'}, 32), tw8::imagereader::state_cupsraster},
        {"pcx", b({0x0A, 0x05, 1, 8}, 32), tw8::imagereader::state_pcx},
        {"pcx, 20 bytes", b({0x0A, 0x05, 1, 8}, 20), 0},
        {"pcx, version 6", b({0x0A, 0x06, 1, 8}, 32), 0},
        // A 't' in front with 32 bytes at hand ends the tests.
        {"t then jpeg", b({'t', 'x', 0xFF, 0xD8}, 32), 0},
        {"t then png", b({'t', 'w', '9'}, 32), 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(tw8::imagereader::detect((const tw8::u8*)c.bytes.data(), (unsigned)c.bytes.size()), c.state)
            << c.what;
}

// A 3 x 2 888 picture as a tw8 file.
std::string tw8file() {
    image im;
    im.open(3, 2, 888);
    // Each pixel gets its own multiple of 0x102030. The largest, times 6, is 0x60C120 and still
    // fits into 24 bits. No two neighbours are equal, so the file holds one 4-byte run per pixel:
    // 32 + 6 * 4 = 56 bytes.
    for (int i = 0; i < 6; i++) im.setpixel(i % 3, i / 3, 0x102030u * (u32)(i + 1));
    tw8::tw8image enc;
    tw8test::bytesink sink;
    tw8::connect(&im, &enc);
    tw8::connect(&enc, &sink);
    std::string out;
    // The counter bounds the loop, so an encoder that never returns 0 cannot hang the test.
    for (int guard = 0; guard < 100; guard++) {
        unsigned char* p = nullptr;
        tw8::u32 k = enc.read(&p, 4096);
        if (!k) break;
        out.append((const char*)p, k);
    }
    return out;
}

TEST(scanline, reader_hands_on_the_decoder_and_data_references) {
    std::string file = tw8file();
    std::string b64;
    tw8test::tempdir dir;
    dir.write("pic", file);
    // The line length of 20 puts newlines into the base64 text, so the data reference cases also
    // check that the reader gets past line breaks.
    ASSERT_EQ(tw8test::run("base64 -w 20 " + dir.file("pic"), &b64), 0);
    struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"plain", file},
        {"data reference", "data:image/x-tw8;base64," + b64},
        {"data reference without a media type", ";base64," + b64},
    };
    for (auto& c : cases) {
        // With pieces of 54 the plain file of 56 bytes is split inside its last pixel, while the
        // reader still gets enough at once to detect the format.
        for (size_t piece : {(size_t)54, (size_t)65536}) {
            tw8::imagereader reader;
            tw8test::piecesource src2(c.bytes, piece);
            tw8::connect(&src2, &reader);
            image im;
            tw8::connect(&reader, &im);
            EXPECT_EQ(im.load(0, 0), 1u) << c.what;
            EXPECT_EQ(im.xs, 3) << c.what;
            // Pixel (2, 1) is the last of the six, so it has the right value only if the data was
            // decoded to its end.
            EXPECT_EQ(im.getpixel(2, 1), 0x102030u * 6) << c.what << " in pieces of " << piece;
            EXPECT_FALSE(reader.flags & tw8::flag_error) << c.what;
        }
    }
    // 'W' learns the size alone.
    tw8test::piecesource src(file, 65536);
    tw8::imagereader reader;
    tw8::connect(&src, &reader);
    // After this command the reader's own record describes the picture, although no image is
    // connected and no row has been asked for.
    EXPECT_EQ(reader.command(tw8::cmd_advance), 1u);
    EXPECT_TRUE(reader.flags & tw8::flag_header);
    EXPECT_EQ(reader.u.scan.xs, 3u);
    EXPECT_EQ(reader.u.scan.ys, 2u);
    EXPECT_EQ(reader.u.scan.format, 888);
}

TEST(scanline, reader_refuses_what_it_does_not_know) {
    struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"three bytes", "tw8"},
        {"text", "hello, this is no picture at all, not even a long one"},
        {"empty", ""},
        {"base64 of nothing known", "data:;base64,aGVsbG8gd29ybGQsIHRoaXMgaXMgbm8gcGljdHVyZQ=="},
    };
    for (auto& c : cases) {
        tw8test::piecesource src(c.bytes, 65536);
        tw8::imagereader reader;
        tw8::connect(&src, &reader);
        tw8test::capture out;
        image im;
        tw8::connect(&reader, &im);
        EXPECT_EQ(im.load(0, 0), 0u) << c.what;
        // The error may sit on the reader or on the module it has put in as its child, so a caller
        // that asks why a load failed has to look at both.
        EXPECT_TRUE((reader.flags & tw8::flag_error) || (reader.child && (reader.child->flags & tw8::flag_error)))
            << c.what;
        EXPECT_NE(out.text().find("imagereader unknown:"), std::string::npos) << c.what;
    }
    // A scanline source goes through as it is, its header too.
    image pic;
    pic.open(2, 2, 888);
    pic.setpixel(1, 1, 77);
    tw8::imagereader reader;
    tw8::connect(&pic, &reader);
    tw8::data* rec = nullptr;
    // Through the reader the header comes with a return of 1, where reading the image directly
    // gives 0. The record is still the image's own, so nothing is copied on the way.
    EXPECT_EQ(reader.read(&rec, 128), 1u);
    EXPECT_EQ(rec, (tw8::data*)&pic);
    EXPECT_TRUE(rec->flags & tw8::flag_header);
    EXPECT_EQ(reader.read(&rec, 128), 1u);
    EXPECT_EQ(rec->u.scan.ln, 0);
}

// The source sends row 3 first and row 0 last, so the flip has to take in the whole picture before
// it can hand out its first row.
TEST(scanline, flip_turns_a_bottom_up_stream) {
    rowsource src(2, 4, 888);
    src.scanflags = tw8::scanflag_upsidedown;
    src.lns = {3, 2, 1, 0};
    // A pixel holds 10 * row + column, which lets the check below tell whether a payload belongs
    // to the line number it is sent with.
    src.rows = {row32({30, 31}), row32({20, 21}), row32({10, 11}), row32({0, 1})};
    tw8::imageflipy flip;
    tw8::connect(&src, &flip);
    tw8::data* rec = nullptr;
    // Header first, then the rows top row first.
    EXPECT_EQ(flip.read(&rec, 128), 0u);
    ASSERT_TRUE(rec->flags & tw8::flag_header);
    EXPECT_EQ(rec->u.scan.ys, 4u);
    for (int row = 0; row < 4; row++) {
        ASSERT_EQ(flip.read(&rec, 128), 1u) << row;
        EXPECT_EQ(rec->u.scan.ln, row);
        // The upside-down flag must be gone on the way out; a consumer that saw it would take the
        // corrected rows for bottom-up ones.
        EXPECT_EQ(rec->u.scan.scanflags, 0);
        EXPECT_EQ(((const u32*)rec->payload)[1], (u32)(10 * row + 1));
    }
    EXPECT_EQ(flip.read(&rec, 128), 0u);
    EXPECT_TRUE(rec->flags & tw8::flag_end);
    EXPECT_EQ(flip.state, 0u);
}

TEST(scanline, horizontal_scaling) {
    struct {
        unsigned width;
        const char* expect;
    } cases[] = {{2, "AC"}, {8, "AABBCCDD"}, {6, "ABBCDD"}, {4, "ABCD"}, {1, "A"}, {3, "ABC"}, {5, "ABCDD"}};
    for (u32 f : {888u, 8888u, 565u, 555u, 8u, 332u, 1u}) {
        for (auto& c : cases) {
            rowsource src(4, 1, f);
            u32 px[4] = {1, 2, 3, 4};  // A B C D (format 1: 1 0 1 0)
            // The rows are built from the first 4, 2 or 1 bytes of each value, which hold the
            // pixel on a little-endian machine.
            std::string row;
            if (f == 1)
                row = std::string(1, (char)0xA0);
            else
                for (u32 v : px) row.append((const char*)&v, f == 888 || f == 8888 ? 4 : f == 8 || f == 332 ? 1 : 2);
            src.rows = {row};
            tw8::imagescale_x_nn sx;
            tw8::connect(&src, &sx);
            ASSERT_TRUE(sx.open(c.width));
            tw8::data* rec = nullptr;
            // This read takes the header, which must already announce the new width so that a
            // consumer can size its image before the first row.
            sx.read(&rec, 128);
            EXPECT_EQ(rec->u.scan.xs, c.width);
            ASSERT_EQ(sx.read(&rec, 128), 1u);
            std::string got;
            for (unsigned i = 0; i < c.width; i++) {
                u32 v;
                const unsigned char* q = (const unsigned char*)rec->payload;
                if (f == 1)
                    v = (q[i >> 3] >> (7 - (i & 7))) & 1 ? 1 : 2;
                else if (f == 888 || f == 8888)
                    v = ((const u32*)q)[i];
                else if (f == 8 || f == 332)
                    v = q[i];
                else
                    v = ((const tw8::u16*)q)[i];
                // Turns the pixel back into its letter, 1 into A up to 4 into D. With one bit
                // there are two values, so a set bit reads as A and a clear one as B.
                got += f == 1 ? (v == 1 ? 'A' : 'B') : (char)('A' + v - 1);
            }
            std::string want = c.expect;
            // The 1-bit source is 1010, so C looks like A and D like B; the expected text is
            // folded in the same way.
            if (f == 1)
                for (char& ch : want) ch = (ch == 'A' || ch == 'C') ? 'A' : 'B';
            EXPECT_EQ(got, want) << "format " << f << " to " << c.width;
            // The record's length has to follow the new width, since consumers use it to judge
            // whether a row is complete.
            EXPECT_EQ(rec->len, tw8::imagerowbytes(f, c.width));
        }
    }
    rowsource odd(2, 1, 777);
    odd.rows = {"xx"};
    tw8::imagescale_x_nn sx;
    tw8::connect(&odd, &sx);
    sx.open(4);
    tw8::data* rec = nullptr;
    tw8test::capture out;
    sx.read(&rec, 128);
    EXPECT_EQ(sx.read(&rec, 128), 0u);  // refused, not handed on
    EXPECT_TRUE(sx.flags & tw8::flag_error);
    EXPECT_FALSE(sx.open(0));
}

// Output row i shows source row i * source / target, rounded down. From 2 to 5 that gives 0, 0.4,
// 0.8, 1.2, 1.6 and so rows 0, 0, 0, 1, 1. A bottom-up source keeps its order, and the line
// numbers count down from target - 1.
TEST(scanline, vertical_scaling) {
    struct {
        u32 source, target;
        bool bottomup;
        std::vector<int> rows;  // source row of each output row
        std::vector<int> lns;
    } cases[] = {
        {2, 5, false, {0, 0, 0, 1, 1}, {0, 1, 2, 3, 4}},
        {4, 2, true, {0, 2}, {1, 0}},
        {3, 3, false, {0, 1, 2}, {0, 1, 2}},
        {5, 2, false, {0, 2}, {0, 1}},
        {1, 3, false, {0, 0, 0}, {0, 1, 2}},
    };
    for (auto& c : cases) {
        rowsource src(1, c.source, 888);
        if (c.bottomup) src.scanflags = tw8::scanflag_upsidedown;
        for (u32 i = 0; i < c.source; i++) src.rows.push_back(row32({i}));
        tw8::imagescale_y_nn sy;
        tw8::connect(&src, &sy);
        ASSERT_TRUE(sy.open(c.target));
        std::vector<int> rows, lns;
        tw8::data* rec = nullptr;
        for (int guard = 0; guard < 50; guard++) {
            tw8::u32 r = sy.read(&rec, 128);
            if (!r && (rec->flags & tw8::flag_end)) break;
            // A 0 without the end flag, as for the header, means that there is no row yet and the
            // read has to be repeated.
            if (!r) continue;
            rows.push_back((int)*(const u32*)rec->payload);
            lns.push_back(rec->u.scan.ln);
            EXPECT_EQ(rec->u.scan.ys, c.target);
        }
        EXPECT_EQ(rows, c.rows) << c.source << " to " << c.target;
        EXPECT_EQ(lns, c.lns) << c.source << " to " << c.target;
    }
    // A source that sends more rows than its height: no more than the target.
    rowsource liar(1, 2, 888);
    for (u32 i = 0; i < 40; i++) liar.rows.push_back(row32({i}));
    tw8::imagescale_y_nn sy;
    tw8::connect(&liar, &sy);
    sy.open(4);
    int emitted = 0;
    tw8::data* rec = nullptr;
    for (int guard = 0; guard < 200; guard++) {
        tw8::u32 r = sy.read(&rec, 128);
        if (!r && (rec->flags & tw8::flag_end)) break;
        emitted += r ? 1 : 0;
    }
    EXPECT_EQ(emitted, 4);
}

}  // namespace
