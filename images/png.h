// The PNG codec: a byte-stream module that decodes PNG files (1-bit, 8-bit
// palette, grey, grey with alpha, RGB, RGBA; tRNS transparency; Adam7
// interlacing) into 888 or 8888 scanline records, and encodes a scanline
// stream as a PNG file.
#pragma once
#include "compression/compressor.h"
#include "compression/decompressor.h"
#include "runtime/streamcodec.h"

namespace tw8 {

u32 png_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct png : streamcodec<png> {
    enum : u32 {  // state
        state_start = 0,
        state_chunkhead = 1,
        state_chunkbody = 2,   // IHDR and PLTE, read whole
        state_imagedata = 3,
        state_crc = 5,
        state_end = 6,         // IEND read: the rows the inflater still holds
        state_encoderows = 7,
        state_encodeend = 8,
        state_done = 9,
        state_skip = 10,       // a chunk passed over as a stream
        state_interlaced = 11, // all passes in: the rows of the whole image go out
    };
    enum : u32 {  // decode mode: the colour type at 8 bits, or 1 bit
        mode_bits1 = 10,
        mode_palette = 11,
        mode_rgb = 12,
        mode_rgba = 14,
        mode_grey = 16,
        mode_greyalpha = 18,
    };
    enum : u32 {  // encode mode
        encode_bits1 = 17,
        encode_palette = 18,
        encode_555 = 19,
        encode_565 = 20,
        encode_888 = 21,
        encode_8888 = 22,
    };
    enum : u8 {
        pflag_header = 0x01,   // IHDR read
        pflag_idat = 0x02,
        pflag_palette = 0x04,
        pflag_alpha = 0x10,    // a tRNS chunk makes pixels transparent
        pflag_key = 0x20,      // ... those of the grey or RGB value key
    };

    u32 state;
    u32 chunklen;   // data bytes of the current chunk not yet taken
    u32 chunktype;
    u8 pflags;
    u8 zskip;       // bytes of the zlib header still to drop from the image data
    u8 interlaced;
    u8 depth;       // IHDR bit depth and colour type
    u8 colour;
    u32 mode;
    u32 rowbytes;   // filtered bytes of a row, filter byte included
    u32 bpp;        // bytes from a byte to the same byte of the pixel before (1 for 1 bit)
    u32 width;
    u32 height;
    u32 rowsdone;   // rows decoded (of all passes when interlaced)
    u32 totalrows;  // rows the image data holds: the height, or the rows of all passes
    u32 rowsout;    // rows handed out
    u32* pal;       // 256 entries; with tRNS their alpha in the top byte
    u8* trns;       // tRNS of a palette image: the entries' alpha, 255 past its end
    u32 key;        // tRNS of grey or RGB: the transparent value, 0x00RRGGBB
    u32* out;       // the output row
    u8* prev;       // the unfiltered row before, zero before the first
    u8* cur;
    decompressor* inflater;
    compressor* deflater;
    // Interlaced images: every pass goes into the whole picture first.
    u32* picture;
    u32 pass;
    u32 passrow;
    u32 passwidth;
    u32 passheight;
    u32 resume;     // the state to go on with once the picture is out
    // Encoding.
    u32 encodemode;
    u32 rawcount;   // raw bytes given to the compressor
    u8* idat;       // the data of the open IDAT chunk
    u32 idatlen;
    smem arena;

    png() { init(nullptr); }
    ~png() { exit(true); }
    void init(mem* m);
    void mexit();
    bool proc(unsigned hint);
    void mclose() {}

    void decodeline(unsigned char* row);
    void readscan1(unsigned char* row, unsigned* output, unsigned char* previous, unsigned char* current,
                   unsigned bytes);
    void readscan888(unsigned char* row, unsigned* output, unsigned char* previous, unsigned char* current,
                     unsigned pixels);
    void readscan8888(unsigned char* row, unsigned* output, unsigned char* previous, unsigned char* current,
                      unsigned pixels);
    void writeheader(data* record);
    void openidat();
    void encodeline(data* record);
    bool seterror(const char* text);

private:
    bool start();
    bool chunkhead();
    bool chunkbody();
    bool imagedata();
    bool rowsfrominflater();
    bool finishdecoding();
    bool setpass();
    void readtrns(const u8* p, u32 n);
    void announce();
    void placepassrow();
    bool emitpicturerow();
    bool encodenext();
    void movecompressed(bool all);
    void writechunk(u32 type, const u8* body, u32 n);
    void flushidat();
};
TW8_MODULE_LAYOUT(png)

}  // namespace tw8
