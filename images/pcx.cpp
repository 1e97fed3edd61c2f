// The PCX codec's step: the 128-byte header and its layout, run-length
// decoding of whole lines (a run is cut at the line's end), the lines of
// every layout turned into rows, the palette at the end of a 256-colour file
// (the whole picture waits for it), and the run-length encoder.
#include "pcx.h"

#include "codecstep.h"
#include "image.h"
#include "runtime/byteorder.h"

namespace tw8 {

namespace {

const u8 manufacturer = 10;
const u8 palettemarker = 12;

}  // namespace

void pcx::init(mem* m) { streaminit(m, "pcx", pcx_concb); }

void pcx::mexit() {
    void* blocks[3] = {block, line, palwindow};
    for (void* b : blocks)
        if (b) mm->freemem(b);
    block = line = palwindow = nullptr;
    if (pal) mm->freemem(pal);
    pal = nullptr;
}

// Pushed input has ended: the end flags are cleared first, so that the
// steps still run and hand out what the input made.
u32 pcx::close() {
    flags &= (u16)~flag_end;
    sflags &= (u8)~sflag_inputended;
    return streamcodec<pcx>::close();
}

bool pcx::proc(unsigned) {
    if (flags & flag_error) return false;
    switch (state) {
    case state_header: return start();
    case state_lines: return readline();
    case state_linesall: return readline_all();
    case state_palette: return readpalette();
    case state_buffered: return sendbuffered();
    case state_finished:
        mfinished();
        return false;
    case state_encode888:
    case state_encode8: return encodenext();
    default:
        printf("s %u\n", state);
        flags |= flag_error;
        return false;
    }
}

// ---- decoding ----

bool pcx::decodeheader(unsigned char* h) {
    if (h[0] != manufacturer || h[1] >= 6) {
        flags |= flag_error;
        return false;
    }
    version = h[1];
    compressed = h[2] != 0;
    bits = h[3];
    u32 xmin = getle16(h + 4), ymin = getle16(h + 6), xmax = getle16(h + 8), ymax = getle16(h + 10);
    planes = h[65];
    bpl = getle16(h + 66);
    palinfo = getle16(h + 68);
    width = xmax >= xmin ? xmax - xmin + 1 : 0;
    height = ymax >= ymin ? ymax - ymin + 1 : 0;
    layout = 0;
    if (compressed) {
        if (bits == 8 && planes == 3 && version == 5) layout = layout_888;
        else if (bits == 8 && planes == 1 && version == 5 && palinfo == 2) layout = layout_grey;
        else if (bits == 8 && planes == 1 && version == 5 && palinfo < 2) layout = layout_endpalette;
        else if (bits == 1 && planes == 1) layout = layout_1x1;
        else if (bits == 4 && planes == 1) layout = layout_4x1;
        else if (bits == 2 && planes == 1) layout = layout_2x1;
        else if (bits == 1 && planes == 2) layout = layout_1x2;
        else if (bits == 1 && planes == 3) layout = layout_1x3;
        else if (bits == 1 && planes == 4) layout = layout_1x4;
    }
    // The sizes must hold together: a plane's line covers the width, and
    // the picture fits the limits (a picture whose palette comes behind its
    // rows is held whole until then).
    bool fits = layout == layout_endpalette ? imagesizeok(width, height) : imagesidesok(width, height);
    bool sizes = width && height && (u64)bpl * 8 / (bits ? bits : 1) >= width && fits;
    if (!layout || !sizes || (flags & flag_verbose)) {
        if (!layout || !sizes) printf("error ");
        printf("pcx %ux%u, fmt=%u bpp=%u planes=%u compressed=%u bpl=%u palinfo=%u\n", width, height, version, bits,
               planes, (u32)compressed, bpl, palinfo);
    }
    if (!layout || !sizes) {
        flags |= flag_error;
        return false;
    }
    pal = (u32*)mm->getmem(256 * 4);
    memset0(pal, 256 * 4);
    switch (layout) {
    case layout_grey:
        for (u32 i = 0; i < 256; i++) pal[i] = i * 0x010101u;
        break;
    case layout_1x1:
        pal[1] = 0xFFFFFF;
        break;
    case layout_1x3:
    case layout_1x4:
        if (version == 3) {
            for (u32 i = 0; i < 16; i++) {
                if (layout == layout_1x3)
                    pal[i] = i < 8 ? (i & 4 ? 0xFF0000 : 0) | (i & 2 ? 0x00FF00 : 0) | (i & 1 ? 0x0000FF : 0) : 0;
                else if (i < 8)
                    pal[i] = (i & 1 ? 0x800000u : 0) | (i & 2 ? 0x008000u : 0) | (i & 4 ? 0x000080u : 0);
                else
                    pal[i] = (i & 1 ? 0xFF0000u : 0x7F0000u) | (i & 2 ? 0x00FF00u : 0x007F00u) | (i & 4 ? 0x0000FFu : 0x00007Fu);
            }
            break;
        }
        [[fallthrough]];
    case layout_4x1:
    case layout_2x1:
    case layout_1x2:
        for (u32 i = 0; i < 16; i++) pal[i] = (u32)h[16 + 3 * i] << 16 | (u32)h[17 + 3 * i] << 8 | h[18 + 3 * i];
        break;
    default:
        break;
    }
    linelen = planes * bpl;
    line = (u8*)mm->getmem0(linelen);
    u64 blockbytes = layout == layout_888 ? 4 * (u64)width : layout == layout_endpalette ? (u64)width * height : width;
    block = (u8*)mm->getmem0((u32)blockbytes);
    memset0(&u, sizeof u);
    type = type_scanline;
    u.scan.xs = width;
    u.scan.ys = height;
    u.scan.format = (u16)(layout == layout_888 ? pixfmt_888 : pixfmt_8);
    u.scan.palette = layout == layout_888 ? nullptr : pal;
    u.scan.ln = -1;
    len = layout == layout_888 ? 4 * width : width;
    payload = block;
    flags |= flag_header | flag_open;
    state = layout == layout_endpalette ? state_linesall : state_lines;
    return true;
}

bool pcx::start() {
    data* rec = nullptr;
    u32 r = mread(&rec, headersize, headersize);
    if (rec && rec->type == type_scanline) {
        if (!codec_firstrow(*this, rec, r)) return false;
        plainhead();
        if (!generateheader(rec)) return false;
        if (state == state_encode8)
            encode8(rec);
        else
            encode888(rec);
        return true;
    }
    if (!r || !rec || rec->type != type_bytestream) {
        if (inputdone()) flags |= flag_error;  // fewer than 128 bytes
        return false;
    }
    if (r > headersize) mrewind(r - headersize);
    decodeheader((unsigned char*)rec->payload);
    return false;  // the header is the first answer
}

// One line of planes x bytes per line from the run-length data; a run is
// cut at the line's end. A file that ends early gives lines of zeros.
bool pcx::fillline() {
    // Once the input is over every further line is the zero line already
    // in the buffer: its cost is the row's, not that of a long line.
    if (inputover && !linefill) {
        if (!zeroline)
            for (u32 i = 0; i < linelen; i++) line[i] = 0;
        zeroline = 1;
        return true;
    }
    while (linefill < linelen) {
        if (runcount && !needvalue) {
            u32 k = tmin(runcount, linelen - linefill);
            for (u32 i = 0; i < k; i++) line[linefill + i] = runvalue;
            linefill += k;
            runcount -= k;
            continue;
        }
        if (inpos >= inlen) {
            unsigned char* p = nullptr;
            u32 n = inputover ? 0 : mread(&p, tmax(2 * linelen, 256u), 0);
            if (!n || !p) {
                if (!inputdone()) return false;
                // The rows still missing come as zeros: the source's end is
                // kept aside, so that the stream goes on until they are out.
                inputover = 1;
                flags &= (u16)~flag_end;
                sflags &= (u8)~sflag_inputended;
                for (u32 i = linefill; i < linelen; i++) line[i] = 0;
                linefill = linelen;
                runcount = needvalue = 0;
                break;
            }
            in = p;
            inlen = n;
            inpos = 0;
        }
        u8 b = in[inpos++];
        if (needvalue) {
            runvalue = b;
            needvalue = 0;
        } else if (b >= 0xC0) {
            runcount = b & 63;
            needvalue = 1;
        } else {
            line[linefill++] = b;
        }
    }
    linefill = 0;
    runcount = 0;
    needvalue = 0;
    return true;
}

void pcx::decodeline() {
    u32 w = width;
    const u8* p0 = line;
    if (layout == layout_888) {
        u32* o = (u32*)block;
        const u8 *g = line + bpl, *b = line + 2 * bpl;
        for (u32 x = 0; x < w; x++) o[x] = (u32)p0[x] << 16 | (u32)g[x] << 8 | b[x];
        return;
    }
    u8* o = block;
    switch (layout) {
    case layout_grey:
    case layout_endpalette:
        for (u32 x = 0; x < w; x++) o[x] = p0[x];
        break;
    case layout_1x1:
        for (u32 x = 0; x < w; x++) o[x] = (u8)((p0[x >> 3] >> (7 - (x & 7))) & 1);
        break;
    case layout_4x1:
        for (u32 x = 0; x < w; x++) o[x] = (u8)((p0[x >> 1] >> (x & 1 ? 0 : 4)) & 15);
        break;
    case layout_2x1:
        for (u32 x = 0; x < w; x++) o[x] = (u8)((p0[x >> 2] >> (6 - 2 * (x & 3))) & 3);
        break;
    default:
        for (u32 x = 0; x < w; x++) {
            u32 v = 0;
            for (u32 k = 0; k < planes; k++) v |= (u32)((line[k * bpl + (x >> 3)] >> (7 - (x & 7))) & 1) << k;
            o[x] = (u8)v;
        }
        break;
    }
}

bool pcx::readline() {
    if (!fillline()) return false;
    decodeline();
    u.scan.ln++;
    payload = block;
    len = layout == layout_888 ? 4 * width : width;
    if ((u32)u.scan.ln + 1 >= height) state = state_finished;
    sflags |= sflag_ready;
    return true;
}

void pcx::decodeline_all() {
    u8* row = block + (u64)(u.scan.ln + 1) * width;
    for (u32 x = 0; x < width; x++) row[x] = line[x];
}

// The picture waits in the block until the palette behind it is read.
bool pcx::readline_all() {
    if (!fillline()) return false;
    decodeline_all();
    u.scan.ln++;
    if ((u32)u.scan.ln + 1 >= height) {
        if (inpos < inlen) mrewind(inlen - inpos);
        in = nullptr;
        inlen = inpos = 0;
        palwindow = (u8*)mm->getmem(2 * endpalettesize);
        state = state_palette;
    }
    return true;
}

// The palette should follow the last row; should other bytes come between,
// the last 769 bytes of the file are taken.
bool pcx::readpalette() {
    u8* first = palwindow;
    u8* last = palwindow + endpalettesize;
    for (;;) {
        unsigned char* p = nullptr;
        u32 n = inputover ? 0 : mread(&p, 4096, 0);
        if (!n || !p) {
            if (!inputdone()) return false;
            break;
        }
        for (u32 i = 0; i < n; i++, palseen++) {
            if (palfirst < endpalettesize) first[palfirst++] = p[i];
            last[palseen % endpalettesize] = p[i];
        }
    }
    const u8* use = nullptr;
    u8 ordered[endpalettesize];
    if (palfirst == endpalettesize && first[0] == palettemarker) {
        use = first;
    } else if (palseen >= endpalettesize) {
        for (u32 i = 0; i < endpalettesize; i++) ordered[i] = last[(palseen + i) % endpalettesize];
        if (ordered[0] == palettemarker) use = ordered;
    }
    if (!use) {
        flags |= flag_error;
        return false;
    }
    for (u32 i = 0; i < 256; i++) pal[i] = (u32)use[1 + 3 * i] << 16 | (u32)use[2 + 3 * i] << 8 | use[3 + 3 * i];
    flags &= (u16)~flag_end;
    sflags &= (u8)~sflag_inputended;
    u.scan.ln = -1;
    state = state_buffered;
    return true;
}

bool pcx::sendbuffered() {
    u.scan.ln++;
    payload = block + (u64)u.scan.ln * width;
    len = width;
    if ((u32)u.scan.ln + 1 >= height) state = state_finished;
    sflags |= sflag_ready;
    return true;
}

// ---- encoding ----

bool pcx::generateheader(data* rec) {
    u32 fmt = rec->u.scan.format;
    if (fmt != pixfmt_8 && fmt != pixfmt_888 && fmt != pixfmt_8888) {
        printf("pcx encode format %u\n", fmt);
        flags |= flag_error;
        return false;
    }
    width = rec->u.scan.xs;
    height = rec->u.scan.ys;
    if (!imagesizeok(width, height)) {
        flags |= flag_error;
        return false;
    }
    u8* h = mgetmem(headersize);
    memset0(h, headersize);
    h[0] = manufacturer;
    h[1] = 5;
    h[2] = 1;
    h[3] = 8;
    putle16(h + 8, (u16)(width - 1));
    putle16(h + 10, (u16)(height - 1));
    h[65] = fmt == pixfmt_8 ? 1 : 3;
    putle16(h + 66, (u16)width);
    putle16(h + 68, 1);
    state = fmt == pixfmt_8 ? state_encode8 : state_encode888;
    flags |= flag_open;
    return true;
}

// Runs of equal bytes up to 63 as 0xC0 + count and the byte; a single byte
// of 0xC0 or above as 0xC1 and the byte. A run ends with the plane row.
void pcx::rle(const u8* p, u32 n, u32 stride) {
    u8* o = mgetmem(2 * n);
    u32 w = 0;
    for (u32 i = 0; i < n;) {
        u8 b = p[i * stride];
        u32 k = 1;
        while (i + k < n && k < 63 && p[(i + k) * stride] == b) k++;
        if (k > 1 || b >= 0xC0) o[w++] = (u8)(0xC0 + k);
        o[w++] = b;
        i += k;
    }
    mungetmem(2 * n - w);
}

void pcx::encode888(data* rec) {
    u32 w = width;
    const u8* px = (const u8*)rec->payload;
    if (!px || rec->len < 4 * w) {
        flags |= flag_error;
        return;
    }
    for (int k = 2; k >= 0; k--) rle(px + k, w, 4);
}

void pcx::encode8(data* rec) {
    u32 w = width;
    const u8* px = (const u8*)rec->payload;
    if (!px || rec->len < w) {
        flags |= flag_error;
        return;
    }
    rle(px, w, 1);
    if (rec->u.scan.ln == (i32)height - 1) {
        u8* o = mgetmem(endpalettesize);
        o[0] = palettemarker;
        const u32* p = rec->u.scan.palette;
        for (u32 i = 0; i < 256; i++) {
            u32 c = p ? p[i] : i * 0x010101u;
            o[1 + 3 * i] = (u8)(c >> 16);
            o[2 + 3 * i] = (u8)(c >> 8);
            o[3 + 3 * i] = (u8)c;
        }
    }
}

bool pcx::encodenext() {
    data* rec = codec_nextrow(*this);
    if (!rec) return false;
    if (state == state_encode8)
        encode8(rec);
    else
        encode888(rec);
    return true;
}

u32 pcx_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return streamcodec_concb<pcx>(m, command, a, b, ptr);
}

}  // namespace tw8
