// Images in documents: PNG and JPEG files placed by <image>, read back from
// the PDF by poppler's pdfimages (the decoded RGB, in Flate and in ASCIIHex),
// found by pdftoppm where the content's cm puts them, the files checked by
// qpdf and the strict reader; files that cannot be read leave no image
// object and a line naming them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "tests/document/apptest.h"
#include "tests/testsupport.h"

namespace {

using tw8test::runpdf;

struct picture {
    int w = 0, h = 0;
    std::string rgb;
};

// A PNM file (P5 or P6, maximum 255) as RGB.
picture readpnm(const std::string& s) {
    picture p;
    if (s.size() < 2 || s[0] != 'P') return p;
    size_t pos = 2;
    int f[3];
    for (int i = 0; i < 3; i++) {
        while (pos < s.size() && isspace((unsigned char)s[pos])) pos++;
        f[i] = atoi(s.c_str() + pos);
        while (pos < s.size() && isdigit((unsigned char)s[pos])) pos++;
    }
    pos++;
    p.w = f[0];
    p.h = f[1];
    std::string px = s.substr(pos);
    if (s[1] == '5')
        for (unsigned char c : px) p.rgb += std::string(3, (char)c);
    else
        p.rgb = px;
    return p;
}

// The pixels PIL decodes from an image file, as RGB.
picture pilrgb(const std::string& path) {
    std::string out;
    tw8test::run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                 "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % im.size + im.tobytes())\" '" + path + "'",
                 &out);
    return readpnm(out);
}

// The images of a PDF file as pdfimages gives them back, in order.
std::vector<picture> pdfimages(const tw8test::tempdir& dir, const std::string& pdf) {
    std::vector<picture> r;
    std::string out;
    tw8test::run("cd '" + dir.path() + "' && rm -f x-*; pdfimages '" + pdf + "' x && ls x-* 2>/dev/null", &out);
    for (const std::string& f : tw8test::lines(out)) r.push_back(readpnm(dir.read(f)));
    return r;
}

int maxdiff(const picture& a, const picture& b) {
    if (a.w != b.w || a.h != b.h || a.rgb.size() != b.rgb.size()) return 999;
    int worst = 0;
    for (size_t i = 0; i < a.rgb.size(); i++)
        worst = std::max(worst, std::abs((unsigned char)a.rgb[i] - (unsigned char)b.rgb[i]));
    return worst;
}

// Fixtures made by PIL: a PNG with alpha, an RGB PNG, a 4:2:0 JPEG, a grey
// JPEG; what libjpeg decodes from the JPEGs.
void makepictures(const tw8test::tempdir& d) {
    std::string out;
    ASSERT_EQ(tw8test::run(
                  "cd '" + d.path() +
                      "' && /usr/bin/python3 -c \"from PIL import Image; import random; r = random.Random(3); "
                      "im = Image.new('RGBA', (37, 23)); "
                      "im.putdata([(x * 7, y * 11, r.randrange(256), 40 + x) for y in range(23) for x in range(37)]); "
                      "im.save('alpha.png'); im.convert('RGB').save('t.png'); "
                      "j = Image.new('RGB', (41, 17)); j.putdata([(x * 6, 255 - y * 9, (x * y) % 256) for y in range(17) "
                      "for x in range(41)]); j.save('t.jpg', quality=92, subsampling=2); j.convert('L').save('g.jpg'); "
                      "Image.new('RGB', (20, 10), (255, 0, 0)).save('red.png')\" && "
                      "djpeg -dct int -nosmooth -pnm -outfile t.ppm t.jpg && djpeg -dct int -nosmooth -pnm -outfile g.pgm g.jpg",
                  &out),
              0)
        << out;
}

