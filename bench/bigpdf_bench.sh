#!/bin/sh
# A PDF past 2 GiB, run by hand: 66 photos of 4000 x 3000 pixels (noise, so
# that their rows hardly compress), each placed once, give a file of some
# 2.3 GB. Reports the run's report line, wall time and peak memory from GNU
# time, the file's size and its startxref, and what qpdf --check and pypdf
# say of it.
#   bench/bigpdf_bench.sh [PDF_PROGRAM]   (default build/release/pdf)
# It needs some 3 GB in /tmp (df -h /tmp) and removes everything at the end.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
pdf=${1:-$root/build/release/pdf}
case $pdf in /*) ;; *) pdf=$root/$pdf ;; esac
work=$(mktemp -d /tmp/bigpdf_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import shutil, sys
from PIL import Image
d = sys.argv[1]
s = (4000, 3000)
for i in range(6):
    Image.merge("RGB", [Image.effect_noise(s, 60 + 10 * i + c) for c in range(3)]).save(
        "%s/photo%02d.jpg" % (d, i), quality=90)
doc = ["<size 11>"]
for i in range(66):
    if i >= 6:
        shutil.copy("%s/photo%02d.jpg" % (d, i % 6), "%s/photo%02d.jpg" % (d, i))
    doc += ["<br>Photo %d." % i, "<image photo%02d.jpg>" % i]
open(d + "/photos.txt", "w").write("\n".join(doc) + "\n")
PY
cd "$work"
/usr/bin/time -f "%e s, peak %M KiB" -o time.txt "$pdf" photos.txt -fast silent -nopreview | tail -1
echo "    $(cat time.txt)"
echo "    photos.pdf: $(wc -c <photos.pdf) bytes, startxref $(tail -c 40 photos.pdf | tr '\n' ' ')"
status=0
qpdf --check photos.pdf >check.txt 2>&1 || status=$?
echo "    qpdf --check: exit $status, $(grep -E 'No syntax|ERROR|WARNING|damaged' check.txt | head -1)"
/usr/bin/python3 -c "
import sys, pypdf
with open(sys.argv[1], 'rb') as f:
    r = pypdf.PdfReader(f, strict=True)
    n = sum(len(p['/Resources'].get('/XObject', {})) for p in r.pages)
    print('    pypdf: %d pages, %d images' % (len(r.pages), n))
" photos.pdf
