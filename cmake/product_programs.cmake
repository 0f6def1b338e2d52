# How a program of the product is built: from the sources of the parts it uses, optimised across
# them at link time, without exceptions. Where the toolchain file names a musl
# (SUPPORT_PACK_MUSL, musl's target triplet: the folders /usr/include/<triplet> and
# /usr/lib/<triplet> of Debian's musl-dev), the program is built against musl's headers and
# linked statically with musl's libc.a alone, as a static PIE where SUPPORT_PACK_STATIC_PIE is
# on, with the hardening that Debian's package builds ask for: the release's Linux programs,
# which carry no licence that asks more of whoever passes them on than a copyright notice.
# Elsewhere it is an ordinary program of the system's C library, linked dynamically, as a
# distribution wants it: the Debian package, a user's own build, the sanitizers and the fuzzers.
#
# Under musl the test programs and the libraries they test stay with the system's compiler and
# C library (GoogleTest needs libstdc++, which is built for glibc): that is why a program
# compiles its parts itself instead of linking the libraries the tests use.
include(CheckIPOSupported)
check_ipo_supported(RESULT link_time_optimization LANGUAGES CXX)

if(SUPPORT_PACK_MUSL)
    set(musl_headers /usr/include/${SUPPORT_PACK_MUSL})
    set(musl_libraries /usr/lib/${SUPPORT_PACK_MUSL})
    if(NOT EXISTS ${musl_headers}/stdio.h OR NOT EXISTS ${musl_libraries}/libc.a)
        message(FATAL_ERROR "The program is linked with musl for ${SUPPORT_PACK_MUSL}, which is not "
                            "installed (${musl_libraries}/libc.a): on Debian apt-get install musl-dev, "
                            "for a cross build that of the target (musl-dev:arm64, musl-dev:armhf)")
    endif()
    # The compiler's own headers are kept and the C library's are musl's: libstdc++'s headers
    # first, for the few templates the program uses (nothing of libstdc++ is linked: see
    # below), then musl's, then GCC's (stddef.h and the like), as Debian's musl-gcc orders the
    # last two. libstdc++ was configured for glibc, and its configuration header asks glibc's
    # version macro, which musl lacks: it is defined here as no version of glibc at all.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                    OUTPUT_VARIABLE compiler_headers OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(musl_compile_options -nostdinc)
    foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
        if(folder MATCHES "/c\\+\\+/")
            list(APPEND musl_compile_options "SHELL:-isystem ${folder}")
        endif()
    endforeach()
    list(APPEND musl_compile_options "SHELL:-isystem ${musl_headers}" "SHELL:-isystem ${compiler_headers}"
         "-D__GLIBC_PREREQ(major,minor)=0" -fstack-protector-strong)
    # GCC's own driver links the program, its start files and libgcc (the helpers a target's
    # code may call, such as 64-bit division on 32-bit ARM) as for any program, but takes the
    # C library's start files (-B) and libc.a from musl, and no other library: the link fails
    # on anything the program would want from libstdc++. Debian's musl-gcc specs are not used:
    # they make dynamic or plain static programs only.
    set(musl_link_options -nodefaultlibs -B${musl_libraries}/ -L${musl_libraries} -Wl,-z,relro -Wl,-z,now)
    if(SUPPORT_PACK_STATIC_PIE)
        list(APPEND musl_compile_options -fPIE)
        list(APPEND musl_link_options -static-pie)
    else()
        list(APPEND musl_link_options -static)
    endif()
endif()

# Adds the program `name` built from the sources given.
function(support_pack_program name)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/support_pack)
    # The program throws nothing and catches nothing: built without exceptions, it needs no
    # unwinding support from the C++ runtime. It asks no object its type either: without type
    # information, a class with virtual functions (the pack check's outputs) needs none of the
    # runtime's type classes.
    target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
    if(link_time_optimization)
        set_target_properties(${name} PROPERTIES INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
    endif()
    if(SUPPORT_PACK_MUSL)
        target_compile_options(${name} PRIVATE ${musl_compile_options})
        target_link_options(${name} PRIVATE ${musl_link_options})
        target_link_libraries(${name} PRIVATE c gcc)
    endif()
endfunction()
