#!/usr/bin/python3
# Checks that text in the standard fonts comes back from a PDF reader as it was
# written and where the layout put it: documents in every family, face and a
# range of sizes, and a listing of a UTF-8 source file, both with accented
# letters and typographic punctuation, are converted by pdf and read back with
# poppler's pdftotext -bbox-layout. Every gap between two words of a line must
# be the font's space (a listing's whole spaces) within 0.5 pt, and the words
# must be the words written. White text on a dark background must render as
# 255 in pdftoppm.
#
#   textfidelity.py PDF-PROGRAM
# Exit status 1 when a check fails (the lines starting with "error" say which).

import html
import os
import re
import subprocess
import sys
import tempfile

TOLERANCE = 0.5

# Running text of five languages and the punctuation the fonts draw.
TEXT = [
    "Grüße aus Köln: Äpfel, Öl und Übermut; süß, schön, größer.",
    "Déjà vu : ça coûte 20 € à 20 °C, l’été où « voilà » – c’est Noël, œuvre, naïve.",
    "¿Qué año? ¡Señor Muñoz! El niño pidió piñata, corazón y cañón.",
    "Søster på ø, Ærø og Åbenrå: blåbær, røde kåber, ærlig.",
    "Ação, coração, pão, João, irmã – avô é só ontem.",
    "“Quoted” „Zitat“ ‘single’ don't… © 2024 ± 5 ° — 10 % «Fin» ‹x› • ™ † ‰ ½ ¼ ¾ ß ÿ.",
    # Letters and signs that the standard fonts' metrics lack and readers
    # draw from the fonts they put in for them.
    "Ελληνικά: αβγ δέλτα ωμέγα; Русский: Привет, мир! Жёлтый; ∞ ← → ↑ ≤ ≥ ∑ √ ≈ ≠ ∂ Ω.",
]

# (family tag, space width in em as readers draw it)
FAMILIES = [("helvetica", 0.278), ("times", 0.25), ("courier", 0.6)]
SIZES = [8, 11, 14.5, 24]

# The faces cycle word by word through regular, bold, italic, bold italic.
FACES = [("", ""), ("<b>", "</b>"), ("<i>", "</i>"), ("<b><i>", "</i></b>")]

errors = []


def error(msg):
    errors.append(msg)
    print("error: " + msg)


def run(pdf, workdir, name, body, args=()):
    src = os.path.join(workdir, name)
    with open(src, "w", encoding="utf-8") as f:
        f.write(body)
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith("TW8TERM_")}
    env["PWD"] = workdir
    r = subprocess.run([pdf, name] + list(args), cwd=workdir, capture_output=True, env=env)
    out = os.path.splitext(src)[0] + ".pdf"
    if r.returncode != 0 or not os.path.exists(out):
        error("%s: pdf exit status %d" % (name, r.returncode))
        return None
    return out


def readlines(path):
    """[[(xmin, xmax, word)]] of every line pdftotext finds, in reading order."""
    t = subprocess.run(["pdftotext", "-bbox-layout", path, "-"], capture_output=True, text=True)
    lines = []
    for line in re.findall(r"<line [^>]*>(.*?)</line>", t.stdout, re.S):
        words = re.findall(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">(.*?)</word>', line)
        lines.append([(float(a), float(b), html.unescape(w)) for a, b, w in words])
    return lines


def checkgaps(label, lines, space, whole):
    """Each gap is one space, or with whole a whole number of spaces."""
    for words in lines:
        for (_, end, w1), (start, _, w2) in zip(words, words[1:]):
            gap = start - end
            n = max(1, round(gap / space)) if whole else 1
            if abs(gap - n * space) > TOLERANCE:
                error("%s: gap %.3f between %r and %r, space %.3f" % (label, gap, w1, w2, n * space))


def documents(pdf, workdir):
    words = " ".join(TEXT).split()
    for family, em in FAMILIES:
        for size in SIZES:
            body = "<font %s><size %s>\n" % (family, size)
            for i, w in enumerate(words):
                on, off = FACES[i % len(FACES)]
                body += on + html.escape(w, quote=False) + off + ("\n" if i % 9 == 8 else " ")
            body += "\n</size></font>\n"
            label = "%s %s pt" % (family, size)
            out = run(pdf, workdir, "doc-%s-%s.txt" % (family, size), body)
            if not out:
                continue
            lines = readlines(out)
            got = [w for line in lines for _, _, w in line]
            if got != words:
                first = next((i for i, (a, b) in enumerate(zip(got, words)) if a != b), min(len(got), len(words)))
                error("%s: words read back differ from word %d: %r, written %r" % (
                    label, first, got[first:first + 3], words[first:first + 3]))
            checkgaps(label, lines, em * size, False)


def listing(pdf, workdir):
    source = "/* " + TEXT[0] + " */\n"
    source += "int main(void) {\n"
    for t in TEXT[1:]:
        source += '    const char* s = "' + t.replace('"', "'") + '";\n'
    source += "    return 0; // " + TEXT[3] + "\n}\n"
    size = 10
    out = run(pdf, workdir, "listing.c", source, ["-size=%d" % size])
    if not out:
        return
    lines = readlines(out)
    texts = [" ".join(w for _, _, w in line) for line in lines]
    for want in source.splitlines():
        want = " ".join(want.split())
        if want not in texts:
            error("listing: line %r not read back" % want)
    body = [line for line, text in zip(lines, texts) if text in {" ".join(s.split()) for s in source.splitlines()}]
    checkgaps("listing", body, 0.6 * size, True)


def whiteonblack(pdf, workdir):
    out = run(pdf, workdir, "white.txt",
              "<background #202020><size 40><color #ffffff>MMMM</color><br>\n</size></background>\n")
    if not out:
        return
    subprocess.run(["pdftoppm", "-r", "72", "-png", "-f", "1", "-l", "1", out, os.path.join(workdir, "white")],
                   check=True)
    from PIL import Image
    im = Image.open(os.path.join(workdir, "white-1.png")).convert("RGB")
    w, h = im.size
    px = im.load()
    dark = [(x, y) for y in range(h) for x in range(w) if px[x, y] == (32, 32, 32)]
    if not dark:
        error("white: no dark background")
        return
    # The brightest pixel inside the background is the text's own colour.
    x0, x1 = min(x for x, _ in dark), max(x for x, _ in dark)
    y0, y1 = min(y for _, y in dark), max(y for _, y in dark)
    brightest = max(px[x, y] for y in range(y0, y1 + 1) for x in range(x0, x1 + 1))
    if brightest != (255, 255, 255):
        error("white: text renders as %s on the background" % (brightest,))


def main():
    pdf = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as workdir:
        documents(pdf, workdir)
        listing(pdf, workdir)
        whiteonblack(pdf, workdir)
    if errors:
        sys.exit(1)
    print("text fidelity: all checks passed")


if __name__ == "__main__":
    main()
