# Freestanding Linux build for i386 (i686 with SSE2 arithmetic, so that
# floating point gives the other builds' results): Debian's g++-i686-linux-gnu,
# the static zlib of zlib1g-dev:i386 unpacked by tools/fetch-zlib.sh. Tests
# run natively on an x86 host, under qemu-i386 elsewhere.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_ASM_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -msse2 -mfpmath=sse")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64|i[3-6]86)$")
  find_program(TW8_QEMU_I386 qemu-i386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TW8_QEMU_I386})
endif()
set(TW8_PLATFORM linux CACHE STRING "" FORCE)
set(TW8_ZLIB_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build/deps/i386 CACHE PATH "zlib1g-dev:i386 unpacked")
set(ZLIB_INCLUDE_DIR ${TW8_ZLIB_ROOT}/usr/include CACHE PATH "")
set(ZLIB_LIBRARY ${TW8_ZLIB_ROOT}/usr/lib/i386-linux-gnu/libz.a CACHE FILEPATH "")
