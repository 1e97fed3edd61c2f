#!/usr/bin/python3
# Generates document/glyphnames.h and document/glyphnames.cpp: one PostScript
# glyph name per Unicode value, which the PDF writer puts into the
# /Differences array of its font encoding for the characters above ASCII.
#
# Input: the Adobe Glyph List 2.0 (glyphlist.txt) and the Adobe Glyph List For
# New Fonts (aglfn.txt), as Debian's package aglfn installs them in
# /usr/share/aglfn/, and the glyph names of the URW base 35 fonts (Debian's
# fonts-urw-base35). See tools/glyphnames.md.
#
# Run from anywhere with Debian's Python:
#   /usr/bin/python3 tools/glyphnames.py            write the two files
#   /usr/bin/python3 tools/glyphnames.py --check    also compare with the other
#       copies of the glyph list on this machine
# Options: --agl DIR (other folder holding glyphlist.txt and aglfn.txt),
#          --urw DIR (other folder of the URW AFM files),
#          --out DIR (other output folder).

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from afm import URWDIR, URWFACES, readafm  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AGLDIR = "/usr/share/aglfn"

# Other copies of the AGL, for --check.
OTHERS = [
    ("texlive-base", "/usr/share/texlive/texmf-dist/fonts/map/glyphlist/glyphlist.txt"),
]


def fail(msg):
    sys.stderr.write("glyphnames: %s\n" % msg)
    sys.exit(1)


def readagl(path):
    """Returns [(name, unicode)] of the entries that name one character, in file order."""
    pairs = []
    if not os.path.exists(path):
        fail("%s missing (install Debian's aglfn or give --agl)" % path)
    with open(path, encoding="ascii") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            try:
                name, codes = line.split(";")
                values = [int(c, 16) for c in codes.split()]
            except ValueError:
                fail("%s:%d: unreadable line" % (path, lineno))
            if not name or not all(c.isalnum() or c in "._" for c in name):
                fail("%s:%d: odd glyph name %r" % (path, lineno, name))
            if len(values) == 1 and values[0] <= 0xFFFF:
                pairs.append((name, values[0]))
    return pairs


def readaglfn(path):
    """Returns {unicode: name} of the names recommended for new fonts."""
    names = {}
    if not os.path.exists(path):
        fail("%s missing (install Debian's aglfn or give --agl)" % path)
    with open(path, encoding="ascii") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(";")
            try:
                value = int(fields[0], 16)
                name = fields[1]
            except (IndexError, ValueError):
                fail("%s:%d: unreadable line" % (path, lineno))
            if value in names:
                fail("%s:%d: U+%04X twice" % (path, lineno, value))
            names[value] = name
    return names


def choose(pairs, preferred):
    """One name per value: the AGLFN name where there is one, since that is the
    name the standard fonts carry; else the AGL name that comes last in the
    (alphabetical) list, the spelled-out one of a pair such as nbspace and
    nonbreakingspace."""
    table = {}
    for name, value in pairs:
        table[value] = name
    for value, name in preferred.items():
        if (name, value) not in pairs:
            fail("AGLFN name %s for U+%04X is not in the AGL" % (name, value))
        table[value] = name
    return table


def readurw(urwdir):
    """The glyph names that the URW base 35 fonts share (every face has the
    same glyph set)."""
    names = None
    for face in URWFACES:
        path = os.path.join(urwdir, face + ".afm")
        if not os.path.exists(path):
            fail("%s missing (install Debian's fonts-urw-base35 or give --urw)" % path)
        glyphs = set(readafm(path)[2])
        if names is not None and glyphs != names:
            fail("%s: glyph names differ from %s" % (path, URWFACES[0]))
        names = glyphs
    return names


def preferurw(table, pairs, urw):
    """A character above U+00FF whose name the URW fonts lack, but which they
    draw under another name, gets their name: readers draw the standard fonts
    with these fonts, and they find a glyph by its name (Cyrillic as
    afii10065, not acyrillic; U+03A9 as uni03A9). The AGL and the uniXXXX
    form give both names the same character, so text extraction is
    unchanged. Latin-1 keeps its names (U+00AD stays softhyphen, which these
    fonts do not draw in the middle of a word)."""
    values = {}
    for name, value in pairs:
        values.setdefault(name, []).append(value)
    for name in sorted(urw):
        m = re.match(r"^uni([0-9A-F]{4})$", name)
        for value in [int(m.group(1), 16)] if m else values.get(name, []):
            if value > 0xFF and table.get(value) not in urw:
                table[value] = name
    return table


