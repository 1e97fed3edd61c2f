#!/usr/bin/python3
# Runs one pdf build over a corpus of some 300 varied inputs (the guide's
# examples, the gallery, the document fixtures under three option sets, the
# script fixtures as listings) and stores what each run wrote: the exit status, the
# console lines without the time and memory figures, the PDF and .pdftxt bytes
# and every entry of the ODT. Two such stores are then compared, so that a
# change meant to keep the output can show that it did.
#
#   samebytes.py run PDF-PROGRAM STORE-DIR
#   samebytes.py cmp STORE-A STORE-B      (exit status 1 when any run differs)
import glob
import os
import re
import subprocess
import sys
import tempfile
import zipfile

TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TREE, "tests", "docs"))
import guide_examples  # noqa: E402


def corpus():
    """(name, input file name, bytes, options, files beside it, from the guide)."""
    items = []
    beside = {}
    text = open(os.path.join(TREE, "docs", "guide.md")).read()
    for n, (_, name, body) in enumerate(guide_examples.examples(text)):
        if name:
            beside[name] = body
        else:
            items.append(("guide%03d" % n, "doc.txt", body.encode(), ["-odt"], dict(beside), True))
    for p in sorted(glob.glob(os.path.join(TREE, "examples", "*"))):
        if p.endswith((".txt", ".c")):
            items.append(("ex_" + os.path.basename(p), os.path.basename(p), open(p, "rb").read(), ["-odt"], {}, False))
    docs = sorted(glob.glob(os.path.join(TREE, "tests", "fixtures", "document", "**", "*"), recursive=True))
    docs = [p for p in docs if os.path.isfile(p) and not p.endswith((".pdf", ".odt", ".bin"))]
    for i, p in enumerate(docs[:260]):
        options = [["-odt"], ["-pdfversion1"], ["-fast", "-odt"]][i % 3]
        items.append(("fx_%03d" % i, "doc.txt", open(p, "rb").read(), options, {}, False))
    # Listings of the script fixtures (C-like text and binary seeds), which stay
    # as they are while the sources of the tree change.
    sources = [p for p in sorted(glob.glob(os.path.join(TREE, "tests", "fixtures", "script", "*"))) if os.path.isfile(p)]
    for i, p in enumerate(sources[:30]):
        options = [[], ["-size=12"], ["-portrait"], ["-pdfversion1", "-pdftext"]][i % 4]
        items.append(("src_%03d" % i, "listing%d.c" % i, open(p, "rb").read(), options, {}, False))
    return items


def store(directory):
    """What a run left in its directory, as one byte string."""
    parts = []
    for f in sorted(glob.glob(os.path.join(directory, "*.pdf")) + glob.glob(os.path.join(directory, "*.pdftxt"))):
        parts.append(b"--" + os.path.basename(f).encode() + b"\n" + open(f, "rb").read())
    for f in sorted(glob.glob(os.path.join(directory, "*.odt"))):
        try:
            package = zipfile.ZipFile(f)
            for entry in package.namelist():
                parts.append(b"--odt " + entry.encode() + b"\n" + package.read(entry))
        except zipfile.BadZipFile:
            parts.append(b"--odt not a zip\n" + open(f, "rb").read())
    return b"".join(parts)


def run(program, out):
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ)
    env.pop("TW8TERM_CXS", None)
    # A listing's page header shows the working directory: the same for every run.
    env["PWD"] = "/home/user/listings"
    for name, filename, data, options, files, fromguide in corpus():
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, filename), "wb").write(data)
            for f, body in files.items():
                open(os.path.join(d, f), "w").write(body)
            if fromguide:
                guide_examples.fontfiles(data.decode(), d)
                guide_examples.picturefiles(data.decode(), d)
            r = subprocess.run([program, filename, "-nopreview", "silent"] + options, cwd=d, env=env,
                               capture_output=True, timeout=120)
            console = re.sub(rb"time [0-9/]+ms  memory used [0-9]+k", b"", r.stdout)
            record = b"rc %d\n" % r.returncode + console + b"--stderr\n" + r.stderr + store(d)
            open(os.path.join(out, name), "wb").write(record)
    print(len(os.listdir(out)), "runs stored in", out)


def compare(a, b):
    names = sorted(set(os.listdir(a)) | set(os.listdir(b)))
    differ = []
    for n in names:
        pa, pb = os.path.join(a, n), os.path.join(b, n)
        if not (os.path.exists(pa) and os.path.exists(pb) and open(pa, "rb").read() == open(pb, "rb").read()):
            differ.append(n)
    print(len(names), "runs,", len(differ), "differ" + (": " + " ".join(differ[:40]) if differ else ""))
    return 1 if differ else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "run":
        run(os.path.abspath(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "cmp":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    else:
        sys.exit("usage: samebytes.py run PDF-PROGRAM STORE-DIR | cmp STORE-A STORE-B")
