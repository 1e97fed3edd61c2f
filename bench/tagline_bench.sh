#!/bin/sh
# Peak memory of documents made of one long line of tags, beside an ordinary
# document of about the same size, run by hand:
#   bench/tagline_bench.sh [PDF_PROGRAM]   (default build/release/pdf)
# For each input: its size, the outcome (the report line or "document too
# large" with the exit status), wall time and peak resident memory from GNU
# time, and the peak as a multiple of the input's size. The inputs take some
# 150 MB of /tmp and are removed at the end.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
pdf=${1:-$root/build/release/pdf}
case $pdf in /*) ;; *) pdf=$root/$pdf ;; esac
work=$(mktemp -d /tmp/tagline_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import sys
d = sys.argv[1]
open(d + "/b5m.txt", "w").write("<b>" * 5000000 + "\n")
open(d + "/b18m.txt", "w").write("<b>" * 18000000 + "\n")
open(d + "/bi5m.txt", "w").write("<b><i></i></b>" * 1250000 + "word\n")
open(d + "/u5m.txt", "w").write("<u>" * 5000000 + "\n")
para = "<b>word</b> other words here <i>and</i> more. " * 20 + "\n\n"
open(d + "/words.txt", "w").write(para * 20000)
PY
cd "$work"
for doc in b5m b18m bi5m u5m words; do
    size=$(wc -c <$doc.txt)
    status=0
    /usr/bin/time -f "%e %M" -o time.txt "$pdf" $doc.txt silent -nopreview >out.txt 2>&1 || status=$?
    set -- $(tail -1 time.txt)
    outcome=$(grep -E "generated|too large" out.txt | head -1)
    echo "$doc: $size bytes, $outcome (exit $status), $1 s, peak $2 KiB = $(echo "scale=2; $2 * 1024 / $size" | bc)x the input"
done
