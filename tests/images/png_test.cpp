// The PNG codec: files of every colour type and filter, Adam7, one-byte IDAT
// chunks and PIL's own files, decoded pixel for pixel against PIL; header
// and chunk faults, a deflate bomb that stops at the height, truncation; the
// encoder read back by PIL.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#include "imagetest.h"
#include "runtime/file.h"
#include "tests/compression/compressiontest.h"
#include "tests/testsupport.h"

namespace {

using tw8::u32;

// Decodes bytes through the image reader; the rows as 0xAARRGGBB words.
struct decoded {
    tw8test::pulled p;
    // The pixels of all rows in one run, without row borders: pixel (x, y) is at y * xs + x.
    std::vector<u32> px;
    std::string printed;
};

// The text is captured while the rows are pulled, and pixels are copied out of the records, so the
// result does not depend on the modules that end with this call.
decoded decode(const std::string& bytes, size_t piece = 65536) {
    decoded d;
    tw8test::piecesource src(bytes, piece);
    tw8::imagereader reader;
    tw8::connect(&src, &reader);
    tw8test::capture out;
    d.p = tw8test::pullall(reader);
    d.printed = out.text();
    d.px = tw8test::pixels(d.p);
    return d;
}

const tw8test::tempdir& fixtures() { return tw8test::scriptfixtures("pngfixtures.py"); }

TEST(png, decodes_as_pil_does) {
    const tw8test::tempdir& dir = fixtures();
    unsigned files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().extension() != ".png") continue;
        std::string name = e.path().stem().string();
        std::string bytes = dir.read(name + ".png"), rgba = dir.read(name + ".rgba");
        for (size_t piece : {(size_t)54, (size_t)65536}) {
            decoded d = decode(bytes, piece);
            ASSERT_TRUE(d.p.header) << name << d.printed;
            EXPECT_FALSE(d.p.lastflags & tw8::flag_error) << name << d.printed;
            EXPECT_TRUE(d.p.lastflags & tw8::flag_end) << name;
            // The reference has four bytes a pixel whatever the type of the file. Equal sizes are
            // required here because the loop below indexes rgba by the decoded pixel count.
            ASSERT_EQ(d.px.size() * 4, rgba.size()) << name;
            bool alpha = d.p.format == 8888;
            // An alpha channel or a tRNS chunk, and nothing else, gives 8888.
            std::string lower = name;
            // Names are lowered so that one spelling covers RGBA and tRNS. "trns" has to open the
            // name, while "alpha" and "rgba" may stand anywhere in it.
            for (char& ch : lower) ch = (char)tolower((unsigned char)ch);
            EXPECT_EQ(alpha, lower.find("alpha") != std::string::npos || lower.find("rgba") != std::string::npos ||
                                 lower.find("trns") == 0 || lower == "pil_la")
                << name;
            size_t wrong = 0, first = 0;
            for (size_t i = 0; i < d.px.size(); i++) {
                const unsigned char* q = (const unsigned char*)rgba.data() + 4 * i;
                // The reference bytes R, G, B, A become one 0xAARRGGBB word. Without an alpha
                // channel the top byte must be 0, not 255: opaque red is 0x00FF0000 in an 888 file
                // and 0xFFFF0000 in an 8888 one.
                u32 want = (u32)q[0] << 16 | (u32)q[1] << 8 | q[2] | (alpha ? (u32)q[3] << 24 : 0);
                // wrong++ yields the old count, so first is set at the first mismatch and left
                // alone afterwards.
                if (d.px[i] != want && !wrong++) first = i;
            }
            EXPECT_EQ(wrong, 0u) << name << " in pieces of " << piece << ", first at pixel " << first;
            // Rows must arrive numbered from the top without gaps, for interlaced files as well.
            for (size_t i = 0; i < d.p.lns.size(); i++) ASSERT_EQ(d.p.lns[i], (int)i) << name;
        }
        files++;
    }
    EXPECT_GE(files, 40u);
}

std::string be32(u32 v) { return tw8test::bytes({(int)(v >> 24), (int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255)}); }

// The length counts the body alone, while the CRC covers type and body. A chunk is therefore 12
// bytes longer than its body, and an empty IEND is 12 bytes.
std::string chunk(const std::string& type, const std::string& body) {
    std::string c = type + body;
    return be32((u32)body.size()) + c + be32((u32)crc32(0, (const Bytef*)c.data(), (uInt)c.size()));
}

