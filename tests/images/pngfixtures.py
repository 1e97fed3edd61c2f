#!/usr/bin/python3
# Writes the PNG test fixtures into a directory: PNG files made by an encoder
# of this script's own (every colour type, every filter type in turn, Adam7,
# IDAT chunks of one byte, chunks the decoder passes over) and by PIL itself,
# each beside NAME.rgba: the pixels as PIL decodes them, 4 bytes R, G, B, A
# per pixel. PIL is the independent reader; the test compares the system's
# decoder with it.
#
#   /usr/bin/python3 pngfixtures.py DIR
import io
import os
import random
import struct
import sys
import zlib

from PIL import Image

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filterrow(f, row, prev, bpp):
    out = bytearray()
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][f]
        out.append((x - pred) & 0xFF)
    return bytes([f]) + bytes(out)


def packrow(pixels, colour, depth):
    """pixels: a list of tuples (channel values) or indexes; the raw row."""
    if depth == 1:
        out = bytearray((len(pixels) + 7) // 8)
        for i, v in enumerate(pixels):
            if v:
                out[i // 8] |= 0x80 >> (i % 8)
        return bytes(out)
    if CHANNELS[colour] == 1:
        return bytes(pixels)
    return bytes(c for px in pixels for c in px)


def encode(w, h, colour, depth, pixel, palette=None, interlace=False, filters=None, split=None, extra=b"", trns=None):
    """pixel(x, y) gives the pixel's value (tuple or index)."""
    bpp = 1 if depth < 8 else CHANNELS[colour]
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    k = 0
    for x0, y0, dx, dy in passes:
        pw = (w - x0 + dx - 1) // dx if w > x0 else 0
        ph = (h - y0 + dy - 1) // dy if h > y0 else 0
        if not pw or not ph:
            continue
        prev = bytes(len(packrow([pixel(0, 0)] * pw, colour, depth)))
        for r in range(ph):
            row = packrow([pixel(x0 + i * dx, y0 + r * dy) for i in range(pw)], colour, depth)
            f = filters[k % len(filters)] if filters else 0
            raw += filterrow(f, row, prev, bpp)
            prev = row
            k += 1
    data = zlib.compress(bytes(raw), 9)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 1 if interlace else 0))
    out += extra
    if palette:
        out += chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    if split:
        for i in range(0, len(data), split):
            out += chunk(b"IDAT", data[i : i + split])
    else:
        out += chunk(b"IDAT", data)
    return out + chunk(b"IEND", b"")