def writeheader(path, count):
    text = """\
// Glyph names of Unicode characters (one per character), as the PDF font
// encoding names the characters above ASCII, sorted by character.
// Generated by tools/glyphnames.py; do not edit.
#pragma once

#include "runtime/types.h"

namespace tw8 {

struct glyphnameentry {
    u16 unicode;
    u16 name;  // offset of the zero-terminated name in glyphnametext
};

const u32 glyphnamecount = %d;
extern const glyphnameentry glyphnames[glyphnamecount];
extern const char glyphnametext[];

}  // namespace tw8
""" % count
    with open(path, "w") as f:
        f.write(text)


def writesource(path, table):
    values = sorted(table)
    offsets = {}
    blob = []
    at = 0
    for v in values:
        offsets[v] = at
        blob.append(table[v])
        at += len(table[v]) + 1
    if at > 0xFFFF:
        fail("names need %d bytes, more than 16-bit offsets reach" % at)
    longest = max(len(n) for n in blob)
    if longest > 63:  # the writer copies a name into 64 bytes
        fail("a name of %d characters" % longest)
    text = """\
// Glyph names of %d Unicode characters from the Adobe Glyph List 2.0, the
// names of the Adobe Glyph List For New Fonts preferred, and above U+00FF
// the names of the URW base 35 fonts where only those draw the character.
// Generated by tools/glyphnames.py; do not edit.
#include "document/glyphnames.h"

namespace tw8 {

const glyphnameentry glyphnames[glyphnamecount] = {
""" % len(values)
    line = "   "
    for v in values:
        item = " {0x%04X, %d}," % (v, offsets[v])
        if len(line) + len(item) > 99:
            text += line + "\n"
            line = "   "
        line += item
    text += line + "\n};\n\nconst char glyphnametext[] =\n"
    line = "    \""
    for name in blob:
        item = name + "\\0"
        if len(line) + len(item) > 98:
            text += line + "\"\n"
            line = "    \""
        line += item
    text += line + "\";\n\n}  // namespace tw8\n"
    with open(path, "w") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agl", default=AGLDIR)
    ap.add_argument("--urw", default=URWDIR)
    ap.add_argument("--out", default=os.path.join(ROOT, "document"))
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    pairs = readagl(os.path.join(args.agl, "glyphlist.txt"))
    preferred = readaglfn(os.path.join(args.agl, "aglfn.txt"))
    urw = readurw(args.urw)
    table = preferurw(choose(pairs, preferred), pairs, urw)
    # The names the text processor relies on.
    for value, name in [(0x00E4, "adieresis"), (0x20AC, "Euro"), (0x2022, "bullet"),
                        (0x00A0, "nonbreakingspace"), (0x007F, "controlDEL"),
                        (0x0440, "afii10082"), (0x03B1, "alpha"), (0x03A9, "uni03A9"),
                        (0x2190, "arrowleft"), (0x221E, "infinity")]:
        if table.get(value) != name:
            fail("U+%04X is %r, not %s" % (value, table.get(value), name))
    if args.check:
        for label, path in OTHERS:
            if not os.path.exists(path):
                print("%s: %s not installed, skipped" % (label, path))
                continue
            otherpairs = readagl(path)
            other = preferurw(choose(otherpairs, preferred), otherpairs, urw)
            diff = [v for v in set(table) | set(other) if table.get(v) != other.get(v)]
            print("%s: %d values, %d differ" % (label, len(other), len(diff)))
            if diff:
                sys.exit(1)
    writeheader(os.path.join(args.out, "glyphnames.h"), len(table))
    writesource(os.path.join(args.out, "glyphnames.cpp"), table)
    print("glyphnames: %d names" % len(table))


if __name__ == "__main__":
    main()
