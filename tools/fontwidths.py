#!/usr/bin/python3
# Generates document/fontwidths.h and document/fontwidths.cpp: the advance widths
# of Helvetica, Helvetica-Bold, Times-Roman and Times-Bold for codes 32 to 255,
# in 1/4096 em, as the text processor measures the standard PDF fonts.
#
# Input: Adobe's Core 14 AFM files (Version 002.000, 1000 units per em), as
# Debian's package python-matplotlib-data installs them in
# /usr/share/matplotlib/mpl-data/fonts/pdfcorefonts/. The code of each glyph is
# the "C n" field of those files, which are in AdobeStandardEncoding.
#
# Run from anywhere with Debian's Python:
#   /usr/bin/python3 tools/fontwidths.py            write the two files
#   /usr/bin/python3 tools/fontwidths.py --check    also compare with the other
#       copies of the metrics on this machine (see tools/fontwidths.md)
# Options: --afm DIR (other Core 14 directory), --out DIR (other output folder).

import argparse
import os
import sys
from fractions import Fraction

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORE14 = "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts"

FIRST = 32
COUNT = 224

# (C++ name, Core 14 font name)
FONTS = [
    ("fontwidth_helvetica", "Helvetica"),
    ("fontwidth_helveticabold", "Helvetica-Bold"),
    ("fontwidth_timesroman", "Times-Roman"),
    ("fontwidth_timesbold", "Times-Bold"),
]

# Entries that do not come from the StandardEncoding glyph at the code, per font
# in the order of FONTS; None keeps the metric. The layout hands Latin-1 text
# straight to the tables, so the German letters sit at their Latin-1 codes
# (196 A-dieresis ... 252 u-dieresis, with the widths of the plain letters), the
# euro sign (mapped to 128) and the no-break space (160) get widths, and a few
# punctuation codes carry widths of their own.
OVERRIDES = {
    39: (905, None, None, None),
    128: (2957, 2957, 2957, 2957),
    132: (2277, 2277, 2048, 2048),
    147: (2277, 2277, 2048, 2048),
    149: (1364, 1364, 1364, 1364),
    150: (1364, None, 1364, 1364),
    160: (1139, 1139, 1024, 1024),
    169: (3187, 3187, None, None),
    196: (2732, 2957, 2957, 2957),
    214: (3187, 3187, 2957, 3187),
    220: (2957, 2957, 2957, 2957),
    223: (2503, 2503, 2048, 2277),
    228: (2277, 2277, 1819, 2048),
    246: (2277, 2503, 2048, 2048),
    252: (2277, 2503, 2048, 2277),
    255: (1364, 1364, 1364, 1364),
}

# The letters whose widths the German entries repeat; checked against the
# metrics so that a slip in the list above shows.
SAMEAS = {196: "A", 214: "O", 220: "U", 223: "germandbls", 228: "a", 246: "o", 252: "u"}

# Other copies of the same metrics, for --check: (label, directory, file per font,
# glyphs known to differ).
OTHERS = [
    ("Adobe AFM 1990 (python-matplotlib-data)", "/usr/share/matplotlib/mpl-data/fonts/afm",
     ["phvr8a", "phvb8a", "ptmr8a", "ptmb8a"], {}),
    ("Adobe AFM 1990 (texlive-fonts-recommended)",
     "/usr/share/texlive/texmf-dist/fonts/afm/adobe",
     ["helvetic/phvr8a", "helvetic/phvb8a", "times/ptmr8a", "times/ptmb8a"], {}),
    ("URW Nimbus clones (fonts-urw-base35)", "/usr/share/fonts/type1/urw-base35",
     ["NimbusSans-Regular", "NimbusSans-Bold", "NimbusRoman-Regular", "NimbusRoman-Bold"],
     {"fraction"}),
]


def fail(msg):
    sys.stderr.write("fontwidths: %s\n" % msg)
    sys.exit(1)


def readafm(path):
    """Returns (header fields, {code: glyph name}, {glyph name: width})."""
    header, codes, widths = {}, {}, {}
    inmetrics = False
    with open(path, encoding="latin-1") as f:
        for lineno, line in enumerate(f, 1):
            words = line.split()
            if not words:
                continue
            if words[0] == "StartCharMetrics":
                inmetrics = True
                continue
            if words[0] == "EndCharMetrics":
                inmetrics = False
                continue
            if not inmetrics:
                header.setdefault(words[0], " ".join(words[1:]))
                continue
            fields = {}
            for part in line.split(";"):
                p = part.split()
                if p:
                    fields[p[0]] = p[1:]
            try:
                if "C" in fields:
                    code = int(fields["C"][0])
                else:
                    code = int(fields["CH"][0].strip("<>"), 16)
                width = Fraction(fields["WX"][0] if "WX" in fields else fields["W0X"][0])
                name = fields["N"][0]
            except (KeyError, IndexError, ValueError):
                fail("%s:%d: unreadable metrics line" % (path, lineno))
            widths[name] = width
            if code >= 0:
                codes[code] = name
    return header, codes, widths


def units(width):
    """AFM width (1/1000 em) to 1/4096 em, rounded to nearest (halves up)."""
    v = width * 4096 / 1000
    return int(v + Fraction(1, 2)) if v >= 0 else -int(-v + Fraction(1, 2))


