#!/bin/sh
# Large pictures through the pdf program, run by hand:
#   bench/pictures_bench.sh [PDF_PROGRAM]   (default build/release/pdf)
# The pictures, made by PIL and cjpeg from grace_hopper.jpg (the photo of
# python-matplotlib-data) enlarged, with some noise: a 4000 x 3000 camera
# JPEG, a 12000 x 6000 one (72 Mi pixels), and a 2000 x 2000 RGBA PNG with a
# transparent ground. For each document, with and without -fast: wall time,
# peak memory (resident) and file size from GNU time; and, by strace, how
# often the picture file is opened (the layout reads its header, the PDF
# writer decodes it).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
pdf=${1:-$root/build/release/pdf}
case $pdf in /*) ;; *) pdf=$root/$pdf ;; esac
work=$(mktemp -d /tmp/pictures_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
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
cd "$work"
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
