// The image reader (detection by first bytes, data references, the chosen
// decoder's records mirrored), the vertical flip and the two
// nearest-neighbour scalers.
#include "scanline.h"

#include "runtime/byteorder.h"
#include "runtime/dir.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8 {

namespace {

// The search in start() compares exactly 8 bytes, the length of this text, so the two must change
// together.
const char* const base64marker = ";base64,";

// Clearing the flag after the stop makes a second call do nothing, so an exit may follow another
// exit.
void unregister(module* m) {
    if (m->flags & flag_registered) {
        process->stopthread(m);
        m->flags &= (u16)~flag_registered;
    }
}

// Bits per pixel of a format; 0 for an unknown one.
u32 pixelbits(u32 format) {
    // 888 counts as 32 bits because its pixels lie in 32-bit words here, the same as 8888. The 0
    // for other formats is what makes scale() refuse a record.
    switch (format) {
    case pixfmt_1: return 1;
    case pixfmt_8:
    case pixfmt_332: return 8;
    case pixfmt_555:
    case pixfmt_565: return 16;
    case pixfmt_888:
    case pixfmt_8888: return 32;
    default: return 0;
    }
}

}  // namespace

// ---- imagereader ----

void imagereader::init(mem* m) {
    // The wipe frees nothing, so whatever the object holds must be released by exit() first. It
    // also zeroes the mm of the embedded decoders, which mexit() tests.
    memset0(this, sizeof *this);
    moduleinit(m, "imagereader", imagereader_concb, type_scanline);
}

void imagereader::exit(bool final) {
    unregister(this);
    mexit();
    // mm is passed by value, so init() still has it after its memset0 has cleared the field.
    if (!final) init(mm);
}

// A decoder's mm is set once start() has chosen and initialised it; the others are still zero and
// are skipped. The child goes before b64, since it reads from b64's output pin.
void imagereader::mexit() {
    if (pngdec.mm) pngdec.exit(true);
    if (bmpdec.mm) bmpdec.exit(true);
    if (tw8.mm) tw8.exit(true);
    if (jpgdec.mm) jpgdec.exit(true);
    if (pcxdec.mm) pcxdec.exit(true);
    if (cupsdec.mm) cupsdec.exit(true);
    if (child) {
        child->exit(true);
        // exit(true) releases what the child holds, not the child itself, which came from getmem0.
        mm->freemem(child);
        child = nullptr;
    }
    if (b64.mm) b64.exit(true);
}

// Returns the read state of the matching decoder, or 0 for none. PNG and JPEG can be told from
// four bytes; the tw8, CUPS and PCX tests want 32. PCX has the weakest signature, two bytes with a
// range, and is therefore tried last.
u32 imagereader::detect(const u8* b, unsigned n) {
    if (n <= 3) return 0;
    if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return state_png;
    if (n >= 9 && b[0] == 'B' && b[1] == 'M' && !b[6] && !b[7]) return state_bmp;
    if (n >= 32 && b[0] == 't') return b[1] == 'w' && b[2] == '8' ? (u32)state_tw8image : 0u;
    // SOI and a marker behind it, whichever segment comes first.
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return state_jpg;
    if (n >= 32 && b[0] == '3' && b[1] == 'S' && b[2] == 'a' && b[3] == 'R') return state_cupsraster;
    if (n >= 32 && b[0] == 0x0A && b[1] <= 5) return state_pcx;
    return 0;
}

// The 0 answer together with flag_error tells the consumer that this is a failure and not a lack
// of input. advance() stops on the same flag.
u32 imagereader::unknown(const u8* bytes, unsigned n) {
    printf("imagereader unknown:\n");
    if (n) dumpmem(bytes, (int)n, 16);
    flags |= flag_error;
    return 0;
}

// Copies just the data part of the decoder's record, so the reader's pins and state stay as they
// are. The payload pointer is copied, not the row: the pixels still belong to the decoder. Flags
// come along, which is how header, end and error reach the consumer and advance().
u32 imagereader::mirror(data* rec, u32 answer, data** out) {
    if (rec && rec != this) memcpy((data*)this, rec, sizeof(data));
    *out = this;
    return answer;
}

