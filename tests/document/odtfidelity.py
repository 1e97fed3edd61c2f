#!/usr/bin/python3
# Checks that the OpenDocument file reads like the PDF: five documents (a
# letter in a TrueType font, a report in Times with lists and a table, text
# with background bands and line spacing, a listing, TrueType fonts in bold)
# are converted by pdf -odt, and LibreOffice turns each ODT into a PDF of its
# own. Read back with poppler, both PDFs must hold the same words in the
# same order and the same blank lines between them; the fonts LibreOffice
# sets are the document's families, each list item begins a line of its own.
#
#   odtfidelity.py PDF-PROGRAM [KEEP-DIR]
# Exit status 1 when a check fails (the lines starting with "error" say which);
# 77 when LibreOffice is not installed.

import html
import os
import re
import shutil
import subprocess
import sys
import tempfile

DEJAVU = "/usr/share/fonts/truetype/dejavu"
LIBERATION = "/usr/share/fonts/truetype/liberation2"

# name, text, TrueType files copied beside it, families LibreOffice may set
# it in (as pdffonts names them, without subset prefix and face), bullets.
DOCS = [
    ("letter", """<font DejaVuSans.ttf><size 11><pageleft 70><pageright 70>
<align right>Anna Berger<br>
Lindenweg 12<br>
80331 Munich</align><br>
<br>
City Works Munich<br>
Customer service<br>
<br>
<align right>Munich, 12 March 2024</align><br>
<br>
Customer number 4711: meter reading<br>
<br>
Dear Sir or Madam,<br>
<br>
please find below the readings of the electricity and the water meter of my flat,
taken on 31 December 2023, for the yearly statement.

<br>I would also like to change the monthly payment from 85 to 95 euros.<br>
<br>
Kind regards,<br>
<br>
<br>
Anna Berger
""", ["DejaVuSans.ttf"], {"DejaVuSans"}, 0),
    ("report", """<font times><size 16><b>Quarterly report</b></size><br>
<br>
The quarter closed with <b>three</b> results worth a <i>closer</i> look:
<item>sales rose by eight percent
<item>costs stayed where they were
<item>two new customers signed</item>
<table><column 40><column><cell><b>Region</b><cell><b>Result</b>
<cell>North<cell>good<cell>South<cell>fair</table>
Next steps:<item>hire<item>build</item>
The end of the report.
""", [], {"NimbusRoman", "LiberationSerif"}, 5),
    ("bands", """<size 12>First line of the text.<br>
<background #ddeeff>A coloured band.</background><br>
<linespace 2>A line spaced twice.</linespace><br>
Between the bands.<br>
<br>
<background #ffeedd>A second band.</background><newpage>
On the next page.<br>
<linespace 2>Spaced again.</linespace><newpage>
The last line.
""", [], {"LiberationSans"}, 0),
    ("hello", None, [], {"NimbusMono", "LiberationMono"}, 0),
    ("bold", """<size 12><font DejaVuSans-Bold.ttf>DejaVu Sans in its bold face</font><br>
<font LiberationSerif-Bold.ttf>Liberation Serif bold, then</font>
<font LiberationSerif-BoldItalic.ttf>bold italic.</font><br>
<br>
<font DejaVuSans.ttf>And the regular face to end.</font>
""", ["DejaVuSans-Bold.ttf", "DejaVuSans.ttf", "LiberationSerif-Bold.ttf", "LiberationSerif-BoldItalic.ttf"],
     {"DejaVuSans", "LiberationSerif", "LiberationSans"}, 0),
]

# The faces LibreOffice must have used, by document.
FACES = {"bold": {"DejaVuSans-Bold", "LiberationSerif-Bold", "LiberationSerif-BoldItalic", "DejaVuSans"},
         "report": None}

LISTING = """#include <stdio.h>

/* Prints a greeting. */
int main(void) {
    printf("hello, world");

    return 0;
}
"""

errors = []


def error(msg):
    errors.append(msg)
    print("error: " + msg)


def rows(pdf, crop=None):
    """[(page, y, [words])]: the words of each printed row, top to bottom."""
    t = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, text=True).stdout
    out = []
    for n, page in enumerate(re.findall(r"<page [^>]*>(.*?)</page>", t, re.S)):
        words = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">(.*?)</word>', page)
        items = sorted((float(y2), float(x), html.unescape(w)) for x, y1, y2, w in words
                       if not crop or crop[0] < float(y2) < crop[1])
        page_rows = []
        for y, x, w in items:
            if page_rows and abs(page_rows[-1][0] - y) < 2.5:
                page_rows[-1][1].append((x, w))
            else:
                page_rows.append([y, [(x, w)]])
        for y, ws in page_rows:
            out.append((n, y, [w for _, w in sorted(ws)]))
    return out


