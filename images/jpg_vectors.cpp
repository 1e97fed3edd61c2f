// The JPEG decoder's inner loops in SSE2, byte for byte those of jpg.cpp:
// the islow inverse DCT of a block and the conversion of YCbCr (or grey)
// rows with their chroma replicated. Without SSE2 (the ARM build) they
// decline and the scalar loops run.
#include "jpg.h"
#include "jpg_islow.h"

#include "runtime/vectors.h"

#if TW8_VECTORS
#include <emmintrin.h>
#endif

namespace tw8 {

#if TW8_VECTORS

namespace {

// The islow transform as integer sums of products: its constants gathered
// so that every output is a sum over pairs of inputs, the same sums as
// jpg.cpp's butterflies, term by term, so the results are equal while
// nothing leaves 32 bits. With 16-bit inputs the largest output is 61214 x
// 32768 (plus the row pass's level), below 2^31.
enum : i16 {
    even2a = fix_0_541196100 + fix_0_765366865,  // x2 and x6 in the even sum 3
    even6a = fix_0_541196100,
    even2b = fix_0_541196100,  // x2 and x6 in the even sum 2
    even6b = fix_0_541196100 - fix_1_847759065,
    // The odd sums, with z5 = (x1 + x3 + x5 + x7) 1.175875602 spread over them.
    odd0_1 = fix_1_175875602 - fix_0_899976223,
    odd0_3 = fix_1_175875602 - fix_1_961570560,
    odd0_5 = fix_1_175875602,
    odd0_7 = fix_0_298631336 - fix_0_899976223 - fix_1_961570560 + fix_1_175875602,
    odd1_1 = fix_1_175875602 - fix_0_390180644,
    odd1_3 = fix_1_175875602 - fix_2_562915447,
    odd1_5 = fix_2_053119869 - fix_2_562915447 - fix_0_390180644 + fix_1_175875602,
    odd1_7 = fix_1_175875602,
    odd2_1 = fix_1_175875602,
    odd2_3 = fix_3_072711026 - fix_2_562915447 - fix_1_961570560 + fix_1_175875602,
    odd2_5 = fix_1_175875602 - fix_2_562915447,
    odd2_7 = fix_1_175875602 - fix_1_961570560,
    odd3_1 = fix_1_501321110 - fix_0_899976223 - fix_0_390180644 + fix_1_175875602,
    odd3_3 = fix_1_175875602,
    odd3_5 = fix_1_175875602 - fix_0_390180644,
    odd3_7 = fix_1_175875602 - fix_0_899976223,
};

// Four 32-bit lanes for each half of eight 16-bit lanes.
struct wide {
    __m128i lo, hi;
};
inline wide operator+(wide a, wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline wide operator-(wide a, wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }

// a * ka + b * kb in every lane.
inline wide pairsum(__m128i a, __m128i b, i16 ka, i16 kb) {
    __m128i k = _mm_set_epi16(kb, ka, kb, ka, kb, ka, kb, ka);
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
}

// The eight sums of one 8-point pass over eight rows of lanes; level is
// added to the even part's first input (times 2^13).
inline void pass(const __m128i x[8], i32 level, wide o[8]) {
    const i16 one = 1 << islowconstbits;
    wide even3 = pairsum(x[2], x[6], even2a, even6a), even2 = pairsum(x[2], x[6], even2b, even6b);
    __m128i lv = _mm_set1_epi32(level * one);
    wide even0 = pairsum(x[0], x[4], one, one) + wide{lv, lv};
    wide even1 = pairsum(x[0], x[4], one, -one) + wide{lv, lv};
    islowoutputs(even0, even1, even2, even3, pairsum(x[1], x[3], odd0_1, odd0_3) + pairsum(x[5], x[7], odd0_5, odd0_7),
                 pairsum(x[1], x[3], odd1_1, odd1_3) + pairsum(x[5], x[7], odd1_5, odd1_7),
                 pairsum(x[1], x[3], odd2_1, odd2_3) + pairsum(x[5], x[7], odd2_5, odd2_7),
                 pairsum(x[1], x[3], odd3_1, odd3_3) + pairsum(x[5], x[7], odd3_5, odd3_7), o);
}

// Rows become columns.
inline void transpose(__m128i r[8]) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Lanes whose 32-bit value v lies outside -32768 to 32767 leave bits in
// (v + 32768) >> 16.
inline __m128i outside16(wide v) {
    __m128i bias = _mm_set1_epi32(0x8000);
    return _mm_or_si128(_mm_srli_epi32(_mm_add_epi32(v.lo, bias), 16), _mm_srli_epi32(_mm_add_epi32(v.hi, bias), 16));
}

// The pixels 0x00RRGGBB of sixteen red, green and blue bytes.
inline void storepixels(u32* out, __m128i r, __m128i g, __m128i b) {
    __m128i zero = _mm_setzero_si128();
    __m128i bglo = _mm_unpacklo_epi8(b, g), bghi = _mm_unpackhi_epi8(b, g);
    __m128i rlo = _mm_unpacklo_epi8(r, zero), rhi = _mm_unpackhi_epi8(r, zero);
    _mm_storeu_si128((__m128i*)out, _mm_unpacklo_epi16(bglo, rlo));
    _mm_storeu_si128((__m128i*)(out + 4), _mm_unpackhi_epi16(bglo, rlo));
    _mm_storeu_si128((__m128i*)(out + 8), _mm_unpacklo_epi16(bghi, rhi));
    _mm_storeu_si128((__m128i*)(out + 12), _mm_unpackhi_epi16(bghi, rhi));
}

// (x * k + 32768) >> 16 in each of eight lanes (x from -128 to 127), as
// the pair x, 2 times k, 16384.
inline __m128i scaled(__m128i x, i16 k) {
    wide w = pairsum(x, _mm_set1_epi16(2), k, 16384);
    return _mm_packs_epi32(_mm_srai_epi32(w.lo, 16), _mm_srai_epi32(w.hi, 16));
}

// What eight chroma pairs add to the luma in red, green and blue, by the
// colour rule of jpg.cpp: with x the chroma less 128, 1.402 = 1 + 26345 /
// 2^16, 1.772 = 2 - 14942 / 2^16 and 0.714136 = 1 - 18734 / 2^16, so that
// every product fits 16 bits.
struct chroma {
    __m128i r, g, b;
};
inline chroma chroma8(__m128i cb, __m128i cr) {
    __m128i level = _mm_set1_epi16(128);
    __m128i xb = _mm_sub_epi16(cb, level), xr = _mm_sub_epi16(cr, level);
    wide gw = pairsum(xb, xr, -22554, 18734);
    __m128i half = _mm_set1_epi32(32768);
    __m128i gs = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(gw.lo, half), 16),
                                 _mm_srai_epi32(_mm_add_epi32(gw.hi, half), 16));
    return {_mm_add_epi16(xr, scaled(xr, 26345)), _mm_sub_epi16(gs, xr),
            _mm_add_epi16(_mm_add_epi16(xb, xb), scaled(xb, -14942))};
}

// Sixteen pixels of sixteen luma bytes and the chroma of their two halves,
// clamped to 0 to 255 by the packing.
inline void colour16(u32* out, __m128i y, chroma lo, chroma hi) {
    __m128i zero = _mm_setzero_si128();
    __m128i ylo = _mm_unpacklo_epi8(y, zero), yhi = _mm_unpackhi_epi8(y, zero);
    storepixels(out, _mm_packus_epi16(_mm_add_epi16(ylo, lo.r), _mm_add_epi16(yhi, hi.r)),
                _mm_packus_epi16(_mm_add_epi16(ylo, lo.g), _mm_add_epi16(yhi, hi.g)),
                _mm_packus_epi16(_mm_add_epi16(ylo, lo.b), _mm_add_epi16(yhi, hi.b)));
}

}  // namespace

