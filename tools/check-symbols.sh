#!/bin/sh
# Checks that the system's libraries stay free of the C library: no library
# outside the platform layer defines an unmangled symbol or calls a C library
# function other than what the compiler itself emits (and zlib's entry points).
# Usage: check-symbols.sh LIBRARY...
status=0
allowed='^(memcpy|memmove|memset|memcmp|__stack_chk_fail|_GLOBAL_OFFSET_TABLE_|__dso_handle|__gxx_personality_v0|_Unwind_Resume|deflate.*|inflate.*|crc32|adler32|zlibVersion)$'
for lib in "$@"; do
    defined=$(nm --defined-only "$lib" 2>/dev/null | awk 'NF==3 && $2 ~ /[TDBRVWtdbr]/ && $2 ~ /[A-Z]/ {print $3}' | grep -v '^_Z' | grep -v '^\.' )
    if [ -n "$defined" ]; then
        echo "$lib defines unmangled symbols:"; echo "$defined" | sed 's/^/  /'; status=1
    fi
    undefined=$(nm -u "$lib" 2>/dev/null | grep -v ':$' | awk 'NF {print $NF}' | grep -v '^_Z' | sort -u | grep -Ev "$allowed")
    if [ -n "$undefined" ]; then
        echo "$lib calls outside functions:"; echo "$undefined" | sed 's/^/  /'; status=1
    fi
done
[ $status = 0 ] && echo "symbols clean: $*"
exit $status
