# What every Linux cross build shares, for the toolchain files that name the target:
# gnu_triple (the prefix of Debian's cross compilers), SUPPORT_PACK_MUSL (the triplet of the
# target's musl, from Debian's musl-dev for that architecture) and qemu (the qemu-user program
# that runs the target's programs on this machine).
set(CMAKE_C_COMPILER ${gnu_triple}-gcc)
set(CMAKE_CXX_COMPILER ${gnu_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${gnu_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs are linked statically (tests/CMakeLists.txt), and the program is linked
# statically with the target's musl (SUPPORT_PACK_MUSL, cmake/product_programs.cmake), so the
# emulator needs none of the target's shared libraries. The machine need not know how to start
# a foreign program itself: whatever runs a program of the build (ctest, and the end-to-end
# tests that start the installer) puts the emulator in front of it.
find_program(SUPPORT_PACK_QEMU ${qemu} DOC "qemu-user for the target (on Debian: the qemu-user package)")
if(NOT SUPPORT_PACK_QEMU)
    set(SUPPORT_PACK_QEMU ${qemu})  # ctest then says it cannot run the tests, naming it
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${SUPPORT_PACK_QEMU})