// Runs while no decoder is chosen. It peeks at the first bytes, picks a state, hands the source
// pin to the decoder and lets read() carry on from there.
u32 imagereader::start(data** out, unsigned n) {
    data* rec = nullptr;
    u32 r = inpin.call(cmd_readdata, peeksize, 0, &rec);
    if (rec && rec->type == type_scanline) {
        // An image or another producer of scanlines: its records go on as
        // they are, the first one (its header, when it answered 0) too.
        state = state_passthrough;
        *out = rec;
        return 1;
    }
    if (!r) {
        // An input that has ended without a byte is no image either.
        if (rec && (rec->flags & (flag_end | flag_error))) return unknown(nullptr, 0);
        // Nothing has arrived yet. The state is unchanged, so the next read comes back here and
        // peeks again.
        return 0;
    }
    if (!rec) return 0;
    if (rec->type != type_bytestream) {
        rec->printdata();
        flags |= flag_error;
        return 0;
    }
    // Without a payload k is 0; detect() and the marker search then look at no byte, and unknown()
    // dumps none.
    u32 k = rec->payload ? tmin(r, rec->len) : 0;
    const u8* b = (const u8*)rec->payload;
    u32 picked = detect(b, k);
    pin* source = inpin.peer;
    module* decoder = nullptr;
    switch (picked) {
    case state_png:
        pngdec.init(mm);
        decoder = &pngdec;
        break;
    case state_tw8image:
        tw8.init(mm);
        decoder = &tw8;
        break;
    case state_jpg:
        jpgdec.init(mm);
        decoder = &jpgdec;
        break;
    case state_bmp:
        bmpdec.init(mm);
        decoder = &bmpdec;
        break;
    case state_pcx:
        pcxdec.init(mm);
        decoder = &pcxdec;
        break;
    case state_cupsraster:
        cupsdec.init(mm);
        decoder = &cupsdec;
        break;
    default:
        break;
    }
    if (decoder) {
        // All the peeked bytes go back before the source is connected, because the decoder has to
        // parse the file from its first byte.
        inpin.call(cmd_giveback, (int)k);
        connect(*source, decoder->inpin);
        // Just the verbose bit is taken over from the reader; the decoder's other flags stay its
        // own.
        decoder->flags = (u16)((decoder->flags & ~flag_verbose) | (flags & flag_verbose));
        state = picked;
        // The state is set by now, so this call goes to the decoder and not into start() again.
        return read(out, n);
    }
    const u8* marker = nullptr;
    // The bound i + 8 <= k keeps the comparison inside the peeked bytes; with fewer than 8 of them
    // the loop does not run.
    for (u32 i = 0; i + 8 <= k && !marker; i++)
        if (memeq(b + i, base64marker, 8)) marker = b + i;
    if (!marker) return unknown(b, k);
    // A data reference: the text behind ";base64," goes through the base64
    // decoder into a reader of its own.
    u32 after = (u32)(marker - b) + 8;
    // The child is a full reader that detects the format of the decoded bytes itself. It is
    // allocated on first need, as a class cannot contain itself, and lives until mexit().
    if (!child) {
        child = (imagereader*)mm->getmem0(sizeof(imagereader));
        child->init(mm);
    }
    child->flags |= flags & flag_verbose;
    b64.init(mm);
    if (k > after) inpin.call(cmd_giveback, (int)(k - after));
    connect(*source, b64.inpin);
    connect(b64.outpin, child->inpin);
    state = state_base64;
    return read(out, n);
}

// Passes the call to the decoder that start() chose and mirrors its record. *out is set first, so
// the caller has a record to inspect even when the answer is 0.
u32 imagereader::read(data** out, unsigned n) {
    data* rec = nullptr;
    *out = this;
    switch (state) {
    case state_detect:
        return start(out, n);
    case state_png: {
        u32 r = pngdec.read(&rec, n);
        return mirror(rec, r, out);
    }
    case state_tw8image: {
        u32 r = tw8.read(&rec, n);
        return mirror(rec, r, out);
    }
    case state_jpg: {
        u32 r = jpgdec.read(&rec, n);
        return mirror(rec, r, out);
    }
    case state_bmp: {
        u32 r = bmpdec.read(&rec, n);
        return mirror(rec, r, out);
    }
    case state_pcx: {
        u32 r = pcxdec.read(&rec, n);
        return mirror(rec, r, out);
    }
    case state_cupsraster: {
        u32 r = cupsdec.read(&rec, n);
        return mirror(rec, r, out);
    }
    // Here the source's own record is handed on, without mirroring.
    case state_passthrough: {
        u32 r = inpin.call(cmd_readdata, 128, 0, &rec);
        if (rec) *out = rec;
        return r;
    }
    case state_base64: {
        u32 r = child->read(&rec, n);
        return mirror(rec, r, out);
    }
    default:
        return 0;
    }
}

