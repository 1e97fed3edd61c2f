#!/bin/sh
# A freestanding program is a static executable without a C library: `file`
# says statically linked, there is no INTERP segment and no dynamic section,
# no symbol is undefined and none comes from glibc; the ARM build carries the
# VFP attributes of its processor.
#   static_test.sh PROGRAM NM CPU
program=$1
nm=$2
cpu=$3
bad=0
fail() {
    echo "FAIL: $*"
    bad=$((bad + 1))
}
file -b "$program" | grep -q 'statically linked' || fail "file: $(file -b "$program")"
readelf -lW "$program" | grep -q INTERP && fail "INTERP segment"
readelf -dW "$program" | grep -q 'Dynamic section' && fail "dynamic section"
undefined=$("$nm" -u "$program")
[ -z "$undefined" ] || fail "undefined symbols: $undefined"
"$nm" "$program" | grep -i glibc && fail "glibc symbols"
if [ "$cpu" = arm ]; then
    attributes=$(readelf -A "$program")
    echo "$attributes" | grep -q 'Tag_FP_arch: VFPv2' || fail "no VFPv2 attribute"
    echo "$attributes" | grep -Eq 'Tag_CPU_arch: v5TE?$' || fail "not ARMv5T: $attributes"
    echo "$attributes" | grep -q 'Tag_ABI_VFP_args' && fail "VFP argument passing (not softfp)"
fi
checks=6
[ "$cpu" = arm ] && checks=9
echo "static checks: $((checks - bad)) passed, $bad failed"
[ $bad -eq 0 ]
