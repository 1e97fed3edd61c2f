#!/usr/bin/python3
# Writes the JPEG test fixtures into a directory: baseline files made by PIL
# and by cjpeg (grey, 4:4:4, 4:2:2, 4:2:0, 1x2 sampling, restart intervals,
# odd sizes), each beside NAME.pnm, its pixels as libjpeg decodes them with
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
    os.remove(src)
    for p in made:
        djpeg(p, p[:-4] + ".pnm")


main()