// Pulls records until the reader's flags show a header or an error. An answer of 0 also ends the
// loop, so it does not spin on an input that has nothing to give.
void imagereader::advance() {
    while (!(flags & (flag_error | flag_header))) {
        data* rec = nullptr;
        if (!read(&rec, 128)) break;
    }
}

u32 imagereader_concb(void* m, unsigned command, int a, int, const void* ptr) {
    imagereader* t = (imagereader*)m;
    switch (command) {
    case cmd_readdata:
        // A null ptr leaves no place for the record, so nothing is read; a negative size becomes
        // 0.
        return ptr ? t->read((data**)ptr, a > 0 ? (unsigned)a : 0) : 0;
    case cmd_advance:
        t->advance();
        return 1;
    default:
        return module_plainanswer(command, ptr);
    }
}

// ---- imageexpand ----

void imageexpand::init(mem* m) {
    memset0(this, sizeof *this);
    moduleinit(m, "imageexpand", imageexpand_concb, type_scanline);
}

void imageexpand::exit(bool final) {
    unregister(this);
    if (rowbuf) mm->freemem(rowbuf);
    rowbuf = nullptr;
    rowcap = 0;
    if (!final) init(mm);
}

namespace {

// The palette a format's indexes mean when the record names none.
u32 defaultcolour(u32 format, u32 v) {
    if (format == pixfmt_1) return v ? 0xFFFFFF : 0;
    if (format == pixfmt_8) return v * 0x010101u;
    return ((v & 0xE0) << 16) | ((v & 0x1C) << 11) | ((v & 3) << 6);  // 332
}

// Repeating the top bits at the bottom makes the full range reach 255: 31 gives 248 | 7 = 255, and
// 16 gives 128 | 4 = 132. A plain shift would stop at 248.
inline u32 widen5(u32 v) { return (v << 3) | (v >> 2); }
inline u32 widen6(u32 v) { return (v << 2) | (v >> 4); }

}  // namespace

// Turns each row of 1, 8 or 16 bits per pixel into 32-bit words in rowbuf. Other records go on
// untouched, as the source's own.
u32 imageexpand::read(data** out, unsigned) {
    *out = this;
    if (!inpin.peer) return 0;
    data* src = nullptr;
    u32 r = inpin.call(cmd_readdata, 128, 0, &src);
    if (!src) return 0;
    if (src->type != type_scanline) {
        *out = src;
        return r;
    }
    u32 fmt = src->u.scan.format;
    if (fmt == pixfmt_888 || fmt == pixfmt_8888 || !imageformatknown(fmt)) {
        *out = src;  // on as it is; an unknown format is the consumer's to report
        return r;
    }
    // The three stream flags are replaced by the source's for each record, while the module's
    // other flags survive.
    flags = (u16)((flags & ~(flag_header | flag_end | flag_error)) |
                  (src->flags & (flag_header | flag_end | flag_error)));
    type = type_scanline;
    u = src->u;
    u.scan.format = pixfmt_888;
    // The colours are looked up below, so the output needs no palette.
    u.scan.palette = nullptr;
    // An answer of 0 carries no row, but the size and flags copied above still reach the consumer.
    if (!r) return 0;
    u32 w = src->u.scan.xs;
    // Computed in 64 bits, since a width of 0x40000000 would wrap to 0 in 32. The limit is checked
    // before the cast, and as rowcap grows only past that check, a row that fits rowcap is within
    // the limit too.
    u64 need = 4 * (u64)w;
    if (need > rowcap) {
        if (need > imagemaxbytes) {
            flags |= flag_error;
            return 0;
        }
        rowbuf = (u8*)mm->resize(rowbuf, (u32)need);
        rowcap = (u32)need;
    }
    // Pixels the payload does not hold are black.
    const u8* p = (const u8*)src->payload;
    u32 have = p ? src->len : 0;
    const u32* pal = src->u.scan.palette;
    u32* o = (u32*)rowbuf;
    for (u32 x = 0; x < w; x++) {
        u32 c = 0;
        switch (fmt) {
        case pixfmt_1:
            if ((x >> 3) < have) {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
                u32 bit = (p[x >> 3] >> (7 - (x & 7))) & 1;
                c = pal ? pal[bit] : defaultcolour(fmt, bit);
            }
            break;
        case pixfmt_8:
        case pixfmt_332:
            if (x < have) c = pal ? pal[p[x]] : defaultcolour(fmt, p[x]);
            break;
        default:
            // Both bytes of the pixel must be present. With 5 bytes held, pixels 0 and 1 are read
            // and pixel 2 stays black.
            if (2 * x + 1 < have) {
                u32 v = getle16(p + 2 * x);
                // In 565 the value 0xF800 has red 31 and becomes 0xFF0000. In 555 the mask after
                // the shift by 10 drops bit 15.
                c = fmt == pixfmt_565 ? widen5(v >> 11) << 16 | widen6(v >> 5 & 63) << 8 | widen5(v & 31)
                                      : widen5(v >> 10 & 31) << 16 | widen5(v >> 5 & 31) << 8 | widen5(v & 31);
            }
            break;
        }
        // Palette entries can carry alpha in the top byte, which 888 output leaves out.
        o[x] = c & 0xFFFFFF;
    }
    len = (u32)need;
    payload = rowbuf;
    return 1;
}

