// The PNG codec's step: the signature search, the chunks (IHDR first, a
// length cap, chunks passed over as streams), the image data inflated one
// filtered row at a time and no further than the image's height, the five
// filters, Adam7 passes gathered into the whole picture, and the encoder.
#include "png.h"

#include <zlib.h>

#include "codecstep.h"
#include "image.h"
#include "runtime/byteorder.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

const u8 signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const u32 searchpiece = 1024;
const u32 feedpiece = 1024;      // compressed bytes given to the inflater at a time
const u32 skippiece = 8192;
// The cap also keeps later sums in range: the skip state adds the 4 CRC bytes to a chunk's length,
// and 0x7FFFFFFF + 4 still fits in 32 bits.
const u32 maxchunk = 0x7FFFFFFF;
const u32 idatcapacity = 16384;  // data bytes of an IDAT chunk the encoder writes
// rawcount is not set back after a drain, so once the total passes this mark every further row
// moves the output that is ready.
const u32 drainafter = 65536;    // raw bytes before the encoder starts moving output
const u32 arenablock = 65536;

constexpr u32 chunkname(const char* s) { return (u32)(u8)s[0] << 24 | (u32)(u8)s[1] << 16 | (u32)(u8)s[2] << 8 | (u8)s[3]; }

const u32 chunk_ihdr = chunkname("IHDR"), chunk_plte = chunkname("PLTE"), chunk_idat = chunkname("IDAT"),
          chunk_iend = chunkname("IEND"), chunk_trns = chunkname("tRNS");
const u32 ignored[] = {chunkname("pHYs"), chunkname("sBIT"), chunkname("sRGB"), chunkname("vpAg"),
                       chunkname("zTXt"), chunkname("tEXt"), chunkname("tIME"), chunkname("bKGD"),
                       chunkname("iCCP"), chunkname("iTXt"), chunkname("cHRM"), chunkname("gAMA")};

// The seven Adam7 passes: first column and row, column and row steps.
const u8 adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Paeth's predictor: the neighbour nearest to left + up - upper left, ties
// to left, then up. |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |a + b - 2c|.
inline u32 paeth(i32 a, i32 b, i32 c) {
    // With a = 10, b = 20, c = 12 the estimate is 18 and the distances are 8, 2 and 6, so b is
    // chosen. The inputs are signed because the differences may be negative.
    i32 pa = b - c, pb = a - c, pc = a + b - 2 * c;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    i32 bc = pb <= pc ? b : c;
    return (u32)(pa <= pb && pa <= pc ? a : bc);
}

// Paeth over whole pixels of B bytes: the left and upper-left pixels stay
// in registers, so no byte waits for the store of the one before.
template <u32 B>
void paethrow(const u8* __restrict in, u8* __restrict cur, const u8* __restrict prev, u32 n) {
    // The caller has already restored the first pixel of cur, since it is the left neighbour of
    // the second one, where the loop starts.
    i32 a[B], c[B];
    for (u32 k = 0; k < B; k++) {
        a[k] = cur[k];
        c[k] = prev[k];
    }
    for (u32 i = B; i + B <= n; i += B)
        for (u32 k = 0; k < B; k++) {
            i32 b = prev[i + k];
            // The sum is cut to a byte before it is kept in a, because the next pixel must be
            // predicted from the restored value modulo 256 and not from the wider sum.
            i32 v = (u8)(in[i + k] + paeth(a[k], b, c[k]));
            cur[i + k] = (u8)v;
            a[k] = v;
            c[k] = b;
        }
}

