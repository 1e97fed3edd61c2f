#!/usr/bin/python3
# Reads a PDF file of the text processor the way a strict reader would and
# prints what the tests compare: every object found through the
# cross-reference table at its offset, every stream's length checked against
# its /Length and its "endstream", every Flate stream checked for its zlib
# header and decoded by Python's zlib (which checks the Adler-32), and per
# page the fonts its resources name against the fonts its content selects;
# and pypdf, a third reader, must open the file strictly and read every page.
#
#   pdfcheck.py FILE [--content N]   report; with --content, page N's decoded
#                                    content stream instead
# Exit status 1 when the file breaks any of these rules (the lines starting
# with "error" say which).

import mmap
import re
import sys
import zlib

try:
    import pypdf
except ImportError:
    pypdf = None

errors = []

# A font resource: F1 to Fc and F400 (a user font), with ".2" for its
# dictionary of the second code table and so on.
FONTNAME = rb"/(F[0-9A-Fa-f]+(?:\.\d+)?)"


def error(msg):
    errors.append(msg)


def main():
    path = sys.argv[1]
    want_content = int(sys.argv[sys.argv.index("--content") + 1]) if "--content" in sys.argv else 0
    # Mapped, not read: a file past 4 GiB (sparse, in the tests) is looked
    # at only where its objects are.
    with open(path, "rb") as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if f.seek(0, 2) else b""
    m = re.match(rb"%PDF-(\d\.\d)\n", data)
    if not m:
        error("no header")
        finish()
    version = m.group(1).decode()

    m = re.search(rb"trailer << /Size (\d+) /Root 1 0 R >>\nstartxref\n(\d+)\n%%EOF\n$", data[-4096:])
    if not m:
        error("no trailer at the end")
        finish()
    size, xref = int(m.group(1)), int(m.group(2))
    x = re.compile(rb"xref 0 (\d+)\n0000000000 65535 f \n").match(data, xref)
    if not x or int(x.group(1)) != size:
        error("no cross-reference table at startxref")
        finish()
    offsets = {}
    at = x.end()
    for n in range(1, size):
        entry = data[at:at + 20]
        e = re.match(rb"(\d{10}) 00000 n \n", entry)
        if not e:
            error("xref entry %d: %r" % (n, entry))
            finish()
        offsets[n] = int(e.group(1))
        at += 20

    objects = {}   # number -> dictionary/value text
    streams = {}   # number -> (dictionary, raw bytes)
    for n, off in offsets.items():
        head = re.compile(rb"%d 0 obj " % n).match(data, off)
        if not head:
            error("object %d not at offset %d" % (n, off))
            continue
        end = data.find(b"endobj", head.end())
        s = data.find(b">> stream\n", head.end(), end) if end != -1 else -1
        if s != -1:
            objects[n] = data[head.end():s + 2]
            streams[n] = s + len(b">> stream\n")
        else:
            objects[n] = data[head.end():end]

    def value(ref):
        m = re.match(rb"\s*(\d+)\s*$", objects.get(ref, b""))
        return int(m.group(1)) if m else None

    decoded = {}
    flate = 0
    contentbytes = 0
    for n, start in streams.items():
        d = objects[n]
        m = re.search(rb"/Length (\d+) 0 R", d)
        length = value(int(m.group(1))) if m else None
        if length is None:
            error("object %d: no length" % n)
            continue
        raw = data[start:start + length]
        if data[start + length:start + length + 18] != b"\nendstream\nendobj\n":
            error("object %d: /Length %d does not end at endstream" % (n, length))
        if b"/FlateDecode" in d:
            flate += 1
            if len(raw) < 6 or (raw[0] & 15) != 8 or (raw[0] * 256 + raw[1]) % 31:
                error("object %d: no zlib header" % n)
                continue
            try:
                z = zlib.decompressobj()
                out = z.decompress(raw) + z.flush()
                if not z.eof or z.unused_data:
                    error("object %d: zlib stream incomplete or followed by bytes" % n)
                decoded[n] = out
            except zlib.error as e:
                error("object %d: %s" % (n, e))
        else:
            decoded[n] = raw
        if b"/Subtype /Image" not in d and b"/Length1" not in d:
            contentbytes += length

    catalog = objects.get(1, b"")
    if b"/Type /Catalog /Pages 3 0 R" not in catalog:
        error("object 1 is no catalog")
    kids = re.findall(rb"(\d+) 0 R", objects.get(3, b""))
    count = re.search(rb"/Count (\d+)", objects.get(3, b""))
    if not count or int(count.group(1)) != len(kids):
        error("page tree count")
    pagenumber = {int(k): i + 1 for i, k in enumerate(kids)}

    lines = ["version " + version, "objects %d" % (size - 1), "pages %d" % len(kids),
             "flate %d" % flate, "contentbytes %d" % contentbytes]
    dictionaries = b"\n".join(objects.values())
    enc = re.search(rb"/Differences \[(.*?)\]", dictionaries, re.S)
    lines.append("differences" + (enc.group(1).decode("latin-1").rstrip() if enc else " none"))
    for i, k in enumerate(kids, 1):
        p = objects.get(int(k), b"")
        if b"/Type /Page /Parent 3 0 R" not in p:
            error("page %d: object %s is no page" % (i, k.decode()))
        fonts = re.search(rb"/Font << (.*?)>>", p, re.S)
        named = set(re.findall(FONTNAME + rb" \d+ 0 R", fonts.group(1))) if fonts else set()
        for name, ref in re.findall(FONTNAME + rb" (\d+) 0 R", fonts.group(1) if fonts else b""):
            if b"/Type /Font" not in objects.get(int(ref), b""):
                error("page %d: %s names no font object" % (i, name.decode()))
        images = set(re.findall(rb"/(I[0-9A-Fa-f]+) \d+ 0 R", p))
        c = re.search(rb"/Contents (\d+) 0 R", p)
        content = decoded.get(int(c.group(1)), b"") if c else b""
        if i == want_content:
            sys.stdout.buffer.write(content)
            return
        selected = set(re.findall(FONTNAME + rb" -?[\d.]+ Tf", content))
        drawn = set(re.findall(rb"/(I[0-9A-Fa-f]+) Do", content))
        for f in selected - named:
            error("page %d selects %s, which its resources do not name" % (i, f.decode()))
        for f in drawn - images:
            error("page %d draws %s, which its resources do not name" % (i, f.decode()))
        box = re.search(rb"/MediaBox \[0 0 (\d+) (\d+)\]", p)
        annots = re.search(rb"/Annots (\d+) 0 R", p)
        links = []
        if annots:
            for ref in re.findall(rb"(\d+) 0 R", objects.get(int(annots.group(1)), b"")):
                a = objects.get(int(ref), b"")
                if b"/Subtype /Link" not in a:
                    error("page %d: annotation %s is no link" % (i, ref.decode()))
                d = re.search(rb"/Dest \[(\d+) 0 R /XYZ 0 ([\d.]+) 0\]", a)
                links.append("%s@%s" % (pagenumber.get(int(d.group(1)), "?"), d.group(2).decode()) if d else "-")
        lines.append("page %d fonts %s selected %s size %s annots %s" % (
            i, ",".join(sorted(f.decode() for f in named)) or "-",
            ",".join(sorted(f.decode() for f in selected)) or "-",
            "%sx%s" % (box.group(1).decode(), box.group(2).decode()) if box else "?",
            ",".join(links) or "-"))
    # Fonts: an encoding object; where there are widths (every TrueType
    # font, the standard fonts that draw glyphs only the readers' stand-in
    # fonts have), as many as codes from FirstChar to LastChar; a TrueType
    # font's descriptor and an embedded font file of /Length1 bytes that
    # begins like a font.
    for n, d in objects.items():
        if b"/Type /Font " not in d:
            continue
        enc = re.search(rb"/Encoding (\d+) 0 R", d)
        if enc and b"/Type /Encoding" not in objects.get(int(enc.group(1)), b""):
            error("font %d: its encoding is no encoding object" % n)
        fc = re.search(rb"/FirstChar (\d+) /LastChar (\d+) /Widths (?:(\d+) 0 R|\[([\d ]*)\])", d)
        truetype = b"/Subtype /TrueType" in d
        if not fc:
            if truetype or b"/Widths" in d:
                error("font %d: no codes and widths" % n)
            continue
        first, last = int(fc.group(1)), int(fc.group(2))
        if not 0 <= first <= last <= 255:
            error("font %d: codes %d to %d" % (n, first, last))
        if fc.group(3):
            widths = re.match(rb"\s*\[([\d ]*)\]\s*$", objects.get(int(fc.group(3)), b""))
            widths = widths.group(1) if widths else None
        else:
            widths = fc.group(4)
        if widths is None or len(widths.split()) != last - first + 1:
            error("font %d: widths do not match the codes" % n)
        if not truetype:
            continue
        fd = re.search(rb"/FontDescriptor (\d+) 0 R", d)
        desc = objects.get(int(fd.group(1)), b"") if fd else b""
        if b"/Type /FontDescriptor" not in desc:
            error("font %d: no descriptor" % n)
        ff = re.search(rb"/FontFile2 (\d+) 0 R", desc)
        if ff:
            f = int(ff.group(1))
            l1 = re.search(rb"/Length1 (\d+)", objects.get(f, b""))
            body = decoded.get(f, b"")
            if not l1 or int(l1.group(1)) != len(body) or not body:
                error("font %d: font file of %d bytes, /Length1 %s" % (n, len(body), l1.group(1) if l1 else None))
            elif body[:4] not in (b"\0\1\0\0", b"true", b"ttcf"):
                error("font %d: the font file is no TrueType font" % n)
    basefonts = sorted(set(m.decode() for m in re.findall(rb"/BaseFont /([A-Za-z+#0-9-]+)", dictionaries)))
    lines.append("basefonts " + ",".join(basefonts))
    readwithpypdf(path, len(kids))
    print("\n".join(lines))
    finish()


def readwithpypdf(path, pages):
    if pypdf is None:
        error("pypdf is not installed (python3-pypdf)")
        return
    try:
        # A file, not a name: pypdf reads a named file whole.
        with open(path, "rb") as f:
            r = pypdf.PdfReader(f, strict=True)
            if len(r.pages) != pages:
                error("pypdf sees %d pages" % len(r.pages))
            for page in r.pages:
                page.extract_text()
    except Exception as e:
        error("pypdf: %s" % e)


def finish():
    for e in errors:
        print("error " + e)
    sys.exit(1 if errors else 0)


main()