bool jpg::idctq8x8vector(const short* in, const unsigned char* q, unsigned char* out, unsigned stride) {
    __m128i x[8];
    __m128i bad = _mm_setzero_si128(), zero = _mm_setzero_si128();
    for (int k = 0; k < 8; k++) {
        __m128i c = _mm_loadu_si128((const __m128i*)(in + 8 * k));
        __m128i qk = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(q + 8 * k)), zero);
        __m128i lo = _mm_mullo_epi16(c, qk), hi = _mm_mulhi_epi16(c, qk);
        bad = _mm_or_si128(bad, _mm_xor_si128(hi, _mm_srai_epi16(lo, 15)));  // the product needs 17 bits or more
        x[k] = lo;
    }
    wide o[8];
    pass(x, 0, o);
    __m128i round = _mm_set1_epi32(1 << 10);
    for (int i = 0; i < 8; i++) {
        wide w = {_mm_srai_epi32(_mm_add_epi32(o[i].lo, round), 11), _mm_srai_epi32(_mm_add_epi32(o[i].hi, round), 11)};
        bad = _mm_or_si128(bad, outside16(w));
        x[i] = _mm_packs_epi32(w.lo, w.hi);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF) return false;
    transpose(x);
    pass(x, 16400, o);
    // (v >> 18) & 1023, less 384, clamped to 0 to 255: the range table.
    __m128i mask = _mm_set1_epi32(1023), level = _mm_set1_epi32(384);
    for (int i = 0; i < 8; i++) {
        __m128i lo = _mm_sub_epi32(_mm_and_si128(_mm_srai_epi32(o[i].lo, 18), mask), level);
        __m128i hi = _mm_sub_epi32(_mm_and_si128(_mm_srai_epi32(o[i].hi, 18), mask), level);
        x[i] = _mm_packs_epi32(lo, hi);
    }
    transpose(x);
    for (int r = 0; r < 8; r += 2) {
        __m128i two = _mm_packus_epi16(x[r], x[r + 1]);
        _mm_storel_epi64((__m128i*)(out + r * stride), two);
        _mm_storel_epi64((__m128i*)(out + (r + 1) * stride), _mm_unpackhi_epi64(two, two));
    }
    return true;
}

