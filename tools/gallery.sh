#!/bin/sh
# Converts the gallery of examples/ and makes the pictures of their first
# pages that docs/guide.md shows (docs/gallery/*.png), with poppler's
# pdftoppm at 40 dpi. Run from the project folder after a change of the
# examples or of the layout:
#   tools/gallery.sh [PDF-PROGRAM]
set -e
cd "$(dirname "$0")/.."
pdf=$(realpath "${1:-build/release/pdf}")
out=docs/gallery
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/examples"
for pair in letter:letter.txt report:report.txt listing:wordcount.c; do
    name=${pair%%:*}
    file=${pair#*:}
    cp "examples/$file" "$work/examples/"
    # A listing's header shows the working directory: a neutral one.
    (cd "$work" && PWD=/home/you/pdf "$pdf" "examples/$file" silent -nopreview >/dev/null)
    pdftoppm -png -r 40 -f 1 -l 1 -singlefile "$work/examples/${file%.*}.pdf" "$out/$name"
    echo "$out/$name.png"
done

# The guide's line of two pictures of different heights: the example's text
# and its two pictures as the guide's examples get them (gradients of 160 x
# 100 pixels made by PIL), the top of the page at 72 dpi.
mkdir "$work/line"
(cd "$work/line" && /usr/bin/python3 -c "from PIL import Image
im = Image.new('RGB', (160, 100))
im.putdata([(x * 255 // 159, y * 255 // 99, 160) for y in range(100) for x in range(160)])
im.save('small.png'); im.save('large.png')")
printf '%s\n%s\n' '<size 12>Two pictures <imagewidth 60><image small.png> and <imagewidth 120><image large.png> on' \
    'one line: both hang from its top, and the words stand on its bottom.' >"$work/line/line.txt"
(cd "$work/line" && "$pdf" line.txt silent -nopreview >/dev/null)
pdftoppm -png -r 72 -x 40 -y 40 -W 515 -H 120 -singlefile "$work/line/line.pdf" "$out/pictureline"
echo "$out/pictureline.png"