// Undoes filter type f on n bytes: cur receives the row, prev holds the one
// before; left is bpp bytes back (0 in the first pixel). False for a type
// above 4.
bool unfilter(u8 f, const u8* in, u8* cur, const u8* prev, u32 n, u32 bpp) {
    u32 first = tmin(bpp, n);
    switch (f) {
    case 0:
        memcpy(cur, in, n);
        return true;
    case 1:
        for (u32 i = 0; i < first; i++) cur[i] = in[i];
        // cur[i - bpp] has to be restored already, so the bytes go in ascending order. The same
        // holds for types 3 and 4.
        for (u32 i = bpp; i < n; i++) cur[i] = (u8)(in[i] + cur[i - bpp]);
        return true;
    case 2:
        for (u32 i = 0; i < n; i++) cur[i] = (u8)(in[i] + prev[i]);
        return true;
    case 3:
        for (u32 i = 0; i < first; i++) cur[i] = (u8)(in[i] + (prev[i] >> 1));
        // The two neighbours are added as int, which keeps the ninth bit: 200 and 100 give 300 and
        // then 150.
        for (u32 i = bpp; i < n; i++) cur[i] = (u8)(in[i] + ((cur[i - bpp] + prev[i]) >> 1));
        return true;
    case 4:
        // With left and upper left both 0 the predictor comes out as the byte above: the distances
        // are b, 0 and b. The first pixel is therefore handled like type 2.
        for (u32 i = 0; i < first; i++) cur[i] = (u8)(in[i] + prev[i]);
        if (bpp == 3)
            paethrow<3>(in, cur, prev, n);
        else if (bpp == 4)
            paethrow<4>(in, cur, prev, n);
        else
            for (u32 i = bpp; i < n; i++) cur[i] = (u8)(in[i] + paeth(cur[i - bpp], prev[i], prev[i - bpp]));
        return true;
    default:
        return false;
    }
}

}  // namespace

// The arena is given mm, the module's own memory, and not the argument m, which is null when the
// constructor calls this. All three chunk sizes are equal, so the blocks do not grow.
void png::init(mem* m) {
    streaminit(m, "png", png_concb);
    arena.init(mm);
    arena.firstchunksize = arena.chunksize = arena.maxchunksize = arenablock;
}

// The inflater and deflater objects lie in the arena, so they must exit before the arena is freed.
// The picture comes straight from mm and is freed by itself. The pointers are cleared so that a
// second call finds nothing to release.
void png::mexit() {
    if (inflater) inflater->exit(true);
    if (deflater) deflater->exit(true);
    inflater = nullptr;
    deflater = nullptr;
    if (picture) mm->freemem(picture);
    picture = nullptr;
    arena.freemem();
}

// Returns false so that a step can fail with a single return statement. Once the flag is set, proc
// refuses to do any further step.
bool png::seterror(const char* text) {
    printf("png error %s\n", text);
    flags |= flag_error;
    return false;
}

// Does one step for the current state. True means the step got somewhere and another can follow;
// false means that input is lacking, the header is being answered, or the work has ended or
// failed. A step that lacks input leaves the state alone and is simply tried again.
bool png::proc(unsigned) {
    if (flags & flag_error) return false;
    switch (state) {
    case state_start: return start();
    case state_chunkhead: return chunkhead();
    case state_chunkbody: return chunkbody();
    case state_imagedata: return imagedata();
    case state_crc: {
        unsigned char* p = nullptr;
        if (!mread(&p, 4, 4)) return finishdecoding();
        state = state_chunkhead;
        return true;
    }
    // Here chunklen counts the rest of the body and the CRC together. The bytes go by in pieces of
    // at most 8192, so a huge chunk need not fit in memory. A read may yield more than was asked
    // for, and the surplus is given back because it belongs to the next chunk.
    case state_skip: {
        if (!chunklen) {
            state = state_chunkhead;
            return true;
        }
        unsigned char* p = nullptr;
        u32 n = mread(&p, tmin(chunklen, skippiece), 0);
        if (!n) return finishdecoding();
        if (n > chunklen) {
            mrewind(n - chunklen);
            n = chunklen;
        }
        chunklen -= n;
        return true;
    }
    // Rows still held by the inflater go out first. Only when it has no whole row left does
    // finishdecoding judge whether the image is complete.
    case state_end: return rowsfrominflater() || finishdecoding();
    case state_interlaced: return emitpicturerow();
    case state_encoderows: return encodenext();
    case state_encodeend:
        // The file is out: only now the end shows.
        flags |= flag_end;
        state = state_done;
        return false;
    default: return false;
    }
}

