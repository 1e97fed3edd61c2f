#!/usr/bin/python3
# Runs every example of the user's guide: each fenced block whose info string
# is "document" is written to a file (with the font files and the pictures it
# names beside it), converted by pdf, and the result must pass qpdf --check,
# open in pypdf and give back the example's words through pdftotext. A block
# whose info string is "file NAME" is a file that the examples after it
# include: it is written beside them.
#
#   guide_examples.py PDF-PROGRAM GUIDE.md
#   guide_examples.py PDF-PROGRAM GUIDE.md --gallery EXAMPLES-DIR
# The second form converts the gallery of examples/ instead and checks its
# pictures, the PNG files the guide shows.
# Exit status 1 when an example fails (the lines starting with "error" say
# which and why).

import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.dom.minidom
import zipfile


def examples(text):
    """(line number, name, body) of every ```document block (name None) and
    every ```file NAME block, in their order."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        info = lines[i].strip()
        m = re.match(r"```file\s+(\S+)$", info)
        if info == "```document" or m:
            start = i + 1
            j = start
            while j < len(lines) and lines[j].strip() != "```":
                j += 1
            found.append((start, m.group(1) if m else None, "\n".join(lines[start:j]) + "\n"))
            i = j
        i += 1
    return found


# The ```file blocks seen so far, by name: what the examples after them include.
FILES = {}


def included(body, depth=0):
    """The body with the lines of the files it includes in place of its
    include lines."""
    def expand(m):
        name = m.group(1)
        return included(FILES[name], depth + 1) if name in FILES and depth < 8 else ""
    return re.sub(r'^#include\s*["<]?([^">\s]+)[">]?\s*$', expand, body, flags=re.M)


def preprocessed(body):
    """The text after the includes, the comments and the macros: what the
    tags are read from."""
    body = included(body)
    body = re.sub(r"/\*.*?\*/", " ", body, flags=re.S)
    body = re.sub(r"(?<!:)//.*$", " ", body, flags=re.M)
    macros = {}
    kept = []
    for line in body.split("\n"):
        m = re.match(r"#define\s+(\w+)\s*(.*)$", line)
        if m:
            macros[m.group(1)] = m.group(2).strip()
            continue
        if line.startswith("#"):
            continue
        if macros:
            line = re.sub(r"\b\w+\b", lambda w: macros.get(w.group(0), w.group(0)), line)
        kept.append(line)
    return "\n".join(kept)


def words(body):
    """The words a reader sees: comments, tags, script bodies and raw PDF
    left out, macros replaced."""
    body = re.sub(r"<script\b.*?</script>", " ", body, flags=re.S | re.I)
    body = re.sub(r"<rawpdfvector\b.*?</rawpdfvector>", " ", body, flags=re.S | re.I)
    body = preprocessed(body)
    body = re.sub(r"<[^<>]*>", " ", body)
    body = html.unescape(body)
    return re.findall(r"\w+", body)


# Where the font files that examples name come from: they are copied beside
# the example, as a user keeps them beside the document.
FONTDIRS = ["/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2",
            "/usr/share/fonts/truetype/wqy"]


def fontfiles(body, workdir):
    """Copies the TrueType files that an example's font tags name."""
    missing = []
    for name in re.findall(r"<font\s+([^<>\s]+\.tt[fc])\s*>", body, flags=re.I):
        if os.path.exists(os.path.join(workdir, name)):
            continue
        found = [os.path.join(d, name) for d in FONTDIRS if os.path.exists(os.path.join(d, name))]
        if found:
            shutil.copy(found[0], os.path.join(workdir, name))
        else:
            missing.append(name)
    return missing


def odtwords(body):
    """The words of an example that its OpenDocument file keeps."""
    body = re.sub(r"<pagecode\b.*?</pagecode>", " ", body, flags=re.S | re.I)
    body = re.sub(r"<over\b[^>]*>", " ", body, flags=re.I)
    return words(body)


