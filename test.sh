#!/bin/sh
# Builds and runs the whole test suite in both configurations: Release, and
# Debug with AddressSanitizer and UndefinedBehaviorSanitizer.
set -e
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 4)
for config in release asan; do
    dir=build/$config
    if [ $config = asan ]; then
        flags="-DCMAKE_BUILD_TYPE=Debug -DTW8_SANITIZE=ON"
    else
        flags="-DCMAKE_BUILD_TYPE=Release"
    fi
    cmake -S . -B $dir -G Ninja $flags >/dev/null
    cmake --build $dir -j $jobs
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir $dir -j $jobs --output-on-failure
done
echo "all tests passed"
