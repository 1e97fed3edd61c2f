#!/usr/bin/python3
# Writes the JPEG test fixtures into a directory: baseline files made by PIL
# and by cjpeg (grey, 4:4:4, 4:2:2, 4:2:0, 1x2 sampling, restart intervals,
# odd sizes; a first segment other than JFIF, fill bytes before RSTn), each
# beside NAME.pnm, its pixels as libjpeg decodes them with
# the integer IDCT and plain upsampling (djpeg -dct int -nosmooth), the
# independent reader the test compares with.
#
#   /usr/bin/python3 jpgfixtures.py DIR
import io
import os
import random
import subprocess
import sys

from PIL import Image


def picture(w, h, seed):
    rnd = random.Random(seed)
    im = Image.new("RGB", (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            if (x // 7 + y // 5) % 4 == 0:
                px.append((250, 250, 250))
            else:
                px.append(((x * 9 + rnd.randrange(60)) & 255, (y * 13 + rnd.randrange(60)) & 255,
                           (x * y + rnd.randrange(30)) & 255))
    im.putdata(px)
    return im


def seg(code, body):
    return bytes([0xFF, code, (len(body) + 2) >> 8, (len(body) + 2) & 255]) + body


def segment(data, code):
    """The first segment of that marker code among those before the scan."""
    at = 2
    while data[at] == 0xFF and data[at + 1] != 0xDA:
        n = data[at + 2] << 8 | data[at + 3]
        if data[at + 1] == code:
            return data[at:at + 2 + n]
        at += 2 + n
    raise ValueError("no segment %x" % code)


def djpeg(path, out):
    subprocess.run(["/usr/bin/djpeg", "-dct", "int", "-nosmooth", "-pnm", "-outfile", out, path], check=True)


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    made = []
    for (w, h) in [(17, 9), (33, 20), (1, 1), (64, 48), (301, 97)]:
        base = picture(w, h, w * h)
        for sub, name in [(0, "444"), (1, "422"), (2, "420")]:
            p = os.path.join(d, "pil_%s_%dx%d.jpg" % (name, w, h))
            base.save(p, "JPEG", quality=85, subsampling=sub)
            made.append(p)
        p = os.path.join(d, "pil_grey_%dx%d.jpg" % (w, h))
        base.convert("L").save(p, "JPEG", quality=90)
        made.append(p)
    # cjpeg for what PIL does not write: 1x2 sampling, restart intervals, quality 100.
    src = os.path.join(d, "src.ppm")
    picture(45, 31, 7).save(src)
    for name, args in [("h1v2", ["-sample", "1x2"]), ("restart_420", ["-sample", "2x2", "-restart", "1B"]),
                       ("restart_rows", ["-restart", "1"]), ("q100", ["-quality", "100", "-sample", "1x1"]),
                       ("grey_restart", ["-grayscale", "-restart", "3B"]), ("optimized", ["-optimize", "-sample", "2x1"])]:
        p = os.path.join(d, "cjpeg_%s.jpg" % name)
        subprocess.run(["/usr/bin/cjpeg"] + args + ["-outfile", p, src], check=True)
        made.append(p)
    # Files whose first segment is not JFIF: the tables first, Adobe's APP14,
    # an XMP APP1. libjpeg takes them all.
    base = open(os.path.join(d, "cjpeg_h1v2.jpg"), "rb").read()
    app0 = segment(base, 0xE0)
    for name, replacement in [("noapp0", b""), ("adobe", seg(0xEE, b"Adobe\x00\x64\x00\x00\x00\x00\x01")),
                              ("xmp", seg(0xE1, b"http://ns.adobe.com/xap/1.0/\x00<x/>"))]:
        p = os.path.join(d, "first_%s.jpg" % name)
        open(p, "wb").write(base.replace(app0, replacement, 1))
        made.append(p)
    # Fill bytes (0xFF) in front of restart markers: one before the first
    # RSTn, three before the second. libjpeg decodes the file as without them.
    picture(33, 65, 3).save(src)
    plain = os.path.join(d, "fill_plain.jpg")
    subprocess.run(["/usr/bin/cjpeg", "-sample", "2x2,1x1,1x1", "-restart", "5B", "-outfile", plain, src], check=True)
    data = open(plain, "rb").read()
    first = data.index(b"\xff\xd0", data.index(b"\xff\xda"))
    second = data.index(b"\xff\xd1", first)
    filled = data[:first] + b"\xff" + data[first:second] + b"\xff\xff\xff" + data[second:]
    p = os.path.join(d, "fill_restart.jpg")
    open(p, "wb").write(filled)
    made.append(p)
    djpeg(plain, plain[:-4] + ".pnm")
    djpeg(p, p[:-4] + ".pnm")
    assert open(plain[:-4] + ".pnm", "rb").read() == open(p[:-4] + ".pnm", "rb").read()
    os.remove(plain)
    os.remove(plain[:-4] + ".pnm")
    os.remove(src)
    for p in made:
        djpeg(p, p[:-4] + ".pnm")


main()