def readcore14(afmdir):
    fonts = []
    for _, fontname in FONTS:
        path = os.path.join(afmdir, fontname + ".afm")
        if not os.path.exists(path):
            fail("%s missing (install Debian's python-matplotlib-data or give --afm)" % path)
        header, codes, widths = readafm(path)
        if header.get("FontName") != fontname:
            fail("%s: FontName %r" % (path, header.get("FontName")))
        if header.get("EncodingScheme") != "AdobeStandardEncoding":
            fail("%s: EncodingScheme %r" % (path, header.get("EncodingScheme")))
        fonts.append((path, header, codes, widths))
    encoding = fonts[0][2]
    for path, _, codes, _ in fonts[1:]:
        if codes != encoding:
            fail("%s: glyph codes differ from %s" % (path, fonts[0][0]))
    # StandardEncoding places 149 glyphs, all at codes 32 to 255.
    if len(encoding) != 149 or min(encoding) < FIRST or max(encoding) >= FIRST + COUNT:
        fail("unexpected StandardEncoding: %d codes" % len(encoding))
    return fonts, encoding


def maketables(fonts, encoding):
    tables = []
    for i, (path, _, _, widths) in enumerate(fonts):
        table = []
        for code in range(FIRST, FIRST + COUNT):
            name = encoding.get(code)
            value = units(widths[name]) if name is not None else 0
            override = OVERRIDES.get(code)
            if override is not None and override[i] is not None:
                value = override[i]
            if not 0 <= value <= 0xFFFF:
                fail("%s: width %d at code %d out of range" % (path, value, code))
            table.append(value)
        for code, letter in SAMEAS.items():
            if table[code - FIRST] != units(widths[letter]):
                fail("%s: entry %d is not the width of %s" % (path, code, letter))
        tables.append(table)
    return tables


def writeheader(path):
    text = """\
// Advance widths of the standard PDF fonts that are not fixed-pitch, for
// character codes 32 to 255 (entry = code - 32), in 1/4096 em. The oblique and
// italic faces use the table of their upright face.
// Generated by tools/fontwidths.py; do not edit.
#pragma once

#include "runtime/types.h"

namespace tw8 {

const u32 fontwidthfirst = %d;  // character code of entry 0
const u32 fontwidthcount = %d;

""" % (FIRST, COUNT)
    for cname, fontname in FONTS:
        text += "extern const u16 %s[fontwidthcount];  // %s\n" % (cname, fontname)
    text += "\n}  // namespace tw8\n"
    with open(path, "w") as f:
        f.write(text)


def writesource(path, fonts, tables):
    versions = sorted({h.get("Version", "?") for _, h, _, _ in fonts})
    text = """\
// Advance widths of Helvetica, Helvetica-Bold, Times-Roman and Times-Bold for
// codes 32 to 255 in 1/4096 em, from Adobe's Core 14 AFM files (Version %s).
// Generated by tools/fontwidths.py; do not edit.
#include "document/fontwidths.h"

namespace tw8 {
""" % ", ".join(versions)
    for (cname, fontname), table in zip(FONTS, tables):
        text += "\nconst u16 %s[fontwidthcount] = {\n" % cname
        for row in range(0, COUNT, 8):
            cells = ", ".join("%4d" % v for v in table[row:row + 8])
            text += "    /* %3d */ %s,\n" % (FIRST + row, cells)
        text += "};\n"
    text += "\n}  // namespace tw8\n"
    with open(path, "w") as f:
        f.write(text)


def check(fonts, encoding):
    """Compares codes and widths of every StandardEncoding glyph with the other
    copies that are installed; returns the number of unexpected differences."""
    bad = 0
    found = 0
    for label, directory, files, known in OTHERS:
        paths = [os.path.join(directory, f + ".afm") for f in files]
        if not all(os.path.exists(p) for p in paths):
            print("check: %s: not installed" % label)
            continue
        found += 1
        diffs = []
        for (_, _, _, widths), path in zip(fonts, paths):
            _, codes, otherwidths = readafm(path)
            for code in range(FIRST, FIRST + COUNT):
                name = encoding.get(code)
                if codes.get(code) != name:
                    diffs.append((path, code, "glyph %s, here %s" % (name, codes.get(code)), False))
                elif name is not None and otherwidths.get(name) != widths[name]:
                    diffs.append((path, code, "%s width %s, here %s" % (
                        name, widths[name], otherwidths.get(name)), name in known))
        unexpected = sum(1 for d in diffs if not d[3])
        bad += unexpected
        print("check: %s: %d differences (%d unexpected)" % (label, len(diffs), unexpected))
        for path, code, what, expected in diffs:
            print("  %s code %d: %s%s" % (os.path.basename(path), code, what,
                                          "" if expected else "  UNEXPECTED"))
    if found == 0:
        print("check: no other copy installed")
        bad += 1
    return bad


def main():
    ap = argparse.ArgumentParser(description="Generate the standard font width tables.")
    ap.add_argument("--afm", default=CORE14, help="directory of the Core 14 AFM files")
    ap.add_argument("--out", default=os.path.join(ROOT, "document"), help="output folder")
    ap.add_argument("--check", action="store_true", help="compare with the other copies")
    args = ap.parse_args()

    fonts, encoding = readcore14(args.afm)
    tables = maketables(fonts, encoding)
    writeheader(os.path.join(args.out, "fontwidths.h"))
    writesource(os.path.join(args.out, "fontwidths.cpp"), fonts, tables)
    print("fontwidths: wrote %s/fontwidths.h and fontwidths.cpp from %s" % (args.out, args.afm))
    if args.check and check(fonts, encoding):
        sys.exit(1)


if __name__ == "__main__":
    main()
