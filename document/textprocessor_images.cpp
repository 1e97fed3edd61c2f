// Images of the text processor: the size of an image file for the layout
// (read through the file module and the image reader up to the picture's
// header), and the rows of the image that the PDF writer is streaming,
// always exactly as many as its height says: RGB, and the alpha of a
// picture that has it (its soft mask; under PDF 1.0 blended over its
// ground instead).
#include "document/script.h"

#include "runtime/os.h"
#include "runtime/printf.h"

namespace tw8 {

namespace {

// The formats whose rows go into a PDF image as they are; the expand
// filter makes every other known format one of them.
bool rgbformat(u32 format) { return format == pixfmt_888 || format == pixfmt_8888; }

// Behind the RGB bytes of a row (3 * width) lie their hexadecimal digits
// (6 * width and a line end) and then the row's alpha (width).
inline u8* alphaof(u8* row, u32 width) { return row + 9 * (u64)width + 2; }

// A picture broken in its data: named, and not placed.
void brokenimage(imagestruct* e) {
    printf("tp image cannot be read: %s\n", e->path ? e->path : "");
    e->flags |= imageflag_broken;
}

}  // namespace

// Paths are opened as they stand, relative to the working directory like
// the include files; a directory, a FIFO or a device does not open. Only
// the header is read: the PDF writer and the preview decode the rows.
void textprocessor::readimageinfo(imagestruct& e) {
    userfont = 0;  // the file module is used for the image now
    imgreader.exit(false);
    bool ok = e.path && *e.path && filemodule.open(e.path);
    u32 w = 0, h = 0, format = 0;
    bool bottomup = false;
    if (ok) {
        connect(&filemodule, &imgreader);
        imgreader.command(cmd_advance);
        ok = imgreader.type == type_scanline && (imgreader.flags & flag_header) && !(imgreader.flags & flag_error) &&
             imageformatknown(imgreader.u.scan.format);
        w = imgreader.u.scan.xs;
        h = imgreader.u.scan.ys;
        format = imgreader.u.scan.format;
        bottomup = imgreader.u.scan.scanflags & scanflag_upsidedown;
        // Rows that come bottom row first are turned in memory, whole.
        ok = ok && imagesidesok(w, h) && (!bottomup || imagesizeok(w, h));
    }
    imgreader.exit(false);
    filemodule.exit(false);
    if (!ok) {
        brokenimage(&e);
        return;
    }
    e.width = w;
    e.height = h;
    if (bottomup) e.flags |= imageflag_bottomup;
    if (format == pixfmt_8888) e.flags |= imageflag_alpha;
}

// The source of the image's rows: a raster script's image through the
// reader, or the file through the reader; then the expand filter (and the
// flipper for rows that come bottom-up). Its first record, the header, is
// set aside; what the header read of the layout printed is not said again.
bool textprocessor::pdfimagestart(imagestruct* e) {
    userfont = 0;
    imgreader.exit(false);
    imgexpand.exit(false);
    imgflip.exit(false);
    pdf.imagecur = e;
    pdf.imagerowsdone = 0;
    pdf.imagesource = nullptr;
    u32 cap = checkedsize(e->width, 10, 2);
    if (cap > pdf.imagerowcap) {
        if (pdf.imagerow) mm->freemem(pdf.imagerow);
        pdf.imagerow = (u8*)mm->getmem(cap);
        pdf.imagerowcap = cap;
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
        brokenimage(e);
        return false;
    }
    connect(&imgreader, &imgexpand);
    pdf.imagesource = &imgexpand;
    if (e->flags & imageflag_bottomup) {
        connect(&imgexpand, &imgflip);
        pdf.imagesource = &imgflip;
    }
    data* rec = nullptr;
    if (e->picture) {
        pdf.imagesource->command(cmd_readdata, 128, 0, &rec);
    } else {
        consolemute mute;
        pdf.imagesource->command(cmd_readdata, 128, 0, &rec);
    }
    return true;
}

// The next row as RGB bytes, 3 * width of them; 0 once the height is
// reached, or when the source fails or ends early (the picture is broken:
// its stream ends there, and no page draws it). Pixels a row does not hold,
// and rows in a format without RGB, are white. The alpha of a picture that
// has it goes to the soft mask, or under PDF 1.0 is blended over the
// picture's ground.
u32 textprocessor::pdfimagenextrow(const u8** rgb, const u8** alpha) {
    imagestruct* e = pdf.imagecur;
    *alpha = nullptr;
    if (!e || pdf.imagerowsdone >= e->height || (e->flags & imageflag_broken)) return 0;
    data* rec = nullptr;
    u32 r = pdf.imagesource ? pdf.imagesource->command(cmd_readdata, 128, 0, &rec) : 0;
    if (!r || !rec || rec->type != type_scanline) {
        brokenimage(e);
        pdf.imagesource = nullptr;
        return 0;
    }
    u32 w = e->width;
    u8* out = pdf.imagerow;
    u8* a = alphaof(pdf.imagerow, w);
    u32 n = 0;
    u32 fmt = rec->u.scan.format;
    if (rgbformat(fmt)) {
        const u32* px = (const u32*)rec->payload;
        n = rec->payload ? (u32)tmin((u64)tmin(rec->u.scan.xs, w), (u64)rec->len / 4) : 0;
        bool withalpha = fmt == pixfmt_8888 && (e->flags & imageflag_alpha);
        bool blend = withalpha && !pdf.imagemask;
        for (u32 i = 0; i < n; i++) {
            u32 v = px[i], k = withalpha ? v >> 24 : 255;
            if (blend) v = imageblend(v, e->ground, k);
            out[3 * i] = (u8)(v >> 16);
            out[3 * i + 1] = (u8)(v >> 8);
            out[3 * i + 2] = (u8)v;
            a[i] = (u8)k;
        }
    } else {
        printf("pdf img format %u\n", fmt);
    }
    for (u32 i = n; i < w; i++) {
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = 0xFF;
        a[i] = 0xFF;
    }
    pdf.imagerowsdone++;
    *rgb = out;
    if (pdf.imagemask) *alpha = a;
    return 3 * w;
}

void textprocessor::pdfimageend() {
    imgreader.exit(false);
    imgexpand.exit(false);
    imgflip.exit(false);
    if (pdf.imagecur && !pdf.imagecur->picture) filemodule.exit(false);
    // A raster script's picture is drawn again where it is needed next.
    if (pdf.imagecur && pdf.imagecur->picture && pdf.imagecur->script) ((image*)pdf.imagecur->picture)->exit(false);
    pdf.imagesource = nullptr;
    pdf.imagecur = nullptr;
}

}  // namespace tw8
