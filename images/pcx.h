// The PCX codec: a byte-stream module that decodes run-length encoded PCX
// files (24-bit three-plane, 8-bit grey or with the palette at the end of the
// file, and the 1-, 2- and 4-bit layouts) into 888 or indexed scanline
// records, and encodes 8-bit indexed and truecolour scanlines as PCX.
#pragma once
#include "runtime/streamcodec.h"

namespace tw8 {

u32 pcx_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct pcx : streamcodec<pcx> {
    enum : u32 {  // state
        state_header = 0,
        state_finished = 1,
        state_lines = 11,
        state_linesall = 13,    // lines of an image whose palette ends the file
        state_palette = 15,
        state_buffered = 16,    // the buffered rows go out
        state_encode888 = 17,
        state_encode8 = 18,
    };
    enum : u32 {  // layout
        layout_888 = 1,
        layout_grey = 2,
        layout_endpalette = 3,
        layout_1x1 = 4,
        layout_4x1 = 5,
        layout_2x1 = 6,
        layout_1x2 = 7,
        layout_1x3 = 8,
        layout_1x4 = 9,
    };
    enum : u32 { headersize = 128, endpalettesize = 769 };

    u32 state;
    u32 layout;
    u32 width, height;
    u32 bits, planes, bpl, palinfo, version;
    u8 compressed;
    u32 runcount;     // bytes of a run still to put
    u8 runvalue;
    u8 needvalue;     // a count byte was the last byte at hand: its value comes next
    u8 inputover;     // the input ended before the image did
    u8 zeroline;      // the line buffer holds the zero line of the missing rows
    u8* line;         // planes x bpl
    u32 linelen, linefill;
    const u8* in;     // the input bytes at hand
    u32 inlen, inpos;
    u8* block;        // the output row, or the whole image for the end-palette layout
    u32* pal;         // 256 entries
    u8* palwindow;    // the first and the last 769 bytes behind the rows
    u32 palfirst, pallast;
    u64 palseen;

    pcx() { init(nullptr); }
    ~pcx() { exit(true); }
    void init(mem* m);
    void mexit();
    bool proc(unsigned hint);
    u32 close();

    bool decodeheader(unsigned char* header);
    bool generateheader(data* record);
    bool readline();
    bool readline_all();
    void decodeline();
    void decodeline_all();
    void encode888(data* record);
    void encode8(data* record);

private:
    bool start();
    bool fillline();
    bool readpalette();
    bool sendbuffered();
    bool encodenext();
    void rle(const u8* p, u32 n, u32 stride);
    bool inputdone() const {
        return inputover || (flags & (flag_end | flag_error)) || (sflags & sflag_inputended);
    }
};
TW8_MODULE_LAYOUT(pcx)

}  // namespace tw8