// ---- decoding ----

bool png::start() {
    // The type of the first record settles the direction: scanlines are encoded, a byte stream is
    // searched for the signature and decoded.
    data* rec = nullptr;
    u32 r = mread(&rec, searchpiece, sizeof signature);
    if (rec && rec->type == type_scanline) {
        if (!codec_firstrow(*this, rec, r)) return false;
        plainhead();
        writeheader(rec);
        // writeheader returns nothing and reports a refused format or size through the flag. In
        // that case the row buffers were not allocated, so no row may be encoded.
        if (flags & flag_error) return false;
        openidat();
        encodeline(rec);
        state = state_encoderows;
        return true;
    }
    if (!r) {
        if (rec && rec->type != type_bytestream) {
            rec->printdata();
            return false;
        }
        // The search ends with the input.
        if (flags & (flag_end | flag_error)) return seterror("signature");
        return false;
    }
    const u8* p = (const u8*)rec->payload;
    for (u32 i = 0; i + sizeof signature <= r; i++) {
        if (!memeq(p + i, signature, sizeof signature)) continue;
        // Everything behind the signature goes back, so the next read starts at the first chunk's
        // length. With 1024 bytes read and the signature at 10, that is 1006 bytes.
        mrewind(r - i - sizeof signature);
        flags |= flag_open;
        memset0(&u, sizeof u);
        type = type_scanline;
        state = state_chunkhead;
        return true;
    }
    // At least 8 bytes were read and 7 go back, so each failed search still moves forward by one
    // byte or more.
    mrewind(sizeof signature - 1);  // the signature may begin in the last bytes
    return true;
}

bool png::chunkhead() {
    unsigned char* p = nullptr;
    if (!mread(&p, 8, 8)) return finishdecoding();
    u32 n = getbe32(p), t = getbe32(p + 4);
    if (n > maxchunk) return seterror("chunk length");
    if (!(pflags & pflag_header) && (t != chunk_ihdr || n != 13)) return seterror("ihdr");
    chunktype = t;
    chunklen = n;
    if (t == chunk_iend) {
        if (inflater) inflater->close();
        state = state_end;
        return true;
    }
    if (t == chunk_idat) {
        state = state_imagedata;
        if (!(pflags & pflag_idat)) {
            pflags |= pflag_idat;
            inflater = (decompressor*)arena.getmem0(sizeof(decompressor));
            inflater->init(mm);
            inflater->open(decompress_raw);
            zskip = 2;
            announce();
            return false;  // the header is the first answer
        }
        return true;
    }
    if (t == chunk_ihdr) {
        if (pflags & pflag_header) return seterror("ihdr");
        state = state_chunkbody;
        return true;
    }
    // The palette and its transparency count only before the image data.
    if ((t == chunk_plte || t == chunk_trns) && n && !(pflags & pflag_idat)) {
        state = state_chunkbody;
        return true;
    }
    bool known = t == chunk_plte || t == chunk_trns;
    for (u32 k : ignored) known = known || k == t;
    if (!known) printf("png chunk %c%c%c%c 0x%08x\n", (char)(t >> 24), (char)(t >> 16), (char)(t >> 8), (char)t, t);
    chunklen = n + 4;  // the body and the CRC, passed over
    state = state_skip;
    return true;
}

