# Cross-builds the Linux program for 32-bit ARM with hardware floating point (armhf) with
# Debian's cross compilers, linked statically with musl, and runs what it builds under
# qemu-user. Not as a static PIE: GCC 12's link rules for 32-bit ARM know no -static-pie (they
# make a dynamically linked program of it), so the program is a plain static one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(gnu_triple arm-linux-gnueabihf)
set(SUPPORT_PACK_MUSL arm-linux-musleabihf)
set(SUPPORT_PACK_STATIC_PIE OFF)
set(qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross_build.cmake)
# GCC notes each std::map call whose argument passing differs from GCC 7.0 and older on 32-bit
# ARM; everything here is built by one compiler and linked statically, so no such code meets it.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
