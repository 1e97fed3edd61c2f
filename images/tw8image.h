// The system's own raster format: a 32-byte header ("tw8 ", size, encoding,
// two colours) and rows encoded one by one as 888 runs, 1-bit rows, 8888
// pixels or 565 runs. The module decodes a byte stream into scanline records
// and encodes a scanline stream into bytes.
#pragma once
#include "runtime/streamcodec.h"

namespace tw8 {

// Encoding bytes of the header.
enum : u8 { tw8enc_888 = '6', tw8enc_1 = '7', tw8enc_8888 = '9', tw8enc_565 = ':' };
const u32 tw8headersize = 32;

u32 tw8image_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct tw8image : streamcodec<tw8image> {
    enum : u32 {
        state_start = 0,
        state_enc888 = 1,  // encoding, by source format
        state_enc1 = 2,
        state_enc8 = 3,    // 8 and 332, written as 888 runs
        state_enc8888 = 4,
        state_enc565 = 5,
        state_dec888 = 6,  // decoding, by encoding byte
        state_dec1 = 7,
        state_dec8888 = 8,
        state_dec565 = 9,
    };

    u32 state;
    u8* rowbuf;     // the decoded row
    u32* pal;       // two entries for encoding '7'
    u32 rowbytes;   // bytes of a decoded row
    u32 rowfill;    // pixels of the row decoded so far
    u8 part[4];     // bytes of a run group that a piece ended inside
    u8 partlen;
    u16 deferred;   // end or error flags that wait behind gathered rows

    tw8image() { init(nullptr); }
    ~tw8image() { exit(true); }
    void init(mem* m);
    void mexit();
    bool proc(unsigned hint);

    void sendheader(unsigned encoding, data* record, unsigned colour0, unsigned colour1);
    void sendscan55(data* record);
    void sendscan54_8(data* record);
    void sendscan54(data* record);
    void sendscan57(data* record);
    void sendscan58(data* record);

private:
    bool start();
    bool startencoding(data* rec);
    bool startdecoding(const u8* head);
    bool encodenext(unsigned hint);
    void encoderow(data* rec);
    bool decoderow();
    bool decoderuns(unsigned groupsize);
    bool emitrow();
    bool fail(data* rec);
    bool finish();
};
TW8_MODULE_LAYOUT(tw8image)

}  // namespace tw8
