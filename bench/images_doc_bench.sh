#!/bin/sh
# Pictures in documents, run by hand:
#   bench/images_doc_bench.sh [PDF_PROGRAM]   (default build/release/pdf)
# First a document with 50 photos beside the same document without them: the
# photos are 50 different 2000 x 1500 JPEGs (noise, gradients and a light
# blur, quality 85, made by PIL), each placed once between paragraphs. Then
# three large pictures, made by PIL and cjpeg from grace_hopper.jpg (the
# photo of python-matplotlib-data) enlarged, with some noise: a 4000 x 3000
# camera JPEG, a 12000 x 6000 one (72 Mi pixels), and a 2000 x 2000 RGBA PNG
# with a transparent ground, each alone in a document, also under
# -pdfversion1; with strace, how often the picture file is opened (the
# layout reads its header, the PDF writer decodes it). For every document:
# wall time, peak memory (resident) and file size, from GNU time.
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

photo=$(find /usr/share -name grace_hopper.jpg 2>/dev/null | head -1)
/usr/bin/python3 - "$work" "$photo" <<'PY'
import sys
from PIL import Image, ImageChops, ImageDraw
d, photo = sys.argv[1], sys.argv[2]
src = Image.open(photo).convert("RGB")
def camera(w, h, name):
    im = src.resize((w, h), Image.BILINEAR)
    noise = Image.effect_noise((w, h), 24).convert("RGB")
    im = ImageChops.add(im, noise, 2.0, -32)
    im.save(d + "/" + name + ".ppm")
camera(4000, 3000, "camera")
camera(12000, 6000, "large")
logo = Image.new("RGBA", (2000, 2000), (0, 0, 0, 0))
draw = ImageDraw.Draw(logo)
for i in range(20):
    draw.ellipse((i * 50, i * 40, 2000 - i * 45, 2000 - i * 30), fill=(200 - i * 9, i * 12, 90, 255 - i * 6))
logo.save(d + "/logo.png")
for name in ["camera", "large", "logo"]:
    ext = "png" if name == "logo" else "jpg"
    open("%s/%s.txt" % (d, name), "w").write("<size 12><imagewidth 100%%>A picture: <image %s.%s> end.\n" % (name, ext))
PY
for name in camera large; do
    /usr/bin/cjpeg -quality 90 -outfile $name.jpg $name.ppm
    rm $name.ppm
done
for name in camera large logo; do
    picture=$name.jpg
    [ $name = logo ] && picture=logo.png
    for option in "" -fast -pdfversion1; do
        /usr/bin/time -f "$name $option: %e s, peak %M KiB" "$pdf" $name.txt -nopreview $option >/dev/null 2>time.txt || true
        tail -1 time.txt
        echo "    $name.pdf: $(wc -c <$name.pdf) bytes"
    done
    if command -v strace >/dev/null; then
        opens=$(strace -f -e trace=openat "$pdf" $name.txt -nopreview 2>&1 >/dev/null | grep -c "\"$picture\"")
        echo "    $name: the picture file opened $opens times"
    fi
done