bool png::chunkbody() {
    // IHDR is 13 bytes; of PLTE and tRNS the first 256 entries are read,
    // the rest is passed over with the CRC.
    u32 take = chunktype == chunk_ihdr ? 13 : tmin(chunklen, chunktype == chunk_trns ? 256u : 768u);
    unsigned char* p = nullptr;
    u32 r = mread(&p, take, take);
    if (!r) return finishdecoding();
    if (r > take) mrewind(r - take);
    chunklen = chunklen - take + 4;
    state = state_skip;
    if (chunktype == chunk_plte) {
        if (!pal) pal = (u32*)arena.getmem0(256 * 4);
        for (u32 i = 0; i < take / 3; i++) pal[i] = (u32)p[3 * i] << 16 | (u32)p[3 * i + 1] << 8 | p[3 * i + 2];
        pflags |= pflag_palette;
        return true;
    }
    if (chunktype == chunk_trns) {
        readtrns(p, take);
        return true;
    }
    width = getbe32(p);
    height = getbe32(p + 4);
    depth = p[8];
    colour = p[9];
    if (p[10] || p[11]) return seterror("ihdr");
    if (p[12] > 1) return seterror("ihdr");
    interlaced = p[12];
    // Rows go on as they come; an interlaced picture is gathered whole first.
    if (!imagesidesok(width, height) || (interlaced && !imagesizeok(width, height))) return seterror("size");
    if (depth == 1 && (colour == 0 || colour == 3)) {
        mode = mode_bits1;
        bpp = 1;
        rowbytes = (width + 7) / 8 + 1;
    } else if (depth != 8) {
        printf("png %u bits\n", (unsigned)depth);
        return seterror("bits");
    } else {
        static const struct {
            u8 colour;
            u32 mode, bytes;
        } kinds[] = {{0, mode_grey, 1}, {2, mode_rgb, 3}, {3, mode_palette, 1}, {4, mode_greyalpha, 2}, {6, mode_rgba, 4}};
        bool found = false;
        for (auto& k : kinds)
            if (k.colour == colour) {
                mode = k.mode;
                bpp = k.bytes;
                found = true;
            }
        if (!found) {
            printf("png bits %d ctype %d\n", (int)depth, (int)colour);
            return seterror("coltype");
        }
        rowbytes = bpp * width + 1;
    }
    if (!pal) pal = (u32*)arena.getmem0(256 * 4);
    if (mode == mode_bits1 && !(pflags & pflag_palette)) pal[1] = 0xFFFFFF;
    out = (u32*)arena.getmem0(checkedsize(width, 4));
    prev = (u8*)arena.getmem0(checkedsize(width, 4, 8));
    cur = (u8*)arena.getmem0(checkedsize(width, 4, 8));
    totalrows = height;
    if (interlaced) {
        totalrows = 0;
        for (pass = 0; pass < 7; pass++)
            if (setpass()) totalrows += passheight;
        pass = 0;
        setpass();
    }
    pflags |= pflag_header;
    return true;
}

// tRNS: the alpha of the palette entries, or the one grey or RGB value that
// is transparent (a value beyond the bit depth matches no pixel).
void png::readtrns(const u8* p, u32 n) {
    if (colour == 3) {
        if (!trns) trns = (u8*)arena.getmem(256);
        for (u32 i = 0; i < 256; i++) trns[i] = i < n ? p[i] : 0xFF;
        pflags |= pflag_alpha;
        return;
    }
    u32 top = (1u << depth) - 1;
    if (colour == 0 && n >= 2) {
        u32 v = getbe16(p);
        if (v > top) return;
        key = depth == 1 ? (v ? 0xFFFFFF : 0) : v * 0x010101u;
    } else if (colour == 2 && n >= 6) {
        u32 r = getbe16(p), g = getbe16(p + 2), b = getbe16(p + 4);
        if (r > top || g > top || b > top) return;
        key = r << 16 | g << 8 | b;
    } else {
        return;  // grey with alpha and RGBA carry their own
    }
    pflags |= pflag_alpha | pflag_key;
}

