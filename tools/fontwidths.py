#!/usr/bin/python3
# Generates document/fontwidths.h and document/fontwidths.cpp: the advance widths
# of Helvetica, Helvetica-Bold, Times-Roman, Times-Bold, Times-Italic and
# Times-BoldItalic, in 1/4096 em, as the text processor measures the standard
# PDF fonts: for each character the width of the glyph that the page draws for
# it, the glyph whose name the PDF encoding gives the character.
#
# Input: Adobe's Core 14 AFM files (Version 002.000, 1000 units per em), as
# Debian's package python-matplotlib-data installs them in
# /usr/share/matplotlib/mpl-data/fonts/pdfcorefonts/, the glyph names of
# tools/glyphnames.py (Debian's aglfn, /usr/share/aglfn/), and for the
# characters above U+00FF that only they draw, the URW base 35 fonts that
# readers put in for the standard fonts (Debian's fonts-urw-base35).
#
# Run from anywhere with Debian's Python:
#   /usr/bin/python3 tools/fontwidths.py            write the two files
#   /usr/bin/python3 tools/fontwidths.py --check    also compare with the other
#       copies of the metrics on this machine (see tools/fontwidths.md)
# Options: --afm DIR (other Core 14 directory), --agl DIR (other glyph list
# folder), --urw DIR (other URW folder), --out DIR (other output folder).

import argparse
import os
import sys
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glyphnames  # noqa: E402  (the names the PDF writer gives the characters)
from afm import URWDIR, readafm  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORE14 = "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts"

FIRST = 32
COUNT = 224

# (C++ face name, Core 14 font name), in the order of the rows of the tables.
FACES = [
    ("fontface_helvetica", "Helvetica"),
    ("fontface_helveticabold", "Helvetica-Bold"),
    ("fontface_timesroman", "Times-Roman"),
    ("fontface_timesbold", "Times-Bold"),
    ("fontface_timesitalic", "Times-Italic"),
    ("fontface_timesbolditalic", "Times-BoldItalic"),
]

# Faces that share a table because every glyph has the same width in both;
# Courier's four faces have no table: every glyph is 600 wide. Both are
# checked against the metrics.
SHARED = [("Helvetica-Oblique", "Helvetica"), ("Helvetica-BoldOblique", "Helvetica-Bold")]
FIXED = ["Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"]

# The columns of the characters above 255: the faces of FACES and the two
# Helvetica obliques, whose URW stand-ins draw Greek and Cyrillic with widths
# of their own (their Adobe glyphs have the upright widths, as SHARED checks).
EXTRAFACES = FACES + [("fontface_helveticaoblique", "Helvetica-Oblique"),
                      ("fontface_helveticaboldoblique", "Helvetica-BoldOblique")]
UPRIGHT = [0, 1, 2, 3, 4, 5, 0, 1]  # the row of FACES that each column's Adobe widths are in

# The URW face that readers draw each column's face with, and Courier's
# stand-ins, whose glyphs must all be 600 wide.
URWOF = ["NimbusSans-Regular", "NimbusSans-Bold", "NimbusRoman-Regular", "NimbusRoman-Bold",
         "NimbusRoman-Italic", "NimbusRoman-BoldItalic", "NimbusSans-Italic", "NimbusSans-BoldItalic"]
URWFIXED = ["NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic"]

# Entries the layout relies on, per face in the order of FACES: the space, the
# letters A and m, the German letters at their Latin-1 codes and the no-break
# space (drawn as a space).
KNOWN = {
    32: (1139, 1139, 1024, 1024, 1024, 1024),
    65: (2732, 2957, 2957, 2957, 2503, 2732),
    109: (3412, 3641, 3187, 3412, 2957, 3187),
    160: (1139, 1139, 1024, 1024, 1024, 1024),
    196: (2732, 2957, 2957, 2957, 2503, 2732),
    214: (3187, 3187, 2957, 3187, 2957, 2957),
    220: (2957, 2957, 2957, 2957, 2957, 2957),
    223: (2503, 2503, 2048, 2277, 2048, 2048),
    228: (2277, 2277, 1819, 2048, 2048, 2048),
    246: (2277, 2503, 2048, 2048, 2048, 2048),
    252: (2277, 2503, 2048, 2277, 2048, 2277),
}