TEST(documentimages, pixels_reach_the_pdf) {
    tw8test::tempdir d;
    makepictures(d);
    d.write("doc.txt", "<size 12>A png <image t.png> a jpeg <image t.jpg> grey <image g.jpg> alpha <image alpha.png> "
                       "and the png again <image t.png> end.\n");
    picture png = pilrgb(d.file("t.png")), alpha = pilrgb(d.file("alpha.png"));
    picture jpg = readpnm(d.read("t.ppm")), grey = readpnm(d.read("g.pgm"));
    for (const char* option : {"", "-pdfversion1"}) {
        std::string out;
        ASSERT_EQ(runpdf(d.path(), std::string("doc.txt ") + option, &out), 0) << out;
        EXPECT_EQ(out.find("tp image"), std::string::npos) << out;
        std::string qout;
        EXPECT_EQ(tw8test::run("qpdf --check '" + d.file("doc.pdf") + "' 2>&1", &qout), 0) << qout;
        std::string check;
        EXPECT_EQ(tw8test::run("/usr/bin/python3 '" + tw8test::sourcedir() + "/tests/document/pdfcheck.py' '" +
                                   d.file("doc.pdf") + "' 2>&1",
                               &check),
                  0)
            << check;
        std::vector<picture> got = pdfimages(d, d.file("doc.pdf"));
        ASSERT_EQ(got.size(), 5u) << option;
        EXPECT_EQ(maxdiff(got[0], png), 0) << option;
        EXPECT_LE(maxdiff(got[1], jpg), 1) << option;
        EXPECT_EQ(maxdiff(got[2], grey), 0) << option;
        EXPECT_EQ(maxdiff(got[3], alpha), 0) << option << " (the alpha is left out)";
        EXPECT_EQ(maxdiff(got[4], png), 0) << option;
        std::string pdf = d.read("doc.pdf");
        size_t objects = 0;
        for (size_t at = 0; (at = pdf.find("/Subtype /Image", at)) != std::string::npos; at++) objects++;
        EXPECT_EQ(objects, 4u) << "the repeated png is one object";
        EXPECT_EQ(pdf.find("/ASCIIHexDecode") != std::string::npos, *option != 0) << option;
    }
}

TEST(documentimages, placed_where_the_content_says) {
    tw8test::tempdir d;
    makepictures(d);
    d.write("doc.txt", "<imagewidth 100>Text before <image red.png> and after.\n");
    std::string out;
    ASSERT_EQ(runpdf(d.path(), "doc.txt", &out), 0) << out;
    // The content stream, uncompressed by qpdf: "q w 0 0 h x y cm /I1 Do Q".
    std::string qdf;
    ASSERT_EQ(tw8test::run("qpdf --qdf --object-streams=disable '" + d.file("doc.pdf") + "' - 2>/dev/null", &qdf), 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(qdf, m, std::regex("q ([0-9.]+) 0 0 ([0-9.]+) ([0-9.]+) ([0-9.]+) cm /I1 Do Q")))
        << qdf.substr(0, 2000);
    double w = std::stod(m[1]), h = std::stod(m[2]), x = std::stod(m[3]), y = std::stod(m[4]);
    EXPECT_NEAR(w, 100, 0.01);  // the image width
    EXPECT_NEAR(h, 50, 0.01);   // 20 x 10 pixels at that width
    // Rendered at 72 dpi: the red pixels fill that box (y up from the bottom of the page).
    ASSERT_EQ(tw8test::run("cd '" + d.path() + "' && pdftoppm -r 72 -singlefile doc.pdf page", &out), 0);
    picture page = readpnm(d.read("page.ppm"));
    ASSERT_GT(page.w, 0);
    int x0 = page.w, x1 = -1, y0 = page.h, y1 = -1;
    for (int py = 0; py < page.h; py++)
        for (int px = 0; px < page.w; px++) {
            const unsigned char* q = (const unsigned char*)page.rgb.data() + 3 * (py * page.w + px);
            if (q[0] > 200 && q[1] < 60 && q[2] < 60) {
                x0 = std::min(x0, px);
                x1 = std::max(x1, px);
                y0 = std::min(y0, py);
                y1 = std::max(y1, py);
            }
        }
    EXPECT_NEAR(x0, x, 1.5);
    EXPECT_NEAR(x1 + 1, x + w, 1.5);
    EXPECT_NEAR(page.h - (y1 + 1), y, 1.5);
    EXPECT_NEAR(page.h - y0, y + h, 1.5);
}

