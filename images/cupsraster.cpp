// The CUPS raster codec's step: the 1800-byte page header (sync word, sizes,
// one colour), then one row per step; and the encoder of format-1 pages.
#include "cupsraster.h"

#include "codecstep.h"
#include "image.h"
#include "runtime/byteorder.h"

namespace tw8 {

namespace {

// The bytes in file order. Only this order is accepted, in keeping with the little-endian reads of
// the header words; decodeheader refuses a page that begins otherwise.
const u8 sync[4] = {'3', 'S', 'a', 'R'};
// Bytes per line comes from the file and sets both the row buffer and the size of each read, so it
// is held to 1 MiB.
const u32 maxbytesperline = 1u << 20;
const u32 defaultresolution = 300;

// Word n of the header (the sync word is word 0).
inline u32 word(const u8* h, u32 n) { return getle32(h + 4 * n); }
// Copies the bits instead of converting the number: the word 0x3F800000 becomes 1.0, not
// 1065353216.
inline float fword(const u8* h, u32 n) {
    u32 v = word(h, n);
    float f;
    memcpy(&f, &v, 4);
    return f;
}
inline void putword(u8* h, u32 n, u32 v) { putle32(h + 4 * n, v); }
inline void putfword(u8* h, u32 n, float f) {
    u32 v;
    memcpy(&v, &f, 4);
    putle32(h + 4 * n, v);
}

}  // namespace

// writeheader divides by both resolutions, so neither may be 0 when encoding starts. The encoding
// steps never set them: a page is written at 300 dpi unless the fields are changed before its
// first row.
void cupsraster::init(mem* m) {
    streaminit(m, "cupsraster", cupsraster_concb);
    resolution[0] = resolution[1] = defaultresolution;
}

void cupsraster::mexit() {
    if (row) mm->freemem(row);
    row = nullptr;
}

// One step for each call. The first record picks the direction in start: bytes lead to state_rows,
// scanlines to state_encoding. An error flag, once set, stops every later step.
bool cupsraster::proc(unsigned) {
    if (flags & flag_error) return false;
    switch (state) {
    case state_header: return start();
    case state_rows: return readline_v3_1bit();
    case state_encoding: return encodenext();
    case state_finished:
        mfinished();
        return false;
    default: return false;
    }
}

// Every refusal comes before the row buffer is allocated, so a false answer leaves nothing to
// free.
bool cupsraster::decodeheader(unsigned char* h) {
    if (!memeq(h, sync, 4)) return false;
    resolution[0] = word(h, 70);
    resolution[1] = word(h, 71);
    for (u32 i = 0; i < 4; i++) bbox[i] = (i32)word(h, 72 + i);
    u32 w = word(h, 94), ht = word(h, 95);
    bytesperline = word(h, 99);
    colours = word(h, 106);
    scaling = fword(h, 107);
    pagesize[0] = fword(h, 108);
    pagesize[1] = fword(h, 109);
    for (u32 i = 0; i < 4; i++) imagingbox[i] = fword(h, 110 + i);
    bool verbose = flags & flag_verbose;
    if (verbose) {
        printf("cupsraster res %dx%d dpi\n", (int)resolution[0], (int)resolution[1]);
        printf("cupsraster bbox %d %d  %d x %d\n", bbox[0], bbox[1], bbox[2], bbox[3]);
    }
    if (colours != 1) {
        if (verbose) printf("cupsraster colors %d\n", (int)colours);
        return false;
    }
    if (verbose) {
        printf("cupsraster scalefactor %f\n", scaling);
        printf("cupsraster width/length %fx%f\n", pagesize[0], pagesize[1]);
        printf("cupsraster bbox %f %f  %f x %f\n", imagingbox[0], imagingbox[1], imagingbox[2], imagingbox[3]);
        printf("cupsraster res %ux%u\n", w, ht);
    }
    // A page of no rows ends at once, without a row, whatever width it
    // claims; any other needs a size within the limits, and its row covers
    // the width whatever bytes per line says.
    if (ht && !imagesidesok(w, ht)) return false;
    if (bytesperline > maxbytesperline) return false;
    // The larger of the two sizes: a width of 100 needs 13 bytes, so with 10 bytes per line the
    // row still gets 13.
    rowbytes = ht ? tmax(bytesperline, (u32)imagerowbytes(pixfmt_1, w)) : 0;
    row = (u8*)mm->getmem0(rowbytes ? rowbytes : 1);
    memset0(&u, sizeof u);
    type = type_scanline;
    u.scan.xs = w;
    u.scan.ys = ht;
    u.scan.format = pixfmt_1;
    // readline_v3_1bit counts up before it hands out a row, so the first row gets number 0.
    u.scan.ln = -1;
    // A set bit is black here, the reverse of the palette that a format-1 image gets when it
    // opens.
    pal[0] = 0xFFFFFF;
    pal[1] = 0x000000;
    u.scan.palette = pal;
    len = rowbytes;
    payload = row;
    state = ht ? state_rows : state_finished;
    return true;
}

bool cupsraster::start() {
    data* rec = nullptr;
    u32 r = mread(&rec, headersize, headersize);
    if (rec && rec->type == type_scanline) {
        if (!codec_firstrow(*this, rec, r)) return false;
        plainhead();
        if (rec->u.scan.format != pixfmt_1) {
            printf("cupsraster encode format %u\n", (unsigned)rec->u.scan.format);
            flags |= flag_error;
            return false;
        }
        // The header and the first row go out in the same step, as the record that revealed the
        // direction already holds that row; encodenext begins with the second.
        writeheader(rec);
        u32 n = (u32)imagerowbytes(pixfmt_1, rec->u.scan.xs);
        u8* o = mgetmem(n);
        memset0(o, n);
        if (rec->payload) memcpy(o, rec->payload, tmin(rec->len, n));
        state = state_encoding;
        return true;
    }
    if (!r || !rec || rec->type != type_bytestream) {
        if (inputdone()) flags |= flag_error;  // fewer than 1800 bytes
        return false;
    }
    // More may arrive than was asked for. The surplus is the start of the first row and goes back
    // to the input.
    if (r > headersize) mrewind(r - headersize);
    if (!decodeheader((unsigned char*)rec->payload)) {
        flags |= flag_error;
        return false;
    }
    if (state == state_finished) return true;  // a page of no rows: no picture, the stream ends
    flags |= flag_header | flag_open;
    return false;  // the header is the first answer
}

bool cupsraster::readline_v3_1bit() {
    // With 0 bytes per line nothing is read, and each row goes out as the zeroed buffer, which is
    // white.
    if (bytesperline) {
        unsigned char* p = nullptr;
        u32 r = mread(&p, bytesperline, bytesperline);
        if (!r) {
            if (inputdone()) flags |= flag_error;  // the page ends inside its rows
            return false;
        }
        if (r > bytesperline) mrewind(r - bytesperline);
        // Only the file's bytes are replaced. Bytes beyond them keep the zeros from allocation, so
        // the uncovered part of the width stays white.
        memcpy(row, p, bytesperline);
    }
    u.scan.ln++;
    len = rowbytes;
    payload = row;
    if ((u32)u.scan.ln + 1 >= u.scan.ys) state = state_finished;
    sflags |= sflag_ready;
    return true;
}

void cupsraster::writeheader(data* rec) {
    u32 w = rec->u.scan.xs, h = rec->u.scan.ys;
    u8* o = mgetmem(headersize);
    memset0(o, headersize);
    memcpy(o, sync, 4);
    putword(o, 70, resolution[0]);
    putword(o, 71, resolution[1]);
    // Whole points, rounded down: 2480 pixels at 300 dpi give 595. The float fields below keep the
    // fraction, 595.2.
    u32 pw = w * 72 / resolution[0], ph = h * 72 / resolution[1];
    putword(o, 74, pw);
    putword(o, 75, ph);
    putword(o, 94, w);
    putword(o, 95, h);
    putword(o, 99, (w + 7) / 8);
    putword(o, 106, 1);
    putfword(o, 107, 1.0f);
    float fw = (float)w * 72.0f / (float)resolution[0], fh = (float)h * 72.0f / (float)resolution[1];
    putfword(o, 108, fw);
    putfword(o, 109, fh);
    putfword(o, 112, fw);
    putfword(o, 113, fh);
}

bool cupsraster::encodenext() {
    data* rec = codec_nextrow(*this);
    if (!rec) return false;
    u32 n = (u32)imagerowbytes(pixfmt_1, rec->u.scan.xs);
    u8* o = mgetmem(n);
    // The output is zeroed first because a record may carry fewer bytes than its width needs; the
    // rest of the row is then 0, and surplus bytes are dropped. The header holds the first
    // record's width, so the rows after it must keep that width.
    memset0(o, n);
    if (rec->payload) memcpy(o, rec->payload, tmin(rec->len, n));
    return true;
}

u32 cupsraster_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return streamcodec_concb<cupsraster>(m, command, a, b, ptr);
}

}  // namespace tw8
