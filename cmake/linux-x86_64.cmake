# Freestanding Linux build for x86-64: the host's compiler, Debian's static
# zlib (zlib1g-dev). cmake -S . -B build/linux-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-x86_64.cmake
set(TW8_PLATFORM linux CACHE STRING "" FORCE)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(ZLIB_INCLUDE_DIR /usr/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/lib/x86_64-linux-gnu/libz.a CACHE FILEPATH "")
