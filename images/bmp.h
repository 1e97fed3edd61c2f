// The BMP codec: a byte-stream module that decodes Windows bitmaps (an
// information header of 40 bytes or more; 1, 4, 8, 24 and 32 bits per pixel,
// uncompressed) into 888 scanline records, bottom-up files flagged so, and
// encodes 1-, 8- and 24-bit bitmaps from scanline records.
#pragma once
#include "runtime/streamcodec.h"

namespace tw8 {

u32 bmp_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct bmp : streamcodec<bmp> {
    enum : u32 {  // state
        state_header = 0,
        state_headerrest = 2,
        state_palette = 3,
        state_rows1 = 4,
        state_rows4 = 5,
        state_rows8 = 6,
        state_rows24 = 7,
        state_rows32 = 8,
        state_done = 9,
        state_encode565 = 10,
        state_encode888 = 11,
        state_encodepalette8 = 12,
        state_encoderows8 = 13,
        state_encodepalette1 = 14,
        state_encoderows1 = 15,
        state_gap = 16,  // the bytes between the palette and the data offset
    };

    u32 state;
    u32 bpp;
    u32 colours;     // palette entries to read
    u32 rowbytes;    // a file row, padding included
    u32 rowsleft;
    i32 nextrow;     // ln of the next row
    u32 headerrest;  // bytes of the information header behind the first 40
    u32 dataoffset;
    u32 consumed;    // bytes of the file read so far
    u8 bitfields;    // compression 3: the channel masks follow the header
    u32 savedrowstate;  // the row state of the depth, while palette and gap are read
    u32* pal;        // 256 entries
    u32 encoderow;   // bytes of an encoded row, padding included

    bmp() { init(nullptr); }
    ~bmp() { exit(true); }
    void init(mem* m);
    void mexit();
    bool proc(unsigned hint);

    unsigned decodeheader(unsigned char* header);
    int merror(const char* format, int a = 0, int b = 0);
    void mreservepacketmem(unsigned bytes);
    void sendscanline();
    void writeheader(data* record);

private:
    bool start();
    bool readrest();
    bool readpalette();
    bool skipgap();
    bool readrow();
    void encodeline(data* record);
    bool encodenext();
    bool inputdone() const { return (flags & (flag_end | flag_error)) || (sflags & sflag_inputended); }
};
TW8_MODULE_LAYOUT(bmp)

}  // namespace tw8