# Other copies of the same metrics, for --check: (label, directory, file per
# face in the order of FACES, glyphs known to differ).
OTHERS = [
    ("Adobe AFM 1990 (python-matplotlib-data)", "/usr/share/matplotlib/mpl-data/fonts/afm",
     ["phvr8a", "phvb8a", "ptmr8a", "ptmb8a", "ptmri8a", "ptmbi8a"], set()),
    ("Adobe AFM 1990 (texlive-fonts-recommended)",
     "/usr/share/texlive/texmf-dist/fonts/afm/adobe",
     ["helvetic/phvr8a", "helvetic/phvb8a", "times/ptmr8a", "times/ptmb8a", "times/ptmri8a",
      "times/ptmbi8a"], set()),
    ("URW Nimbus clones (fonts-urw-base35)", "/usr/share/fonts/type1/urw-base35",
     ["NimbusSans-Regular", "NimbusSans-Bold", "NimbusRoman-Regular", "NimbusRoman-Bold",
      "NimbusRoman-Italic", "NimbusRoman-BoldItalic"],
     # URW's own widths for the fraction of the sans faces, the caron letters
     # with an apostrophe-like caron and the mathematical signs.
     {"fraction", "dcaron", "Lcaron", "lcaron", "tcaron", "partialdiff", "Delta", "summation",
      "radical", "notequal", "lessequal", "greaterequal", "lozenge"}),
]


def fail(msg):
    sys.stderr.write("fontwidths: %s\n" % msg)
    sys.exit(1)


def units(width):
    """AFM width (1/1000 em) to 1/4096 em, rounded to nearest (halves up)."""
    v = width * 4096 / 1000
    return int(v + Fraction(1, 2)) if v >= 0 else -int(-v + Fraction(1, 2))


def readfont(afmdir, fontname):
    path = os.path.join(afmdir, fontname + ".afm")
    if not os.path.exists(path):
        fail("%s missing (install Debian's python-matplotlib-data or give --afm)" % path)
    header, _, widths = readafm(path)
    if header.get("FontName") != fontname:
        fail("%s: FontName %r" % (path, header.get("FontName")))
    return path, header, widths


def readcore14(afmdir):
    fonts = [readfont(afmdir, fontname) for _, fontname in FACES]
    byname = {fontname: f for (_, fontname), f in zip(FACES, fonts)}
    for face, same in SHARED:
        path, _, widths = readfont(afmdir, face)
        if widths != byname[same][2]:
            fail("%s: widths differ from %s" % (path, same))
    for face in FIXED:
        path, _, widths = readfont(afmdir, face)
        if set(widths.values()) != {600}:
            fail("%s: not every glyph is 600 wide" % path)
    names = set(fonts[0][2])
    for path, _, widths in fonts[1:]:
        if set(widths) != names:
            fail("%s: glyph names differ from %s" % (path, fonts[0][0]))
    return fonts


def readglyphnames(agldir, urwdir):
    """{unicode: glyph name}, the names the PDF writer gives the characters."""
    pairs = glyphnames.readagl(os.path.join(agldir, "glyphlist.txt"))
    preferred = glyphnames.readaglfn(os.path.join(agldir, "aglfn.txt"))
    return glyphnames.preferurw(glyphnames.choose(pairs, preferred), pairs, glyphnames.readurw(urwdir))


def readurwfonts(urwdir):
    """{glyph name: width} of the URW face of each column of EXTRAFACES."""
    def widthsof(face):
        path = os.path.join(urwdir, face + ".afm")
        if not os.path.exists(path):
            fail("%s missing (install Debian's fonts-urw-base35 or give --urw)" % path)
        return readafm(path)[2]
    fonts = [widthsof(face) for face in URWOF]
    for face in URWFIXED:
        if set(widthsof(face).values()) != {600}:
            fail("%s: not every glyph is 600 wide" % face)
    return fonts


