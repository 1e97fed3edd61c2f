// One image decode with its checks, shared by the image fuzz target and the
// mutation sweep of the image tests: the bytes go through `imagereader`;
// every row handed on must fit the header (row bytes of the format, row
// number inside the height, no more rows than the height); a small image is
// loaded, encoded as a tw8 file and decoded again to the same pixels. What
// one input decodes is bounded, so that the fuzz targets try many inputs a
// second: the rows of a large picture are pulled only up to a few thousand
// pixels (a photo's first rows, its real entropy data among them), and those
// of a very wide one not at all.
#pragma once
#include "images/scanline.h"
#include "tests/fuzz/fuzzsupport.h"

namespace tw8fuzz {

const tw8::u64 rowlimit = (tw8::u64)1 << 12;  // pixels of rows pulled from one picture
const tw8::u64 loadlimit = rowlimit;           // pixels of an image that is loaded too
// The widest picture whose rows are pulled: a decoder makes a band of rows at
// once (a JPEG row of blocks, 16 rows), whatever the puller takes of it.
const tw8::u32 rowwidth = 640;

struct imagecheck {
    bool ok = true;
    bool decoded = false;  // header and every row, no error
    tw8::u32 rows = 0;
};

inline tw8::u32 bytesofrecord(tw8::u32 format, tw8::u32 xs) { return (tw8::u32)tw8::imagerowbytes(format, xs); }

// Pulls a scanline stream to its end and checks it.
inline void checkstream(tw8::module& producer, imagecheck& c, tw8::u32& xs, tw8::u32& ys, tw8::u32& format) {
    bool header = false;
    tw8::u64 pulled = 0;
    for (tw8::u32 guard = 0; guard < 200000; guard++) {
        tw8::data* rec = nullptr;
        tw8::u32 r = producer.command(tw8::cmd_readdata, 128, 0, &rec);
        if (!rec) return;
        if (!r) {
            if (rec->flags & tw8::flag_error) return;
            if (rec->flags & tw8::flag_end) {
                c.decoded = header && c.rows == ys;
                return;
            }
            if (rec->type == tw8::type_scanline && (rec->flags & tw8::flag_header) && !header) {
                header = true;
                xs = rec->u.scan.xs;
                ys = rec->u.scan.ys;
                format = rec->u.scan.format;
                if (!tw8::imagesidesok(xs, ys)) c.ok = false;
                if (xs > rowwidth) return;
                continue;
            }
            return;  // nothing more for now: the input is over
        }
        if (!header || rec->type != tw8::type_scanline) {
            c.ok = false;
            return;
        }
        c.rows++;
        if (c.rows > ys || rec->u.scan.ln < 0 || (tw8::u32)rec->u.scan.ln >= ys || rec->u.scan.xs != xs ||
            rec->u.scan.format != format || !rec->payload || rec->len < bytesofrecord(format, xs)) {
            c.ok = false;
            return;
        }
        // The rest of a large picture takes long and says little new.
        pulled += xs;
        if (pulled >= rowlimit && c.rows < ys) return;
    }
    c.ok = false;  // a stream that does not end
}

// Who decodes: the reader (by the first bytes), or one codec directly.
enum decoder { by_reader, by_png, by_jpg, by_bmp, by_pcx, by_cups };

// The module that decodes: the reader or one of the codecs, all on the stack
// of the caller.
struct decoders {
    tw8::imagereader reader;
    tw8::png pngcodec;
    tw8::jpg jpgcodec;
    tw8::bmp bmpcodec;
    tw8::pcx pcxcodec;
    tw8::cupsraster cupscodec;
    tw8::module* pick(decoder by) {
        switch (by) {
        case by_png: return &pngcodec;
        case by_jpg: return &jpgcodec;
        case by_bmp: return &bmpcodec;
        case by_pcx: return &pcxcodec;
        case by_cups: return &cupscodec;
        default: return &reader;
        }
    }
};

inline imagecheck checkimage(const tw8::u8* p, size_t n, size_t piece, decoder by = by_reader) {
    imagecheck c;
    tw8::u32 xs = 0, ys = 0, format = 0;
    {
        source src;
        initsource(src, p, n, piece);
        decoders all;
        tw8::module* producer = all.pick(by);
        tw8::connect(&src, producer);
        checkstream(*producer, c, xs, ys, format);
    }
    if (!c.ok || !c.decoded || (tw8::u64)xs * ys > loadlimit) return c;
    if (format != tw8::pixfmt_888 && format != tw8::pixfmt_8888 && format != tw8::pixfmt_565) return c;

    // Loaded, written as a tw8 file and read back: the same pixels.
    source src;
    initsource(src, p, n, piece);
    decoders all;
    tw8::module* producer = all.pick(by);
    tw8::connect(&src, producer);
    tw8::image first;
    tw8::connect(producer, &first);
    if (first.load(0, 0) != 1 || !first.isopen()) {
        c.ok = false;
        return c;
    }
    tw8::tw8image enc;
    tw8::connect(&first, &enc);
    tw8::u8* file = nullptr;
    size_t len = 0, cap = 0;
    for (int guard = 0; guard < 1000000; guard++) {
        unsigned char* b = nullptr;
        tw8::u32 k = enc.read(&b, 65536);
        if (!k) break;
        if (len + k > cap) {
            cap = (len + k) * 2;
            file = (tw8::u8*)realloc(file, cap);
        }
        tw8::memcpy(file + len, b, k);
        len += k;
    }
    source again;
    initsource(again, file, len, 0);
    tw8::imagereader reader2;
    tw8::connect(&again, &reader2);
    tw8::image second;
    tw8::connect(&reader2, &second);
    if (second.load(0, 0) != 1 || second.xs != first.xs || second.ys != first.ys || second.format != first.format)
        c.ok = false;
    for (tw8::i32 y = 0; c.ok && y < first.ys; y++)
        for (tw8::i32 x = 0; x < first.xs; x++) {
            tw8::u32 a = first.getpixel(x, y), b = second.getpixel(x, y);
            if (first.format == tw8::pixfmt_888) a &= 0xFFFFFF, b &= 0xFFFFFF;
            if (a != b) {
                c.ok = false;
                break;
            }
        }
    free(file);
    return c;
}

// The body of the image fuzz targets: the input whole and in pieces.
inline int fuzzone(const tw8::u8* data, size_t size, decoder by) {
    if (size > 1 << 16) return 0;
    const size_t pieces[2] = {0, 61};
    for (size_t piece : pieces) check(checkimage(data, size, piece, by).ok);
    return 0;
}

}  // namespace tw8fuzz
