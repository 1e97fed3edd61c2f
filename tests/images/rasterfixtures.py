#!/usr/bin/python3
# Writes the BMP, PCX and CUPS raster test fixtures into a directory, each
# beside NAME.rgb: its pixels as an independent reader decodes them (PIL for
# BMP and PCX, Ghostscript's own 1-bit rendering of the same page for CUPS
# raster), 3 bytes a pixel, preceded by "W H\n".
#   BMP: PIL's 1-, 8-, 24- and 32-bit files, netpbm's ppmtobmp -bpp 1, 4, 8
#   and 24, a top-down file and one with bytes between palette and data.
#   PCX: PIL's 1-bit, grey, 256-colour and 24-bit files (read back by PIL),
#   netpbm's ppmtopcx in its packed and planar forms (read back by pcxtoppm).
#   CUPS raster: gs -sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=1.
#
#   /usr/bin/python3 rasterfixtures.py DIR
import os
import random
import struct
import subprocess
import sys

from PIL import Image


def picture(w, h, seed):
    rnd = random.Random(seed)
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 9 + rnd.randrange(50)) & 255, (y * 17) & 255, (x * y + rnd.randrange(20)) & 255)
                for y in range(h) for x in range(w)])
    return im


def expect(path, im):
    im = im.convert("RGB")
    with open(path + ".rgb", "wb") as f:
        f.write(b"%d %d\n" % im.size + im.tobytes())


def pil(path):
    im = Image.open(path)
    im.load()
    expect(path, im)


def run(cmd, out):
    with open(out, "wb") as f:
        subprocess.run(cmd, shell=True, check=True, stdout=f, stderr=subprocess.DEVNULL)


def bmpbytes(w, h, rows, topdown=False, gap=b""):
    """A 24-bit BMP of the script's own; rows top row first."""
    stride = (3 * w + 3) & ~3
    data = b""
    order = rows if topdown else rows[::-1]
    for r in order:
        line = b"".join(bytes((b, g, rr)) for rr, g, b in r)
        data += line + bytes(stride - len(line))
    offset = 54 + len(gap)
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h if topdown else h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return head + info + gap + data


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    base = picture(37, 23, 1)
    odd = picture(17, 9, 2)
    # BMP by PIL
    for name, im in [("pil_24", base), ("pil_24odd", odd), ("pil_8", base.convert("P")),
                     ("pil_1", base.convert("1")), ("pil_32", base.convert("RGBA"))]:
        p = os.path.join(d, "bmp_%s.bmp" % name)
        im.save(p)
        pil(p)
    # BMP by netpbm
    ppm = os.path.join(d, "src.ppm")
    base.save(ppm)
    for bpp, colours in [(1, 2), (4, 16), (8, 256), (24, 0)]:
        p = os.path.join(d, "bmp_netpbm_%d.bmp" % bpp)
        quant = "pnmquant %d %s 2>/dev/null | " % (colours, ppm) if colours else "cat %s | " % ppm
        run(quant + "ppmtobmp -bpp %d" % bpp, p)
        pil(p)
    # BMP of the script's own: top-down, and a gap before the data.
    rows = [[odd.getpixel((x, y)) for x in range(17)] for y in range(9)]
    for name, blob in [("topdown", bmpbytes(17, 9, rows, topdown=True)),
                       ("gap", bmpbytes(17, 9, rows, gap=b"\xAA" * 30))]:
        p = os.path.join(d, "bmp_%s.bmp" % name)
        open(p, "wb").write(blob)
        expect(p, odd)
    # PCX by PIL
    for name, im in [("pil_24", base), ("pil_8", base.convert("P")), ("pil_grey", base.convert("L")),
                     ("pil_1", base.convert("1")), ("pil_24odd", odd)]:
        p = os.path.join(d, "pcx_%s.pcx" % name)
        im.save(p)
        pil(p)
    # PCX by netpbm: packed 1, 2 and 4 bits, planes of 1 bit, 24-bit and 8-bit.
    # A 1-bit PCX means black and white whatever its header palette says, so
    # the 1-bit file is made of a black and white picture.
    mono = os.path.join(d, "mono.ppm")
    base.convert("1").convert("RGB").save(mono)
    run("ppmtopcx -packed " + mono, os.path.join(d, "pcx_netpbm_packed1.pcx"))
    run("pcxtoppm " + os.path.join(d, "pcx_netpbm_packed1.pcx"), mono)
    pil(mono)
    os.rename(mono + ".rgb", os.path.join(d, "pcx_netpbm_packed1.pcx.rgb"))
    os.remove(mono)
    for name, colours, opts in [("packed2", 4, "-packed"), ("packed4", 16, "-packed"),
                                ("planes2", 4, "-planes 2"), ("planes3", 8, "-planes 3"), ("planes4", 16, "-planes 4"),
                                ("24bit", 0, "-24bit"), ("8bit", 256, "-8bit")]:
        p = os.path.join(d, "pcx_netpbm_%s.pcx" % name)
        quant = "pnmquant %d %s 2>/dev/null | " % (colours, ppm) if colours else "cat %s | " % ppm
        run(quant + "ppmtopcx %s" % opts, p)
        run("pcxtoppm " + p, p + ".ppm")  # netpbm reads what PIL does not
        pil(p + ".ppm")
        os.rename(p + ".ppm.rgb", p + ".rgb")
        os.remove(p + ".ppm")
    os.remove(ppm)
    # CUPS raster from Ghostscript, and the same page as a bitmap.
    ps = os.path.join(d, "page.ps")
    open(ps, "w").write("%!PS\n/Helvetica findfont 20 scalefont setfont 10 10 moveto (Raster) show\n"
                        "3 setlinewidth 5 5 moveto 90 40 lineto stroke 50 25 12 0 360 arc fill showpage\n")
    for name, geometry in [("page", "-g101x50"), ("wide", "-g203x31")]:
        p = os.path.join(d, "cups_%s.ras" % name)
        gs = "gs -q -dNOPAUSE -dBATCH -r72 %s " % geometry
        subprocess.run(gs + "-sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=1 -sOutputFile=%s %s" % (p, ps),
                       shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pbm = p + ".pbm"
        subprocess.run(gs + "-sDEVICE=pbmraw -sOutputFile=%s %s" % (pbm, ps),
                       shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pil(pbm)
        os.rename(pbm + ".rgb", p + ".rgb")
        os.remove(pbm)
    os.remove(ps)


main()