// The scanline header, once the chunks before the image data (palette,
// transparency) are known: 8888 for an alpha channel or a tRNS chunk, whose
// alpha the palette entries then carry.
void png::announce() {
    bool alpha = mode == mode_rgba || mode == mode_greyalpha || (pflags & pflag_alpha);
    if (pflags & pflag_alpha)
        for (u32 i = 0; i < 256; i++) {
            u32 c = pal[i] & 0xFFFFFF;
            u32 a = trns ? trns[i] : (pflags & pflag_key) && c == key ? 0 : 255;
            pal[i] = a << 24 | c;
        }
    memset0(&u, sizeof u);
    type = type_scanline;
    u.scan.xs = width;
    u.scan.ys = height;
    u.scan.format = (u16)(alpha ? pixfmt_8888 : pixfmt_888);
    u.scan.ln = -1;
    if (interlaced) u.scan.scanflags = scanflag_interlaced;
    len = 4 * width;
    payload = out;
    flags |= flag_header;
}

// The pass whose rows come next: empty passes of a small image are passed over.
bool png::setpass() {
    while (pass < 7) {
        const u8* a = adam7[pass];
        // Counts the columns a[0], a[0] + a[2] and so on that lie inside the width, rounding up.
        // For the second pass, width 5 gives (5 - 4 + 7) / 8 = 1 and width 4 gives none.
        passwidth = width > a[0] ? (width - a[0] + a[2] - 1) / a[2] : 0;
        passheight = height > a[1] ? (height - a[1] + a[3] - 1) / a[3] : 0;
        if (passwidth && passheight) {
            passrow = 0;
            rowbytes = mode == mode_bits1 ? (passwidth + 7) / 8 + 1 : bpp * passwidth + 1;
            // Every pass is filtered as an image of its own, so its first row must not see the
            // last row of the pass before.
            memset0(prev, 4 * width + 8);
            return true;
        }
        pass++;
    }
    return false;
}

void png::readscan1(unsigned char* row, unsigned* output, unsigned char* previous, unsigned char* current,
                    unsigned bytes) {
    if (!unfilter(row[0], row + 1, current, previous, bytes, 1)) return;
    u32 n = interlaced ? passwidth : width;
    // The leftmost pixel is the highest bit of its byte: pixel 10 is in byte 1, shifted down by 7
    // - 2 = 5.
    for (u32 i = 0; i < n; i++) output[i] = pal[(current[i >> 3] >> (7 - (i & 7))) & 1];
}

void png::readscan888(unsigned char* row, unsigned* output, unsigned char* previous, unsigned char* current,
                      unsigned pixels) {
    if (!unfilter(row[0], row + 1, current, previous, pixels * bpp, bpp)) return;
    const u8* c = current;
    if (mode == mode_rgb)
        for (u32 i = 0; i < pixels; i++, c += 3) output[i] = (u32)c[0] << 16 | (u32)c[1] << 8 | c[2];
    else if (mode == mode_palette)
        for (u32 i = 0; i < pixels; i++) output[i] = pal[c[i]];
    else
        for (u32 i = 0; i < pixels; i++) output[i] = c[i] * 0x010101u;
    if ((pflags & pflag_key) && mode != mode_palette)
        for (u32 i = 0; i < pixels; i++) output[i] = output[i] == key ? key : output[i] | 0xFF000000u;
}

void png::readscan8888(unsigned char* row, unsigned* output, unsigned char* previous, unsigned char* current,
                       unsigned pixels) {
    if (!unfilter(row[0], row + 1, current, previous, pixels * bpp, bpp)) return;
    const u8* c = current;
    if (mode == mode_rgba)
        for (u32 i = 0; i < pixels; i++, c += 4) output[i] = (u32)c[3] << 24 | (u32)c[0] << 16 | (u32)c[1] << 8 | c[2];
    else
        for (u32 i = 0; i < pixels; i++, c += 2) output[i] = (u32)c[1] << 24 | c[0] * 0x010101u;
}

