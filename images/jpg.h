// The JPEG decoder: a byte-stream module that decodes baseline (sequential,
// Huffman-coded, 8-bit) JPEG files, grey or YCbCr with 1x1, 2x1, 1x2 or 2x2
// luma sampling, into 888 scanline records, one MCU row at a time.
#pragma once
#include "runtime/streamcodec.h"

namespace tw8 {

u32 jpg_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct jpg : streamcodec<jpg> {
    enum : u32 {  // state
        state_signature = 0,
        state_marker = 1,
        state_length = 2,
        state_segment = 3,
        state_end = 4,
        state_skipscan = 5,  // behind a scan: on to the next marker
        state_scan = 10,
        state_rows = 14,
        state_done = 15,
    };
    enum : u8 { jflag_eoi = 0x01, jflag_frame = 0x02, jflag_started = 0x04 };
    enum : u32 {  // format codes
        fmt_grey = 15,
        fmt_h1v1 = 16,
        fmt_h2v2 = 17,
        fmt_h2v1 = 18,
        fmt_h1v2 = 19,
    };

    struct component {
        u8 id;
        u8 h, v;      // sampling factors
        u8 tq;        // quantisation table
        u8 dctable, actable;
        i32 dc;       // DC predictor
        u32 stride;   // bytes of a plane row: mcusx * h * 8
        u8* plane;    // one MCU row of samples, v * 8 rows
    };
    struct huffman {
        u8 defined;
        u8 values[256];
        i32 maxcode[18];  // largest code of each length, -1 none; [17] sentinel
        i32 valptr[17];   // index of the first value of each length minus its smallest code
        u16 fast[512];    // 9-bit look-ahead: length << 8 | value, 0 for longer codes
        // AC tables: 11-bit look-ahead of a code and its value bits together,
        // when both fit: value << 16 | run << 8 | bits used; 0 otherwise
        // (2048 entries in the arena).
        u32* fastac;
    };
    // What the decoder restores when an MCU runs out of bytes.
    struct snapshot {
        u32 inpos;
        u64 acc;
        i32 nbits;
        u32 padbits;
        u8 stopped;
        i32 dc[4];
    };

    u32 state;
    u8 code;      // of the marker read last
    u8 jflags;
    u32 seglen;
    // frame
    u32 width, height;
    u32 ncomp;
    component comps[4];
    u32 maxh, maxv;
    u32 mcusx, mcusy;
    u32 formatcode;
    // scan
    u32 nscan;
    component* scomp[4];
    u8 ss, se, ah, al;
    u8 qdefined;     // bit n: table n
    u8 quant[4][64]; // natural order
    huffman huff[8]; // 2 * number + class
    // entropy decoding
    u32 mcux, mcuy;
    u32 restartinterval;
    u32 mcucount;    // since the last restart
    u8 restartdue;
    i16 coef[64];
    u8 acterms;      // the block decoded last has AC coefficients
    // bit reader
    u64 acc;
    i32 nbits;
    u32 padbits;     // zero bits put behind the marker's position, low in acc
    u8 stopped;      // at a marker: zero bits from here
    u8 stopcode;     // its code
    // own input buffer: bytes taken from the input, not yet used
    u8* inbuf;
    u32 incap, inlen, inpos;
    // output
    u8* outbuf;      // maxv * 8 rows of 4 * width bytes
    u32 outrow, outrows;
    u32 rowsout;
    u8 vectors;      // use the vector forms; on after init, the tests turn it off to compare
    smem arena;

    jpg() { init(nullptr); }
    ~jpg() { exit(true); }
    void init(mem* m);
    void mexit();
    bool proc(unsigned hint);

    bool decodemarker(unsigned char* body);
    bool decodeimageinfo(unsigned char* body);
    bool decodesos(unsigned char* body);
    bool decodedqt(unsigned char* body);
    bool decodedht(unsigned char* body);
    bool genhuff(unsigned table, const u8* counts);
    bool initcomponents();
    void initscan();
    void fillbitbuf();
    int getcode(unsigned table);
    void stopbitbuf();
    static void idctq8x8(short* coefficients, const unsigned char* quant, unsigned char* out, unsigned stride);
    // idctq8x8 of a block whose AC coefficients are all 0.
    static void idctdc(i32 dc, u32 q, unsigned char* out, unsigned stride);
    // The pixels 0x00RRGGBB of one row of samples (the chroma rows hold one
    // sample for two pixels when halfchroma), grey rows with cb and cr unused.
    static void convertrow(u32 format, const u8* y, const u8* cb, const u8* cr, u32* out, u32 n, bool halfchroma);
    // The same two in vector form (jpg_vectors.cpp), giving the same bytes:
    // idctq8x8vector declines (false, nothing written) where there is no
    // SSE2 or a block's values do not fit its 16-bit lanes, which no block
    // of an 8-bit picture's DCT does; convertrowvector converts the first
    // pixels, a multiple of 16, and answers how many.
    static bool idctq8x8vector(const short* coefficients, const unsigned char* quant, unsigned char* out,
                               unsigned stride);
    static u32 convertrowvector(u32 format, const u8* y, const u8* cb, const u8* cr, u32* out, u32 n, bool halfchroma);
    void decodescanlines();
    bool sendscanlines();
    bool seterror(const char* text);

private:
    bool more();
    bool have(u32 n);
    bool signature();
    bool marker();
    bool scan();
    int decodemcu();
    int decodeblock(component& c);
    bool restart();
    bool skiptomarker();
    bool inputended() const { return (flags & (flag_end | flag_error)) || (sflags & sflag_inputended); }
};
TW8_MODULE_LAYOUT(jpg)

}  // namespace tw8