u32 imageexpand_concb(void* m, unsigned command, int a, int, const void* ptr) {
    imageexpand* t = (imageexpand*)m;
    if (command == cmd_readdata) return ptr ? t->read((data**)ptr, a > 0 ? (unsigned)a : 0) : 0;
    return module_plainanswer(command, ptr);
}

// ---- imageflipy ----

void imageflipy::init(mem* m) {
    memset0(this, sizeof *this);
    moduleinit(m, "imageflipy", imageflipy_concb, type_scanline);
}

void imageflipy::exit(bool final) {
    unregister(this);
    if (inner.mm) inner.exit(true);
    if (!final) init(mm);
}

// Flips through inner in four states: 0 waits for a header that comes with answer 0, 1 loads the
// image, 2 gives inner's first record, 3 gives the rest.
u32 imageflipy::read(data** out, unsigned n) {
    *out = this;
    switch (state) {
    case 0: {
        if (!inpin.peer) return 0;
        data* rec = nullptr;
        if (inpin.call(cmd_readdata, (int)tmin(n, 0x7FFFFFFFu), 0, &rec)) return 0;
        if (!rec || !(rec->flags & flag_header)) {
            if (rec) flags |= rec->flags & (flag_end | flag_error);
            return 0;
        }
        pin* source = inpin.peer;
        inner.init(mm);
        connect(*source, inner.inpin);
        state = 1;
    }
        [[fallthrough]];
    case 1:
        // On 0 the state stays 1, so the next read calls load again.
        if (!inner.load(0, 0)) {
            // A source that ended or failed before any row: no image.
            if (inpin.peer && (inpin.peer->owner->flags & (flag_end | flag_error))) flags |= flag_error;
            return 0;
        }
        state = 2;
        [[fallthrough]];
    case 2: {
        // The first answer is passed on whatever it is. From state 3 on, a 0 means that the image
        // is finished, so the two reads need separate states.
        state = 3;
        return inner.read(out, n);
    }
    case 3: {
        u32 r = inner.read(out, n);
        if (r) return 1;
        // Releasing inner and going back to state 0 lets the next header from the source start
        // another image.
        inner.exit(true);
        state = 0;
        return 0;
    }
    default:
        return 0;
    }
}

u32 imageflipy_concb(void* m, unsigned command, int a, int, const void* ptr) {
    imageflipy* t = (imageflipy*)m;
    if (command == cmd_readdata) return ptr ? t->read((data**)ptr, a > 0 ? (unsigned)a : 0) : 0;
    return module_plainanswer(command, ptr);
}

// ---- imagescale_x_nn ----

void imagescale_x_nn::init(mem* m) {
    memset0(this, sizeof *this);
    moduleinit(m, "imagescale_x_nn", imagescale_x_nn_concb, type_scanline);
}

void imagescale_x_nn::exit(bool final) {
    unregister(this);
    if (rowbuf) mm->freemem(rowbuf);
    rowbuf = nullptr;
    if (!final) init(mm);
}

