#!/bin/sh
# Builds and runs the whole test suite: a Release build, a Debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer, the three freestanding
# Linux builds (x86-64, ARM under qemu-arm, i386) with their layer test and
# their PDFs beside the Release build's, and a short run of every fuzz target
# (clang with libFuzzer).
set -e
cd "$(dirname "$0")"
jobs=${TW8_JOBS:-$(nproc 2>/dev/null || echo 4)}
fuzzseconds=${TW8_FUZZ_SECONDS:-20}
for config in release asan; do
    dir=build/$config
    if [ $config = asan ]; then
        flags="-DCMAKE_BUILD_TYPE=Debug -DTW8_SANITIZE=ON"
    else
        flags="-DCMAKE_BUILD_TYPE=Release"
    fi
    cmake -S . -B $dir -G Ninja $flags >/dev/null
    cmake --build $dir -j $jobs
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir $dir -j $jobs --output-on-failure
done

# The freestanding builds link Debian's static zlib of their architecture;
# the 32-bit ones are fetched once into build/deps (needs root the first time).
tools/fetch-zlib.sh
for target in x86_64 arm i386; do
    dir=build/linux-$target
    cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/linux-$target.cmake \
        -DTW8_HOSTED_PDF="$(pwd)/build/release/pdf" >/dev/null
    cmake --build $dir -j $jobs
    ctest --test-dir $dir -j $jobs --output-on-failure
done

# Fuzz targets: each runs for a short time from its seed files; any crash,
# sanitizer report, timeout or memory blow-up fails the run.
dir=build/fuzz
cmake -S . -B $dir -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DTW8_FUZZ=ON -DTW8_TESTS=OFF >/dev/null
cmake --build $dir -j $jobs
# A real photo among the image seeds (512 x 600, from python-matplotlib-data).
photo=$dir/seeds/photo
mkdir -p $photo
cp /usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg $photo/ 2>/dev/null || true
for target in $dir/tests/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    case $name in
        fuzz_bintext) seeds=tests/fixtures/document ;;
        fuzz_layout) seeds=tests/fixtures/document/layout ;;
        fuzz_pdf) seeds=tests/fixtures/document ;;
        fuzz_odt) seeds=tests/fixtures/document ;;
        fuzz_document) seeds=tests/fixtures/document/road ;;
        fuzz_render) seeds=tests/fixtures/document ;;
        fuzz_compile) seeds=tests/fixtures/script/compile ;;
        fuzz_zip) seeds=tests/fixtures/zip ;;
        fuzz_run) seeds=tests/fixtures/script/run ;;
        fuzz_images|fuzz_png|fuzz_jpg|fuzz_bmp|fuzz_pcx|fuzz_cupsraster) seeds="tests/fixtures/images $photo" ;;
        fuzz_ttf) seeds=tests/fixtures/fonts ;;
        fuzz_hinter) seeds=tests/fixtures/hinter ;;
        fuzz_vectorgray) seeds=tests/fixtures/vectorgray ;;
        *) seeds=tests/fixtures/script ;;
    esac
    mkdir -p $dir/corpus/$name
    dict=""
    [ -f tests/fuzz/compile.dict ] && case $name in fuzz_compile|fuzz_run) dict=-dict=tests/fuzz/compile.dict ;; esac
    echo "fuzzing $name for ${fuzzseconds}s"
    "$target" -max_total_time=$fuzzseconds -timeout=10 -rss_limit_mb=2048 -max_len=65536 $dict \
        -print_final_stats=0 $dir/corpus/$name $seeds 2>$dir/$name.log || {
        tail -50 $dir/$name.log
        echo "$name failed"
        exit 1
    }
done
echo "all tests passed"
