// The CUPS raster codec: a byte-stream module that reads one-colour,
// one-bit pages of CUPS raster version 3 (little-endian, uncompressed) into
// format-1 scanline records, and writes format-1 scanlines as such a page.
#pragma once
#include "runtime/streamcodec.h"

namespace tw8 {

u32 cupsraster_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct cupsraster : streamcodec<cupsraster> {
    enum : u32 { state_header = 0, state_rows = 2, state_encoding = 3, state_finished = 4 };
    enum : u32 { headersize = 1800 };

    u32 state;
    u32 resolution[2];  // dots per inch, 300 x 300 after init
    i32 bbox[4];        // left, bottom, width, height (points)
    u32 colours;
    float scaling;
    float pagesize[2];
    float imagingbox[4];
    u32 bytesperline;   // of a row in the file
    u32 rowbytes;       // of the row handed out: enough for the width too
    u8* row;
    u32 pal[2];

    cupsraster() { init(nullptr); }
    ~cupsraster() { exit(true); }
    void init(mem* m);
    void mexit();
    bool proc(unsigned hint);

    bool decodeheader(unsigned char* header);
    void writeheader(data* record);
    bool readline_v3_1bit();

private:
    bool start();
    bool encodenext();
    bool inputdone() const { return (flags & (flag_end | flag_error)) || (sflags & sflag_inputended); }
};
TW8_MODULE_LAYOUT(cupsraster)

}  // namespace tw8
