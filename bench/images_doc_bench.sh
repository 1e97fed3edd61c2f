#!/bin/sh
# A document with 50 photos beside the same document without them, run by
# hand:
#   bench/images_doc_bench.sh [PDF_PROGRAM]   (default build/release/pdf)
# The photos are 50 different 2000 x 1500 JPEGs (noise, gradients and a light
# blur, quality 85, made by PIL), each placed once between paragraphs. For
# both documents: wall time, peak memory (resident) and file size, from GNU
# time.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
pdf=${1:-$root/build/release/pdf}
case $pdf in /*) ;; *) pdf=$root/$pdf ;; esac
work=$(mktemp -d /tmp/images_doc_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image, ImageFilter
d = sys.argv[1]
s = (2000, 1500)
g = Image.linear_gradient("L").resize(s)
b = Image.radial_gradient("L").resize(s)
text = " ".join(["words of a paragraph that goes around the photos"] * 12)
withphotos, without = ["<size 11>"], ["<size 11>"]
for i in range(50):
    r = Image.effect_noise(s, 40 + i)
    Image.merge("RGB", (r, g.rotate(i * 7), b)).filter(ImageFilter.GaussianBlur(1.0)).save(
        "%s/photo%02d.jpg" % (d, i), quality=85)
    withphotos += ["<br>Photo %d. %s" % (i, text), "<image photo%02d.jpg>" % i]
    without += ["<br>Photo %d. %s" % (i, text)]
open(d + "/photos.txt", "w").write("\n".join(withphotos) + "\n")
open(d + "/plain.txt", "w").write("\n".join(without) + "\n")
PY
cd "$work"
for fast in "" -fast; do
    for doc in plain photos; do
        /usr/bin/time -f "$doc $fast: %e s, peak %M KiB" "$pdf" $doc.txt $fast >/dev/null 2>time.txt || true
        tail -1 time.txt
        echo "    $doc.pdf: $(wc -c <$doc.pdf) bytes"
    done
done