// exit(false) wipes the whole object, pins included, so the peers are saved around it. A width out
// of range leaves no rowbuf, and read() then answers 0.
bool imagescale_x_nn::open(unsigned w) {
    savedpeers peers(this);
    exit(false);
    peers.restore(this);
    if (w < 1 || w > imagemaxside) return false;
    width = w;
    // Four bytes per pixel is the widest format, so one buffer serves every format scale()
    // accepts.
    rowbuf = (u8*)mm->getmem0(checkedsize(w, 4));
    len = 4 * w;
    payload = rowbuf;
    return true;
}

namespace {

// The source pixel of every output pixel, by the rules of the 888 scalers:
// reducing steps the source while the sum reaches the target width,
// enlarging repeats each source pixel while the sum reaches the source width.
template <class F>
void nearest(u32 sourcewidth, u32 target, F copy) {
    if (!sourcewidth) return;
    u64 sum = 0;
    if (target < sourcewidth) {
        u32 s = 0;
        for (u32 o = 0; o < target; o++) {
            copy(o, s);
            sum += sourcewidth;
            while (sum >= target) {
                s++;
                sum -= target;
            }
        }
    } else {
        u32 o = 0;
        for (u32 s = 0; s < sourcewidth && o < target; s++) {
            sum += target;
            while (sum >= sourcewidth && o < target) {
                copy(o++, s);
                sum -= sourcewidth;
            }
        }
    }
}

// Pixels of the source row that its payload really holds.
u32 heldpixels(const data* src, u32 bits) {
    if (!src->payload || !bits) return 0;
    // The product is in 64 bits because len * 8 can pass 32. Three bytes of a 16-bit row hold 24 /
    // 16 = 1 whole pixel.
    return (u32)tmin((u64)src->u.scan.xs, (u64)src->len * 8 / bits);
}

}  // namespace

void imagescale_x_nn::scale888down(data* src) {
    const u32* p = (const u32*)src->payload;
    u32* o = (u32*)rowbuf;
    u32 have = heldpixels(src, 32);
    // nearest() chooses the direction from the two widths, which is why scale888up() can use this
    // method as it is. Pixels the payload lacks become 0.
    nearest(src->u.scan.xs, width, [&](u32 i, u32 s) { o[i] = s < have ? p[s] : 0; });
}

void imagescale_x_nn::scale888up(data* src) { scale888down(src); }

bool imagescale_x_nn::scale(data* src) {
    u32 fmt = src->u.scan.format, bits = pixelbits(fmt);
    if (!bits) return false;
    u32 sw = src->u.scan.xs;
    // Needed because the 1-bit case sets bits but clears none, and the equal-width copy fills in
    // just the pixels held. Leftovers of the row before would show otherwise.
    memset0(rowbuf, 4 * width);
    len = (u32)imagerowbytes(fmt, width);
    u32 have = heldpixels(src, bits);
    const u8* p = (const u8*)src->payload;
    if (bits == 32) {
        if (sw == width)
            memcpy(rowbuf, p, 4 * tmin(have, width));
        else if (width < sw)
            scale888down(src);
        else
            scale888up(src);
    } else if (bits == 16) {
        u16* o = (u16*)rowbuf;
        nearest(sw, width, [&](u32 i, u32 s) { o[i] = s < have ? ((const u16*)p)[s] : 0; });
    } else if (bits == 8) {
        nearest(sw, width, [&](u32 i, u32 s) { rowbuf[i] = s < have ? p[s] : 0; });
    } else {
        nearest(sw, width, [&](u32 i, u32 s) {
            // Source pixel 9 is tested in byte 1 with mask 0x40; the output bit is placed the same
            // way.
            if (s < have && (p[s >> 3] & (0x80 >> (s & 7)))) rowbuf[i >> 3] |= (u8)(0x80 >> (i & 7));
        });
    }
    payload = rowbuf;
    return true;
}

u32 imagescale_x_nn::read(data** out, unsigned) {
    *out = this;
    if (!inpin.peer || !rowbuf) return 0;
    data* src = nullptr;
    u32 r = inpin.call(cmd_readdata, 128, 0, &src);
    if (!src || src->type != type_scanline) return 0;
    flags = (u16)((flags & ~(flag_header | flag_end | flag_error)) |
                  (src->flags & (flag_header | flag_end | flag_error)));
    u = src->u;
    // The rest of the description, palette included, stays the source's, since scaling copies
    // pixel values without converting them.
    u.scan.xs = width;
    if (!r) return 0;
    if (!scale(src)) {
        // A format without pixels of a known size cannot be scaled.
        src->printdata();
        flags |= flag_error;
        return 0;
    }
    return 1;
}

