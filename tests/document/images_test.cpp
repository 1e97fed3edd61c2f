// Images in documents: PNG and JPEG files placed by <image>, read back from
// the PDF by poppler's pdfimages (the decoded RGB, in Flate and in ASCIIHex),
// found by pdftoppm where the content's cm puts them, the files checked by
// qpdf and the strict reader; files that cannot be read leave no image
// object and a line naming them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <set>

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

// The pixels PIL decodes from an image file, as RGB; with `how` "alpha"
// its alpha as grey, with "over" its pixels laid over white.
picture pilrgb(const std::string& path, const char* how = "rgb") {
    std::string out;
    tw8test::run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
                 "how = sys.argv[2]; "
                 "im = im.getchannel('A').convert('RGB') if how == 'alpha' else "
                 "Image.alpha_composite(Image.new('RGBA', im.size, (255, 255, 255, 255)), im).convert('RGB') "
                 "if how == 'over' else im.convert('RGB'); "
                 "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % im.size + im.tobytes())\" '" + path + "' " + how,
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

// qpdf and the strict reader of pdfcheck.py (with pypdf behind it) take the file.
void readersaccept(const std::string& pdf) {
    std::string out;
    EXPECT_EQ(tw8test::run("qpdf --check '" + pdf + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(tw8test::run("/usr/bin/python3 '" + tw8test::sourcedir() + "/tests/document/pdfcheck.py' '" + pdf +
                               "' 2>&1",
                           &out),
              0)
        << out;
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
    picture mask = pilrgb(d.file("alpha.png"), "alpha"), over = pilrgb(d.file("alpha.png"), "over");
    picture jpg = readpnm(d.read("t.ppm")), grey = readpnm(d.read("g.pgm"));
    for (const char* option : {"", "-pdfversion1"}) {
        bool pdf10 = *option != 0;
        std::string out;
        ASSERT_EQ(runpdf(d.path(), std::string("doc.txt ") + option, &out), 0) << out;
        EXPECT_EQ(out.find("tp image"), std::string::npos) << out;
        readersaccept(d.file("doc.pdf"));
        // The picture with alpha has a soft mask of it (PDF 1.4), or under
        // PDF 1.0 is laid over the white page.
        std::vector<picture> got = pdfimages(d, d.file("doc.pdf"));
        ASSERT_EQ(got.size(), pdf10 ? 5u : 6u) << option;
        EXPECT_EQ(maxdiff(got[0], png), 0) << option;
        EXPECT_LE(maxdiff(got[1], jpg), 1) << option;
        EXPECT_EQ(maxdiff(got[2], grey), 0) << option;
        if (pdf10) {
            EXPECT_LE(maxdiff(got[3], over), 1) << option;
        } else {
            EXPECT_EQ(maxdiff(got[3], alpha), 0) << option;
            EXPECT_EQ(maxdiff(got[4], mask), 0) << option;
        }
        EXPECT_EQ(maxdiff(got.back(), png), 0) << option;
        std::string pdf = d.read("doc.pdf");
        size_t objects = 0;
        for (size_t at = 0; (at = pdf.find("/Subtype /Image", at)) != std::string::npos; at++) objects++;
        EXPECT_EQ(objects, pdf10 ? 4u : 5u) << "the repeated png is one object";
        EXPECT_EQ(pdf.find("/ASCIIHexDecode") != std::string::npos, pdf10) << option;
        EXPECT_EQ(pdf.compare(0, 9, pdf10 ? "%PDF-1.0\n" : "%PDF-1.4\n"), 0) << option;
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
    for (const char* n : names) {
        std::string line = std::string("tp image cannot be read: ") + n + "\n";
        EXPECT_EQ(out.find(line), out.rfind(line)) << n << " is named once";
    }
    // Only the good image is drawn. The layout reads headers only: the
    // cut files have objects, which end where their data failed and which
    // no page draws.
    std::vector<picture> got = pdfimages(d, d.file("doc.pdf"));
    ASSERT_EQ(got.size(), 1u) << "only the good image is drawn";
    EXPECT_EQ(maxdiff(got[0], pilrgb(d.file("t.png"))), 0);
    std::string pdf = d.read("doc.pdf");
    size_t objects = 0;
    for (size_t at = 0; (at = pdf.find("/Subtype /Image", at)) != std::string::npos; at++) objects++;
    EXPECT_EQ(objects, 3u);
    // A corrupted byte inside the data: the file is refused, or reads as PIL reads it.
    d.write("doc2.txt", "One <image broken.png> end.\n");
    ASSERT_EQ(runpdf(d.path(), "doc2.txt", &out), 0) << out;
    EXPECT_EQ(tw8test::run("qpdf --check '" + d.file("doc2.pdf") + "' 2>&1", &qout), 0) << qout;
}

// The colour of a pixel of an RGB picture, 0xRRGGBB; 0 outside it.
unsigned pixelat(const picture& p, int x, int y) {
    if (x < 0 || y < 0 || x >= p.w || y >= p.h) return 0;
    const unsigned char* q = (const unsigned char*)p.rgb.data() + 3 * ((size_t)y * p.w + x);
    return (unsigned)q[0] << 16 | (unsigned)q[1] << 8 | q[2];
}

bool near(unsigned a, unsigned b, int within) {
    for (int k = 0; k < 24; k += 8)
        if (std::abs((int)((a >> k) & 255) - (int)((b >> k) & 255)) > within) return false;
    return true;
}

// A picture with a transparent ground lies over what is beneath it: the
// white page, a background band, a table's background. Poppler and MuPDF
// show the ground around the disc and red inside, nowhere black; the PDF
// holds the picture and its soft mask (PDF 1.4), or under PDF 1.0 one copy
// blended over each ground.
TEST(documentimages, a_transparent_ground_shows_what_lies_beneath) {
    tw8test::tempdir d;
    tw8test::makedisc(d.path());
    for (const char* option : {"", "-pdfversion1"}) {
        bool pdf10 = *option != 0;
        std::string out;
        ASSERT_EQ(runpdf(d.path(), std::string("disc.txt -nopreview ") + option, &out), 0) << out;
        EXPECT_EQ(out.find("tp image"), std::string::npos) << out;
        readersaccept(d.file("disc.pdf"));
        std::string check;
        EXPECT_EQ(d.read("disc.pdf").compare(0, 9, pdf10 ? "%PDF-1.0\n" : "%PDF-1.4\n"), 0) << option;
        std::string list;
        tw8test::run("pdfimages -list '" + d.file("disc.pdf") + "'", &list);
        std::set<std::string> objects;
        int images = 0, masks = 0;
        for (const std::string& l : tw8test::lines(list)) {
            char type[16];
            int page, num, w, h, object;
            char colour[16], comp[8], bpc[8], enc[16], interp[8];
            if (sscanf(l.c_str(), "%d %d %15s %d %d %15s %7s %7s %15s %7s %d", &page, &num, type, &w, &h, colour, comp,
                       bpc, enc, interp, &object) != 11)
                continue;
            if (!strcmp(type, "image")) images++, objects.insert(std::to_string(object));
            if (!strcmp(type, "smask")) masks++;
        }
        EXPECT_EQ(images, 3) << list;
        EXPECT_EQ(masks, pdf10 ? 0 : 3) << list;
        EXPECT_EQ(objects.size(), pdf10 ? 3u : 1u) << "one object, or one a ground: " << list;
        std::vector<tw8test::imagebox> boxes = tw8test::imageboxes(d.file("disc.pdf"));
        ASSERT_EQ(boxes.size(), 3u);
        for (const char* renderer : {"pdftoppm -r 72 -singlefile disc.pdf shown", "mutool draw -q -r 72 -o shown.ppm disc.pdf 1"}) {
            ::unlink(d.file("shown.ppm").c_str());
            EXPECT_EQ(tw8test::run("cd '" + d.path() + "' && " + renderer + " 2>&1", &check), 0) << check;
            EXPECT_EQ(check.find("error"), std::string::npos) << renderer << ": " << check;
            picture page = readpnm(d.read("shown.ppm"));
            ASSERT_EQ(page.h, 842) << renderer;
            for (size_t i = 0; i < 3; i++) {
                const tw8test::imagebox& b = boxes[i];
                int left = (int)b.x, top = 842 - (int)(b.y + b.h), w = (int)b.w, h = (int)b.h;
                EXPECT_TRUE(near(pixelat(page, left + w / 2, top + h / 2), 0xE60000, 8)) << renderer << " disc " << i;
                for (int c = 0; c < 4; c++) {
                    int x = left + 2 + (c & 1) * (w - 5), y = top + 2 + (c >> 1) * (h - 5);
                    EXPECT_TRUE(near(pixelat(page, x, y), tw8test::discgrounds[i], 3))
                        << renderer << " " << option << " disc " << i << " corner " << c << ": " << std::hex
                        << pixelat(page, x, y);
                }
                long black = 0;
                for (int y = top; y < top + h; y++)
                    for (int x = left; x < left + w; x++) black += near(pixelat(page, x, y), 0, 60);
                EXPECT_EQ(black, 0) << renderer << " " << option << " disc " << i;
            }
        }
    }
}

// A picture taller than the text area is made smaller, its proportions
// kept, so that it lies whole on one page inside the margins; after text it
// goes to the next page.
TEST(documentimages, a_tall_picture_fits_the_text_area) {
    tw8test::tempdir d;
    std::string out;
    ASSERT_EQ(tw8test::run("cd '" + d.path() + "' && /usr/bin/python3 -c \"from PIL import Image; "
                           "im = Image.new('RGB', (3000, 6000), (128, 128, 128)); "
                           "im.paste((255, 0, 0), (0, 0, 3000, 60)); im.paste((0, 0, 255), (0, 5940, 3000, 6000)); "
                           "im.save('tall.png')\"",
                           &out),
              0)
        << out;
    d.write("alone.txt", "<imagewidth 100%><image tall.png>\n");
    d.write("after.txt", "<size 12>Text first.<br><imagewidth 100%><image tall.png>\n");
    for (const char* name : {"alone", "after"}) {
        ASSERT_EQ(runpdf(d.path(), std::string(name) + ".txt -nopreview -fast", &out), 0) << out;
        std::string pdf = d.file(std::string(name) + ".pdf");
        std::vector<tw8test::imagebox> boxes = tw8test::imageboxes(pdf);
        ASSERT_EQ(boxes.size(), 1u) << name;
        const tw8test::imagebox& b = boxes[0];
        EXPECT_EQ(b.page, *name == 'a' && name[1] == 'l' ? 1 : 2) << name;
        EXPECT_NEAR(b.h, 842 - 50 - 50, 0.01) << name;
        EXPECT_NEAR(b.w, b.h / 2, 0.01) << name;
        EXPECT_NEAR(b.x, 50, 0.01) << name;
        EXPECT_NEAR(b.y, 50, 0.01) << name;
        ASSERT_EQ(tw8test::run("cd '" + d.path() + "' && pdftoppm -r 72 -f " + std::to_string(b.page) + " -l " +
                                   std::to_string(b.page) + " -singlefile '" + pdf + "' shown",
                               &out),
                  0);
        picture page = readpnm(d.read("shown.ppm"));
        // The picture's first rows red from the top margin on, its last rows
        // blue down to the bottom margin, grey between.
        int x = (int)(b.x + b.w / 2);
        EXPECT_TRUE(near(pixelat(page, x, 51), 0xFF0000, 8)) << name;
        EXPECT_TRUE(near(pixelat(page, x, 790), 0x0000FF, 8)) << name;
        EXPECT_TRUE(near(pixelat(page, x, 421), 0x808080, 8)) << name;
        EXPECT_EQ(pixelat(page, x, 48), 0xFFFFFFu) << name;
        EXPECT_EQ(pixelat(page, x, 794), 0xFFFFFFu) << name;
    }
}

// A camera picture above 64 Mi pixels (12000 x 6000, made by cjpeg) is
// placed: its rows are decoded and written one after another.
TEST(documentimages, a_large_camera_picture_is_placed) {
    tw8test::tempdir d;
    std::string out;
    ASSERT_EQ(tw8test::run("cd '" + d.path() + "' && /usr/bin/python3 -c \"import sys\n"
                           "w, h = 12000, 6000\n"
                           "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % (w, h))\n"
                           "row = bytes([200, 120, 40]) * w\n"
                           "for y in range(h): sys.stdout.buffer.write(row if y < h - 96 else bytes([20, 40, 200]) * w)\n"
                           "\" | /usr/bin/cjpeg -quality 90 -outfile large.jpg",
                           &out),
              0)
        << out;
    d.write("doc.txt", "<size 12><imagewidth 100%>A photo <image large.jpg> end.\n");
    ASSERT_EQ(runpdf(d.path(), "doc.txt -nopreview -fast", &out), 0) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_EQ(out.find("tp image"), std::string::npos) << out;
    std::vector<tw8test::imagebox> boxes = tw8test::imageboxes(d.file("doc.pdf"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].w, 495, 0.01);
    EXPECT_NEAR(boxes[0].h, 247.5, 0.01);
    ASSERT_EQ(tw8test::run("cd '" + d.path() + "' && pdftoppm -r 72 -singlefile doc.pdf shown", &out), 0) << out;
    picture page = readpnm(d.read("shown.ppm"));
    const tw8test::imagebox& b = boxes[0];
    int x = (int)(b.x + b.w / 2), top = 842 - (int)(b.y + b.h);
    EXPECT_TRUE(near(pixelat(page, x, top + 2), 0xC87828, 6)) << std::hex << pixelat(page, x, top + 2);
    EXPECT_TRUE(near(pixelat(page, x, top + (int)b.h - 2), 0x1428C8, 6)) << std::hex << pixelat(page, x, top + (int)b.h - 2);
}

// Real JPEG files: the tables first (no APP0), an Adobe APP14 or an XMP
// APP1 first, and fill bytes before the restart markers: placed, the
// pixels as libjpeg decodes them. A file cut in its scan and ended with
// EOI, and one whose header claims more rows than its data holds, are left
// out with a line naming them.
TEST(documentimages, real_jpeg_files) {
    tw8test::tempdir d;
    std::string out;
    ASSERT_EQ(tw8test::run("/usr/bin/python3 '" + tw8test::sourcedir() + "/tests/images/jpgfixtures.py' '" + d.path() +
                               "'",
                           &out),
              0)
        << out;
    const char* names[] = {"first_noapp0", "first_adobe", "first_xmp", "fill_restart"};
    std::string doc = "<size 12><imagewidth 60>";
    for (const char* n : names) doc += std::string(" <image ") + n + ".jpg>";
    std::string file = d.read("pil_420_301x97.jpg");
    size_t scan = file.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    d.write("cut.jpg", file.substr(0, scan + (file.size() - scan) / 2) + "\xFF\xD9");
    std::string tall = file;
    size_t sof = tall.find("\xFF\xC0");
    tall[sof + 5] = 0x20;  // 8192 rows
    tall[sof + 6] = 0;
    d.write("tall.jpg", tall);
    d.write("doc.txt", doc + " <image cut.jpg> <image tall.jpg> end.\n");
    ASSERT_EQ(runpdf(d.path(), "doc.txt -nopreview", &out), 0) << out;
    for (const char* n : {"cut.jpg", "tall.jpg"}) {
        std::string line = std::string("tp image cannot be read: ") + n + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(out.find(line), out.rfind(line)) << out;
    }
    EXPECT_EQ(tw8test::run("qpdf --check '" + d.file("doc.pdf") + "' 2>&1", &out), 0) << out;
    std::vector<picture> got = pdfimages(d, d.file("doc.pdf"));
    ASSERT_EQ(got.size(), 4u) << "the cut files are not placed";
    for (size_t i = 0; i < 4; i++) EXPECT_LE(maxdiff(got[i], readpnm(d.read(std::string(names[i]) + ".pnm"))), 1) << names[i];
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
