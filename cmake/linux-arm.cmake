# Freestanding Linux build for 32-bit ARM (ARMv5T with VFP, EABI): Debian's
# g++-arm-linux-gnueabi, the static zlib of zlib1g-dev:armel unpacked by
# tools/fetch-zlib.sh, tests under qemu-arm as an ARM1026.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_ASM_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_FLAGS_INIT "-marm -march=armv5t -mfpu=vfp -mfloat-abi=softfp")
set(CMAKE_ASM_FLAGS_INIT "-marm -march=armv5t -mfpu=vfp -mfloat-abi=softfp")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
find_program(TW8_QEMU_ARM qemu-arm)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TW8_QEMU_ARM} -cpu arm1026)
set(TW8_PLATFORM linux CACHE STRING "" FORCE)
set(TW8_ZLIB_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build/deps/armel CACHE PATH "zlib1g-dev:armel unpacked")
set(ZLIB_INCLUDE_DIR ${TW8_ZLIB_ROOT}/usr/include CACHE PATH "")
set(ZLIB_LIBRARY ${TW8_ZLIB_ROOT}/usr/lib/arm-linux-gnueabi/libz.a CACHE FILEPATH "")
