// Images of the text processor: the size of an image file for the layout
// (read through the file module and the image reader, and decoded whole so
// that a broken file gets no size), and the rows of the image that the PDF
// writer is streaming, always exactly as many as its height says.
#include "document/script.h"

#include "runtime/printf.h"

namespace tw8 {

namespace {

// The formats whose rows go into a PDF image as they are; the expand
// filter makes every other known format one of them.
bool rgbformat(u32 format) { return format == pixfmt_888 || format == pixfmt_8888; }

}  // namespace

// Paths are opened as they stand, relative to the working directory like
// the include files; a directory, a FIFO or a device does not open.
void textprocessor::readimageinfo(imagestruct& e) {
    userfont = 0;  // the file module is used for the image now
    imgreader.exit(false);
    bool ok = e.path && *e.path && filemodule.open(e.path);
    u32 w = 0, h = 0;
    bool bottomup = false;
    if (ok) {
        connect(&filemodule, &imgreader);
        imgreader.command(cmd_advance);
        ok = imgreader.type == type_scanline && (imgreader.flags & flag_header) && !(imgreader.flags & flag_error) &&
             imageformatknown(imgreader.u.scan.format);
        w = imgreader.u.scan.xs;
        h = imgreader.u.scan.ys;
        bottomup = imgreader.u.scan.scanflags & scanflag_upsidedown;
        ok = ok && w && h && w <= imagemaxside && h <= imagemaxside;
        // Every row must come: a file broken inside its data has no size either.
        u32 rows = 0;
        while (ok && rows < h) {
            data* rec = nullptr;
            if (!imgreader.read(&rec, 128)) break;
            rows++;
        }
        ok = ok && rows == h && !(imgreader.flags & flag_error);
    }
    imgreader.exit(false);
    filemodule.exit(false);
    if (!ok) {
        printf("tp image cannot be read: %s\n", e.path ? e.path : "");
        return;
    }
    e.width = w;
    e.height = h;
    if (bottomup) e.flags |= imageflag_bottomup;
}

// The source of the image's rows: a raster script's image through the
// reader, or the file through the reader; then the expand filter (and the
// flipper for rows that come bottom-up). Its first record, the header, is
// set aside.
bool textprocessor::pdfimagestart(imagestruct* e) {
    userfont = 0;
    imgreader.exit(false);
    imgexpand.exit(false);
    imgflip.exit(false);
    pdfimagecur = e;
    pdfimagerowsdone = 0;
    pdfimagesource = nullptr;
    u64 cap = (u64)e->width * 9 + 2;  // the RGB bytes, and their hexadecimal digits behind them
    if (cap > pdfimagerowcap) {
        if (pdfimagerow) mm->freemem(pdfimagerow);
        pdfimagerow = (u8*)mm->getmem((u32)cap);
        pdfimagerowcap = (u32)cap;
    }
    if (e->picture) {
        image* pic = (image*)e->picture;
        if (e->script) script_exec((scriptstruct*)e->script);  // draws the picture now
        pic->readstate = 0;
        pic->flags &= (u16)~flag_end;
        connect(pic, &imgreader);
    } else if (filemodule.open(e->path)) {
        connect(&filemodule, &imgreader);
    } else {
        printf("tp image cannot be read: %s\n", e->path ? e->path : "");
        return false;
    }
    connect(&imgreader, &imgexpand);
    pdfimagesource = &imgexpand;
    if (e->flags & imageflag_bottomup) {
        connect(&imgexpand, &imgflip);
        pdfimagesource = &imgflip;
    }
    data* rec = nullptr;
    pdfimagesource->command(cmd_readdata, 128, 0, &rec);
    return true;
}

// The next row as RGB bytes, 3 * width of them; 0 once the height is
// reached. Rows the source does not give (it failed or ended early, or gave
// a format without RGB) are white, so the stream always has its length.
u32 textprocessor::pdfimagenextrow(const u8** rgb) {
    imagestruct* e = pdfimagecur;
    if (!e || pdfimagerowsdone >= e->height) return 0;
    u32 w = e->width;
    u8* out = pdfimagerow;
    bool filled = false;
    if (pdfimagesource) {
        data* rec = nullptr;
        u32 r = pdfimagesource->command(cmd_readdata, 128, 0, &rec);
        if (r && rec && rec->type == type_scanline) {
            u32 fmt = rec->u.scan.format;
            if (rgbformat(fmt)) {
                const u32* px = (const u32*)rec->payload;
                u32 n = rec->payload ? (u32)tmin((u64)tmin(rec->u.scan.xs, w), (u64)rec->len / 4) : 0;
                for (u32 i = 0; i < n; i++) {
                    u32 v = px[i];
                    out[3 * i] = (u8)(v >> 16);
                    out[3 * i + 1] = (u8)(v >> 8);
                    out[3 * i + 2] = (u8)v;
                }
                for (u32 i = 3 * n; i < 3 * w; i++) out[i] = 0xFF;
                filled = true;
            } else {
                printf("pdf img format %u\n", fmt);
            }
        } else {
            printf("tp image broken: %s\n", e->path ? e->path : "");
            pdfimagesource = nullptr;
        }
    }
    if (!filled)
        for (u32 i = 0; i < 3 * w; i++) out[i] = 0xFF;
    pdfimagerowsdone++;
    *rgb = out;
    return 3 * w;
}

void textprocessor::pdfimageend() {
    imgreader.exit(false);
    imgexpand.exit(false);
    imgflip.exit(false);
    if (pdfimagecur && !pdfimagecur->picture) filemodule.exit(false);
    // A raster script's picture is drawn again where it is needed next.
    if (pdfimagecur && pdfimagecur->picture && pdfimagecur->script) ((image*)pdfimagecur->picture)->exit(false);
    pdfimagesource = nullptr;
    pdfimagecur = nullptr;
}

}  // namespace tw8