def drawnwidth(widths, names, code):
    """The width of the glyph that the page draws for a character; a space's
    where the font has no glyph of that name (nothing is drawn, and the
    space keeps the text readable)."""
    name = "space" if code < FIRST or code == 0xA0 else names.get(code)
    return units(widths[name] if name in widths else widths["space"])


def maketables(fonts, names, urwfonts):
    """The rows of codes 32 to 255 and the characters above 255 that the
    fonts have, each with one width per face; then the characters above 255
    that only the URW stand-ins draw, with their widths. Answers the rows,
    the characters and the set of the stand-ins' characters."""
    glyphs = set(fonts[0][2])
    extras = sorted(u for u, n in names.items() if u > 0xFF and n in glyphs)
    standins = {u for u, n in names.items() if u > 0xFF and n not in glyphs and n in urwfonts[0]}
    if any(n not in f for u in standins for f in urwfonts for n in [names[u]]):
        fail("a URW face lacks a glyph of the others")
    if any(u > 0xFFFF for u in extras):
        fail("a glyph outside 16 bits")
    reached = {names[u] for u in range(FIRST, FIRST + COUNT) if u in names} | {names[u] for u in extras}
    if glyphs - reached:
        fail("glyphs no character reaches: %s" % " ".join(sorted(glyphs - reached)))
    rows = [[drawnwidth(widths, names, code) for code in range(FIRST, FIRST + COUNT)]
            for _, _, widths in fonts]
    everything = sorted(set(extras) | standins)
    columns = []
    for row, urw in zip(UPRIGHT, urwfonts):
        widths = fonts[row][2]
        columns.append([units(urw[names[u]]) if u in standins else drawnwidth(widths, names, u)
                        for u in everything])
    if not all(0 < v <= 0xFFFF for v in sum(rows + columns, [])):
        fail("width out of range")
    for code, want in KNOWN.items():
        got = tuple(r[code - FIRST] for r in rows)
        if got != want:
            fail("entry %d is %s, not %s" % (code, got, want))
    return rows, columns, everything, standins


def writeheader(path, extras):
    text = """\
// Advance widths of the standard PDF fonts that are not fixed-pitch, in 1/4096
// em: for character codes 32 to 255 (entry = code - 32) and for the characters
// above 255 that the fonts or the fonts that readers draw them with have, each
// the width of the glyph that the PDF encoding names for the character.
// Helvetica-Oblique and Helvetica-BoldOblique have the widths of their
// upright faces, but for the characters that only the URW fonts draw.
// Generated by tools/fontwidths.py; do not edit.
#pragma once

#include "runtime/types.h"

namespace tw8 {

// Rows of fontwidths (the first fontwidthfaces) and columns of
// fontwidthextra::width (all).
enum : u32 {
"""
    for i, (cname, fontname) in enumerate(EXTRAFACES):
        text += "    %s = %d,  // %s\n" % (cname, i, fontname)
        if i == len(FACES) - 1:
            text += "    fontwidthfaces = %d,\n" % len(FACES)
    text += """\
    fontwidthextrafaces = %d,
};

const u32 fontwidthfirst = %d;  // character code of entry 0
const u32 fontwidthcount = %d;
extern const u16 fontwidths[fontwidthfaces][fontwidthcount];

// The characters above 255, sorted by character. A standin character is one
// that the standard fonts' metrics lack and that readers draw from the URW
// fonts they put in for them (Greek, Cyrillic, arrows, signs): its widths are
// those fonts' widths, and Courier's stand-ins draw it 600 units wide too.
struct fontwidthextra {
    u16 unicode;
    u16 width[fontwidthextrafaces];
    u8 standin;
};
const u32 fontwidthextracount = %d;
extern const fontwidthextra fontwidthextras[fontwidthextracount];

}  // namespace tw8
""" % (len(EXTRAFACES), FIRST, COUNT, len(extras))
    with open(path, "w") as f:
        f.write(text)


