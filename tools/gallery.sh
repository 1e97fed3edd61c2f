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
