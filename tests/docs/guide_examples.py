#!/usr/bin/python3
# Runs every example of the user's guide: each fenced block whose info string
# is "document" is written to a file, converted by pdf, and the result must
# pass qpdf --check, open in pypdf and give back the example's words through
# pdftotext.
#
#   guide_examples.py PDF-PROGRAM GUIDE.md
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
    """(line number, body) of every ```document block."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```document":
            start = i + 1
            j = start
            while j < len(lines) and lines[j].strip() != "```":
                j += 1
            found.append((start, "\n".join(lines[start:j]) + "\n"))
            i = j
        i += 1
    return found


def words(body):
    """The words a reader sees: tags, script bodies and raw PDF left out."""
    body = re.sub(r"<script\b.*?</script>", " ", body, flags=re.S | re.I)
    body = re.sub(r"<rawpdfvector\b.*?</rawpdfvector>", " ", body, flags=re.S | re.I)
    body = re.sub(r"^#.*$", " ", body, flags=re.M)
    body = re.sub(r"<[^<>]*>", " ", body)
    body = html.unescape(body)
    return re.findall(r"\w+", body)


# Where the font files that examples name come from: they are copied beside
# the example, as a user keeps them beside the document.
FONTDIRS = ["/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2"]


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


def check(pdf, lineno, body, workdir):
    errors = ["font file not installed: " + n for n in fontfiles(body, workdir)]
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


def main():
    pdf, guide = os.path.abspath(sys.argv[1]), sys.argv[2]
    text = open(guide, encoding="utf-8").read()
    failed = 0
    found = examples(text)
    with tempfile.TemporaryDirectory() as workdir:
        for lineno, body in found:
            for e in check(pdf, lineno, body, workdir):
                print("error: example at line %d: %s" % (lineno, e))
                failed = 1
    print("%d examples checked" % len(found))
    return failed


if __name__ == "__main__":
    sys.exit(main())
