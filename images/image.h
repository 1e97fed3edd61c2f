// The raster image of the system: pixels of one size and format with an
// optional palette, drawing, 6 x 13 text, the scanline stream it produces and
// consumes, and its display on a terminal. It is also a module (type 13).
#pragma once
#include "runtime/module.h"

namespace tw8 {

// Pixel formats, named by their bit layout.
enum : u32 {
    pixfmt_1 = 1,        // 1 bit, most significant bit leftmost; palette {black, white}
    pixfmt_8 = 8,        // 1 byte palette index; grey-ramp palette
    pixfmt_332 = 332,    // 1 byte RRRGGGBB; matching palette
    pixfmt_555 = 555,    // u16 0RRRRRGGGGGBBBBB
    pixfmt_565 = 565,    // u16 RRRRRGGGGGGBBBBB
    pixfmt_888 = 888,    // u32 0x00RRGGBB
    pixfmt_8888 = 8888,  // u32 0xAARRGGBB
};

// Bits of a scanline record's scanflags.
enum : u8 { scanflag_upsidedown = 0x01, scanflag_interlaced = 0x02, scanflag_analog = 0x04 };

// Limits on every image size that comes from a header or a script.
const u32 imagemaxside = 65535;
const u64 imagemaxbytes = (u64)256 << 20;

// A picture size a header may give: each side 1 to 65535. Decoders that
// hand on rows as they come take any such size.
inline bool imagesidesok(u64 w, u64 h) { return w >= 1 && h >= 1 && w <= imagemaxside && h <= imagemaxside; }

// A picture that is held whole in memory: also at most 256 MiB at four
// bytes a pixel.
inline bool imagesizeok(u64 w, u64 h) { return imagesidesok(w, h) && w * h * 4 <= imagemaxbytes; }

// Colour c (0x..RRGGBB) laid over ground g with alpha a (0 to 255), each
// channel rounded: a = 255 gives c, a = 0 gives g.
inline u32 imageblend(u32 c, u32 g, u32 a) {
    u32 v = 0;
    for (u32 shift = 0; shift < 24; shift += 8) {
        u32 x = ((c >> shift) & 255) * a + ((g >> shift) & 255) * (255 - a) + 128;
        v |= ((x + (x >> 8)) >> 8) << shift;
    }
    return v;
}

// Bytes of one row of xs pixels in the format; 0 for an unknown format.
u64 imagerowbytes(u32 format, u64 xs);
// The formats of the table; everything else is refused.
bool imageformatknown(u32 format);
// A colour 0x00RRGGBB as the stored value of a format.
u32 imagepixelvalue(u32 format, u32 colour);

// An empty entry of the edge lists of drawfline and fillf.
const i32 imagerowempty_min = 0x7FFFFFFF;
const i32 imagerowempty_max = -0x7FFFFFFF - 1;

u32 image_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct image : module {
    enum : u32 { load_idle = 0, load_loading = 10 };

    u32 serial;        // from the process-wide image counter
    i32 xs;
    i32 ys;
    u32 format;
    u32 allocsize;     // bytes of the pixel and palette block
    u32 bytesperline;
    u32 stride;        // row distance: pixels (8 to 8888) or bytes (format 1)
    u32 previewid;     // number in the terminal file name; 0 until needed
    u32 readstate;     // image::read: 0 header next, 3 to 8 rows by format, 9 end
    u32 readrow;
    u8* readptr;
    i32 loadx;         // where image::load places incoming rows
    i32 loady;
    u32 loadstate;
    u8 loadblend;      // 8888 rows loaded into an 888 image lie over its pixels by their alpha
    u8* pixels;        // first byte of row 0
    u32* palette;      // behind the pixel rows, in the same block
    u32 owned;         // 1: the block belongs to the image

    image() { init(nullptr); }
    ~image() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    void mexit();
    bool open(unsigned xs, unsigned ys, unsigned format);
    // Opens on a block that the caller keeps (owned 0) and hands from one
    // picture to the next, as the preview does with its pages; false when
    // the block is too small. The pixels are what the block held.
    bool open(unsigned xs, unsigned ys, unsigned format, u8* block, u64 blocksize);
    // Bytes of the block of such an image; 0 when it cannot be opened.
    static u64 blockbytes(unsigned xs, unsigned ys, unsigned format);
    bool isopen() const { return pixels != nullptr; }

    // Pixels (image.cpp).
    void setpixel(int x, int y, unsigned colour);
    unsigned getpixel(int x, int y);
    // The pixel as 0x00RRGGBB whatever the format (palette, 16-bit fields widened).
    unsigned getrgb(int x, int y);
    void setpixel_fixedalpha(int x, int y, unsigned colour, unsigned alpha);
    // setpixel_fixedalpha for every pixel of a w x h block of alpha values
    // (rows of w bytes) placed at (x, y); 0 leaves a pixel alone. Clipped
    // once for the block.
    void blendbitmap(i64 x, i64 y, unsigned colour, const u8* alpha, u32 w, u32 h);
    void clear(unsigned colour);

    // Drawing (image_draw.cpp). Everything is clipped to the image.
    void drawline(int x1, int y1, int x2, int y2, unsigned colour, float width);
    void fillcircle(int x, int y, float radius, unsigned colour);
    void drawrect(int x, int y, int w, int h, unsigned colour);
    void fillrect(int x, int y, int w, int h, unsigned colour);
    void drawarc(int cx, int cy, int rx, int ry, float start, float end, float rotation, unsigned colour,
                 float width);
    void fillarc(int cx, int cy, int rx, int ry, float start, float end, float rotation, unsigned colour);
    // Edge lists of ys entries, empty as imagerowempty_min / imagerowempty_max.
    void drawfline(int x1, int y1, int x2, int y2, int* rowmin, int* rowmax);
    void fillf(int* rowmin, int* rowmax, unsigned colour);

    // Text (image_text.cpp).
    static void checkunicodetowin(unsigned short& character);
    void putchar6x13(int x, int y, unsigned colour, unsigned short character);
    int print6x13(int x, int y, unsigned colour, const char* text);

    // The scanline stream (image.cpp).
    u32 read(data** out, unsigned n);
    u32 load(int x, int y);
    void loadscanlines();
    void setscanline(data* record);

    // The terminal (image_put.cpp). put answers false when the picture
    // file could not be written, so the terminal has nothing to show.
    bool put();
    // The directory of the terminal's picture files into out (size bytes):
    // TW8TERM_TMP, or /tmp when it is unset or empty.
    static void terminaldirectory(char* out, unsigned size);
    unsigned gettuixs();
    unsigned gettuiys();
    unsigned gettuixs(const char* path);
    unsigned gettuiys(const char* path);

    // Row span [x0, x1] of row y with a stored pixel value, clipped.
    void hspan(i64 y, i64 x0, i64 x1, u32 value);

private:
    bool openblock(unsigned xs, unsigned ys, unsigned format, u8* block, u64 blocksize);
    void endload() { loadstate = load_idle; }
};
TW8_MODULE_LAYOUT(image)

// The 223 glyphs of codes 32 to 254, 13 bytes each (font6x13.cpp).
extern const u8 font6x13[223 * 13];

}  // namespace tw8
