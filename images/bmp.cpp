// The BMP codec's step: the 54-byte header with its checks, the rest of the
// information header (and the channel masks of 32-bit bit-field files), the
// palette, the gap up to the data offset, one padded row per step; and the
// encoder.
#include "bmp.h"

#include "codecstep.h"
#include "image.h"
#include "runtime/byteorder.h"

namespace tw8 {

namespace {

// The 14-byte file header and the first 40 bytes of the information header, taken in one read.
// Whatever a longer information header adds is counted in headerrest.
const u32 headersize = 54;
const u32 maxside = 32768;
// Bounds both the information header's size and the data offset, so a corrupt file cannot ask for
// a huge header read or a long gap.
const u32 maxoffset = 4096;
enum : u32 { compress_none = 0, compress_bitfields = 3 };

// Rounds a row up to a multiple of four bytes, as BMP rows need: three 24-bit pixels take 9 bytes
// and give 12. The sum is done in 64 bits so that adding 3 cannot wrap.
inline u32 padded(u64 bytes) { return (u32)((bytes + 3) & ~(u64)3); }

}  // namespace

void bmp::init(mem* m) { streaminit(m, "bmp", bmp_concb); }

void bmp::mexit() {
    if (pal) mm->freemem(pal);
    pal = nullptr;
}

// The result is always 0, so callers returning bool, int or unsigned can fail with a single
// return. The flag matters more than the text: it makes proc refuse every further step, while the
// message appears only in verbose mode.
int bmp::merror(const char* fmt, int a, int b) {
    if (flags & flag_verbose) {
        printf("%s: ", name);
        printf(fmt, a, b);
        printf("\n");
    }
    flags |= flag_error;
    return 0;
}

// Grows the buffer but never shrinks it. The packet then points at the buffer again, since resize
// may have moved it.
void bmp::mreservepacketmem(unsigned bytes) {
    if (packetcap < bytes) {
        packetbuf = (unsigned char*)mm->resize(packetbuf, bytes);
        packetcap = bytes;
    }
    len = bytes;
    payload = packetbuf;
}

// Does one step for the current state. True means the step got somewhere and another may follow;
// false means it waits for input, has just announced the header, is done or has failed.
bool bmp::proc(unsigned) {
    if (flags & flag_error) return false;
    switch (state) {
    case state_header: return start();
    case state_headerrest: return readrest();
    case state_palette: return readpalette();
    case state_gap: return skipgap();
    case state_rows1:
    case state_rows4:
    case state_rows8:
    case state_rows24:
    case state_rows32: return readrow();
    case state_done:
        mfinished();
        return false;
    case state_encode565:
    case state_encode888:
    case state_encoderows8:
    case state_encoderows1: return encodenext();
    default:
        printf("s %u\n", state);
        return false;
    }
}

// ---- decoding ----

unsigned bmp::decodeheader(unsigned char* h) {
    // A wrong signature returns 0 without the error flag, which lets start search on. Every later
    // check goes through merror and ends the decoding.
    if (h[0] != 'B' || h[1] != 'M' || h[6] || h[7]) return 0;
    memset0(&u, sizeof u);
    type = type_scanline;
    u.scan.format = pixfmt_888;
    dataoffset = getle32(h + 10);
    u32 hsize = getle32(h + 14);
    i32 w = (i32)getle32(h + 18), hgt = (i32)getle32(h + 22);
    bpp = h[28];
    u32 compression = getle32(h + 30);
    colours = getle32(h + 46) & 0xFFFF;
    if (hsize == 12) return merror("old bmp format");
    // The information header ends before the data: its rest is read whole.
    if (hsize < 40 || hsize > maxoffset) return merror("header size %u", (int)hsize);
    if (dataoffset > maxoffset) return merror("dataoffset %u", (int)dataoffset);
    if (w <= 0 || (u32)w > maxside) return merror("xs %d", w);
    // The height's magnitude is taken in 64 bits: -2^31 has none in 32.
    i64 ah = hgt < 0 ? -(i64)hgt : (i64)hgt;
    if (!ah || ah > maxside) return merror("ys %d", hgt);
    if (!bpp || bpp > 32) return merror("bpp %u", (int)bpp);
    if (compression != compress_none && !(compression == compress_bitfields && bpp == 32))
        return merror("compression %u", (int)compression);
    bitfields = compression == compress_bitfields;
    u.scan.xs = (u32)w;
    u.scan.ys = (u32)ah;
    if (hgt > 0) u.scan.scanflags = scanflag_upsidedown;
    // A positive height stores the bottom row first: with height 3 the rows get ln 2, 1, 0. A
    // negative height counts up from 0.
    nextrow = hgt > 0 ? (i32)ah - 1 : 0;
    rowsleft = (u32)ah;
    headerrest = hsize - 40;
    // Either way at least 12 bytes remain for a bit-field file, so readrest can compare three
    // masks at the front of the rest: size 40 gives 0 + 12, size 52 gives 12 by itself.
    if (bitfields && hsize < 52) headerrest += 12;  // the three masks behind a short header
    consumed = headersize;
    return headersize;
}

namespace {

// The first place after the start of these header bytes where "BM" with
// zero bytes 6 and 7 may stand, as far as the bytes reach; headersize when
// none can.
u32 nextheaderplace(const unsigned char* h) {
    // Starts at 1 so that the search always advances. A 'B' near the end passes on the bytes that
    // are there: one at 53 is returned although its 'M' is still unread.
    u32 k = 1;
    for (; k < headersize; k++) {
        if (h[k] != 'B') continue;
        if (k + 1 < headersize && h[k + 1] != 'M') continue;
        if (k + 6 < headersize && h[k + 6]) continue;
        if (k + 7 < headersize && h[k + 7]) continue;
        break;
    }
    return k;
}

}  // namespace

// The type of the first record picks the direction: a scanline starts the encoder, a byte stream
// the decoder.
bool bmp::start() {
    data* rec = nullptr;
    u32 r = mread(&rec, headersize, headersize);
    if (rec && rec->type == type_scanline) {
        if (!codec_firstrow(*this, rec, r)) return false;
        plainhead();
        // Must come before encodeline, as it sets the state and encoderow which that relies on.
        // The first record carries pixels too, so its row is written at once.
        writeheader(rec);
        if (flags & flag_error) return false;
        encodeline(rec);
        return true;
    }
    if (!r || !rec || rec->type != type_bytestream) {
        if (inputdone()) merror("short file");
        return false;
    }
    // A read may yield more than was asked for; the surplus goes back so that the next read begins
    // right behind the header.
    if (r > headersize) mrewind(r - headersize);
    unsigned char* h = (unsigned char*)rec->payload;
    if (!decodeheader(h)) {
        if (flags & flag_error) return false;
        // Looks again one byte further, past the places of these bytes that
        // cannot begin a header at once.
        u32 next = nextheaderplace(h);
        // With a candidate at 20, the last 34 bytes are put back and read again as the start of a
        // header. At 54 nothing is put back.
        if (next < headersize) mrewind(headersize - next);
        return true;
    }
    // One u32 per pixel whatever the file's depth; readrow fills this buffer anew for each row
    // without checking its size.
    mreservepacketmem(4 * u.scan.xs);
    state = state_headerrest;
    return true;
}

bool bmp::readrest() {
    if (headerrest) {
        unsigned char* p = nullptr;
        u32 r = mread(&p, headerrest, headerrest);
        if (!r) {
            if (inputdone()) merror("short header");
            return false;
        }
        if (r > headerrest) mrewind(r - headerrest);
        // 32-bit bit fields: only the plain byte order blue, green, red.
        if (bitfields && (getle32(p) != 0xFF0000 || getle32(p + 4) != 0xFF00 || getle32(p + 8) != 0xFF))
            return merror("bitfields");
        consumed += headerrest;
        headerrest = 0;
    }
    u32 w = u.scan.xs, defaults;
    switch (bpp) {
    case 1: rowbytes = padded((w + 7) / 8); defaults = 2; state = state_rows1; break;
    case 4: rowbytes = padded((w + 1) / 2); defaults = 16; state = state_rows4; break;
    case 8: rowbytes = padded(w); defaults = 256; state = state_rows8; break;
    case 24: rowbytes = padded(3 * (u64)w); defaults = 0; state = state_rows24; break;
    case 32: rowbytes = padded(4 * (u64)w); defaults = 0; state = state_rows32; break;
    default: return merror("unknown bpp %u", (int)bpp);
    }
    // Keeps the unsigned subtraction below from wrapping.
    if (dataoffset < consumed) return merror("dataoffset %u", (int)dataoffset);
    // The palette lies between the header and the data offset: at most 256
    // of its entries are kept; an index past those read is black.
    u32 room = (dataoffset - consumed) / 4;
    // A count of 0 stands for the full palette of the depth. With offset 1078 and 54 bytes
    // consumed there is room for 1024 / 4 = 256 entries.
    colours = tmin(tmin(colours ? colours : defaults, room), (u32)256);
    // Always 256 entries, so an 8-bit index stays inside however few the file supplies.
    if (!pal) pal = (u32*)mm->getmem(256 * 4);
    memset0(pal, 256 * 4);
    flags |= flag_header | flag_open;
    // The switch above has chosen the row state; it is parked here until skipgap restores it.
    savedrowstate = state;
    state = colours ? state_palette : state_gap;
    return false;  // the header is the first answer
}

bool bmp::readpalette() {
    unsigned char* p = nullptr;
    u32 n = colours * 4;
    u32 r = mread(&p, n, n);
    if (!r) {
        if (inputdone()) merror("short palette");
        return false;
    }
    if (r > n) mrewind(r - n);
    // Entries are stored blue, green, red and an unused byte: 10 20 30 00 in hex becomes 0x302010.
    for (u32 i = 0; i < colours; i++) pal[i] = (u32)p[4 * i + 2] << 16 | (u32)p[4 * i + 1] << 8 | p[4 * i];
    consumed += n;
    state = state_gap;
    return true;
}

// Rows start at the data offset, whatever lies before it.
bool bmp::skipgap() {
    // Takes whatever amount arrives. Since consumed is a member, a wait for input resumes where
    // the skipping stopped.
    while (consumed < dataoffset) {
        unsigned char* p = nullptr;
        u32 r = mread(&p, dataoffset - consumed, 0);
        if (!r) {
            if (inputdone()) merror("short file");
            return false;
        }
        if (r > dataoffset - consumed) {
            mrewind(r - (dataoffset - consumed));
            r = dataoffset - consumed;
        }
        consumed += r;
    }
    state = savedrowstate;
    return true;
}

bool bmp::readrow() {
    unsigned char* p = nullptr;
    // Reads the whole padded row, though only w pixels are converted; that keeps the next read
    // aligned to a row start.
    u32 r = mread(&p, rowbytes, rowbytes);
    if (!r) {
        if (inputdone()) merror("truncated");
        return false;
    }
    if (r > rowbytes) mrewind(r - rowbytes);
    u32 w = u.scan.xs;
    u32* o = (u32*)packetbuf;
    switch (state) {
    case state_rows1:
        // The leftmost pixel is the highest bit: pixel 10 lies in byte 1, shifted down by 5.
        for (u32 i = 0; i < w; i++) o[i] = pal[(p[i >> 3] >> (7 - (i & 7))) & 1];
        break;
    case state_rows4:
        // Even pixels take the high four bits, odd ones the low four.
        for (u32 i = 0; i < w; i++) o[i] = pal[(p[i >> 1] >> (i & 1 ? 0 : 4)) & 15];
        break;
    case state_rows8:
        for (u32 i = 0; i < w; i++) o[i] = pal[p[i]];
        break;
    case state_rows24:
        for (u32 i = 0; i < w; i++) o[i] = (u32)p[3 * i + 2] << 16 | (u32)p[3 * i + 1] << 8 | p[3 * i];
        break;
    default:
        for (u32 i = 0; i < w; i++) o[i] = (u32)p[4 * i + 2] << 16 | (u32)p[4 * i + 1] << 8 | p[4 * i];
        break;
    }
    sendscanline();
    return true;
}

void bmp::sendscanline() {
    u.scan.ln = nextrow;
    nextrow += (u.scan.scanflags & scanflag_upsidedown) ? -1 : 1;
    len = 4 * u.scan.xs;
    payload = packetbuf;
    // After the last row the next step finds state_done and finishes the module.
    if (!--rowsleft) state = state_done;
    sflags |= sflag_ready;
}

// ---- encoding ----

void bmp::writeheader(data* rec) {
    u32 fmt = rec->u.scan.format, w = rec->u.scan.xs, h = rec->u.scan.ys;
    u32 bits, offset, used = 0;
    switch (fmt) {
    // The offset is the 54 header bytes plus four per palette entry: 62 for 2 entries, 1078 for
    // 256.
    case pixfmt_1: bits = 1; encoderow = padded((w + 7) / 8); offset = 62; used = 2; state = state_encoderows1; break;
    case pixfmt_8: bits = 8; encoderow = padded(w); offset = 1078; used = 256; state = state_encoderows8; break;
    case pixfmt_565: bits = 24; encoderow = padded(3 * (u64)w); offset = 54; state = state_encode565; break;
    case pixfmt_888:
    case pixfmt_8888: bits = 24; encoderow = padded(3 * (u64)w); offset = 54; state = state_encode888; break;
    default:
        merror("format %d", (int)fmt);
        return;
    }
    if (!imagesizeok(w, h)) {
        merror("size");
        return;
    }
    u8* o = mgetmem(offset);
    // Fields not written below, such as the compression, stay 0.
    memset0(o, offset);
    o[0] = 'B';
    o[1] = 'M';
    putle32(o + 2, (u32)((u64)encoderow * h + offset));
    putle32(o + 10, offset);
    putle32(o + 14, 40);
    putle32(o + 18, w);
    // Rows are written in the order they arrive, so the sign of the height has to tell which end
    // comes first.
    i32 height = (rec->u.scan.scanflags & scanflag_upsidedown) ? (i32)h : -(i32)h;
    putle32(o + 22, (u32)height);
    putle16(o + 26, 1);
    putle16(o + 28, (u16)bits);
    putle32(o + 34, encoderow * h);
    putle32(o + 46, used);
    const u32* p = rec->u.scan.palette;
    for (u32 i = 0; i < used; i++) {
        // Without a palette, one bit means black and white and eight bits a grey ramp: entry 128
        // becomes 0x808080.
        u32 c = p ? p[i] : (fmt == pixfmt_1 ? (i ? 0xFFFFFF : 0) : i * 0x010101u);
        o[54 + 4 * i] = (u8)c;
        o[55 + 4 * i] = (u8)(c >> 8);
        o[56 + 4 * i] = (u8)(c >> 16);
    }
}

void bmp::encodeline(data* rec) {
    if (rec->u.scan.scanflags & scanflag_interlaced) return;
    const u8* src = (const u8*)rec->payload;
    u32 have = src ? rec->len : 0, w = rec->u.scan.xs;
    u8* o = mgetmem(encoderow);
    // Clears the padding along with the pixels.
    memset0(o, encoderow);
    // A payload shorter than the row reads as zeros instead of running past its end.
    auto byte = [&](u32 i) -> u32 { return i < have ? src[i] : 0; };
    switch (state) {
    case state_encoderows1:
        for (u32 i = 0; i < (w + 7) / 8 && i < encoderow; i++) o[i] = (u8)byte(i);
        break;
    case state_encoderows8:
        for (u32 i = 0; i < w && i < encoderow; i++) o[i] = (u8)byte(i);
        break;
    case state_encode565:
        for (u32 i = 0; i < w; i++) {
            u32 v = byte(2 * i) | byte(2 * i + 1) << 8;
            // Widens 565 to bytes by shifting alone, low bits left 0: 0xFFFF gives F8 FC F8 in
            // hex.
            o[3 * i] = (u8)((v << 3) & 0xF8);
            o[3 * i + 1] = (u8)((v >> 3) & 0xFC);  // green has six bits
            o[3 * i + 2] = (u8)((v >> 8) & 0xF8);
        }
        break;
    default:
        for (u32 i = 0; i < w; i++) {
            // Four source bytes become three; the fourth is dropped.
            o[3 * i] = (u8)byte(4 * i);
            o[3 * i + 1] = (u8)byte(4 * i + 1);
            o[3 * i + 2] = (u8)byte(4 * i + 2);
        }
        break;
    }
}

bool bmp::encodenext() {
    data* rec = codec_nextrow(*this);
    if (!rec) return false;
    encodeline(rec);
    return true;
}

u32 bmp_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return streamcodec_concb<bmp>(m, command, a, b, ptr);
}

}  // namespace tw8