def writesource(path, fonts, rows, columns, extras, standins):
    versions = sorted({h.get("Version", "?") for _, h, _ in fonts})
    text = """\
// Advance widths of Helvetica, Helvetica-Bold, Times-Roman, Times-Bold,
// Times-Italic and Times-BoldItalic in 1/4096 em, from Adobe's Core 14 AFM
// files (Version %s), by the glyph names of the Adobe Glyph List; the
// characters that only the URW base 35 fonts draw with the widths of those.
// Generated by tools/fontwidths.py; do not edit.
#include "document/fontwidths.h"

namespace tw8 {

const u16 fontwidths[fontwidthfaces][fontwidthcount] = {
""" % ", ".join(versions)
    for (cname, fontname), table in zip(FACES, rows):
        text += "    {\n        // %s\n" % fontname
        for row in range(0, COUNT, 8):
            cells = ", ".join("%4d" % v for v in table[row:row + 8])
            text += "        /* %3d */ %s,\n" % (FIRST + row, cells)
        text += "    },\n"
    text += "};\n\nconst fontwidthextra fontwidthextras[fontwidthextracount] = {\n"
    for i, u in enumerate(extras):
        cells = ", ".join("%4d" % column[i] for column in columns)
        text += "    {0x%04X, {%s}, %d},\n" % (u, cells, 1 if u in standins else 0)
    text += "};\n\n}  // namespace tw8\n"
    with open(path, "w") as f:
        f.write(text)


def check(fonts, names, extras):
    """Compares the width of every glyph the tables use with the other copies
    that are installed; returns the number of unexpected differences."""
    codes = list(range(FIRST, FIRST + COUNT)) + extras
    bad = 0
    found = 0
    for label, directory, files, known in OTHERS:
        paths = [os.path.join(directory, f + ".afm") for f in files]
        if not all(os.path.exists(p) for p in paths):
            print("check: %s: not installed" % label)
            continue
        found += 1
        diffs = []
        missing = set()
        for (_, _, widths), path in zip(fonts, paths):
            _, _, otherwidths = readafm(path)
            for code in codes:
                name = names.get(code)
                if name not in widths:
                    continue
                if name not in otherwidths:
                    missing.add(name)
                elif otherwidths[name] != widths[name]:
                    diffs.append((path, code, "%s width %s, here %s" % (
                        name, widths[name], otherwidths[name]), name in known))
        unexpected = sum(1 for d in diffs if not d[3])
        bad += unexpected
        print("check: %s: %d differences (%d unexpected), %d glyphs not in it" % (
            label, len(diffs), unexpected, len(missing)))
        for path, code, what, expected in diffs:
            print("  %s U+%04X: %s%s" % (os.path.basename(path), code, what,
                                         "" if expected else "  UNEXPECTED"))
    if found == 0:
        print("check: no other copy installed")
        bad += 1
    return bad


def main():
    ap = argparse.ArgumentParser(description="Generate the standard font width tables.")
    ap.add_argument("--afm", default=CORE14, help="directory of the Core 14 AFM files")
    ap.add_argument("--agl", default=glyphnames.AGLDIR, help="directory of the Adobe Glyph List")
    ap.add_argument("--urw", default=URWDIR, help="directory of the URW base 35 AFM files")
    ap.add_argument("--out", default=os.path.join(ROOT, "document"), help="output folder")
    ap.add_argument("--check", action="store_true", help="compare with the other copies")
    args = ap.parse_args()

    fonts = readcore14(args.afm)
    names = readglyphnames(args.agl, args.urw)
    rows, columns, extras, standins = maketables(fonts, names, readurwfonts(args.urw))
    writeheader(os.path.join(args.out, "fontwidths.h"), extras)
    writesource(os.path.join(args.out, "fontwidths.cpp"), fonts, rows, columns, extras, standins)
    print("fontwidths: wrote %s/fontwidths.h and fontwidths.cpp from %s" % (args.out, args.afm))
    if args.check and check(fonts, names, extras):
        sys.exit(1)


if __name__ == "__main__":
    main()
