#!/usr/bin/python3
# Generates images/font6x13.cpp: the 6 x 13 bitmap font of image text, 223
# glyphs for the codes 32 to 254, 13 bytes each (pixel row i of the cell, top
# row first; bit 5 the leftmost column, bit 0 the rightmost).
#
# Input: the misc-fixed 6x13 font (public domain) of Debian's xfonts-base, the
# Unicode-encoded file /usr/share/fonts/X11/misc/6x13.pcf.gz. Codes 32 to 126
# and 160 to 254 take the glyph of the same Unicode character. Codes 127 to
# 159 have no characters of their own there; they get the pieces this script
# draws itself (see tools/font6x13.md).
#
# Run from anywhere with Debian's Python:
#   /usr/bin/python3 tools/font6x13.py            write the file
#   /usr/bin/python3 tools/font6x13.py --check    compare with the file in the tree
# Options: --pcf FILE (another copy of the font), --out DIR (other output folder).

import argparse
import gzip
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PCF = "/usr/share/fonts/X11/misc/6x13.pcf.gz"

FIRST = 32
LAST = 254
ROWS = 13
COLS = 6

# Table types of the PCF format.
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_ACCELERATORS = 1 << 1
PCF_COMPRESSED_METRICS = 0x100


def readpcf(path):
    raw = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    if raw[:4] != b"\x01fcp":
        sys.exit("%s: not a PCF file" % path)
    (count,) = struct.unpack("<I", raw[4:8])
    tables = {}
    for i in range(count):
        t, fmt, size, off = struct.unpack("<IIII", raw[8 + 16 * i : 24 + 16 * i])
        tables[t] = (fmt, off)

    def header(t):
        fmt, off = tables[t]
        (f,) = struct.unpack("<I", raw[off : off + 4])
        big = bool(f & 4)
        return f, off + 4, ">" if big else "<"

    f, p, e = header(PCF_METRICS)
    metrics = []
    if f & PCF_COMPRESSED_METRICS:
        (n,) = struct.unpack(e + "H", raw[p : p + 2])
        p += 2
        for i in range(n):
            l, r, w, a, d = raw[p : p + 5]
            metrics.append((l - 0x80, r - 0x80, w - 0x80, a - 0x80, d - 0x80))
            p += 5
    else:
        (n,) = struct.unpack(e + "I", raw[p : p + 4])
        p += 4
        for i in range(n):
            metrics.append(struct.unpack(e + "hhhhh", raw[p : p + 10]))
            p += 12

    f, p, e = header(PCF_BITMAPS)
    (n,) = struct.unpack(e + "I", raw[p : p + 4])
    p += 4
    offsets = struct.unpack(e + "%dI" % n, raw[p : p + 4 * n])
    p += 4 * n
    sizes = struct.unpack(e + "4I", raw[p : p + 16])
    p += 16
    glyphpad = 1 << (f & 3)
    bits = raw[p : p + sizes[f & 3]]
    msbfirst = bool(f & 8)
    if not msbfirst or (f >> 4) & 3:
        sys.exit("%s: only byte-unit, most-significant-bit-first bitmaps are read" % path)

    f, p, e = header(PCF_BDF_ENCODINGS)
    mincol, maxcol, minrow, maxrow, default = struct.unpack(e + "hhhhh", raw[p : p + 10])
    p += 10
    ncols = maxcol - mincol + 1
    nrows = maxrow - minrow + 1
    index = struct.unpack(e + "%dH" % (ncols * nrows), raw[p : p + 2 * ncols * nrows])

    acc = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in tables else PCF_ACCELERATORS
    f, p, e = header(acc)
    ascent, descent = struct.unpack(e + "ii", raw[p + 8 : p + 16])

    def glyph(code):
        row, col = code >> 8, code & 0xFF
        if not (minrow <= row <= maxrow and mincol <= col <= maxcol):
            return None
        g = index[(row - minrow) * ncols + (col - mincol)]
        if g == 0xFFFF:
            return None
        l, r, w, a, d = metrics[g]
        stride = ((r - l + 7) // 8 + glyphpad - 1) // glyphpad * glyphpad
        cell = [0] * ROWS
        for y in range(a + d):
            line = bits[offsets[g] + y * stride : offsets[g] + (y + 1) * stride]
            cy = ascent - a + y
            for x in range(r - l):
                if line[x // 8] & (0x80 >> (x % 8)):
                    cx = l + x
                    if 0 <= cx < COLS and 0 <= cy < ROWS:
                        cell[cy] |= 1 << (COLS - 1 - cx)
                    else:
                        sys.exit("glyph U+%04X leaves the 6 x 13 cell" % code)
        return cell

    if ascent + descent != ROWS:
        sys.exit("%s: cell height %d, not 13" % (path, ascent + descent))
    return glyph


# The pieces of codes 127 to 159. Line-drawing pieces are bars 2 pixels wide
# (columns 2 and 3) and 3 pixels high (rows 5 to 7) that meet at the cell
# centre; each piece names the arms it has: l(eft), r(ight), u(p), d(own).
PIECES = {
    128: "lr",    # horizontal
    129: "ud",    # vertical
    130: "rd",    # corner: down and right
    131: "ld",    # corner: down and left
    132: "ru",    # corner: up and right
    133: "lu",    # corner: up and left
    134: "udr",   # vertical with a branch right
    135: "udl",   # vertical with a branch left
    136: "lrd",   # horizontal with a branch down
    137: "lru",   # horizontal with a branch up
    138: "lrud",  # cross
}
VBAR = 0x0C        # columns 2 and 3
MIDROWS = (5, 6, 7)


def piece(arms):
    cell = [0] * ROWS
    left = 0x30 if "l" in arms else 0   # columns 0 and 1
    right = 0x03 if "r" in arms else 0  # columns 4 and 5
    for y in range(ROWS):
        if y in MIDROWS:
            cell[y] = left | VBAR | right
        elif (y < MIDROWS[0] and "u" in arms) or (y > MIDROWS[-1] and "d" in arms):
            cell[y] = VBAR
    return cell


# The placeholder of every other code from 127 to 159: a dotted box over the
# letter rows 2 to 10 and columns 0 to 4.
def placeholder():
    cell = [0] * ROWS
    cell[2] = cell[10] = 0x2A  # columns 0, 2, 4
    for y in (4, 6, 8):
        cell[y] = 0x22  # columns 0 and 4
    return cell


def build(pcfpath):
    glyph = readpcf(pcfpath)
    table = []
    for code in range(FIRST, LAST + 1):
        if code in (32, 160):
            cell = [0] * ROWS
        elif 127 <= code <= 159:
            cell = piece(PIECES[code]) if code in PIECES else placeholder()
        else:
            cell = glyph(code)
            if cell is None:
                sys.exit("the font has no glyph for U+%04X" % code)
            if not any(cell):
                sys.exit("the glyph of U+%04X is empty" % code)
        table.append(cell)
    return table


def render(table):
    out = []
    out.append("// Generated by tools/font6x13.py from the misc-fixed 6x13 font (public domain,")
    out.append("// Debian's xfonts-base); codes 127 to 159 are the script's own pieces.")
    out.append("// Do not edit: change the script and run it again.")
    out.append('#include "image.h"')
    out.append("")
    out.append("namespace tw8 {")
    out.append("")
    out.append("// Glyph n at byte (n - %d) * %d; byte i is row i, bit 5 the leftmost column." % (FIRST, ROWS))
    out.append("extern const u8 font6x13[%d * %d] = {" % (LAST - FIRST + 1, ROWS))
    for i, cell in enumerate(table):
        code = FIRST + i
        shown = chr(code) if 33 <= code <= 126 and chr(code) not in "\\" else ""
        out.append("    " + ", ".join("0x%02X" % b for b in cell) + ",  // %d %s" % (code, shown))
    out.append("};")
    out.append("")
    out.append("}  // namespace tw8")
    return "\n".join(line.rstrip() for line in out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pcf", default=PCF)
    ap.add_argument("--out", default=os.path.join(ROOT, "images"))
    ap.add_argument("--check", action="store_true")
    a = ap.parse_args()
    text = render(build(a.pcf))
    path = os.path.join(a.out, "font6x13.cpp")
    if a.check:
        old = open(path).read() if os.path.exists(path) else ""
        if old != text:
            sys.exit("%s differs from what the script makes" % path)
        print("%s is up to date" % path)
        return
    open(path, "w").write(text)
    print("wrote", path)


if __name__ == "__main__":
    main()