u32 imagescale_x_nn_concb(void* m, unsigned command, int a, int, const void* ptr) {
    imagescale_x_nn* t = (imagescale_x_nn*)m;
    if (command == cmd_readdata) return ptr ? t->read((data**)ptr, a > 0 ? (unsigned)a : 0) : 0;
    return module_plainanswer(command, ptr);
}

// ---- imagescale_y_nn ----

void imagescale_y_nn::init(mem* m) {
    memset0(this, sizeof *this);
    moduleinit(m, "imagescale_y_nn", imagescale_y_nn_concb, type_scanline);
}

void imagescale_y_nn::exit(bool final) {
    unregister(this);
    if (!final) init(mm);
}

// The wipe in exit(false) also puts counter, accumulator, repeat and held back to zero, the state
// the row arithmetic in read() starts from.
bool imagescale_y_nn::open(unsigned h) {
    savedpeers peers(this);
    exit(false);
    peers.restore(this);
    if (h < 1 || h > imagemaxside) return false;
    height = h;
    return true;
}

// Passes the source's row on without copying it, renumbered for the target height. In an
// upside-down image of height 4 the first row out gets ln 3, the next 2.
u32 imagescale_y_nn::emit(data* src, data** out) {
    u = src->u;
    u.scan.ys = height;
    payload = src->payload;
    len = src->len;
    flags = (u16)((flags & ~(flag_header | flag_end | flag_error)) | (src->flags & flag_header));
    u.scan.ln = (src->u.scan.scanflags & scanflag_upsidedown) ? (i32)(height - 1 - counter) : (i32)counter;
    counter++;
    *out = this;
    return 1;
}

// A source that gives more rows than its height says gets no more output
// rows than the target height: the surplus is read and dropped.
u32 imagescale_y_nn::read(data** out, unsigned) {
    *out = this;
    if (!height) return 0;
    // While repeat is set no input is read, so the source is not asked for a new record while the
    // held one is still being given out.
    if (repeat && held) {
        u32 r = emit(held, out);
        accumulator -= (i32)sourceheight;
        if (accumulator <= 0) repeat = 0;
        // With a source height of 0 the accumulator does not shrink; this test is then what ends
        // the repeats.
        if (counter >= height) repeat = 0;
        return r;
    }
    for (;;) {
        if (!inpin.peer) return 0;
        data* src = nullptr;
        u32 r = inpin.call(cmd_readdata, 128, 0, &src);
        if (!src || src->type != type_scanline) return 0;
        if (!r) {
            flags = (u16)((flags & ~(flag_header | flag_end | flag_error)) |
                          (src->flags & (flag_header | flag_end | flag_error)));
            u = src->u;
            u.scan.ys = height;
            return 0;
        }
        // Reading goes on past the last output row until the source answers 0, so that its closing
        // flags still get passed on above.
        if (counter >= height) continue;
        u32 sh = src->u.scan.ys;
        if (sh == height) return emit(src, out);
        if (sh < height) {
            emit(src, out);
            held = src;
            sourceheight = sh;
            // Enlarging 2 rows to 5: row 0 leaves 3, and its repeats take that to 1 and then -1,
            // so it goes out three times. Row 1 brings it to 2, and one repeat ends at 0: two
            // times, five rows in all.
            accumulator += (i32)(height - sh);
            if (accumulator > 0 && counter < height) repeat = 1;
            return 1;
        }
        // Reducing 5 rows to 2: row 0 goes out and leaves 3, row 1 is skipped and leaves 1, row 2
        // goes out. The counter has then reached 2, so rows 3 and 4 are dropped above.
        if ((u32)accumulator >= height) {
            accumulator -= (i32)height;
            continue;
        }
        accumulator += (i32)(sh - height);
        return emit(src, out);
    }
}

u32 imagescale_y_nn_concb(void* m, unsigned command, int a, int, const void* ptr) {
    imagescale_y_nn* t = (imagescale_y_nn*)m;
    if (command == cmd_readdata) return ptr ? t->read((data**)ptr, a > 0 ? (unsigned)a : 0) : 0;
    return module_plainanswer(command, ptr);
}

}  // namespace tw8
