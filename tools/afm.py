# Reading Adobe font metrics (AFM) files: the glyph names, their widths and
# the codes of the font's built-in encoding. Shared by the table generators
# tools/fontwidths.py and tools/glyphnames.py.

import sys
from fractions import Fraction

# The URW base 35 fonts of Debian's fonts-urw-base35: the fonts that PDF
# readers draw the standard fonts with when a file does not embed them.
URWDIR = "/usr/share/fonts/type1/urw-base35"
URWFACES = [
    "NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic",
    "NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusRoman-BoldItalic",
    "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic",
]


def fail(msg):
    sys.stderr.write("afm: %s\n" % msg)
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
