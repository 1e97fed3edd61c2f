// The image record: life cycle, storage by pixel format, pixel access and
// blending, clear, and the image as producer and consumer of scanline records.
#include "image.h"

#include "runtime/sysprocess.h"
#include "runtime/vectors.h"

namespace tw8 {

namespace {

// Bytes of the pixel area and of the whole block, by format.
struct storage {
    u64 bytesperline;
    u64 pixelarea;  // the palette starts here
    u64 block;
};

// The sums are made in 64 bits so that blockbytes can judge them before anything is narrowed. A
// 100 x 10 image of format 1 has 13 bytes a row, 130 in all, rounded up to 144; with its two
// palette entries the block is 152 bytes.
bool storagefor(u32 format, u64 xs, u64 ys, storage& s) {
    switch (format) {
    case pixfmt_1:
        s.bytesperline = (xs + 7) / 8;
        s.pixelarea = (s.bytesperline * ys + 15) & ~(u64)15;
        s.block = s.pixelarea + 8;
        return true;
    case pixfmt_8:
    case pixfmt_332:
        s.bytesperline = xs;
        s.pixelarea = (xs * ys + 15) & ~(u64)15;
        s.block = s.pixelarea + 1024;
        return true;
    case pixfmt_555:
    case pixfmt_565:
        s.bytesperline = 2 * xs;
        // The byte count is even, so adding 30 is enough to round up to a multiple of 32: 2
        // becomes 32, and 34 becomes 64. Here the pixel area is the whole block, with no room for
        // a palette.
        s.block = s.pixelarea = (2 * xs * ys + 30) & ~(u64)31;
        return true;
    case pixfmt_888:
    case pixfmt_8888:
        s.bytesperline = 4 * xs;
        // The count is a multiple of 4, so adding 60 rounds up to a multiple of 64.
        s.block = s.pixelarea = (4 * xs * ys + 60) & ~(u64)63;
        return true;
    default:
        return false;
    }
}

// The 16-bit fields widened to eight bits each.
inline u32 widen(u32 v, u32 bits) { return bits == 5 ? (v << 3) | (v >> 2) : (v << 2) | (v >> 4); }

}  // namespace

u64 imagerowbytes(u32 format, u64 xs) {
    storage s;
    return storagefor(format, xs, 1, s) ? s.bytesperline : 0;
}

// Relies on each known format giving at least one byte for a single pixel.
bool imageformatknown(u32 format) { return imagerowbytes(format, 1) != 0; }

// The low bits of each channel are cut off, not rounded. 0xFF8040 becomes 0xF1 in format 332 and
// 0xFC08 in 565. For format 8 the low byte is taken as the palette index, without a search for a
// near colour.
u32 imagepixelvalue(u32 format, u32 c) {
    switch (format) {
    case pixfmt_1: return c ? 1 : 0;
    case pixfmt_8: return c & 0xFF;
    case pixfmt_332: return ((c >> 16) & 0xE0) | ((c >> 11) & 0x1C) | ((c >> 6) & 3);
    case pixfmt_555: return ((c >> 9) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 3) & 0x1F);
    case pixfmt_565: return ((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F);
    default: return c;
    }
}

// Wipes the whole record, pointers included, so a block the image owns must be freed before; exit
// does that through mexit. Each call takes a new serial, so a reopened image is told apart from
// its former content.
void image::init(mem* m) {
    memset0(this, sizeof *this);
    moduleinit(m, "image", image_concb, type_scanline);
    serial = ++process->imagecounter;
}

// The thread is stopped before mexit takes the pixels away. Unless this is the final exit, the
// record is set up again and can be opened anew.
void image::exit(bool final) {
    if (flags & flag_registered) {
        process->stopthread(this);
        flags &= (u16)~flag_registered;
    }
    mexit();
    if (!final) init(mm);
}

// Frees only a block of the image's own; one handed in by the caller is just let go. The palette
// lies in the same block and needs no freeing of its own.
void image::mexit() {
    if (owned && pixels) mm->freemem(pixels);
    pixels = nullptr;
    palette = nullptr;
    owned = 0;
    flags &= (u16)~flag_open;
}

// Sizes come from headers and scripts: each side 1 to 65535 and the block at
// most 256 MiB, computed in 64 bits. The block is cleared, so that no old
// heap bytes reach a PDF or a preview file.
bool image::open(unsigned nx, unsigned ny, unsigned fmt) { return openblock(nx, ny, fmt, nullptr, 0); }

// A null block is refused here because openblock takes null as the request to allocate.
bool image::open(unsigned nx, unsigned ny, unsigned fmt, u8* block, u64 blocksize) {
    return block && openblock(nx, ny, fmt, block, blocksize);
}

u64 image::blockbytes(unsigned nx, unsigned ny, unsigned fmt) {
    storage s;
    if (!storagefor(fmt, nx, ny, s)) return 0;
    // The side limits are needed beside the block limit: with unchecked 32-bit sides the product
    // can wrap even in 64 bits and look small. In format 888, 65535 x 1024 just fits into 256 MiB
    // and 65535 x 1025 does not.
    if (nx < 1 || ny < 1 || nx > imagemaxside || ny > imagemaxside || s.block > imagemaxbytes) return 0;
    return s.block;
}

bool image::openblock(unsigned nx, unsigned ny, unsigned fmt, u8* block, u64 blocksize) {
    // exit(false) wipes the record, and the connections with it. They are kept aside and put back,
    // so that load can open the image in the middle of a stream and go on reading from the same
    // source.
    savedpeers peers(this);
    exit(false);
    peers.restore(this);
    // Size and format are set before the checks, so after a refusal they show what was asked for
    // while pixels stays null. Test isopen, not the size.
    xs = (i32)tmin(nx, 0x7FFFFFFFu);
    ys = (i32)tmin(ny, 0x7FFFFFFFu);
    format = fmt;
    owned = block ? 0 : 1;
    stride = xs;
    storage s;
    u64 need = blockbytes(nx, ny, fmt);
    if (!need || (block && need > blocksize)) return false;
    storagefor(fmt, nx, ny, s);
    bytesperline = (u32)s.bytesperline;
    // Format 1 counts its stride in bytes; for all other formats it is the width in pixels, and
    // pointers of the pixel's own type do the scaling.
    if (fmt == pixfmt_1) stride = bytesperline;
    allocsize = (u32)s.block;
    pixels = block ? block : (u8*)mm->getmem0(allocsize);
    // For the 16-bit and 32-bit formats this points just behind the block and must not be read
    // through; getrgb uses it only for formats 1, 8 and 332.
    palette = (u32*)(pixels + s.pixelarea);
    if (fmt == pixfmt_1) {
        palette[0] = 0x000000;
        palette[1] = 0xFFFFFF;
    } else if (fmt == pixfmt_8) {
        for (u32 i = 0; i < 256; i++) palette[i] = i * 0x010101;
    } else if (fmt == pixfmt_332) {
        for (u32 i = 0; i < 256; i++) palette[i] = ((i & 0xE0) << 16) | ((i & 0x1C) << 11) | ((i & 3) << 6);
    }
    flags |= flag_open;
    return true;
}

// ---- pixels ----

void image::setpixel(int x, int y, unsigned colour) {
    if (!pixels || x < 0 || y < 0 || x >= xs || y >= ys) return;
    u32 v = imagepixelvalue(format, colour);
    switch (format) {
    case pixfmt_1: {
        u8* b = pixels + (u32)y * stride + ((u32)x >> 3);
        // The leftmost pixel is the highest bit: x = 10 lies in byte 1 under the mask 0x20.
        u8 bit = (u8)(0x80 >> (x & 7));
        *b = v ? (u8)(*b | bit) : (u8)(*b & ~bit);
        break;
    }
    case pixfmt_8:
    case pixfmt_332:
        pixels[(u32)y * stride + (u32)x] = (u8)v;
        break;
    case pixfmt_555:
    case pixfmt_565:
        ((u16*)pixels)[(u32)y * stride + (u32)x] = (u16)v;
        break;
    case pixfmt_888:
    case pixfmt_8888:
        ((u32*)pixels)[(u32)y * stride + (u32)x] = v;
        break;
    default:
        break;
    }
}

// Gives the stored value, not a colour: an index, a bit or packed fields. Outside the image the
// answer is 0, which a pixel inside can hold too.
unsigned image::getpixel(int x, int y) {
    if (!pixels || x < 0 || y < 0 || x >= xs || y >= ys) return 0;
    switch (format) {
    case pixfmt_1: return (pixels[(u32)y * stride + ((u32)x >> 3)] >> (7 - (x & 7))) & 1;
    case pixfmt_8:
    case pixfmt_332: return pixels[(u32)y * stride + (u32)x];
    case pixfmt_555:
    case pixfmt_565: return ((u16*)pixels)[(u32)y * stride + (u32)x];
    case pixfmt_888:
    case pixfmt_8888: return ((u32*)pixels)[(u32)y * stride + (u32)x];
    default: return 0;
    }
}

unsigned image::getrgb(int x, int y) {
    u32 v = getpixel(x, y);
    switch (format) {
    case pixfmt_1:
    case pixfmt_8:
    // Outside an open image getpixel answers 0, so these formats then give the colour of entry 0.
    // Without pixels there is no palette to look in, hence the test.
    case pixfmt_332: return pixels ? palette[v] & 0xFFFFFF : 0;
    case pixfmt_555:
        return widen(v >> 10 & 31, 5) << 16 | widen(v >> 5 & 31, 5) << 8 | widen(v & 31, 5);
    case pixfmt_565:
        return widen(v >> 11 & 31, 5) << 16 | widen(v >> 5 & 63, 6) << 8 | widen(v & 31, 5);
    default: return v & 0xFFFFFF;
    }
}

// Format 8888 is not blended: the colour replaces the pixel and the alpha is stored with it.
// Formats 1 and 8 are left unchanged, as an index cannot be mixed.
void image::setpixel_fixedalpha(int x, int y, unsigned colour, unsigned alpha) {
    if (!pixels || x < 0 || y < 0 || x >= xs || y >= ys) return;
    u32 a = tmin(alpha, 255u), n = 255 - a;
    u32 i = (u32)y * stride + (u32)x;
    switch (format) {
    case pixfmt_8888:
        ((u32*)pixels)[i] = (a << 24) | (colour & 0xFFFFFF);
        break;
    case pixfmt_888: {
        u32 old = ((u32*)pixels)[i];
        // Red and blue share one multiplication, since the eight empty bits above each take up its
        // product. A channel of 200 under 100 with alpha 64 gives (200 * 191 + 100 * 64) >> 8 =
        // 174.
        u32 rb = ((((old & 0xFF00FF) * n) >> 8) + (((colour & 0xFF00FF) * a) >> 8)) & 0xFF00FF;
        u32 g = ((((old & 0xFF00) * n) >> 8) + (((colour & 0xFF00) * a) >> 8)) & 0xFF00;
        ((u32*)pixels)[i] = rb | g;
        break;
    }
    case pixfmt_555:
    case pixfmt_565:
    case pixfmt_332: {
        static const u32 fields555[3] = {0x7C00, 0x3E0, 0x1F};
        static const u32 fields565[3] = {0xF800, 0x7E0, 0x1F};
        static const u32 fields332[3] = {0xE0, 0x1C, 0x03};
        const u32* f = format == pixfmt_555 ? fields555 : format == pixfmt_565 ? fields565 : fields332;
        u32 old = format == pixfmt_332 ? pixels[i] : ((u16*)pixels)[i];
        u32 nw = imagepixelvalue(format, colour), v = 0;
        // Each field is blended in place, without being shifted down; the mask cuts off the
        // fraction that falls into the field below.
        for (u32 k = 0; k < 3; k++) v |= ((((old & f[k]) * n) >> 8) + (((nw & f[k]) * a) >> 8)) & f[k];
        if (format == pixfmt_332)
            pixels[i] = (u8)v;
        else
            ((u16*)pixels)[i] = (u16)v;
        break;
    }
    default:
        break;
    }
}

void image::blendbitmap(i64 x, i64 y, unsigned colour, const u8* alpha, u32 w, u32 h) {
    if (!pixels || !w || x >= xs || x + w <= 0 || y >= ys || y + h <= 0) return;
    // Limits in the block's own columns. With x = -3, w = 10 and an image 5 wide, columns 3 to 7
    // are drawn, on pixels 0 to 4. The test above ensures that some overlap is left, so -x fits
    // the cast.
    u32 from = x < 0 ? (u32)-x : 0, to = (u32)tmin((i64)w, xs - x);
    u32 top = y < 0 ? (u32)-y : 0, bottom = (u32)tmin((i64)h, ys - y);
    if (format != pixfmt_888) {
        for (u32 j = top; j < bottom; j++)
            for (u32 k = from; k < to; k++) {
                u32 a = alpha[(u64)j * w + k];
                if (a) setpixel_fixedalpha((int)(x + k), (int)(y + j), colour, a);
            }
        return;
    }
    u32 crb = colour & 0xFF00FF, cg = colour & 0xFF00;
#if TW8_VECTORS
    const u32x4 vrb = {crb, crb, crb, crb}, vg = {cg, cg, cg, cg};
    const u32x4 maskrb = {0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF00FF}, maskg = {0xFF00, 0xFF00, 0xFF00, 0xFF00};
    const u32x4 full = {255, 255, 255, 255};
#endif
    for (u32 j = top; j < bottom; j++) {
        u32* row = (u32*)pixels + (u64)(u32)(y + j) * stride;
        const u8* line = alpha + (u64)j * w;
        u32 k = from;
#if TW8_VECTORS
        // Four pixels a step in the same 32-bit arithmetic; a pixel whose
        // alpha is 0 keeps its old value.
        for (; k + 4 <= to; k += 4) {
            const u8* al = line + k;
            if (!(al[0] | al[1] | al[2] | al[3])) continue;
            // This must stay the same arithmetic as the single-pixel loop below and
            // setpixel_fixedalpha, or the result would depend on where a pixel falls in the groups
            // of four.
            u32x4 a = {al[0], al[1], al[2], al[3]}, m = full - a;
            u32* px = row + (x + k);
            u32x4 old = vload<u32x4>(px);
            u32x4 rb = ((((old & maskrb) * m) >> 8) + ((vrb * a) >> 8)) & maskrb;
            u32x4 g = ((((old & maskg) * m) >> 8) + ((vg * a) >> 8)) & maskg;
            // All ones where alpha is 0. Without it such a pixel would still be scaled by 255/256,
            // and 200 would turn into 199.
            u32x4 keep = (u32x4)(a == 0);
            vstore(px, ((rb | g) & ~keep) | (old & keep));
        }
#endif
        // Takes the up to three pixels left over, or the whole row when there are no vectors.
        for (; k < to; k++) {
            u32 a = line[k];
            if (!a) continue;
            u32* px = row + (x + k);
            u32 m = 255 - a, old = *px;
            u32 rb = ((((old & 0xFF00FF) * m) >> 8) + ((crb * a) >> 8)) & 0xFF00FF;
            u32 g = ((((old & 0xFF00) * m) >> 8) + ((cg * a) >> 8)) & 0xFF00;
            *px = rb | g;
        }
    }
}

// Both ends are included and may come in either order. The value must already be in stored form,
// as imagepixelvalue gives it; a colour passed directly would be cut to its low bits in the 8-bit
// and 16-bit formats.
void image::hspan(i64 y, i64 x0, i64 x1, u32 v) {
    if (!pixels || y < 0 || y >= ys) return;
    if (x0 > x1) {
        i64 t = x0;
        x0 = x1;
        x1 = t;
    }
    if (x0 < 0) x0 = 0;
    if (x1 >= xs) x1 = xs - 1;
    // A span wholly to the left or right of the image comes out of the clipping reversed and ends
    // here.
    if (x0 > x1) return;
    u32 row = (u32)y * stride;
    switch (format) {
    case pixfmt_1:
        for (i64 x = x0; x <= x1; x++) {
            u8* b = pixels + row + ((u32)x >> 3);
            u8 bit = (u8)(0x80 >> (x & 7));
            *b = v ? (u8)(*b | bit) : (u8)(*b & ~bit);
        }
        break;
    case pixfmt_8:
    case pixfmt_332:
        for (i64 x = x0; x <= x1; x++) pixels[row + (u32)x] = (u8)v;
        break;
    case pixfmt_555:
    case pixfmt_565:
        for (i64 x = x0; x <= x1; x++) ((u16*)pixels)[row + (u32)x] = (u16)v;
        break;
    default:
        for (i64 x = x0; x <= x1; x++) ((u32*)pixels)[row + (u32)x] = v;
        break;
    }
}

// A non-zero colour on a format-8 image stores its low byte as the index,
// as setpixel does.
void image::clear(unsigned colour) {
    if (!pixels) return;
    if (!colour) {
        memset0(pixels, bytesperline * (u32)ys);
        return;
    }
    if (format == pixfmt_1) {
        // Any non-zero colour sets every bit, the unused ones at the row ends included.
        u8* p = pixels;
        for (u32 n = bytesperline * (u32)ys; n; n--) *p++ = 0xFF;
        return;
    }
    u32 v = imagepixelvalue(format, colour);
    if (format == pixfmt_888 || format == pixfmt_8888) {
        // The rows lie back to back: the first row is filled, then copied
        // in doubling runs, a few dozen copies however large the block.
        u32* p = (u32*)pixels;
        u64 n = (u64)stride * (u32)ys;
        u64 done = stride < n ? stride : n;
        for (u64 i = 0; i < done; i++) p[i] = v;
        while (done < n) {
            // The last run is cut to what is left. With a stride of 100 and 5 rows, the filled
            // part grows 100, 200, 400, 500.
            u64 k = done < n - done ? done : n - done;
            memcpy(p + done, p, (u32)(k * 4));
            done += k;
        }
        return;
    }
    for (i32 y = 0; y < ys; y++) hspan(y, 0, xs - 1, v);
}

// ---- the scanline stream ----

u32 image::read(data** out, unsigned) {
    if (out) *out = this;
    if (!pixels) return 0;
    switch (readstate) {
    case 0: {
        memset0(&u, sizeof u);
        type = type_scanline;
        u.scan.xs = (u32)xs;
        u.scan.ys = (u32)ys;
        u.scan.format = (u16)format;
        u.scan.palette = palette;
        readrow = 0;
        readptr = pixels;
        len = (u32)imagerowbytes(format, (u32)xs);
        switch (format) {
        case pixfmt_1: readstate = 3; break;
        case pixfmt_8:
        case pixfmt_332: readstate = 4; break;
        case pixfmt_555: readstate = 5; break;
        case pixfmt_565: readstate = 6; break;
        case pixfmt_888: readstate = 7; break;
        case pixfmt_8888: readstate = 8; break;
        default:
            flags |= flag_error;
            return 0;
        }
        flags |= flag_header;
        return 0;
    }
    case 3: case 4: case 5: case 6: case 7: case 8: {
        // Bytes per unit of stride, indexed by readstate. Format 1 already has its stride in bytes
        // and so gets 1; a 565 row of 100 pixels moves the pointer by 200.
        static const u8 unit[9] = {0, 0, 0, 1, 1, 2, 2, 4, 4};
        u.scan.ln = (i32)readrow;
        payload = readptr;
        readptr += stride * unit[readstate];
        if (++readrow >= (u32)ys) readstate = 9;
        return 1;
    }
    case 9:
        flags |= flag_end;
        readstate = 0;
        return 0;
    default:
        return 0;
    }
}

// A source that has ended or failed ends the loading too, so that a short
// stream never leaves it pending for ever.
u32 image::load(int x, int y) {
    loadx = x;
    loady = y;
    if (loadstate == load_loading) {
        loadscanlines();
        return loadstate == load_idle ? 1 : 2;
    }
    if (!inpin.peer) return 0;
    data* rec = nullptr;
    u32 r = inpin.call(cmd_readdata, 128, 0, &rec);
    // A source's first answer may be its header, which counts as 0, so a second pull is made for
    // the first row.
    if (!r) {
        rec = nullptr;
        r = inpin.call(cmd_readdata, 128, 0, &rec);
        if (!r) return 0;
    }
    if (!rec || rec->type != type_scanline) return 0;
    if (!pixels) {
        // An image not yet open takes size and format from the stream, and the picture then starts
        // at its corner whatever position was given. Opening wipes the record, so loadblend is off
        // afterwards.
        if (!open(rec->u.scan.xs, rec->u.scan.ys, rec->u.scan.format)) return 0;
        loadx = loady = 0;
    }
    loadstate = load_loading;
    setscanline(rec);
    // A one-row stream is complete with its first row.
    if (rec->u.scan.ys <= 1 || (rec->flags & (flag_end | flag_error)))
        endload();
    else
        loadscanlines();
    return loadstate == load_idle ? 1 : 2;
}

void image::loadscanlines() {
    for (;;) {
        if (!inpin.peer) return;
        data* rec = nullptr;
        u32 r = inpin.call(cmd_readdata, 128, 0, &rec);
        if (!r) {
            // An answer of 0 without an end or error flag only means that no row is ready: the
            // state stays load_loading and the next load goes on from here.
            if (!rec || (rec->flags & (flag_end | flag_error))) endload();
            return;
        }
        if (!rec || rec->type != type_scanline) {
            endload();
            return;
        }
        setscanline(rec);
        i32 ln = rec->u.scan.ln;
        // Rows may come from either end: a stream from the top ends with ys - 1, one from the
        // bottom with 0. Row 0 of a stream from the top does not end it here, because load has
        // already taken the first row itself.
        if (ln == 0 || ln == (i32)rec->u.scan.ys - 1) {
            endload();
            return;
        }
    }
}

// Takes only certain pairs of formats: 32-bit rows into 888, 8888 into 8888, 565 or 888 into 565,
// and 1 into 888. Other pairs are printed and leave the pixels alone. A row with too few bytes for
// its width is dropped whole.
void image::setscanline(data* rec) {
    if (!pixels || !rec) return;
    const scanlinefields& s = rec->u.scan;
    u32 rf = s.format;
    i64 row = (i64)s.ln + loady;
    bool copy32 = (format == pixfmt_888 && (rf == pixfmt_888 || rf == pixfmt_8888)) ||
                  (format == pixfmt_8888 && rf == pixfmt_8888);
    bool to565 = format == pixfmt_565 && (rf == pixfmt_565 || rf == pixfmt_888);
    if (copy32 || to565) {
        u64 need = imagerowbytes(rf, s.xs);
        if (row < 0 || row >= ys) return;
        if (!rec->payload || rec->len < need) return;
        // The part of the row that lies on the image: a picture placed
        // across an edge shows what is inside.
        i64 from = loadx < 0 ? -(i64)loadx : 0;
        // With loadx = -20, a row of 100 and an image 50 wide, from is 20 and to is 70: 50 pixels
        // are copied, starting at column 0.
        i64 to = tmin<i64>(s.xs, (i64)xs - loadx);
        if (from >= to) return;
        u32 first = (u32)(loadx + from), count = (u32)(to - from);
        if (copy32 && loadblend && format == pixfmt_888 && rf == pixfmt_8888) {
            u32* d = (u32*)pixels + (u32)row * stride + first;
            const u32* p = (const u32*)rec->payload + from;
            for (u32 i = 0; i < count; i++) d[i] = imageblend(p[i], d[i], p[i] >> 24);
        } else if (copy32) {
            memcpy((u32*)pixels + (u32)row * stride + first, (const u32*)rec->payload + from, count * 4u);
        } else if (rf == pixfmt_565) {
            memcpy((u16*)pixels + (u32)row * stride + first, (const u16*)rec->payload + from, count * 2u);
        } else {
            u16* d = (u16*)pixels + (u32)row * stride + first;
            const u32* p = (const u32*)rec->payload + from;
            for (u32 i = 0; i < count; i++) d[i] = (u16)imagepixelvalue(pixfmt_565, p[i]);
        }
        return;
    }
    if (format == pixfmt_888 && rf == pixfmt_1) {
        if (!rec->payload || rec->len < imagerowbytes(pixfmt_1, s.xs)) return;
        if (row < 0 || row >= ys) return;
        // A record without a palette is read as 0 black and 1 white, the same as an image's own
        // format-1 palette.
        u32 c0 = s.palette ? s.palette[0] : 0x000000;
        u32 c1 = s.palette ? s.palette[1] : 0xFFFFFF;
        const u8* p = (const u8*)rec->payload;
        u32 n = tmin(s.xs, (u32)0x7FFFFFFF);
        for (u32 i = 0; i < n; i++) {
            i64 x = (i64)loadx + i;
            // Columns only grow, so the first one past the right edge ends the row, while those
            // left of the image are skipped one by one.
            if (x >= xs) break;
            if (x < 0) continue;
            setpixel((int)x, (int)row, (p[i >> 3] & (0x80 >> (i & 7))) ? c1 : c0);
        }
        return;
    }
    rec->printdata();
}

// Reading is the only command the image answers itself; a null pointer gets 0, as there is nowhere
// to put the record.
u32 image_concb(void* m, unsigned command, int a, int, const void* ptr) {
    if (command == cmd_readdata) return ptr ? ((image*)m)->read((data**)ptr, a > 0 ? (unsigned)a : 0) : 0;
    return module_plainanswer(command, ptr);
}

}  // namespace tw8
