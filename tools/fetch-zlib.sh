#!/bin/sh
# Fetches Debian's zlib1g-dev for the 32-bit freestanding builds (armel and
# i386) and unpacks each into build/deps/ARCH, where the toolchain files in
# cmake/ find libz.a and its headers. Needs root (for dpkg's architecture
# list and apt-get update) unless both are unpacked already.
set -e
cd "$(dirname "$0")/.."
need=""
for arch in armel i386; do
    [ -f build/deps/$arch/usr/include/zlib.h ] || need="$need $arch"
done
[ -n "$need" ] || exit 0
for arch in $need; do
    dpkg --print-foreign-architectures | grep -qx $arch || dpkg --add-architecture $arch
done
apt-get update -qq
mkdir -p build/deps/download
for arch in $need; do
    (cd build/deps/download && rm -f zlib1g-dev_*_$arch.deb && apt-get download -qq -o APT::Sandbox::User=root zlib1g-dev:$arch)
    rm -rf build/deps/$arch
    dpkg-deb -x build/deps/download/zlib1g-dev_*_$arch.deb build/deps/$arch
done