// Values are written unchecked, so the tests can build headers with a wrong size, depth or colour
// type. The two zeros are the compression and filter methods.
std::string ihdr(u32 w, u32 h, int depth, int colour, int interlace = 0) {
    return chunk("IHDR", be32(w) + be32(h) + tw8test::bytes({depth, colour, 0, 0, interlace}));
}

std::string zlibbytes(const std::string& raw) {
    uLongf n = compressBound((uLong)raw.size());
    std::string out(n, '\0');
    // n goes in as the capacity of out and comes back as the length used, so the string has to be
    // cut to it afterwards.
    compress2((Bytef*)&out[0], &n, (const Bytef*)raw.data(), (uLong)raw.size(), 9);
    out.resize(n);
    return out;
}

const std::string sig = "\x89PNG\r\n\x1a\n";

TEST(png, faults_are_reported_and_end_the_stream) {
    std::string rgbrow = std::string(1, '\0') + "\x01\x02\x03\x04\x05\x06";  // 2 x 1 RGB, filter 0
    std::string good = sig + ihdr(2, 1, 8, 2) + chunk("IDAT", zlibbytes(rgbrow)) + chunk("IEND", "");
    // Eight rows of one filter byte and two RGB pixels. Random bytes hardly compress, so a cut in
    // the file removes a predictable number of rows. The 30 bytes cut below are 12 of IEND, 4 of
    // CRC, 4 of Adler-32 and about 10 of pixel data: the last row and part of the seventh, which
    // leaves six.
    std::string noise = tw8test::randombytes(8 * 7, 3);
    for (int r = 0; r < 8; r++) noise[r * 7] = 0;  // eight rows of filter type 0
    std::string tall = sig + ihdr(2, 8, 8, 2) + chunk("IDAT", zlibbytes(noise)) + chunk("IEND", "");
    // A 1 x 1 RGB picture needs four bytes, the filter type and one pixel, but this data inflates
    // to 50 MiB. The decoder has to stop after its one row and report no error.
    std::string bomb = sig + ihdr(1, 1, 8, 2) + chunk("IDAT", zlibbytes(std::string(50 << 20, '\0'))) + chunk("IEND", "");
    // rows counts what is delivered before the stream stops, and printed may stand anywhere in the
    // output. For the interlaced case, 8193 x 8192 pixels of four bytes are 32768 bytes more than
    // 256 MiB.
    struct {
        const char* what;
        std::string bytes;
        size_t rows;
        bool error;
        const char* printed;
    } cases[] = {
        {"good", good, 1, false, ""},
        {"bytes before the signature", "junk junk " + good, 1, false, ""},
        {"16 bits", sig + ihdr(2, 1, 16, 2) + chunk("IEND", ""), 0, true, "png 16 bits\npng error bits\n"},
        {"2-bit grey", sig + ihdr(2, 1, 2, 0) + chunk("IEND", ""), 0, true, "png 2 bits\n"},
        {"colour type 5", sig + ihdr(2, 1, 8, 5) + chunk("IEND", ""), 0, true, "png bits 8 ctype 5\npng error coltype\n"},
        {"IHDR not first", sig + chunk("tEXt", "a\0b") + ihdr(2, 1, 8, 2), 0, true, "png error ihdr\n"},
        {"IHDR of 12 bytes", sig + chunk("IHDR", std::string(12, '\1')), 0, true, "png error ihdr\n"},
        {"IDAT first", sig + chunk("IDAT", zlibbytes(rgbrow)) + ihdr(2, 1, 8, 2), 0, true, "png error ihdr\n"},
        {"second IHDR", sig + ihdr(2, 1, 8, 2) + ihdr(2, 1, 8, 2), 0, true, "png error ihdr\n"},
        {"width 0", sig + ihdr(0, 1, 8, 2), 0, true, "png error size\n"},
        {"width 65536", sig + ihdr(65536, 1, 8, 2), 0, true, "png error size\n"},
        {"interlaced, beyond 256 MiB", sig + ihdr(8193, 8192, 8, 2, 1), 0, true, "png error size\n"},
        // Rows that go on as they come take any size of 65535 a side.
        {"65535 x 65535, no data", sig + ihdr(65535, 65535, 8, 2) + chunk("IEND", ""), 0, true, "png error truncated\n"},
        {"chunk length beyond 2^31", sig + ihdr(2, 1, 8, 2) + be32(0x80000000u) + "tEXt", 0, true,
         "png error chunk length\n"},
        {"filter type 5", sig + ihdr(2, 1, 8, 2) + chunk("IDAT", zlibbytes("\x05" + rgbrow.substr(1))) + chunk("IEND", ""),
         0, true, "png error filter\n"},
        {"too few rows", sig + ihdr(2, 2, 8, 2) + chunk("IDAT", zlibbytes(rgbrow)) + chunk("IEND", ""), 1, true,
         "png error truncated\n"},
        {"cut in the image data", tall.substr(0, tall.size() - 30), 6, true, "png error truncated\n"},
        {"no signature", std::string(200, 'x') + "\x89PN", 0, true, ""},
        {"unknown chunk", sig + ihdr(2, 1, 8, 2) + chunk("eXIf", "MM") + chunk("IDAT", zlibbytes(rgbrow)) +
                              chunk("IEND", ""),
         1, false, "png chunk eXIf 0x65584966\n"},
        {"deflate bomb", bomb, 1, false, ""},
        {"broken deflate data", sig + ihdr(2, 1, 8, 2) + chunk("IDAT", "\x78\x9c\xff\xff\xff\xff") + chunk("IEND", ""), 0,
         true, "png error inflate\n"},
    };
    for (auto& c : cases) {
        // The reader itself needs "\x89PNG" first; the codec is pulled directly too.
        for (int direct = 0; direct < 2; direct++) {
            // Source, codec and reader are made anew for each pass, since a pull uses up their
            // input and leaves flags behind.
            tw8test::piecesource src(c.bytes, 1000);
            tw8::png codec;
            tw8::imagereader reader;
            tw8::module* producer = &reader;
            if (direct) {
                tw8::connect(&src, &codec);
                producer = &codec;
            } else {
                tw8::connect(&src, &reader);
            }
            tw8test::capture out;
            tw8test::pulled p = tw8test::pullall(*producer);
            // Through the reader, inputs that do not begin with the signature are pulled but not
            // judged; what they must give is checked on the codec alone.
            if (!direct && c.bytes.compare(0, 4, "\x89PNG") != 0) continue;
            EXPECT_EQ(p.rows.size(), c.rows) << c.what;
            EXPECT_EQ((p.lastflags & tw8::flag_error) != 0, c.error) << c.what << ": " << out.text();
            // Whatever the fault, the last record must carry the end or the error flag, so a
            // consumer knows that nothing more will come.
            EXPECT_TRUE(p.lastflags & (tw8::flag_end | tw8::flag_error)) << c.what << " ends";
            EXPECT_NE(out.text().find(c.printed), std::string::npos) << c.what << ": " << out.text();
        }
    }
}