u32 jpg::convertrowvector(u32 format, const u8* y, const u8* cb, const u8* cr, u32* out, u32 n, bool halfchroma) {
    __m128i zero = _mm_setzero_si128();
    u32 x = 0;
    if (format == fmt_grey) {
        for (; x + 16 <= n; x += 16) {
            __m128i v = _mm_loadu_si128((const __m128i*)(y + x));
            __m128i vv = _mm_unpacklo_epi8(v, v), v0 = _mm_unpacklo_epi8(v, zero);
            __m128i ww = _mm_unpackhi_epi8(v, v), w0 = _mm_unpackhi_epi8(v, zero);
            _mm_storeu_si128((__m128i*)(out + x), _mm_unpacklo_epi16(vv, v0));
            _mm_storeu_si128((__m128i*)(out + x + 4), _mm_unpackhi_epi16(vv, v0));
            _mm_storeu_si128((__m128i*)(out + x + 8), _mm_unpacklo_epi16(ww, w0));
            _mm_storeu_si128((__m128i*)(out + x + 12), _mm_unpackhi_epi16(ww, w0));
        }
        return x;
    }
    for (; x + 16 <= n; x += 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)(y + x));
        if (halfchroma) {
            // Eight chroma pairs for sixteen pixels: each term serves two.
            chroma c = chroma8(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(cb + x / 2)), zero),
                               _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(cr + x / 2)), zero));
            chroma lo = {_mm_unpacklo_epi16(c.r, c.r), _mm_unpacklo_epi16(c.g, c.g), _mm_unpacklo_epi16(c.b, c.b)};
            chroma hi = {_mm_unpackhi_epi16(c.r, c.r), _mm_unpackhi_epi16(c.g, c.g), _mm_unpackhi_epi16(c.b, c.b)};
            colour16(out + x, v, lo, hi);
        } else {
            __m128i b = _mm_loadu_si128((const __m128i*)(cb + x)), r = _mm_loadu_si128((const __m128i*)(cr + x));
            colour16(out + x, v, chroma8(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(r, zero)),
                     chroma8(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(r, zero)));
        }
    }
    return x;
}

#else

bool jpg::idctq8x8vector(const short*, const unsigned char*, unsigned char*, unsigned) { return false; }

u32 jpg::convertrowvector(u32, const u8*, const u8*, const u8*, u32*, u32, bool) { return 0; }

#endif

}  // namespace tw8
