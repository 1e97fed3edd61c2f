#!/bin/sh
# Prepares the files that the layer test examines and starts it in each of
# its modes, under the emulator when one is given (all paths absolute):
#   layer_test.sh WORKDIR PROGRAM [EMULATOR [ARGUMENT...]]
work=$1
program=$2
shift 2

rm -rf "$work"
mkdir -p "$work" || exit 1
cd "$work" || exit 1
work=$(pwd -P)
umask 022
printf 12345678 >f.txt
chmod 640 f.txt
ln -s f.txt link
ln -s nowhere dangling
mkfifo fifo
mkdir empty many
i=0
while [ $i -lt 300 ]; do
    : >many/f$i
    i=$((i + 1))
done
# 5 GiB, sparse, with a marker in its last four bytes.
truncate -s $((5 * 1024 * 1024 * 1024 - 4)) big
printf TAIL >>big

runs=0
bad=0
# expect STATUS DESCRIPTION COMMAND...: the command's exit status is STATUS.
expect() {
    want=$1
    what=$2
    shift 2
    runs=$((runs + 1))
    "$@"
    got=$?
    if [ $got -ne "$want" ]; then
        echo "FAIL: $what: exit status $got, not $want"
        bad=$((bad + 1))
    fi
}

expect 0 "checks" "$@" "$program" "$work" checks
expect 0 "three variables" env -i A=1 b=two C=3 "$@" "$program" "$work" env 3
expect 0 "no variables" env -i "$@" "$program" "$work" env 0
# 1100 entries, A and b at both ends, in other cases (qemu-user hands the
# environment over in the reverse order).
many=$(i=1; while [ $i -le 1096 ]; do printf ' V%d=x' $i; i=$((i + 1)); done)
# shellcheck disable=SC2086
expect 0 "1100 variables" env -i A=1 b=two $many a=1 B=two "$@" "$program" "$work" env 1000

# A working directory far longer than 512 bytes, and no PWD to name it.
deep=$work
i=0
while [ $i -lt 24 ]; do
    deep=$deep/$(printf 'd%099d' $i)
    i=$((i + 1))
done
mkdir -p "$deep"
(cd "$deep" && expect 0 "deep working directory" env -u PWD "$@" "$program" "$deep" cwd; exit $bad) ||
    bad=$((bad + 1))
runs=$((runs + 1))

expect 143 "own SIGTERM" "$@" "$program" "$work" term

# Standard output a pipe whose reader is gone.
expect 0 "broken pipe" /usr/bin/python3 -c '
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
sys.exit(subprocess.call(sys.argv[1:], stdout=w))' "$@" "$program" "$work" brokenpipe

# Started with the standard descriptors closed.
rm -f closed.out
runs=$((runs + 1))
"$@" "$program" "$work" closed <&- >&- 2>&-
if ! grep -q ' 0 failed' closed.out 2>/dev/null; then
    echo "FAIL: closed descriptors: $(cat closed.out 2>/dev/null)"
    bad=$((bad + 1))
fi

echo "layer runs: $((runs - bad)) passed, $bad failed"
[ $bad -eq 0 ]