// One filtered row: unfiltered, its pixels into the output row (or into the
// picture for an interlaced image), and the buffers change roles.
void png::decodeline(unsigned char* row) {
    if (row[0] > 4) {
        seterror("filter");
        return;
    }
    u32 n = interlaced ? passwidth : width;
    if (mode == mode_bits1)
        readscan1(row, out, prev, cur, rowbytes - 1);
    else if (mode == mode_rgba || mode == mode_greyalpha)
        readscan8888(row, out, prev, cur, n);
    else
        readscan888(row, out, prev, cur, n);
    u8* t = prev;
    prev = cur;
    cur = t;
    rowsdone++;
    if (interlaced) {
        if (!picture) picture = (u32*)mm->getmem0(checkedsize((u64)width * height, 4));
        placepassrow();
        return;
    }
    u.scan.ln++;
    rowsout++;
    len = 4 * width;
    payload = out;
    sflags |= sflag_ready;
}

void png::placepassrow() {
    const u8* a = adam7[pass];
    // For the fourth pass, {2, 0, 4, 4}, pixel 1 of pass row 1 lands in row 0 + 1 * 4 = 4 and
    // column 2 + 1 * 4 = 6.
    u32* dst = picture + (u64)(a[1] + passrow * a[3]) * width;
    for (u32 i = 0; i < passwidth; i++) dst[a[0] + i * a[2]] = out[i];
    if (++passrow >= passheight) {
        pass++;
        if (!setpass()) {
            // The last row may come from the image data state or from the end state, and
            // emitpicturerow must know which one to go on from.
            resume = state;
            state = state_interlaced;
        }
    }
}

// After the picture: on with the chunks behind the image data, or to the
// end when IEND was read.
bool png::emitpicturerow() {
    if (rowsout >= height) {
        if (resume == state_end) {
            state = state_end;
            return finishdecoding();
        }
        // chunklen still holds the unread part of the current IDAT chunk. With its CRC added, the
        // skip state can pass over both.
        chunklen += 4;
        state = state_skip;
        return true;
    }
    u.scan.ln = (i32)rowsout;
    payload = picture + (u64)rowsout * width;
    len = 4 * width;
    rowsout++;
    sflags |= sflag_ready;
    return true;
}

// Whole rows that the inflater already holds, while the image wants rows.
bool png::rowsfrominflater() {
    if (!inflater || state == state_interlaced || rowsdone >= totalrows) return false;
    unsigned char* r = nullptr;
    // rowbytes is that of the current pass. Less than a whole row is given back below, so every
    // read starts at a filter byte.
    u32 n = inflater->read(&r, rowbytes);
    if (inflater->flags & flag_error) return seterror("inflate");
    if (n == rowbytes && r) {
        decodeline(r);
        return !(flags & flag_error);
    }
    if (n) inflater->rewind(n);
    return false;
}

// Once the image has all its rows, the rest of its data is passed over
// without inflating it.
bool png::imagedata() {
    bool complete = rowsdone >= totalrows;
    // Rows the inflater can already give are taken before it is fed again, so inflated data does
    // not pile up.
    if (!complete && rowsfrominflater()) return true;
    if (flags & flag_error) return false;
    if (!chunklen) {
        state = state_crc;
        return true;
    }
    unsigned char* p = nullptr;
    u32 n = mread(&p, tmin(chunklen, feedpiece), 0);
    if (!n) return finishdecoding();
    if (n > chunklen) {
        mrewind(n - chunklen);
        n = chunklen;
    }
    chunklen -= n;
    if (complete) return true;
    // The header may be split between chunks: if the first IDAT chunk holds one byte, that byte is
    // dropped and zskip stays 1 for the next chunk.
    u32 skip = tmin((u32)zskip, n);
    zskip = (u8)(zskip - skip);
    if (n > skip) inflater->write(p + skip, n - skip);
    return true;
}