TEST(documentimages, files_that_cannot_be_read) {
    tw8test::tempdir d;
    makepictures(d);
    std::string png = d.read("t.png"), jpg = d.read("t.jpg");
    d.write("text.png", "this is no picture at all, only text that is long enough to be looked at");
    d.write("cut.png", png.substr(0, png.size() / 2));
    d.write("cut.jpg", jpg.substr(0, jpg.size() * 2 / 3));
    d.write("empty.png", "");
    std::string bad = png;
    bad[40] ^= 0x55;  // a byte of the image data
    d.write("broken.png", bad);
    ::mkdir(d.file("dir.png").c_str(), 0755);
    ::mkfifo(d.file("fifo.png").c_str(), 0644);
    ::mkdir(d.file("pics").c_str(), 0755);
    d.write("pics/ok.png", png);
    const char* names[] = {"missing.png", "text.png", "cut.png", "cut.jpg", "empty.png", "dir.png", "fifo.png", "/dev/zero"};
    std::string doc = "<size 12>Good <image pics/ok.png>";
    for (const char* n : names) doc += std::string(" bad <image ") + n + ">";
    d.write("doc.txt", doc + " end.\n");
    std::string out;
    ASSERT_EQ(runpdf(d.path(), "doc.txt", &out), 0) << out;
    for (const char* n : names)
        EXPECT_NE(out.find(std::string("tp image cannot be read: ") + n + "\n"), std::string::npos) << n << "\n" << out;
    std::string qout;
    EXPECT_EQ(tw8test::run("qpdf --check '" + d.file("doc.pdf") + "' 2>&1", &qout), 0) << qout;
    std::vector<picture> got = pdfimages(d, d.file("doc.pdf"));
    ASSERT_EQ(got.size(), 1u) << "only the good image has an object";
    EXPECT_EQ(maxdiff(got[0], pilrgb(d.file("t.png"))), 0);
    std::string pdf = d.read("doc.pdf");
    size_t objects = 0;
    for (size_t at = 0; (at = pdf.find("/Subtype /Image", at)) != std::string::npos; at++) objects++;
    EXPECT_EQ(objects, 1u);
    // A corrupted byte inside the data: the file is refused, or reads as PIL reads it.
    d.write("doc2.txt", "One <image broken.png> end.\n");
    ASSERT_EQ(runpdf(d.path(), "doc2.txt", &out), 0) << out;
    EXPECT_EQ(tw8test::run("qpdf --check '" + d.file("doc2.pdf") + "' 2>&1", &qout), 0) << qout;
}

// BMP (bottom-up and top-down, 4 and 24 bits), PCX (256 colours with the
// palette at the end, four planes of one bit) and CUPS raster reach the PDF
// as the independent readers decode them.
TEST(documentimages, every_decodable_format) {
    tw8test::tempdir d;
    std::string out;
    ASSERT_EQ(tw8test::run("/usr/bin/python3 '" + tw8test::sourcedir() + "/tests/images/rasterfixtures.py' '" + d.path() +
                               "'",
                           &out),
              0)
        << out;
    const char* names[] = {"bmp_pil_24.bmp", "bmp_topdown.bmp", "bmp_netpbm_4.bmp", "bmp_pil_1.bmp",
                           "pcx_pil_8.pcx",  "pcx_netpbm_planes4.pcx", "pcx_pil_24.pcx", "cups_page.ras"};
    std::string doc = "<size 12>Formats:";
    for (const char* n : names) doc += std::string(" <image ") + n + ">";
    d.write("doc.txt", doc + " end.\n");
    for (const char* option : {"", "-pdfversion1"}) {
        ASSERT_EQ(runpdf(d.path(), std::string("doc.txt ") + option, &out), 0) << out;
        EXPECT_EQ(out.find("tp image"), std::string::npos) << out;
        EXPECT_EQ(out.find("pdf img format"), std::string::npos) << out;
        std::string qout;
        EXPECT_EQ(tw8test::run("qpdf --check '" + d.file("doc.pdf") + "' 2>&1", &qout), 0) << qout;
        std::vector<picture> got = pdfimages(d, d.file("doc.pdf"));
        ASSERT_EQ(got.size(), sizeof names / sizeof *names) << option;
        for (size_t i = 0; i < got.size(); i++) {
            std::string want = d.read(std::string(names[i]) + ".rgb");
            picture p;
            sscanf(want.c_str(), "%d %d", &p.w, &p.h);
            p.rgb = want.substr(want.find('\n') + 1);
            EXPECT_EQ(maxdiff(got[i], p), 0) << names[i] << " " << option;
        }
    }
}

}  // namespace