def save(d, name, blob, greykey=None):
    """greykey: the transparent sample of a 1-bit grey file, which PIL's
    conversion to RGBA does not apply; its rule is put on PIL's pixels."""
    with open(os.path.join(d, name + ".png"), "wb") as f:
        f.write(blob)
    im = Image.open(io.BytesIO(blob))
    im.load()
    rgba = im.convert("RGBA")
    if greykey is not None:
        rgba.putdata([(r, g, b, 0 if (r == 255) == (greykey == 1) else a) for r, g, b, a in rgba.getdata()])
    with open(os.path.join(d, name + ".rgba"), "wb") as f:
        f.write(rgba.tobytes())


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    rnd = random.Random(5)
    w, h = 23, 13

    def value(x, y, n):
        # flat areas, gradients and noise
        if (x // 5 + y // 4) % 3 == 0:
            return tuple([200] * n)
        return tuple((x * 11 + y * 7 * (c + 1) + rnd.randrange(40)) & 0xFF for c in range(n))

    cache = {}

    def px(colour, x, y):
        key = (colour, x, y)
        if key not in cache:
            n = CHANNELS[colour]
            v = value(x, y, n)
            cache[key] = v[0] if n == 1 else v
        return cache[key]

    palette = [(i * 7 & 255, 255 - i, i * 3 & 255) for i in range(256)]
    for colour, name in [(0, "grey"), (2, "rgb"), (3, "palette"), (4, "greyalpha"), (6, "rgba")]:
        for f in range(5):
            save(d, "%s_filter%d" % (name, f),
                 encode(w, h, colour, 8, lambda x, y: px(colour, x, y), palette if colour == 3 else None, filters=[f]))
        save(d, name + "_adam7",
             encode(w, h, colour, 8, lambda x, y: px(colour, x, y), palette if colour == 3 else None,
                    interlace=True, filters=[0, 1, 2, 3, 4]))
    bits = lambda x, y: (x * 3 + y * 5) % 7 < 3
    for f in range(5):
        save(d, "bits1_filter%d" % f, encode(w, h, 0, 1, bits, filters=[f]))
    save(d, "bits1_palette", encode(w, h, 3, 1, bits, [(10, 20, 30), (250, 200, 100)], filters=[0, 1, 2, 3, 4]))
    save(d, "bits1_adam7", encode(w, h, 0, 1, bits, interlace=True, filters=[4, 3, 2, 1, 0]))
    save(d, "rgb_onebyteidat", encode(w, h, 2, 8, lambda x, y: px(2, x, y), filters=[0, 1, 2, 3, 4], split=1))
    save(d, "rgba_small_adam7", encode(3, 2, 6, 8, lambda x, y: px(6, x, y), interlace=True, filters=[2]))
    save(d, "rgb_1x1", encode(1, 1, 2, 8, lambda x, y: (1, 2, 3), filters=[4]))
    extra = chunk(b"eXIf", b"MM\0*" + bytes(20)) + chunk(b"tEXt", b"Comment\0hello") + chunk(b"zzZz", b"")
    save(d, "rgb_chunks", encode(w, h, 2, 8, lambda x, y: px(2, x, y), extra=extra, filters=[1]))
    # Transparency by tRNS: palette entries' alpha (fewer entries than the
    # palette, the rest opaque), the one transparent grey or RGB value, and a
    # grey value beyond the bit depth, which matches no pixel. Files named
    # trns_ decode to 8888.
    alphas = bytes((i * 37) & 255 for i in range(150))
    save(d, "trns_palette", encode(w, h, 3, 8, lambda x, y: px(3, x, y), palette, filters=[0, 1, 2, 3, 4], trns=alphas))
    save(d, "trns_palette_adam7", encode(w, h, 3, 8, lambda x, y: px(3, x, y), palette, interlace=True,
                                         filters=[4, 3, 2, 1, 0], trns=alphas))
    save(d, "trns_grey", encode(w, h, 0, 8, lambda x, y: px(0, x, y), filters=[1], trns=struct.pack(">H", 200)))
    save(d, "trns_rgb", encode(w, h, 2, 8, lambda x, y: px(2, x, y), filters=[2], trns=struct.pack(">HHH", 200, 200, 200)))
    save(d, "trns_bits1", encode(w, h, 0, 1, bits, filters=[0], trns=struct.pack(">H", 1)), greykey=1)
    save(d, "trns_bits1_palette", encode(w, h, 3, 1, bits, [(10, 20, 30), (250, 200, 100)], filters=[0], trns=b"\x00"))
    save(d, "keyoutside_grey", encode(w, h, 0, 8, lambda x, y: px(0, x, y), filters=[1], trns=struct.pack(">H", 456)))
    for mode in ["P", "L", "RGB"]:
        # A black ground and a disc of 20 reds: a palette of 8 bits.
        im = Image.new("RGB", (29, 11))
        im.putdata([(0, 0, 0) if (x - 14) ** 2 + (y - 5) ** 2 > 20 else (230 - x, 20, 20) for y in range(11) for x in range(29)])
        im = im.convert(mode) if mode != "P" else im.quantize(32)
        b = io.BytesIO()
        im.save(b, "PNG", transparency=0 if mode != "RGB" else (0, 0, 0))
        save(d, "trns_pil_" + mode, b.getvalue())
    # PIL's own writer, its filters and chunking.
    for mode in ["1", "L", "LA", "P", "RGB", "RGBA"]:
        im = Image.new("RGBA", (41, 17))
        im.putdata([(x * 6 & 255, y * 15 & 255, (x * y) & 255, 128 + x) for y in range(17) for x in range(41)])
        im = im.convert(mode) if mode != "P" else im.convert("RGB").quantize(200)
        b = io.BytesIO()
        im.save(b, "PNG")
        save(d, "pil_" + mode, b.getvalue())


main()