// The input has ended (or IEND came): complete when every row is out.
bool png::finishdecoding() {
    bool ended = state == state_end || (flags & (flag_end | flag_error)) || (sflags & sflag_inputended);
    if (!ended) return false;
    if (rowsout < height || !(pflags & pflag_header)) return seterror("truncated");
    state = state_done;
    mfinished();
    return false;
}

// ---- encoding ----

void png::writechunk(u32 t, const u8* body, u32 n) {
    // The 12 extra bytes are the length, the name and the CRC, four each. The CRC covers the name
    // and the body but not the length, so it starts at o + 4.
    u8* o = mgetmem(n + 12);
    putbe32(o, n);
    putbe32(o + 4, t);
    if (n) memcpy(o + 8, body, n);
    putbe32(o + 8 + n, (u32)crc32(0, o + 4, n + 4));
}

// Besides writing the signature, IHDR and PLTE, this sets the encode mode, rowbytes and the row
// buffers that encodeline depends on. Format and size are checked before the first byte is
// written, so a refused image leaves no partial file.
void png::writeheader(data* rec) {
    u32 fmt = rec->u.scan.format;
    width = rec->u.scan.xs;
    height = rec->u.scan.ys;
    u8 depth = 8, colour;
    switch (fmt) {
    case pixfmt_1: encodemode = encode_bits1; depth = 1; colour = 3; rowbytes = (width + 7) / 8 + 1; break;
    case pixfmt_8:
    case pixfmt_332: encodemode = encode_palette; colour = 3; rowbytes = width + 1; break;
    case pixfmt_555: encodemode = encode_555; colour = 2; rowbytes = 3 * width + 1; break;
    case pixfmt_565: encodemode = encode_565; colour = 2; rowbytes = 3 * width + 1; break;
    case pixfmt_888: encodemode = encode_888; colour = 2; rowbytes = 3 * width + 1; break;
    case pixfmt_8888: encodemode = encode_8888; colour = 6; rowbytes = 4 * width + 1; break;
    default:
        printf("png fmt %d\n", (int)fmt);
        seterror("png encode format");
        return;
    }
    if (!imagesizeok(width, height)) {
        seterror("size");
        return;
    }
    memcpy(mgetmem(sizeof signature), signature, sizeof signature);
    u8 h[13];
    putbe32(h, width);
    putbe32(h + 4, height);
    h[8] = depth;
    h[9] = colour;
    h[10] = h[11] = h[12] = 0;
    writechunk(chunk_ihdr, h, 13);
    if (colour == 3) {
        u32 entries = encodemode == encode_bits1 ? 2 : 256;
        u8 p[768];
        const u32* src = rec->u.scan.palette;
        for (u32 i = 0; i < entries; i++) {
            u32 c = src ? src[i] : (encodemode == encode_bits1 ? (i ? 0xFFFFFF : 0) : i * 0x010101u);
            p[3 * i] = (u8)(c >> 16);
            p[3 * i + 1] = (u8)(c >> 8);
            p[3 * i + 2] = (u8)c;
        }
        writechunk(chunk_plte, p, 3 * entries);
    }
    // Zeroed, because the first row is filtered against a row of zeros.
    prev = (u8*)arena.getmem0(rowbytes);
    cur = (u8*)arena.getmem0(rowbytes);
}

void png::openidat() {
    if (!deflater) {
        deflater = (compressor*)arena.getmem0(sizeof(compressor));
        deflater->init(mm);
    }
    deflater->open(compress_zlib, false, nullptr);
    if (!idat) idat = (u8*)arena.getmem(idatcapacity);
    idatlen = 0;
}

void png::flushidat() {
    // Nothing is written when the buffer is empty, so data that exactly fills the last chunk is
    // not followed by an empty IDAT.
    if (idatlen) writechunk(chunk_idat, idat, idatlen);
    idatlen = 0;
}