def odttext(path):
    """The text of an OpenDocument file's content.xml, or an error."""
    z = zipfile.ZipFile(path)
    if z.testzip() is not None:
        return None, "a damaged entry"
    first = z.infolist()[0]
    if first.filename != "mimetype" or first.compress_type != 0 or first.extra:
        return None, "mimetype is not the first entry, stored, without extra field"
    if z.read("mimetype") != b"application/vnd.oasis.opendocument.text":
        return None, "wrong mimetype"
    for name in ("content.xml", "styles.xml", "meta.xml", "META-INF/manifest.xml"):
        try:
            dom = xml.dom.minidom.parseString(z.read(name))
        except Exception as e:
            return None, "%s does not parse: %s" % (name, e)
        if name == "content.xml":
            content = dom
    texts = []

    def walk(node):
        for c in node.childNodes:
            if c.nodeType == c.TEXT_NODE:
                texts.append(c.data)
            elif c.tagName == "text:s":
                texts.append(" ")
            else:
                walk(c)
                if c.tagName == "text:p":
                    texts.append("\n")

    walk(content)
    return "".join(texts), None


# The pictures that examples place are made beside them by PIL: a small
# gradient in the format the file name says.
PICTUREFORMATS = {".png": "PNG", ".jpg": "JPEG", ".jpeg": "JPEG", ".bmp": "BMP", ".pcx": "PCX"}


