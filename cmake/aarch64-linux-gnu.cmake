# Cross-builds the Linux program for 64-bit ARM (arm64) with Debian's cross compilers, linked
# statically with musl as a static PIE, and runs what it builds under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(gnu_triple aarch64-linux-gnu)
set(SUPPORT_PACK_MUSL aarch64-linux-musl)
set(SUPPORT_PACK_STATIC_PIE ON)
set(qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross_build.cmake)
