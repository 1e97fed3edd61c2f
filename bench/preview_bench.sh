#!/bin/sh
# The terminal preview beside mutool, run by hand:
#   bench/preview_bench.sh [PDF_PROGRAM [RUNS]]   (default build/release/pdf, 15)
# A tagged-text document of 20 and one of 200 A4 pages (the chapters of
# pdf_bench.sh) is made into a PDF and previewed with -preview (layout, PDF
# and one terminal picture per page), beside mutool draw -r 72 writing a PPM
# of every page of the same PDF. The preview's fonts are Debian's
# Liberation fonts under the names the preview opens. The two commands run
# interleaved, RUNS times each; the medians of wall, user and system time
# and their ratio are printed, then the write calls of each command as
# strace -c counts them.
# Needs Debian's mupdf-tools, fonts-liberation2 and strace.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
pdf=${1:-$root/build/release/pdf}
runs=${2:-15}
case $pdf in /*) ;; *) pdf=$root/$pdf ;; esac
work=$(mktemp -d /tmp/preview_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/ppm"
for f in LiberationSans-Regular:helvetica LiberationSans-Bold:helvetica-bold \
    LiberationMono-Regular:courier LiberationMono-Bold:courier-bold; do
    cp "/usr/share/fonts/truetype/liberation2/${f%%:*}.ttf" "$work/${f##*:}.ttf"
done

# 16 chapters fill 20 pages, 161 fill 201.
/usr/bin/python3 - "$work" <<'EOF'
import sys
words = ["layout", "page", "line", "word", "font", "stream", "object", "table",
         "width", "height", "colour", "glyph", "record", "buffer"]
for name, chapters in (("pages20", 16), ("pages200", 161)):
    tagged = ["<size 11>"]
    x = 1
    for chapter in range(1, chapters + 1):
        tagged += ["<header><size 16><b>Chapter %d</b></size></header>" % chapter, ""]
        for para in range(8):
            t = []
            for w in range(90):
                x = (x * 1103515245 + 12345) & 0xFFFFFFFF
                word = words[(x >> 16) % 14]
                t.append("<b>%s</b>" % word if w % 17 == 5 else "<i>%s</i>" % word if w % 23 == 7 else word)
            tagged += [" ".join(t), ""]
        tagged += ["<item>first point of the list</item>", "<item>second point</item>", "",
                   "<pre>", "    int chapter = %d;" % chapter, "</pre>", ""]
    open("%s/%s.txt" % (sys.argv[1], name), "w").write("\n".join(tagged) + "\n")
EOF

export TW8TERM_CXS=8 TW8TERM_CYS=16 TW8TERM_TMP="$work/tmp"
cd "$work"
for doc in pages20 pages200; do
    pages=$([ $doc = pages20 ] && echo 20 || echo 200)
    "$pdf" $doc.txt silent -nopreview >/dev/null
    ours="$pdf $doc.txt silent -preview=1-$pages"
    theirs="mutool draw -q -r 72 -o ppm/page%d.ppm $doc.pdf 1-$pages"
    echo "$pages pages ($(pdfinfo $doc.pdf | sed -n 's/^Pages: *//p') in the PDF):"
    /usr/bin/python3 - "$runs" "$ours" "$theirs" <<'EOF'
import glob, os, shlex, statistics, subprocess, sys, time
runs, commands = int(sys.argv[1]), sys.argv[2:]
times = [[] for _ in commands]
for i in range(runs + 1):
    for k, cmd in enumerate(commands):
        t = time.perf_counter()
        p = subprocess.Popen(shlex.split(cmd), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, use = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t
        if status:
            sys.exit("failed: " + cmd)
        if i:  # the first round warms the caches
            times[k].append((wall, use.ru_utime, use.ru_stime))
        for f in glob.glob("tmp/*") + glob.glob("ppm/*"):
            os.remove(f)
med = [[statistics.median(t[j] for t in ts) for j in range(3)] for ts in times]
for name, m in zip(("pdf -preview", "mutool draw"), med):
    print("  %-14s %8.1f ms wall %8.1f ms user %8.1f ms system (medians of %d)" % (name, m[0] * 1e3, m[1] * 1e3, m[2] * 1e3, runs))
print("  pdf / mutool   %8.2f wall" % (med[0][0] / med[1][0]))
EOF
    rm -f tmp/* ppm/*
    for label in pdf mutool; do
        cmd=$([ $label = pdf ] && echo "$ours" || echo "$theirs")
        strace -f -c -e trace=write -o strace.txt $cmd >/dev/null 2>&1
        printf '  %-14s %8s write calls\n' "$label" "$(awk '$NF == "write" { print $4 }' strace.txt)"
    done
    echo "  pictures: $(ls tmp | wc -l) files of $(cat tmp/* | wc -c) bytes; PPM: $(cat ppm/* | wc -c) bytes"
    rm -f tmp/* ppm/*
done