// Compressed bytes into IDAT chunks of idatcapacity bytes; all of them at the end.
void png::movecompressed(bool all) {
    for (;;) {
        unsigned char* p = nullptr;
        // The read asks for the room left in the buffer: with 16000 bytes held, for 384. A full
        // buffer is flushed at once, so the request does not become 0.
        u32 n = deflater->read(&p, idatcapacity - idatlen);
        if (!n || !p) break;
        memcpy(idat + idatlen, p, n);
        idatlen += n;
        if (idatlen == idatcapacity) flushidat();
    }
    if (all) flushidat();
}

void png::encodeline(data* rec) {
    if (flags & flag_error) return;
    const u8* src = (const u8*)rec->payload;
    // A payload shorter than the row, or none at all, is filled up with zeros in every mode.
    u32 have = rec->payload ? rec->len : 0;
    u32 n = rowbytes - 1;
    u8* row = cur;  // filter byte and the filtered bytes
    if (encodemode == encode_bits1 || encodemode == encode_palette) {
        row[0] = 0;
        for (u32 i = 0; i < n; i++) row[1 + i] = i < have ? src[i] : 0;
    } else {
        row[0] = 2;  // Up
        u32 bytes = encodemode == encode_8888 ? 4 : 3;
        for (u32 x = 0; x < width; x++) {
            u8 c[4] = {0, 0, 0, 0};
            if (encodemode == encode_888 || encodemode == encode_8888) {
                // A pixel counts only when all four of its bytes are held. They are stored lowest
                // first as blue, green, red, alpha, and PNG wants red, green, blue, alpha.
                u32 v = 4 * x + 3 < have ? (u32)src[4 * x] | (u32)src[4 * x + 1] << 8 | (u32)src[4 * x + 2] << 16 |
                                                   (u32)src[4 * x + 3] << 24
                                         : 0;
                c[0] = (u8)(v >> 16);
                c[1] = (u8)(v >> 8);
                c[2] = (u8)v;
                c[3] = (u8)(v >> 24);
            } else {
                u32 v = 2 * x + 1 < have ? (u32)src[2 * x] | (u32)src[2 * x + 1] << 8 : 0;
                if (encodemode == encode_555) {
                    c[0] = (u8)((v >> 7) & 0xF8);
                    c[1] = (u8)((v >> 2) & 0xF8);
                } else {
                    c[0] = (u8)((v >> 8) & 0xF8);
                    c[1] = (u8)((v >> 3) & 0xFC);  // green has six bits
                }
                c[2] = (u8)((v << 3) & 0xF8);
            }
            for (u32 k = 0; k < bytes; k++) {
                u32 i = x * bytes + k;
                // The difference wraps modulo 256, as the decoder's sum does: 10 - 250 is stored
                // as 16. prev takes the unfiltered byte in the same step, so the buffers need no
                // exchange after the row.
                row[1 + i] = (u8)(c[k] - prev[i]);
                prev[i] = c[k];
            }
        }
    }
    deflater->write(row, rowbytes);
    rawcount += rowbytes;
    rowsout++;
    // An upside-down source counts its rows down, so its last one is number 0. The row count ends
    // the image as well, whatever the numbers say.
    i32 last = (rec->u.scan.scanflags & scanflag_upsidedown) ? 0 : (i32)height - 1;
    if (rec->u.scan.ln == last || rowsout >= height) {
        // The order matters: closing completes the zlib stream, then everything left is moved out
        // including a partly filled chunk, and only then may the compressor be reset and IEND
        // follow.
        deflater->close();
        movecompressed(true);
        deflater->exit(false);
        writechunk(chunk_iend, nullptr, 0);
        state = state_encodeend;
        return;
    }
    if (rawcount > drainafter) movecompressed(false);
}

bool png::encodenext() {
    data* rec = codec_nextrow(*this);
    if (!rec) return false;
    encodeline(rec);
    return true;
}

u32 png_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return streamcodec_concb<png>(m, command, a, b, ptr);
}

}  // namespace tw8
