// The own raster codec's step: the first record decides between decoding
// (a "tw8" byte stream) and encoding (a scanline stream); then one row per
// step. Run-encoded rows may arrive split anywhere: the decoder keeps the
// pixels of the row and the bytes of a run group between pieces.
#include "tw8image.h"

#include "codecstep.h"
#include "image.h"
#include "runtime/byteorder.h"
#include "runtime/vectors.h"

namespace tw8 {

namespace {

// Red and blue change places; the same rule writes and reads encoding '9'.
inline u32 swaprb(u32 c) { return ((c >> 16) & 0xFF) | (c & 0xFF00FF00) | ((c & 0xFF) << 16); }

const u32 maxrun888 = 256;
const u32 maxrun565 = 255;

// The pixels a record really holds: a short payload counts as zeros.
struct rowsource {
    const u8* p;
    u32 len;
    u32 xs;
    explicit rowsource(const data* rec)
        : p((const u8*)rec->payload), len(rec->payload ? rec->len : 0), xs(rec->u.scan.xs) {}
    u32 byte(u32 i) const { return i < len ? p[i] : 0; }
    u32 word16(u32 i) const { return 2 * i + 1 < len ? getle16(p + 2 * i) : 0; }
    u32 word32(u32 i) const { return 4 * i + 3 < len ? getle32(p + 4 * i) : 0; }
};

}  // namespace

void tw8image::init(mem* m) { streaminit(m, "tw8image", tw8image_concb); }

void tw8image::mexit() {
    if (rowbuf) mm->freemem(rowbuf);
    if (pal) mm->freemem(pal);
    rowbuf = nullptr;
    pal = nullptr;
}

bool tw8image::proc(unsigned hint) {
    if (flags & flag_error) return false;
    switch (state) {
    case state_start: return start();
    case state_enc888:
    case state_enc1:
    case state_enc8:
    case state_enc8888:
    case state_enc565: return encodenext(hint);
    default: return decoderow();
    }
}

bool tw8image::fail(data* rec) {
    if (rec) rec->printdata();
    flags |= flag_error;
    return false;
}

bool tw8image::finish() {
    flags |= flag_end;
    sflags |= sflag_inputended;
    return false;
}

bool tw8image::start() {
    data* rec = nullptr;
    u32 r = mread(&rec, tw8headersize, tw8headersize);
    if (!rec) return false;
    if (rec->type == type_scanline) {
        if (!r && (rec->flags & flag_error)) return fail(rec);
        if (!codec_firstrow(*this, rec, r)) return false;
        return startencoding(rec);
    }
    if (rec->type != type_bytestream) return fail(rec);
    if (!r) {
        if (flags & (flag_end | flag_error)) return fail(rec);  // fewer than 32 bytes
        return false;
    }
    if (r > tw8headersize) mrewind(r - tw8headersize);
    const u8* head = (const u8*)rec->payload;
    if (head[0] != 't' || head[1] != 'w' || head[2] != '8') return fail(rec);
    u32 w = getle16(head + 8), h = getle16(head + 10);
    u32 fmt;
    switch (head[6]) {
    case tw8enc_888: fmt = pixfmt_888; state = state_dec888; break;
    case tw8enc_1: fmt = pixfmt_1; state = state_dec1; break;
    case tw8enc_8888: fmt = pixfmt_8888; state = state_dec8888; break;
    case tw8enc_565: fmt = pixfmt_565; state = state_dec565; break;
    default: return fail(rec);
    }
    if (!imagesidesok(w, h)) return fail(rec);
    rowbytes = (u32)imagerowbytes(fmt, w);
    rowbuf = (u8*)mm->getmem0(rowbytes);
    memset0(&u, sizeof u);
    type = type_scanline;
    u.scan.xs = w;
    u.scan.ys = h;
    u.scan.format = (u16)fmt;
    u.scan.ln = -1;
    if (fmt == pixfmt_1) {
        if (!pal) pal = (u32*)mm->getmem(8);
        pal[0] = getle32(head + 12);
        pal[1] = getle32(head + 16);
        u.scan.palette = pal;
    }
    payload = rowbuf;
    len = 0;
    flags |= flag_header;
    return false;
}

// ---- decoding ----

bool tw8image::emitrow() {
    u.scan.ln++;
    len = rowbytes;
    payload = rowbuf;
    rowfill = 0;
    sflags |= sflag_ready;
    return true;
}

bool tw8image::decoderow() {
    if ((i64)u.scan.ln + 1 >= (i64)u.scan.ys) return finish();
    if (state == state_dec888) return decoderuns(4);
    if (state == state_dec565) return decoderuns(3);
    unsigned char* p = nullptr;
    u32 n = mread(&p, rowbytes, rowbytes);
    if (!n || !p) {
        // The stream ended inside the image.
        if (flags & (flag_end | flag_error)) flags |= flag_error;
        return false;
    }
    if (n > rowbytes) mrewind(n - rowbytes);
    memcpy(rowbuf, p, rowbytes);
    if (state == state_dec8888) {
        u32* px = (u32*)rowbuf;
        for (u32 i = 0; i < u.scan.xs; i++) px[i] = swaprb(px[i]);
    }
    return emitrow();
}

bool tw8image::decoderuns(unsigned g) {
    u32 xs = u.scan.xs;
    for (;;) {
        unsigned char* p = nullptr;
        u32 n = mread(&p, g * xs, 0);
        if (!n || !p) {
            if (flags & (flag_end | flag_error)) flags |= flag_error;
            return false;
        }
        u32 i = 0;
        while (i < n && rowfill < xs) {
            u32 take = tmin((u32)(g - partlen), n - i);
            memcpy(part + partlen, p + i, take);
            partlen = (u8)(partlen + take);
            i += take;
            if (partlen < g) break;
            partlen = 0;
            if (g == 4) {
                u32 word = getle32(part), run = (word >> 24) + 1;
                u32* px = (u32*)rowbuf;
                for (u32 k = 0; k < run && rowfill < xs; k++) px[rowfill++] = word & 0xFFFFFF;
            } else {
                u32 run = part[0];
                u16* px = (u16*)rowbuf;
                for (u32 k = 0; k < run && rowfill < xs; k++) px[rowfill++] = (u16)getle16(part + 1);
            }
        }
        if (rowfill >= xs) {
            if (i < n) mrewind(n - i);
            return emitrow();
        }
    }
}

// ---- encoding ----

bool tw8image::startencoding(data* rec) {
    const u32* p = rec->u.scan.palette;
    switch (rec->u.scan.format) {
    case pixfmt_1:
        sendheader(tw8enc_1, rec, p ? p[0] : 0x000000, p ? p[1] : 0xFFFFFF);
        sendscan55(rec);
        state = state_enc1;
        return true;
    case pixfmt_8:
    case pixfmt_332:
        sendheader(tw8enc_888, rec, 0, 0);
        sendscan54_8(rec);
        state = state_enc8;
        return true;
    case pixfmt_565:
        sendheader(tw8enc_565, rec, 0, 0);
        sendscan58(rec);
        state = state_enc565;
        return true;
    case pixfmt_888:
        sendheader(tw8enc_888, rec, 0, 0);
        sendscan54(rec);
        state = state_enc888;
        return true;
    case pixfmt_8888:
        sendheader(tw8enc_8888, rec, 0, 0);
        sendscan57(rec);
        state = state_enc8888;
        return true;
    default:
        return fail(rec);
    }
}

// Rows are gathered while the next one still fits the size the reader asked for,
// so that a file behind the encoder writes the picture in a few large
// pieces. What ends the gathering (the source's end or a foreign record)
// comes into force once the gathered bytes are out.
bool tw8image::encodenext(unsigned hint) {
    if (deferred) {
        flags |= deferred;
        if (deferred & flag_end) sflags |= sflag_inputended;
        deferred = 0;
        return false;
    }
    data* rec = codec_nextrow(*this);
    if (!rec) return false;
    // The largest row any encoding writes: four bytes a pixel.
    u64 widest = 4 * (u64)rec->u.scan.xs;
    for (;;) {
        encoderow(rec);
        if (outavail + widest > hint) return true;
        u16 before = flags;
        u8 sbefore = sflags;
        rec = codec_nextrow(*this);
        if (!rec) {
            deferred = (u16)(flags & ~before & (flag_end | flag_error));
            flags = (u16)(flags & ~deferred);
            sflags = (u8)((sflags & ~sflag_inputended) | (sbefore & sflag_inputended));
            return true;
        }
    }
}

void tw8image::encoderow(data* rec) {
    switch (state) {
    case state_enc1: sendscan55(rec); break;
    case state_enc8: sendscan54_8(rec); break;
    case state_enc565: sendscan58(rec); break;
    case state_enc888: sendscan54(rec); break;
    default: sendscan57(rec); break;
    }
}

void tw8image::sendheader(unsigned encoding, data* rec, unsigned colour0, unsigned colour1) {
    u8* h = mgetmem(tw8headersize);
    memset0(h, tw8headersize);
    h[0] = 't';
    h[1] = 'w';
    h[2] = '8';
    h[3] = ' ';
    h[4] = 0xCD;
    h[5] = 0xEF;
    h[6] = (u8)encoding;
    putle16(h + 8, (u16)rec->u.scan.xs);
    putle16(h + 10, (u16)rec->u.scan.ys);
    putle32(h + 12, colour0);
    putle32(h + 16, colour1);
}

void tw8image::sendscan55(data* rec) {
    rowsource s(rec);
    u32 n = (u32)imagerowbytes(pixfmt_1, s.xs);
    u8* o = mgetmem(n);
    for (u32 i = 0; i < n; i++) o[i] = (u8)s.byte(i);
}

void tw8image::sendscan57(data* rec) {
    rowsource s(rec);
    u8* o = mgetmem(checkedsize(s.xs, 4));
    for (u32 i = 0; i < s.xs; i++) putle32(o + 4 * i, swaprb(s.word32(i)));
}

namespace {

// Runs of equal colours, at most 256 pixels, as colour | (length - 1) << 24.
template <class F>
u32 runs888(u8* o, u32 xs, F colourat) {
    u32 w = 0;
    for (u32 i = 0; i < xs;) {
        u32 c = colourat(i) & 0xFFFFFF, k = 1;
        while (i + k < xs && k < maxrun888 && (colourat(i + k) & 0xFFFFFF) == c) k++;
        putle32(o + w, c | (k - 1) << 24);
        w += 4;
        i += k;
    }
    return w;
}

// How many of the pixels at p, at most max, hold the colour c (bits 0 to 23
// compared): the same count as the pixel-by-pixel walk, eight pixels a step
// where vectors serve.
u32 samecolour(const u8* p, u32 max, u32 c) {
    u32 k = 0;
#if TW8_VECTORS
    const u32x4 mask = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    const u32x4 cc = {c, c, c, c};
    while (k + 8 <= max) {
        u32x4 a = vload<u32x4>(p + 4 * k) ^ cc, b = vload<u32x4>(p + 4 * k + 16) ^ cc;
        if (vany((a | b) & mask)) break;
        k += 8;
    }
#endif
    while (k < max && (getle32(p + 4 * k) & 0xFFFFFF) == c) k++;
    return k;
}

}  // namespace

// A record that holds the whole row is read in place; a short one through
// the bounds-checked walk, its missing pixels as zeros.
void tw8image::sendscan54(data* rec) {
    rowsource s(rec);
    u32 room = checkedsize(s.xs, 4);
    u8* o = mgetmem(room);
    u32 w = 0;
    if ((u64)s.len >= room) {
        for (u32 i = 0; i < s.xs;) {
            u32 c = getle32(s.p + 4 * i) & 0xFFFFFF;
            u32 k = 1 + samecolour(s.p + 4 * (i + 1), tmin(s.xs - i - 1, maxrun888 - 1), c);
            putle32(o + w, c | (k - 1) << 24);
            w += 4;
            i += k;
        }
    } else {
        w = runs888(o, s.xs, [&](u32 i) { return s.word32(i); });
    }
    mungetmem(room - w);
}

void tw8image::sendscan54_8(data* rec) {
    rowsource s(rec);
    const u32* p = rec->u.scan.palette;
    bool grey = rec->u.scan.format == pixfmt_8;
    u32 room = checkedsize(s.xs, 4);
    u32 w = runs888(mgetmem(room), s.xs, [&](u32 i) {
        u32 v = s.byte(i);
        if (p) return p[v];
        return grey ? v * 0x010101 : ((v & 0xE0) << 16) | ((v & 0x1C) << 11) | ((v & 3) << 6);
    });
    mungetmem(room - w);
}

void tw8image::sendscan58(data* rec) {
    rowsource s(rec);
    u32 room = checkedsize(s.xs, 3);
    u8* o = mgetmem(room);
    u32 w = 0;
    for (u32 i = 0; i < s.xs;) {
        u32 v = s.word16(i), k = 1;
        while (i + k < s.xs && k < maxrun565 && s.word16(i + k) == v) k++;
        o[w] = (u8)k;
        putle16(o + w + 1, (u16)v);
        w += 3;
        i += k;
    }
    mungetmem(room - w);
}

u32 tw8image_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return streamcodec_concb<tw8image>(m, command, a, b, ptr);
}

}  // namespace tw8
