#!/bin/sh
# The pdf program beside other PDF makers, run by hand:
#   bench/pdf_bench.sh [BUILD_DIR [FREESTANDING_DIR]]
#     BUILD_DIR: default build/bench, a Release build with -DTW8_BENCH=ON;
#     FREESTANDING_DIR: a freestanding Linux build (build/linux-x86_64),
#     whose pdf then runs the same listing and document beside it
# A listing of a large C header (/usr/include/sqlite3.h of Debian's
# libsqlite3-dev, about 13,000 lines; TW8_BENCH_HEADER names another) with and
# without -fast, beside enscript -E -C -r | ps2pdf; a tagged-text document of
# about 200 pages with and without -fast, beside groff -Tpdf of the same
# text. For each: wall time, peak memory (resident), file size. Then
# pdf_bench, which times the same runs in one process beside the deflate of
# their content streams alone.
# Needs Debian's enscript, ghostscript (ps2pdf), groff and libsqlite3-dev.
set -e
build=${1:-build/bench}
freestanding=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
case $freestanding in /* | "") ;; *) freestanding=$root/$freestanding ;; esac
header=${TW8_BENCH_HEADER:-/usr/include/sqlite3.h}
work=$(mktemp -d /tmp/pdf_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$header" "$work/header.h"

# The document twice, as tagged text and as groff input: 160 chapters of
# eight paragraphs of 90 words, some bold or italic, a list and a code block.
/usr/bin/python3 - "$work" <<'EOF'
import sys
words = ["layout", "page", "line", "word", "font", "stream", "object", "table",
         "width", "height", "colour", "glyph", "record", "buffer"]
tagged, roff = ["<size 11>"], [".nr PS 11", ".nr VS 16"]
x = 1
for chapter in range(1, 161):
    tagged += ["<header><size 16><b>Chapter %d</b></size></header>" % chapter, ""]
    roff += [".NH", "Chapter %d" % chapter]
    for para in range(8):
        t, r = [], []
        for w in range(90):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            word = words[(x >> 16) % 14]
            if w % 17 == 5:
                t.append("<b>%s</b>" % word); r.append("\\fB%s\\fP" % word)
            elif w % 23 == 7:
                t.append("<i>%s</i>" % word); r.append("\\fI%s\\fP" % word)
            else:
                t.append(word); r.append(word)
        tagged += [" ".join(t), ""]
        roff += [".PP", " ".join(r)]
    tagged += ["<item>first point of the list</item>", "<item>second point</item>", "",
               "<pre>", "    int chapter = %d;" % chapter, "</pre>", ""]
    roff += [".IP \\(bu", "first point of the list", ".IP \\(bu", "second point",
             ".DS", ".ft C", "    int chapter = %d;" % chapter, ".ft", ".DE"]
open(sys.argv[1] + "/document.txt", "w").write("\n".join(tagged) + "\n")
open(sys.argv[1] + "/document.ms", "w").write("\n".join(roff) + "\n")
EOF

# One measured run: label, output file, command (run in $work).
measure() {
    label=$1
    out=$2
    shift 2
    (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/time" sh -c "$*" >/dev/null 2>&1) || echo "$label: failed"
    set -- $(cat "$work/time")
    size=$(stat -c %s "$work/$out" 2>/dev/null || echo 0)
    pages=$(pdfinfo "$work/$out" 2>/dev/null | sed -n 's/^Pages: *//p')
    printf '%-34s %8.3f s %9d KiB %9d bytes %5s pages\n' "$label" "$1" "$2" "$size" "$pages"
}

pdf=$build/pdf
echo "input: $header ($(wc -l <"$work/header.h") lines, $(stat -c %s "$work/header.h") bytes)"
echo "       document.txt ($(stat -c %s "$work/document.txt") bytes)"
echo
measure "pdf listing" header.pdf "'$pdf' header.h silent -nopreview"
measure "pdf listing -fast" header.pdf "'$pdf' header.h silent -nopreview -fast"
measure "enscript -E -C -r | ps2pdf" enscript.pdf "enscript -q -E -C -r -o - header.h | ps2pdf - enscript.pdf"
measure "pdf document" document.pdf "'$pdf' document.txt silent -nopreview"
measure "pdf document -fast" document.pdf "'$pdf' document.txt silent -nopreview -fast"
if [ -n "$freestanding" ]; then
    own=$freestanding/pdf
    measure "freestanding pdf listing" header.pdf "'$own' header.h silent -nopreview"
    measure "freestanding pdf listing -fast" header.pdf "'$own' header.h silent -nopreview -fast"
    measure "freestanding pdf document" document.pdf "'$own' document.txt silent -nopreview"
    measure "freestanding pdf document -fast" document.pdf "'$own' document.txt silent -nopreview -fast"
fi
measure "groff -ms -Tpdf" groff.pdf "groff -ms -Tpdf document.ms > groff.pdf"

# The console lines of a run (one per listed line) to a file, a pipe and
# /dev/null: wall and system time, and the write calls of pdf (console and
# PDF file together) that strace counts.
console() {
    label=$1
    run=$2
    for to in file pipe null; do
        case $to in
        file) sink="> console.txt" ;;
        pipe) sink="| cat > /dev/null" ;;
        null) sink="> /dev/null" ;;
        esac
        (cd "$work" && /usr/bin/time -f "%e %S" -o "$work/time" sh -c "$run $sink" 2>/dev/null) || echo "$label: failed"
        writes=-
        if command -v strace >/dev/null 2>&1; then
            (cd "$work" && sh -c "strace -c -e trace=write -o '$work/strace' $run $sink" 2>/dev/null) &&
                writes=$(awk '$NF == "write" { print $4 }' "$work/strace")
        fi
        printf '%-26s %-5s %8.3f s wall %7.3f s system %8s writes\n' "$label" "$to" \
            $(cat "$work/time") "${writes:-0}"
    done
}
echo
console "pdf listing, console" "'$pdf' header.h -nopreview"
console "pdf document, console" "'$pdf' document.txt -nopreview"

echo
echo "report lines of the pdf program:"
(cd "$work" && "$pdf" header.h silent -nopreview | tail -1 && "$pdf" document.txt silent -nopreview | tail -1)
echo
if [ -x "$build/bench/pdf_bench" ]; then
    TW8_BENCH_HEADER=$work/header.h TW8_BENCH_DOCUMENT=$work/document.txt "$build/bench/pdf_bench" 2>/dev/null
else
    echo "no $build/bench/pdf_bench: configure with -DTW8_BENCH=ON for the deflate share"
fi
