#!/bin/sh
# Documents of many different characters above ASCII, run by hand:
#   bench/charactertables_bench.sh [PDF_PROGRAM]
#     PDF_PROGRAM: default build/release/pdf
# For 1,000 to 16,000 different Chinese characters in WenQuanYi Micro Hei
# (each written four times), with as many Greek and Cyrillic letters and
# signs in Helvetica as the standard fonts' stand-ins draw: wall time, peak
# memory (resident) and the PDF's size less that of the same document
# without the Chinese text, which is the embedded font file (-fast, so that
# its compression weighs less). Time and size
# must grow with the characters, not faster: the code tables double, the
# characters are numbered through a direct index, and each table's fonts are
# written once.
# Needs Debian's fonts-wqy-microhei.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
pdf=${1:-$root/build/release/pdf}
case $pdf in /*) ;; *) pdf=$(pwd)/$pdf ;; esac
work=$(mktemp -d /tmp/charactertables_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$work/wqy.ttc"

/usr/bin/python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
signs = [c for c in range(0x391, 0x3CA) if c != 0x3A2] + list(range(0x410, 0x450)) + \
        list(range(0x2190, 0x2196)) + [0x221E, 0x2264, 0x2265, 0x2260, 0x2211, 0x221A]
standard = "<font helvetica>" + " ".join(chr(c) * 3 for c in signs) + "</font>\n"
for n in (0, 1000, 2000, 4000, 8000, 16000):
    text = []
    for rep in range(4):
        line = []
        for i in range(n):
            line.append(chr(0x4E00 + i))
            if i % 40 == 39:
                text.append("".join(line))
                line = []
        text.append("".join(line))
    body = "<size 10><font wqy.ttc>x " + "\n".join(text) + "</font><br>\n" + standard
    with open("%s/doc%d.txt" % (work, n), "w", encoding="utf-8") as f:
        f.write(body)
EOF

printf '%-8s %10s %10s %14s %16s\n' chars "wall s" "peak KiB" "size - font" "bytes/char"
base=0
for n in 0 1000 2000 4000 8000 16000; do
    (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/time" "$pdf" "doc$n.txt" silent -nopreview -fast >/dev/null 2>&1) ||
        echo "doc$n: failed"
    set -- $(cat "$work/time")
    size=$(stat -c %s "$work/doc$n.pdf")
    [ "$n" = 0 ] && base=$size
    extra=$((size - base))
    perchar=-
    [ "$n" != 0 ] && perchar=$((extra / n))
    printf '%-8s %10s %10s %14s %16s\n' "$n" "$1" "$2" "$extra" "$perchar"
done
