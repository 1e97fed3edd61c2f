// The JPEG decoder's step: markers and segments read from an input buffer
// of the module's own, the Huffman tables with a 9-bit look-ahead, entropy
// decoding one MCU at a time (an MCU that runs out of bytes is decoded again
// once more have come), restarts that resynchronise at the next RSTn, the
// islow inverse DCT and the YCbCr conversion in rounded fixed point.
#include "jpg.h"

#include "image.h"
#include "jpg_islow.h"
#include "runtime/byteorder.h"
#include "runtime/dir.h"

namespace tw8 {

namespace {

// Marker codes: the byte behind a 0xFF outside entropy-coded data.
enum : u8 {
    marker_tem = 0x01,    // temporary private use; stands alone
    marker_sof0 = 0xC0,   // baseline DCT frame: the one this decoder reads
    marker_sof1 = 0xC1,   // extended sequential DCT frame
    marker_sof2 = 0xC2,   // progressive DCT frame
    marker_sof3 = 0xC3,   // lossless frame
    marker_dht = 0xC4,    // Huffman tables
    marker_sof5 = 0xC5,   // differential sequential frame
    marker_sof6 = 0xC6,   // differential progressive frame
    marker_sof7 = 0xC7,   // differential lossless frame
    marker_sof9 = 0xC9,   // extended sequential frame, arithmetic coding
    marker_sof10 = 0xCA,  // progressive frame, arithmetic coding
    marker_sof11 = 0xCB,  // lossless frame, arithmetic coding
    marker_sof13 = 0xCD,  // differential sequential frame, arithmetic coding
    marker_sof14 = 0xCE,  // differential progressive frame, arithmetic coding
    marker_sof15 = 0xCF,  // differential lossless frame, arithmetic coding
    marker_rst0 = 0xD0,   // restart 0; RST1 to RST7 follow it
    marker_rst7 = 0xD7,
    marker_soi = 0xD8,    // start of image; stands alone
    marker_eoi = 0xD9,    // end of image; stands alone
    marker_sos = 0xDA,    // start of scan: entropy-coded data follows the segment
    marker_dqt = 0xDB,    // quantisation tables
    marker_dri = 0xDD,    // restart interval
};
// Every marker begins with this byte; inside entropy-coded data it stands
// for itself when a stuffed zero follows, and more of it in a row is fill.
const u8 markerbyte = 0xFF;
const u8 stuffedzero = 0x00;

inline bool isrestart(u8 code) { return code >= marker_rst0 && code <= marker_rst7; }

const u32 piece = 16384;  // input bytes taken per read
const u32 fastacbits = 11;  // look-ahead of an AC code with its value bits
const u32 arenablock = 65536;

// Natural (row-major) position of each zigzag index. A run that would pass
// index 63 is refused ("ac index") before the table is read, so it needs no
// entries beyond 63.
const u8 zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                       41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                       30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const int constbits = islowconstbits, pass1bits = islowpass1bits;

// Samples from the row pass: (value >> 18) & 1023, the level 384 below.
struct rangetable {
    u8 v[1024];
    constexpr rangetable() : v() {
        for (int i = 0; i < 1024; i++) v[i] = (u8)(i < 384 ? 0 : i < 639 ? i - 384 : 255);
    }
};
constexpr rangetable rangelimit;

// YCbCr to RGB: R = Y + 1.402 Cr', G = Y - 0.344136 Cb' - 0.714136 Cr',
// B = Y + 1.772 Cb', in 16 fraction bits, rounded.
struct colourtables {
    i32 crr[256], cbb[256], crg[256], cbg[256];
    constexpr colourtables() : crr(), cbb(), crg(), cbg() {
        for (int i = 0; i < 256; i++) {
            int x = i - 128;
            crr[i] = (91881 * x + 32768) >> 16;
            cbb[i] = (116130 * x + 32768) >> 16;
            crg[i] = -46802 * x;
            cbg[i] = -22554 * x + 32768;
        }
    }
};
constexpr colourtables ycc;

inline u32 clamp255(i32 v) { return v < 0 ? 0 : v > 255 ? 255 : (u32)v; }

inline u32 ycbcr(u32 y, u32 cb, u32 cr) {
    u32 r = clamp255((i32)y + ycc.crr[cr]);
    u32 g = clamp255((i32)y + ((ycc.cbg[cb] + ycc.crg[cr]) >> 16));
    u32 b = clamp255((i32)y + ycc.cbb[cb]);
    return r << 16 | g << 8 | b;
}

inline i32 extend(u32 v, u32 s) { return v < (1u << (s - 1)) ? (i32)v - (i32)(1u << s) + 1 : (i32)v; }

}  // namespace

void jpg::init(mem* m) {
    streaminit(m, "jpg", jpg_concb);
    vectors = 1;
    arena.init(mm);
    arena.firstchunksize = arena.chunksize = arena.maxchunksize = arenablock;
}

void jpg::mexit() {
    if (inbuf) mm->freemem(inbuf);
    inbuf = nullptr;
    incap = inlen = inpos = 0;
    arena.freemem();
}

bool jpg::seterror(const char* text) {
    printf("jpg error %s\n", text);
    flags |= flag_error;
    return false;
}

// ---- the input buffer ----

bool jpg::more() {
    unsigned char* p = nullptr;
    u32 n = mread(&p, piece, 0);
    if (!n || !p) return false;
    if (inpos == inlen) inpos = inlen = 0;
    if (inpos && (u64)inlen + n > incap) {
        memcpy(inbuf, inbuf + inpos, inlen - inpos);
        inlen -= inpos;
        inpos = 0;
    }
    if ((u64)inlen + n > incap) {
        incap = streamgrow(incap, (u64)inlen + n + 1024);
        inbuf = (u8*)mm->resize(inbuf, incap);
    }
    memcpy(inbuf + inlen, p, n);
    inlen += n;
    return true;
}

bool jpg::have(u32 n) {
    while (inlen - inpos < n)
        if (!more()) return false;
    return true;
}

// ---- markers and segments ----

bool jpg::proc(unsigned) {
    if (flags & flag_error) return false;
    switch (state) {
    case state_signature: return signature();
    case state_marker:
    case state_length:
    case state_segment: return marker();
    case state_skipscan: return skiptomarker();
    case state_scan: return scan();
    case state_rows: return sendscanlines();
    case state_end:
        if (!(jflags & jflag_started) || rowsout < height) return seterror("truncated");
        state = state_done;
        mfinished();
        return false;
    default: return false;
    }
}

bool jpg::signature() {
    for (;;) {
        // SOI and the first byte of the next marker, whatever segment that
        // is: JFIF, Exif, Adobe or the tables.
        for (; inpos + 3 <= inlen; inpos++) {
            const u8* b = inbuf + inpos;
            if (b[0] != markerbyte || b[1] != marker_soi || b[2] != markerbyte) continue;
            memset0(&u, sizeof u);
            type = type_scanline;
            u.scan.scanflags = scanflag_analog;
            state = state_marker;
            return true;
        }
        if (!more()) {
            if (inputended()) return seterror("signature");
            return false;
        }
    }
}

bool jpg::marker() {
    for (;;) {
        if (state == state_marker) {
            if (!have(2)) break;
            const u8* b = inbuf + inpos;
            if (b[0] != markerbyte) {
                dumpmem(b, 2, 8);
                return seterror("marker");
            }
            if (b[1] == markerbyte) {  // a fill byte
                inpos++;
                continue;
            }
            code = b[1];
            inpos += 2;
            if (code == marker_eoi) {
                jflags |= jflag_eoi;
                state = state_end;
                return true;
            }
            // SOI, TEM and stray RSTn stand alone: no length follows.
            if (code == marker_soi || code == marker_tem || isrestart(code)) {
                if (code == marker_soi) jflags &= (u8)~jflag_eoi;
                continue;
            }
            state = state_length;
        }
        if (state == state_length) {
            if (!have(2)) break;
            seglen = getbe16(inbuf + inpos);
            inpos += 2;
            if (seglen < 2) return seterror("length");
            state = state_segment;
        }
        if (!have(seglen - 2)) break;
        u8* body = inbuf + inpos;
        inpos += seglen - 2;
        state = state_marker;
        bool header = code == marker_sof0;
        if (!decodemarker(body)) return false;
        if (header || state != state_marker) return !header;  // the header is the first answer
    }
    if (inputended()) {
        // The input ended between segments: complete only when every row is out.
        if ((jflags & jflag_started) && rowsout >= height) {
            state = state_end;
            return true;
        }
        return seterror("truncated");
    }
    return false;
}

bool jpg::decodemarker(unsigned char* body) {
    switch (code) {
    case marker_sof0: return decodeimageinfo(body);
    case marker_sof2: return seterror("progressive");  // refused before anything is allocated for it
    case marker_sof1:
    case marker_sof3:
    case marker_sof5:
    case marker_sof6:
    case marker_sof7:
    case marker_sof9:
    case marker_sof10:
    case marker_sof11:
    case marker_sof13:
    case marker_sof14:
    case marker_sof15: return seterror("frame");
    case marker_dht: return decodedht(body);
    case marker_dqt: return decodedqt(body);
    case marker_dri:
        if (seglen < 4) return seterror("length");
        restartinterval = getbe16(body);
        return true;
    case marker_sos: return decodesos(body);
    default: return true;
    }
}

bool jpg::decodeimageinfo(unsigned char* p) {
    u32 n = seglen - 2;
    if (jflags & jflag_frame) return seterror("second frame");
    if (n < 6) return seterror("length");
    if (p[0] != 8) {
        printf("jpg bits %d!!\n", (int)p[0]);
        return seterror("bits");
    }
    height = getbe16(p + 1);
    width = getbe16(p + 3);
    ncomp = p[5];
    if (!imagesidesok(width, height)) return seterror("size");
    if (!ncomp || ncomp > 4) return seterror("components");
    if (n < 6 + 3 * ncomp) return seterror("length");
    for (u32 i = 0; i < ncomp; i++) {
        component& c = comps[i];
        c.id = p[6 + 3 * i];
        c.h = (u8)(p[7 + 3 * i] >> 4);
        c.v = (u8)(p[7 + 3 * i] & 15);
        c.tq = p[8 + 3 * i];
        if (!c.h || !c.v || c.h > 4 || c.v > 4) return seterror("sampling");
        if (c.tq > 3) return seterror("dqt");
        for (u32 k = 0; k < i; k++)
            if (comps[k].id == c.id) return seterror("component");
    }
    jflags |= jflag_frame;
    memset0(&u, sizeof u);
    type = type_scanline;
    u.scan.scanflags = scanflag_analog;
    u.scan.xs = width;
    u.scan.ys = height;
    u.scan.format = pixfmt_888;
    u.scan.ln = -1;
    len = 4 * width;
    flags |= flag_header;
    return true;
}

bool jpg::decodedqt(unsigned char* p) {
    u32 n = seglen - 2;
    while (n) {
        if (n < 65) return seterror("length");
        u8 pq = p[0];
        if (pq > 3) return seterror("dqt");  // 16-bit tables and numbers above 3
        for (u32 i = 0; i < 64; i++) quant[pq][zigzag[i]] = p[1 + i];
        qdefined |= (u8)(1 << pq);
        p += 65;
        n -= 65;
    }
    return true;
}

bool jpg::decodedht(unsigned char* p) {
    u32 n = seglen - 2;
    while (n) {
        if (n < 17) return seterror("length");
        u32 tc = p[0] >> 4, th = p[0] & 15;
        if (tc > 1 || th > 3) return seterror("dht");
        u32 total = 0;
        for (u32 i = 1; i <= 16; i++) total += p[i];
        if (total > 256) return seterror("dht");
        if (n < 17 + total) return seterror("length");
        huffman& h = huff[2 * th + tc];
        memcpy(h.values, p + 17, total);
        if (!genhuff(2 * th + tc, p + 1)) return false;
        p += 17 + total;
        n -= 17 + total;
    }
    return true;
}

bool jpg::genhuff(unsigned table, const u8* counts) {
    huffman& h = huff[table];
    memset0(h.fast, sizeof h.fast);
    i32 code = 0, k = 0;
    for (u32 len = 1; len <= 16; len++) {
        i32 n = counts[len - 1];
        if (code + n > (1 << len)) return seterror("huffman");  // more codes than the length holds
        if (n) {
            h.valptr[len] = k - code;
            h.maxcode[len] = code + n - 1;
            if (len <= 9)
                for (i32 c = code; c < code + n; c++) {
                    u32 base = (u32)c << (9 - len);
                    for (u32 j = 0; j < (1u << (9 - len)); j++) h.fast[base + j] = (u16)(len << 8 | h.values[k + c - code]);
                }
        } else {
            h.maxcode[len] = -1;
        }
        code += n;
        k += n;
        code <<= 1;
    }
    h.maxcode[17] = 0x7FFFFFFF;
    if ((table & 1) && !h.fastac) h.fastac = (u32*)arena.getmem((int)(sizeof(u32) << fastacbits));
    for (u32 p = 0; h.fastac && p < (1u << fastacbits); p++) {
        u32 e = h.fast[p >> (fastacbits - 9)], len = e >> 8, rs = e & 0xFF, size = rs & 15;
        h.fastac[p] = 0;
        if (!len || !size || len + size > fastacbits) continue;
        i32 value = extend((p >> (fastacbits - len - size)) & ((1u << size) - 1), size);
        h.fastac[p] = (u32)value << 16 | (rs >> 4) << 8 | (len + size);
    }
    h.defined = 1;
    return true;
}

bool jpg::decodesos(unsigned char* p) {
    u32 n = seglen - 2;
    if (!(jflags & jflag_frame)) return seterror("sos before sof");
    if (n < 1) return seterror("length");
    nscan = p[0];
    if (!nscan || nscan > 4) return seterror("scan");
    if (n < 1 + 2 * nscan + 3) return seterror("length");
    for (u32 i = 0; i < nscan; i++) {
        u8 id = p[1 + 2 * i], t = p[2 + 2 * i];
        component* c = nullptr;
        for (u32 k = 0; k < ncomp; k++)
            if (comps[k].id == id) c = &comps[k];
        if (!c) return seterror("component");
        if ((t >> 4) > 3 || (t & 15) > 3) return seterror("dht");
        c->dctable = (u8)(2 * (t >> 4));
        c->actable = (u8)(2 * (t & 15) + 1);
        if (!huff[c->dctable].defined || !huff[c->actable].defined) return seterror("dht");
        if (!(qdefined & (1 << c->tq))) return seterror("dqt");
        scomp[i] = c;
    }
    ss = p[1 + 2 * nscan];
    se = p[2 + 2 * nscan];
    ah = (u8)(p[3 + 2 * nscan] >> 4);
    al = (u8)(p[3 + 2 * nscan] & 15);
    if (jflags & jflag_started) {
        // One interleaved scan holds the whole picture; a scan behind it is passed over.
        if (rowsout < height) return seterror("scan");
        state = state_skipscan;
        return true;
    }
    if (!initcomponents()) return false;
    initscan();
    return true;
}

bool jpg::initcomponents() {
    if (ncomp == 1) {
        comps[0].h = comps[0].v = 1;  // a single component is not interleaved: one block an MCU
        formatcode = fmt_grey;
        if (nscan != 1) return seterror("scan");
    } else if (ncomp == 3) {
        const component& y = comps[0];
        if (comps[1].h != 1 || comps[1].v != 1 || comps[2].h != 1 || comps[2].v != 1) return seterror("format");
        if (y.h == 1 && y.v == 1)
            formatcode = fmt_h1v1;
        else if (y.h == 2 && y.v == 2)
            formatcode = fmt_h2v2;
        else if (y.h == 2 && y.v == 1)
            formatcode = fmt_h2v1;
        else if (y.h == 1 && y.v == 2)
            formatcode = fmt_h1v2;
        else
            return seterror("format");
        if (nscan != 3) return seterror("scan");  // components in scans of their own
    } else {
        return seterror("fmt");
    }
    maxh = maxv = 1;
    for (u32 i = 0; i < ncomp; i++) {
        maxh = tmax(maxh, (u32)comps[i].h);
        maxv = tmax(maxv, (u32)comps[i].v);
    }
    mcusx = (width + 8 * maxh - 1) / (8 * maxh);
    mcusy = (height + 8 * maxv - 1) / (8 * maxv);
    for (u32 i = 0; i < ncomp; i++) {
        component& c = comps[i];
        c.stride = mcusx * c.h * 8;
        c.plane = (u8*)arena.getmem(checkedsize((u64)c.stride * c.v, 8));
    }
    outbuf = (u8*)arena.getmem(checkedsize((u64)maxv * 8 * 4, width));
    u.scan.ln = -1;
    jflags |= jflag_started;
    return true;
}

void jpg::initscan() {
    mcux = mcuy = 0;
    mcucount = 0;
    restartdue = 0;
    for (u32 i = 0; i < ncomp; i++) comps[i].dc = 0;
    acc = 0;
    nbits = 0;
    padbits = 0;
    stopped = 0;
    state = state_scan;
}

// ---- the bit reader ----

// Fills while at most 56 bits are held; a marker stops it (zero bits follow).
// Eight bytes at hand without a marker byte among them go in at once.
void jpg::fillbitbuf() {
    while (nbits <= 56 && !stopped && inpos < inlen) {
        if (inlen - inpos >= 8) {
            u64 w = 0;
            for (u32 i = 0; i < 8; i++) w = w << 8 | inbuf[inpos + i];
            // A byte 0xFF of w is a zero byte of ~w, which the usual test finds.
            u64 nw = ~w;
            if (!((nw - 0x0101010101010101ull) & ~nw & 0x8080808080808080ull)) {
                u32 k = (u32)(64 - nbits) / 8;
                acc = k == 8 ? w : acc << (8 * k) | w >> (64 - 8 * k);
                nbits += (i32)(8 * k);
                inpos += k;
                return;
            }
        }
        u8 b = inbuf[inpos];
        if (b != markerbyte) {
            acc = acc << 8 | b;
            nbits += 8;
            inpos++;
            continue;
        }
        if (inpos + 1 >= inlen) return;  // stuffing or a marker: the next byte tells
        u8 b2 = inbuf[inpos + 1];
        if (b2 == stuffedzero) {
            acc = acc << 8 | markerbyte;
            nbits += 8;
            inpos += 2;
        } else if (b2 == markerbyte) {
            inpos++;  // a fill byte in front of a marker
        } else {
            stopped = 1;
            stopcode = b2;
        }
    }
}

namespace {

// At least n bits held, zero bits after a marker; false: more input needed.
inline bool needbits(jpg& j, i32 n) {
    if (j.nbits >= n) return true;
    j.fillbitbuf();
    if (j.nbits >= n) return true;
    if (!j.stopped) return false;
    j.acc <<= 32;
    j.nbits += 32;
    j.padbits += 32;
    return true;
}

inline u32 peekbits(const jpg& j, i32 n) { return (u32)(j.acc >> (j.nbits - n)) & ((1u << n) - 1); }

}  // namespace

// A symbol of the table: -1 for a code the table does not have, -2 when
// more input is needed.
int jpg::getcode(unsigned table) {
    const huffman& h = huff[table];
    if (needbits(*this, 16)) {
        u16 e = h.fast[peekbits(*this, 9)];
        if (e) {
            nbits -= e >> 8;
            return e & 0xFF;
        }
    }
    // Longer codes, and near the end of the bytes at hand whatever bits are held.
    for (i32 len = 1; len <= 16; len++) {
        if (len > nbits) return -2;
        i32 c = (i32)peekbits(*this, len);
        if (c <= h.maxcode[len]) {
            i32 idx = h.valptr[len] + c;
            if (idx < 0 || idx > 255) return -1;
            nbits -= len;
            return h.values[idx];
        }
    }
    return -1;
}

void jpg::stopbitbuf() {
    acc = 0;
    nbits = 0;
    padbits = 0;
}

// ---- entropy decoding ----

// 1 a block decoded, 0 more input needed, -1 an error.
int jpg::decodeblock(component& c) {
    memset0(coef, sizeof coef);
    acterms = 0;
    int s = getcode(c.dctable);
    if (s < 0) return s == -2 ? 0 : (seterror("huffman code"), -1);
    if (s > 15) return seterror("dc size"), -1;
    i32 diff = 0;
    if (s) {
        if (!needbits(*this, s)) return 0;
        diff = extend(peekbits(*this, s), (u32)s);
        nbits -= s;
    }
    c.dc = (i32)((u32)c.dc + (u32)diff);
    coef[0] = (i16)c.dc;
    const huffman& ac = huff[c.actable];
    for (u32 k = 1; k < 64;) {
        // A code and its value bits within the 11-bit look-ahead, when 16
        // bits are held: one table step. (The fill is the one getcode makes.)
        if (nbits < 16) fillbitbuf();
        if (nbits >= 16) {
            u32 e = ac.fastac[peekbits(*this, fastacbits)];
            if (e) {
                k += (e >> 8) & 15;
                if (k > 63) return seterror("ac index"), -1;
                coef[zigzag[k]] = (i16)(e >> 16);
                nbits -= (i32)(e & 0xFF);
                acterms = 1;
                k++;
                continue;
            }
        }
        int rs = getcode(c.actable);
        if (rs < 0) return rs == -2 ? 0 : (seterror("huffman code"), -1);
        u32 r = (u32)rs >> 4, sz = (u32)rs & 15;
        if (!sz) {
            if (r != 15) break;  // end of block
            k += 16;
            continue;
        }
        k += r;
        if (k > 63) return seterror("ac index"), -1;
        if (!needbits(*this, (i32)sz)) return 0;
        coef[zigzag[k]] = (i16)extend(peekbits(*this, (i32)sz), sz);
        nbits -= (i32)sz;
        acterms = 1;
        k++;
    }
    return 1;
}

// After a restart interval the reader must stand at RSTn: predictors and
// bits start again. A marker that came early (the bits after it read as
// zeros) or data before the marker both end at the next RSTn.
bool jpg::restart() {
    acc = 0;
    nbits = 0;
    padbits = 0;
    while (!stopped) {
        if (inpos + 1 >= inlen) return false;
        if (inbuf[inpos] == markerbyte && inbuf[inpos + 1] != stuffedzero && inbuf[inpos + 1] != markerbyte) {
            stopped = 1;
            stopcode = inbuf[inpos + 1];
            break;
        }
        inpos++;
    }
    if (isrestart(stopcode)) {
        inpos += 2;
        stopped = 0;
    }
    for (u32 i = 0; i < ncomp; i++) comps[i].dc = 0;
    mcucount = 0;
    restartdue = 0;
    return true;
}

int jpg::decodemcu() {
    if (restartdue && !restart()) return 0;
    snapshot s = {inpos, acc, nbits, padbits, stopped, {comps[0].dc, comps[1].dc, comps[2].dc, comps[3].dc}};
    for (u32 i = 0; i < nscan; i++) {
        component& c = *scomp[i];
        for (u32 v = 0; v < c.v; v++)
            for (u32 h = 0; h < c.h; h++) {
                int r = decodeblock(c);
                if (r <= 0) {
                    if (!r) {
                        inpos = s.inpos;
                        acc = s.acc;
                        nbits = s.nbits;
                        padbits = s.padbits;
                        stopped = s.stopped;
                        for (u32 k = 0; k < 4; k++) comps[k].dc = s.dc[k];
                    }
                    return r;
                }
                u8* at = c.plane + v * 8 * c.stride + (mcux * c.h + h) * 8;
                if (!acterms)
                    idctdc(coef[0], quant[c.tq][0], at, c.stride);
                else if (!vectors || !idctq8x8vector(coef, quant[c.tq], at, c.stride))
                    idctq8x8(coef, quant[c.tq], at, c.stride);
            }
    }
    // The bits after a marker read as zeros. An MCU that needed them has
    // run out of data: at RSTn the interval resynchronises, at any other
    // marker (EOI of a file cut short, the next segment) the scan ended
    // before its last MCU.
    if ((u32)nbits < padbits && !isrestart(stopcode)) return seterror("truncated"), -1;
    mcux++;
    mcucount++;
    bool last = mcux >= mcusx && mcuy + 1 >= mcusy;
    if (restartinterval && mcucount >= restartinterval && !last) restartdue = 1;
    return 1;
}

bool jpg::scan() {
    for (;;) {
        int r = decodemcu();
        if (r < 0) return false;
        if (!r) {
            if (more()) continue;
            // The input ended inside the scan: the finished rows are out.
            if (inputended()) return seterror("truncated");
            return false;
        }
        if (mcux >= mcusx) {
            mcux = 0;
            decodescanlines();
            mcuy++;
            return true;
        }
    }
}

bool jpg::skiptomarker() {
    stopbitbuf();
    stopped = 0;
    for (;;) {
        while (inpos + 1 < inlen) {
            const u8* b = inbuf + inpos;
            if (b[0] == markerbyte && b[1] != stuffedzero && !isrestart(b[1]) && b[1] != markerbyte) {
                state = state_marker;
                return true;
            }
            inpos++;
        }
        if (!more()) {
            if (inputended()) {
                state = state_marker;
                return true;  // the marker state reports how the file ended
            }
            return false;
        }
    }
}

// ---- the transform ----

namespace {

// One 8-point inverse DCT of the islow kind (Loeffler, Ligtenberg,
// Moschytz): the eight sums before descaling, in output order. The even
// part's first input carries whatever the pass adds (rounding, level).
inline void idct8(i64 x0, i64 x1, i64 x2, i64 x3, i64 x4, i64 x5, i64 x6, i64 x7, i64 o[8]) {
    i64 z1 = (x2 + x6) * fix_0_541196100;
    i64 even2 = z1 + x6 * -fix_1_847759065;
    i64 even3 = z1 + x2 * fix_0_765366865;
    i64 even0 = (x0 + x4) * (1 << constbits);
    i64 even1 = (x0 - x4) * (1 << constbits);
    z1 = x7 + x1;
    i64 z2 = x5 + x3, z3 = x7 + x3, z4 = x5 + x1;
    i64 z5 = (z3 + z4) * fix_1_175875602;
    i64 odd0 = x7 * fix_0_298631336, odd1 = x5 * fix_2_053119869;
    i64 odd2 = x3 * fix_3_072711026, odd3 = x1 * fix_1_501321110;
    z1 *= -fix_0_899976223;
    z2 *= -fix_2_562915447;
    z3 = z3 * -fix_1_961570560 + z5;
    z4 = z4 * -fix_0_390180644 + z5;
    islowoutputs(even0, even1, even2, even3, odd0 + z1 + z3, odd1 + z2 + z4, odd2 + z2 + z3, odd3 + z1 + z4, o);
}

}  // namespace

// Columns first (a column without AC terms is its DC << 2 throughout),
// descaled by 11 bits; then rows, descaled by 18 bits, with 16400 added to
// the DC term: 16 for rounding and 16384 for the level of the samples.
void jpg::idctq8x8(short* in, const unsigned char* q, unsigned char* out, unsigned stride) {
    i32 ws[64];
    i64 o[8];
    const int sh1 = constbits - pass1bits;
    const i64 half = (i64)1 << (sh1 - 1);
    for (int col = 0; col < 8; col++) {
        const short* c = in + col;
        const u8* qc = q + col;
        i32* w = ws + col;
        if (!c[8] && !c[16] && !c[24] && !c[32] && !c[40] && !c[48] && !c[56]) {
            i32 dc = (i32)c[0] * qc[0] * (1 << pass1bits);
            for (int i = 0; i < 8; i++) w[8 * i] = dc;
            continue;
        }
        idct8((i64)c[0] * qc[0], (i64)c[8] * qc[8], (i64)c[16] * qc[16], (i64)c[24] * qc[24], (i64)c[32] * qc[32],
              (i64)c[40] * qc[40], (i64)c[48] * qc[48], (i64)c[56] * qc[56], o);
        for (int i = 0; i < 8; i++) w[8 * i] = (i32)((o[i] + half) >> sh1);
    }
    const int sh2 = constbits + pass1bits + 3;
    for (int row = 0; row < 8; row++) {
        const i32* w = ws + 8 * row;
        u8* r = out + row * stride;
        idct8((i64)w[0] + 16400, w[1], w[2], w[3], w[4], w[5], w[6], w[7], o);
        for (int i = 0; i < 8; i++) r[i] = rangelimit.v[o[i] >> sh2 & 1023];
    }
}

// A block of its DC term alone: the columns give 4 dc q in column 0 and 0
// elsewhere, so every row pass sees that one input, and all 64 samples are
// the same.
void jpg::idctdc(i32 dc, u32 q, unsigned char* out, unsigned stride) {
    i64 sum = ((i64)dc * q * (1 << pass1bits) + 16400) * (1 << constbits);
    u64 eight = rangelimit.v[sum >> (constbits + pass1bits + 3) & 1023] * 0x0101010101010101ull;
    for (int row = 0; row < 8; row++) memcpy(out + row * stride, &eight, 8);
}

// ---- the rows ----

// One MCU row into the output rows; each chroma sample serves the maxh x
// maxv pixels it covers.
void jpg::decodescanlines() {
    u32 rows = formatcode == fmt_grey ? 8 : maxv * 8;
    const component& y = comps[0];
    bool grey = formatcode == fmt_grey;
    u32 vs = !grey && maxv == 2 ? 1 : 0;
    for (u32 r = 0; r < rows; r++) {
        const u8* yp = y.plane + r * y.stride;
        const u8* bp = grey ? nullptr : comps[1].plane + (r >> vs) * comps[1].stride;
        const u8* rp = grey ? nullptr : comps[2].plane + (r >> vs) * comps[2].stride;
        u32* orow = (u32*)outbuf + r * width;
        bool half = !grey && maxh == 2;
        u32 done = vectors ? convertrowvector(formatcode, yp, bp, rp, orow, width, half) : 0;
        // The rest of the row; the chroma of pixel x lies at x or x / 2.
        u32 c = half ? done / 2 : done;
        convertrow(formatcode, yp + done, bp ? bp + c : nullptr, rp ? rp + c : nullptr, orow + done, width - done, half);
    }
    outrow = 0;
    outrows = tmin(rows, height - rowsout);
    state = state_rows;
}

void jpg::convertrow(u32 format, const u8* y, const u8* cb, const u8* cr, u32* out, u32 n, bool halfchroma) {
    if (format == fmt_grey) {
        for (u32 x = 0; x < n; x++) out[x] = y[x] * 0x010101u;
        return;
    }
    u32 hs = halfchroma ? 1 : 0;
    for (u32 x = 0; x < n; x++) out[x] = ycbcr(y[x], cb[x >> hs], cr[x >> hs]);
}

bool jpg::sendscanlines() {
    if (outrow >= outrows) {
        state = mcuy >= mcusy ? state_skipscan : state_scan;
        return true;
    }
    u.scan.ln++;
    payload = outbuf + outrow * 4 * width;
    len = 4 * width;
    outrow++;
    rowsout++;
    sflags |= sflag_ready;
    return true;
}

u32 jpg_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return streamcodec_concb<jpg>(m, command, a, b, ptr);
}

}  // namespace tw8