def words_and_blanks(pdf, crop=None):
    """The words in reading order, and {index of a word: blank lines before it}."""
    rs = rows(pdf, crop)
    gaps = [b[1] - a[1] for a, b in zip(rs, rs[1:]) if a[0] == b[0] and b[1] - a[1] > 3]
    pitch = min(gaps) if gaps else 1
    words, blanks = [], {}
    for i, (page, y, ws) in enumerate(rs):
        if i and rs[i - 1][0] == page:
            n = round((y - rs[i - 1][1]) / pitch) - 1
            if n > 0:
                blanks[len(words)] = n
        words += ws
    return words, blanks, rs


def fonts(pdf):
    t = subprocess.run(["pdffonts", pdf], capture_output=True, text=True).stdout.splitlines()[2:]
    return {re.sub(r"^[A-Z]{6}\+", "", l.split()[0]) for l in t if l.strip()}


def family(name):
    name = re.sub(r"-?(Regular|BoldItalic|BoldOblique|Bold|Italic|Oblique)$", "", name)
    return re.sub(r"PS$", "", name)


def main():
    pdf = os.path.abspath(sys.argv[1])
    if not shutil.which("soffice"):
        print("soffice is not installed")
        return 77
    keep = sys.argv[2] if len(sys.argv) > 2 else None
    work = keep or tempfile.mkdtemp(prefix="odtfidelity.")
    os.makedirs(work, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith("TW8TERM_")}
    env["PWD"] = work
    names = []
    for name, text, files, _, _ in DOCS:
        for f in files:
            src = os.path.join(DEJAVU if f.startswith("DejaVu") else LIBERATION, f)
            shutil.copy(src, os.path.join(work, f))
        src = name + (".c" if text is None else ".txt")
        with open(os.path.join(work, src), "w", encoding="utf-8") as f:
            f.write(LISTING if text is None else text)
        r = subprocess.run([pdf, src, "silent", "-odt"], cwd=work, capture_output=True, env=env, text=True)
        if r.returncode != 0 or "odt fnt missing" in r.stdout:
            error("%s: pdf -odt: status %d\n%s%s" % (src, r.returncode, r.stdout, r.stderr))
        names.append(name)
    profile = os.path.join(work, "profile")
    lo = subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--convert-to", "pdf",
                         "--outdir", os.path.join(work, "lo")] + [n + ".odt" for n in names],
                        cwd=work, capture_output=True, env=dict(env, HOME=work), text=True, timeout=600)
    if lo.returncode != 0:
        error("soffice: status %d\n%s" % (lo.returncode, lo.stderr))
    for name, text, files, families, bullets in DOCS:
        ours = os.path.join(work, name + ".pdf")
        theirs = os.path.join(work, "lo", name + ".pdf")
        if not os.path.exists(theirs):
            error("%s: LibreOffice made no PDF" % name)
            continue
        # A listing's header and footer are its page overlay, which the ODT
        # leaves out: the listing's own lines lie between them.
        crop = (70, 525) if text is None else None
        w1, b1, r1 = words_and_blanks(ours, crop)
        w2, b2, r2 = words_and_blanks(theirs)
        if w1 != w2:
            error("%s: the words differ\n  pdf: %s\n  odt: %s" % (name, " ".join(w1), " ".join(w2)))
        elif b1 != b2:
            show = lambda b, w: ", ".join("%d before %r" % (n, w[i]) for i, n in sorted(b.items()))
            error("%s: blank lines differ\n  pdf: %s\n  odt: %s" % (name, show(b1, w1), show(b2, w2)))
        used = fonts(theirs)
        got = {family(f) for f in used}
        if not got or not got <= families:
            error("%s: LibreOffice set the text in %s, not in %s" % (name, sorted(used), sorted(families)))
        if FACES.get(name) and not FACES[name] <= used:
            error("%s: LibreOffice set the text in %s, without the faces %s" % (name, sorted(used), sorted(FACES[name])))
        for rs, which in ((r1, "pdf"), (r2, "odt")):
            starts = sum(1 for _, _, ws in rs if ws[0] == "\u2022")
            if starts != bullets or sum(ws.count("\u2022") for _, _, ws in rs) != bullets:
                error("%s: %s: %d of the %d list items begin a line" % (name, which, starts, bullets))
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    print("%d documents, %d errors" % (len(DOCS), len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