def picturefiles(body, workdir):
    """Makes the pictures that an example's image tags name; the names it cannot make."""
    missing = []
    for name in re.findall(r"<image\s+([^<>\s]+)\s*>", body, flags=re.I):
        path = os.path.join(workdir, name)
        if os.path.exists(path):
            continue
        kind = PICTUREFORMATS.get(os.path.splitext(name)[1].lower())
        if not kind:
            missing.append(name)
            continue
        from PIL import Image
        im = Image.new("RGB", (160, 100))
        im.putdata([(x * 255 // 159, y * 255 // 99, 160) for y in range(100) for x in range(160)])
        os.makedirs(os.path.dirname(path) or workdir, exist_ok=True)
        im.save(path, kind)
    return missing


def check(pdf, lineno, body, workdir):
    errors = ["font file not installed: " + n for n in fontfiles(body, workdir)]
    errors += ["picture cannot be made: " + n for n in picturefiles(body, workdir)]
    src = os.path.join(workdir, "example%d.txt" % lineno)
    out = os.path.join(workdir, "example%d.pdf" % lineno)
    with open(src, "w", encoding="utf-8") as f:
        f.write(body)
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith("TW8TERM_")}
    env["PWD"] = workdir
    run = subprocess.run([pdf, os.path.basename(src), "-odt"], cwd=workdir, capture_output=True, env=env)
    if run.returncode != 0:
        return errors + ["exit status %d" % run.returncode]
    if b"font not readable" in run.stdout:
        errors.append("a font file is not readable")
    if b"tp image cannot be read" in run.stdout:
        errors.append("a picture is not readable")
    if b"odt fnt missing" in run.stdout:
        errors.append("a font has no family in the odt")
    q = subprocess.run(["qpdf", "--check", out], capture_output=True, text=True)
    if q.returncode != 0:
        errors.append("qpdf --check: " + q.stdout.strip().splitlines()[-1])
    try:
        import pypdf
        pypdf.PdfReader(out, strict=True).pages[0].extract_text()
    except Exception as e:
        errors.append("pypdf: %s" % e)
    t = subprocess.run(["pdftotext", "-layout", out, "-"], capture_output=True, text=True)
    seen = set(re.findall(r"\w+", t.stdout))
    missing = [w for w in words(body) if w not in seen]
    if missing:
        errors.append("words not in the PDF: " + " ".join(missing[:10]))
    text, error = odttext(out[:-4] + ".odt")
    if error:
        errors.append("odt: " + error)
    else:
        seen = set(re.findall(r"\w+", text))
        missing = [w for w in odtwords(body) if w not in seen]
        if missing:
            errors.append("words not in the odt: " + " ".join(missing[:10]))
    return errors


def checkgallery(pdf, folder, names, workdir):
    """Each gallery file converted like an example; for a listing, the words
    of its source come back."""
    errors = []
    for name in names:
        shutil.copy(os.path.join(folder, name), os.path.join(workdir, name))
        out = os.path.join(workdir, os.path.splitext(name)[0] + ".pdf")
        env = {k: v for k, v in os.environ.items() if not k.upper().startswith("TW8TERM_")}
        env["PWD"] = workdir
        run = subprocess.run([pdf, name], cwd=workdir, capture_output=True, env=env)
        if run.returncode != 0 or not os.path.exists(out):
            errors.append("%s: exit status %d" % (name, run.returncode))
            continue
        q = subprocess.run(["qpdf", "--check", out], capture_output=True, text=True)
        if q.returncode != 0:
            errors.append("%s: qpdf --check: %s" % (name, q.stdout.strip().splitlines()[-1]))
        try:
            import pypdf
            for page in pypdf.PdfReader(out, strict=True).pages:
                page.extract_text()
        except Exception as e:
            errors.append("%s: pypdf: %s" % (name, e))
        t = subprocess.run(["pdftotext", "-layout", out, "-"], capture_output=True, text=True)
        seen = set(re.findall(r"\w+", t.stdout))
        source = open(os.path.join(folder, name), encoding="utf-8").read()
        expect = words(source) if name.endswith(".txt") else re.findall(r"\w+", source)
        missing = [w for w in expect if w not in seen]
        if missing:
            errors.append("%s: words not in the PDF: %s" % (name, " ".join(missing[:10])))
    return errors


def checkpictures(guidedir, text):
    """The pictures the guide shows: PNG files of a first page, small."""
    errors = []
    pictures = re.findall(r"!\[[^\]]*\]\(([^)]+\.png)\)", text)
    if not pictures:
        errors.append("the guide shows no pictures")
    from PIL import Image
    for pic in pictures:
        path = os.path.join(guidedir, pic)
        if not os.path.exists(path):
            errors.append("picture missing: " + pic)
            continue
        if os.path.getsize(path) > 120 * 1024:
            errors.append("picture larger than 120 KiB: " + pic)
        with Image.open(path) as im:
            if im.format != "PNG" or im.width > 800 or im.height > 800:
                errors.append("picture not a small PNG: %s %s %dx%d" % (pic, im.format, im.width, im.height))
    return errors


def main():
    pdf, guide = os.path.abspath(sys.argv[1]), sys.argv[2]
    text = open(guide, encoding="utf-8").read()
    failed = 0
    with tempfile.TemporaryDirectory() as workdir:
        if "--gallery" in sys.argv:
            folder = sys.argv[sys.argv.index("--gallery") + 1]
            names = re.findall(r"`examples/([\w.-]+)`", text.split("## Examples", 1)[-1].split("\n## ", 1)[0])
            if not names:
                print("error: the guide names no gallery files")
                return 1
            errors = checkgallery(pdf, folder, sorted(set(names)), workdir)
            errors += checkpictures(os.path.dirname(os.path.abspath(guide)), text)
            for e in errors:
                print("error: gallery: " + e)
            print("%d gallery files checked" % len(set(names)))
            return 1 if errors else 0
        found = examples(text)
        count = 0
        for lineno, name, body in found:
            if name:
                with open(os.path.join(workdir, name), "w", encoding="utf-8") as f:
                    f.write(body)
                FILES[name] = body
                continue
            count += 1
            for e in check(pdf, lineno, body, workdir):
                print("error: example at line %d: %s" % (lineno, e))
                failed = 1
    print("%d examples checked" % count)
    return failed


if __name__ == "__main__":
    sys.exit(main())
