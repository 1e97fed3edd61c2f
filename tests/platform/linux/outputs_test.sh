#!/bin/sh
# The examples' listing and document made by this build and by the hosted
# build are the same bytes, and qpdf finds nothing wrong with them; so are
# the pictures and marker lines of their terminal preview; an input that
# cannot be opened gets the same words and exit status from both.
# (all paths absolute)
#   outputs_test.sh WORKDIR EXAMPLES HOSTED_PDF PDF [EMULATOR [ARGUMENT...]]
work=$1
examples=$2
hosted=$3
program=$4
shift 4
rm -rf "$work"
mkdir -p "$work" || exit 1
cp -R "$examples"/. "$work"/ || exit 1
cd "$work" || exit 1
bad=0
runs=0
for input in hello.c intro.txt; do
    runs=$((runs + 1))
    out=${input%.*}.pdf
    "$hosted" "$input" silent -nopreview >hosted.log 2>&1 && mv "$out" "hosted-$out" ||
        { echo "FAIL: hosted pdf $input"; bad=$((bad + 1)); continue; }
    "$@" "$program" "$input" silent -nopreview >own.log 2>&1 ||
        { echo "FAIL: pdf $input: exit status $?"; bad=$((bad + 1)); continue; }
    if ! cmp "hosted-$out" "$out"; then
        echo "FAIL: $out differs from the hosted build's"
        bad=$((bad + 1))
    elif ! qpdf --check "$out" >/dev/null; then
        echo "FAIL: qpdf --check $out"
        bad=$((bad + 1))
    fi
done
# The preview: the same pictures under the same picture numbers, and the
# same marker lines but for the process id in them.
for input in hello.c intro.txt; do
    runs=$((runs + 1))
    rm -rf hosted-tmp own-tmp
    mkdir hosted-tmp own-tmp
    TW8TERM_CXS=8 TW8TERM_CYS=16 TW8TERM_TMP="$work/hosted-tmp" "$hosted" "$input" silent 2>&1 |
        LC_ALL=C sed -n 's/^ \(..\)tw8\(..\)....\(....\)$/\1\2\3/p' >hosted.markers
    TW8TERM_CXS=8 TW8TERM_CYS=16 TW8TERM_TMP="$work/own-tmp" "$@" "$program" "$input" silent 2>&1 |
        LC_ALL=C sed -n 's/^ \(..\)tw8\(..\)....\(....\)$/\1\2\3/p' >own.markers
    same=1
    [ -s hosted.markers ] && cmp -s hosted.markers own.markers || same=0
    for f in hosted-tmp/tuiimg_*; do
        id=${f#hosted-tmp/tuiimg_*_}
        g=$(ls own-tmp/tuiimg_*_"$id" 2>/dev/null)
        [ -n "$g" ] && cmp -s "$f" "$g" || same=0
    done
    [ "$(ls hosted-tmp | wc -l)" = "$(ls own-tmp | wc -l)" ] || same=0
    [ $same = 1 ] || { echo "FAIL: the preview of $input differs from the hosted build's"; bad=$((bad + 1)); }
done
for input in missing.txt examples-folder; do
    runs=$((runs + 1))
    [ "$input" = examples-folder ] && mkdir -p examples-folder
    "$hosted" "$input" silent >hosted.out 2>hosted.err
    want=$?
    "$@" "$program" "$input" silent >own.out 2>own.err
    got=$?
    if [ $got -ne $want ] || ! cmp -s hosted.err own.err || ! cmp -s hosted.out own.out; then
        echo "FAIL: pdf $input: exit status $got, not $want; $(cat own.err) | $(cat hosted.err)"
        bad=$((bad + 1))
    fi
done
echo "outputs: $((runs - bad)) passed, $bad failed"
[ $bad -eq 0 ]
