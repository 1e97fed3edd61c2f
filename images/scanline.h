// The scanline family: `imagereader` picks a decoder by the first bytes of a
// byte stream (or a base64 data reference) and hands on its records;
// `imageexpand` makes rows of every format 888; `imageflipy` turns a
// bottom-up stream top-down; `imagescale_x_nn` and `imagescale_y_nn` scale
// a stream by nearest neighbour.
#pragma once
#include "bmp.h"
#include "compression/base64decoder.h"
#include "cupsraster.h"
#include "image.h"
#include "jpg.h"
#include "pcx.h"
#include "png.h"
#include "tw8image.h"

namespace tw8 {

u32 imagereader_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 imageflipy_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 imageexpand_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 imagescale_x_nn_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 imagescale_y_nn_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct imagereader : module {
    enum : u32 {  // states: what the reader hands on
        state_detect = 0,
        state_png = 1,
        state_bmp = 2,
        state_jpg = 3,
        state_tw8image = 4,
        state_pcx = 5,
        state_passthrough = 6,  // the source gives scanlines itself
        state_base64 = 7,       // a data reference: base64 decoder -> child reader
        state_cupsraster = 8,
    };
    enum : u32 { peeksize = 54 };

    u32 state;
    png pngdec;
    bmp bmpdec;
    tw8image tw8;
    jpg jpgdec;
    pcx pcxdec;
    cupsraster cupsdec;
    base64decoder b64;
    imagereader* child;

    imagereader() { init(nullptr); }
    ~imagereader() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    void mexit();
    u32 read(data** out, unsigned n);
    // Learns size and format without reading rows ('W').
    void advance();

    // The decoder state the first n bytes of a stream choose; 0 for none.
    static u32 detect(const u8* bytes, unsigned n);

private:
    u32 start(data** out, unsigned n);
    u32 mirror(data* rec, u32 answer, data** out);
    u32 unknown(const u8* bytes, unsigned n);
};
TW8_MODULE_LAYOUT(imagereader)

// Rows of formats 1, 8 and 332 through their palette, and 555 and 565
// widened, become 888 rows; 888 and 8888 rows go on as they are.
struct imageexpand : module {
    u8* rowbuf;
    u32 rowcap;

    imageexpand() { init(nullptr); }
    ~imageexpand() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    u32 read(data** out, unsigned n);
};
TW8_MODULE_LAYOUT(imageexpand)

struct imageflipy : module {
    u32 state;  // 0 waiting for the header, 1 loading, 2 header out next, 3 rows
    image inner;

    imageflipy() { init(nullptr); }
    ~imageflipy() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    u32 read(data** out, unsigned n);
};
TW8_MODULE_LAYOUT(imageflipy)

struct imagescale_x_nn : module {
    u32 width;  // target width
    u8* rowbuf;

    imagescale_x_nn() { init(nullptr); }
    ~imagescale_x_nn() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool open(unsigned width);
    u32 read(data** out, unsigned n);
    bool scale(data* source);
    void scale888down(data* source);
    void scale888up(data* source);
};
TW8_MODULE_LAYOUT(imagescale_x_nn)

struct imagescale_y_nn : module {
    u8 repeat;
    u32 height;   // target height
    u32 sourceheight;
    u32 counter;  // rows emitted
    i32 accumulator;
    data* held;   // the source row that is emitted again

    imagescale_y_nn() { init(nullptr); }
    ~imagescale_y_nn() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool open(unsigned height);
    u32 read(data** out, unsigned n);

private:
    u32 emit(data* source, data** out);
};
TW8_MODULE_LAYOUT(imagescale_y_nn)

}  // namespace tw8