// tRNS is known: where it counts (before the image data, for grey, RGB and
// palette files) it makes the header 8888; elsewhere it is passed over,
// and in neither case printed.
TEST(png, transparency_chunk_where_it_counts) {
    std::string rgbrow = std::string(1, '\0') + "\x01\x02\x03\x04\x05\x06";
    std::string idat = chunk("IDAT", zlibbytes(rgbrow)), iend = chunk("IEND", "");
    // For RGB the chunk holds three 16-bit samples, here 1, 2 and 3, although the picture has 8
    // bits a channel.
    std::string rgbakey = tw8test::bytes({0, 1, 0, 2, 0, 3});  // the first pixel's colour
    // The keyed pixel keeps its colour and gets alpha 0, hence 0x00010203, while the other becomes
    // 0xFF040506. In the RGBA case five bytes of the row are used, the filter type and one pixel,
    // and its own alpha of 4 survives: 0x04010203.
    struct {
        const char* what;
        std::string bytes;
        u32 format;
        std::vector<u32> px;
    } cases[] = {
        {"before the data", sig + ihdr(2, 1, 8, 2) + chunk("tRNS", rgbakey) + idat + iend, 8888, {0x010203, 0xFF040506}},
        {"behind the data", sig + ihdr(2, 1, 8, 2) + idat + chunk("tRNS", rgbakey) + iend, 888, {0x010203, 0x040506}},
        {"of 4 bytes for RGB", sig + ihdr(2, 1, 8, 2) + chunk("tRNS", rgbakey.substr(0, 4)) + idat + iend, 888,
         {0x010203, 0x040506}},
        {"of RGBA", sig + ihdr(1, 1, 8, 6) + chunk("tRNS", rgbakey) + chunk("IDAT", zlibbytes(rgbrow.substr(0, 5))) + iend,
         8888, {0x04010203}},
    };
    for (auto& c : cases) {
        decoded d = decode(c.bytes);
        EXPECT_EQ(d.printed, "") << c.what;
        EXPECT_EQ(d.p.format, c.format) << c.what;
        EXPECT_EQ(d.px, c.px) << c.what;
    }
}

TEST(png, encoder_output_reads_back_in_pil) {
    tw8test::tempdir dir;
    struct {
        u32 format;
        int w, h;
    } cases[] = {{888, 19, 7}, {8888, 5, 4}, {565, 9, 3}, {555, 9, 3}, {8, 10, 10}, {332, 4, 4}, {1, 13, 3}, {888, 300, 300}};
    for (auto& c : cases) {
        tw8::image im;
        ASSERT_TRUE(im.open((unsigned)c.w, (unsigned)c.h, c.format));
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                // The factor spreads one number over all three channels with different weights, so
                // swapped channels, rows or columns change the result. For x = 1, y = 0 it gives
                // 37, 74 and 111.
                u32 v = (u32)(x * 37 + y * 91) * 0x010203u;
                if (c.format == 8888)
                    im.setpixel_fixedalpha(x, y, v, (u32)(x * 20) & 255);
                else
                    im.setpixel(x, y, (c.format == 1 ? (x + y) & 1 : v) & 0xFFFFFF);
            }
        tw8::png enc;
        tw8::connect(&im, &enc);
        std::string file;
        // The encoder is pulled until it returns 0, and the guard keeps a stream that does not end
        // from hanging the test. Each block is appended before the next read.
        for (int guard = 0; guard < 100000; guard++) {
            unsigned char* p = nullptr;
            u32 k = enc.read(&p, 65536);
            if (!k) break;
            file.append((const char*)p, k);
        }
        // A return of 0 alone does not tell a finished file from a failed one; the flag does.
        EXPECT_TRUE(enc.flags & tw8::flag_end) << c.format;
        dir.write("e.png", file);
        std::string rgba;
        ASSERT_EQ(tw8test::run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                               "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" " +
                                   dir.file("e.png"),
                               &rgba),
                  0)
            << c.format;
        ASSERT_EQ(rgba.size(), (size_t)c.w * c.h * 4) << c.format;
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                const unsigned char* q = (const unsigned char*)rgba.data() + 4 * (y * c.w + x);
                u32 want = im.getrgb(x, y);
                u32 got = (u32)q[0] << 16 | (u32)q[1] << 8 | q[2];
                if (c.format == 565 || c.format == 555) {  // every bit of the 16-bit pixel comes back
                    // The file has 8 bits a channel, so the colour read back is folded into a
                    // 16-bit pixel again and compared with the stored one. The test thus does not
                    // depend on how 5 or 6 bits were widened.
                    got = tw8::imagepixelvalue(c.format, got);
                    want = im.getpixel(x, y);
                }
                ASSERT_EQ(got, want) << c.format << " at " << x << "," << y;
                if (c.format == 8888) {
                    ASSERT_EQ(q[3], im.getpixel(x, y) >> 24);
                }
            }
    }
    // A 1 x 1 888 image: IHDR colour type 2, one IDAT with the zlib header.
    tw8::image one;
    one.open(1, 1, 888);
    tw8::png enc;
    tw8::connect(&one, &enc);
    unsigned char* p = nullptr;
    std::string file;
    for (u32 k; (k = enc.read(&p, 65536)) != 0;) file.append((const char*)p, k);
    // 8 bytes of signature, 25 of IHDR and 12 each of framing for IDAT and IEND make 57. A file
    // longer than that has image data in it.
    ASSERT_GT(file.size(), 8u + 25 + 12 + 12);
    EXPECT_EQ(file.substr(0, 8), sig);
    EXPECT_EQ(file.substr(12, 4), "IHDR");
    // Behind the signature come 8 bytes of length and type, then width, height and depth in 9,
    // which puts the colour type at offset 25.
    EXPECT_EQ(file[8 + 8 + 9], 2);
    // IHDR ends at 33 and four length bytes follow, so the type stands at 37 and the data begins
    // at 41. There 0x78 is the first zlib byte, deflate with a 32 KiB window.
    EXPECT_EQ(file.substr(37, 4), "IDAT");
    EXPECT_EQ((unsigned char)file[41], 0x78);
    EXPECT_EQ(file.substr(file.size() - 12), chunk("IEND", ""));
}

}  // namespace
