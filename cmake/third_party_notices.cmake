# Reads the linker's maps of the programs and writes what is inside them, from the linker's word
# alone: every library member and object file they took and the Debian package each came from,
# and the notices that go with the programs: for each source package, what its licence asks of
# a program passed on in binary form, once.
# Usage: cmake -DMAP=<link maps> -DPROGRAM=<program names> -DCONTENTS=<list to write>
#              -DNOTICES=<notices to write> -DLICENSE_NAME=<the licence's file>
#              -P third_party_notices.cmake
cmake_policy(VERSION 3.25)
foreach(input IN ITEMS MAP PROGRAM CONTENTS NOTICES LICENSE_NAME)
    if(NOT DEFINED ${input})
        message(FATAL_ERROR "third_party_notices.cmake needs -D${input}=...")
    endif()
endforeach()

# A member taken from a library starts a line of the map's first part ("path(member)"); an
# object file linked whole is a LOAD line of its memory map. Only those lines are read: a
# symbol's name elsewhere in the map may hold any character.
set(lines "")
foreach(map IN LISTS MAP)
    file(STRINGS "${map}" map_lines REGEX "^(LOAD [^ ]+\\.o(bj)?$|[^ ]+\\.a\\([^)]+\\))")
    list(APPEND lines ${map_lines})
endforeach()
# Each program is named, joined by "and"; what they hold is said of them together.
list(LENGTH PROGRAM program_count)
list(JOIN PROGRAM " and " PROGRAM)
set(is is)
set(holds holds)
set(program_word program)
set(it it)
set(its its)
if(program_count GREATER 1)
    set(is are)
    set(holds hold)
    set(program_word programs)
    set(it them)
    set(its their)
endif()
set(members "")
set(objects "")
foreach(line IN LISTS lines)
    if(line MATCHES "^LOAD (.+)$")
        list(APPEND objects "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+\\.a)\\(([^)]+)\\)")
        list(APPEND members "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
    endif()
endforeach()
if(NOT members AND NOT objects)
    message(FATAL_ERROR "${MAP} names no library member and no object: the map is not a GNU ld map")
endif()

# Files of the system by their real path; the project's own (relative to the build folder, or
# the temporary objects the link-time optimiser makes of them, code and debug information) are
# counted apart and never named by path, so the lists depend neither on the build folder nor
# on the temporary names of one link.
set(own_count 0)
set(system_files "")
set(entries "")  # "real path|member", member empty for an object linked whole
foreach(item IN LISTS members objects)
    string(REPLACE "|" ";" parts "${item}")
    list(GET parts 0 path)
    list(LENGTH parts count)
    set(member "")
    if(count GREATER 1)
        list(GET parts 1 member)
    endif()
    if(NOT IS_ABSOLUTE "${path}" OR path MATCHES "\\.(ltrans[0-9]*\\.ltrans|debug\\.temp)\\.o$")
        math(EXPR own_count "${own_count} + 1")
        continue()
    endif()
    file(REAL_PATH "${path}" real)
    list(APPEND system_files "${real}")
    list(APPEND entries "${real}|${member}")
endforeach()
list(REMOVE_DUPLICATES system_files)
list(SORT system_files)
list(REMOVE_DUPLICATES entries)
list(SORT entries)

# The Debian package of each file, and the source package it was built from.
find_program(dpkg_query dpkg-query)
set(packages "")
foreach(file IN LISTS system_files)
    set(package "")
    if(dpkg_query)
        execute_process(COMMAND ${dpkg_query} -S "${file}" OUTPUT_VARIABLE owner ERROR_QUIET
                        RESULT_VARIABLE result)
        if(result EQUAL 0 AND owner MATCHES "^([^,: ]+)")
            set(package "${CMAKE_MATCH_1}")
        endif()
    endif()
    if(package STREQUAL "")
        set(package "(no Debian package)")
    endif()
    string(MAKE_C_IDENTIFIER "${file}" key)
    set(package_of_${key} "${package}")
    list(APPEND packages "${package}")
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)

# What each package's licence asks of a program linked with it, by the source package it was
# built from (a cross toolchain's package names the sources it was itself built from):
# - GCC's runtime (libgcc, libstdc++, the crtbegin and crtend objects) is under the GPL with
#   the GCC Runtime Library Exception, which asks nothing of a program linked with it;
# - glibc's start files and libc_nonshared.a, which every dynamically linked program holds,
#   carry the exception of their own sources that lets them be linked into any program without
#   any restriction; anything else of glibc is under the LGPL and is not such a part;
# - for every other package its copyright file is the notice: the copyright and the licence
#   that a binary must carry (musl's MIT licence; mingw-w64's ZPL and the notices of the parts
#   its runtime holds).
foreach(package IN LISTS packages)
    string(MAKE_C_IDENTIFIER "${package}" key)
    set(source_${key} "")
    set(kind_${key} notice)
    if(package STREQUAL "(no Debian package)")
        set(kind_${key} unknown)
        continue()
    endif()
    execute_process(
        COMMAND ${dpkg_query} -W "-f=\${Version}\n\${source:Package}\n\${source:Version}\n\${Built-Using}\n" ${package}
        OUTPUT_VARIABLE fields RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-query knows no package ${package}")
    endif()
    string(REGEX REPLACE "\n$" "" fields "${fields}")
    string(REPLACE "\n" ";" fields "${fields}")
    list(GET fields 0 version_${key})
    list(GET fields 1 source_name)
    list(GET fields 2 source_version)
    list(LENGTH fields field_count)
    set(package_built_using "")
    if(field_count GREATER 3)
        list(GET fields 3 package_built_using)
    endif()
    set(source_${key} "${source_name}")
    set(source_version_${key} "${source_version}")
    set(built_using_${key} "${package_built_using}")
    if(source_name MATCHES "^gcc(-[0-9]+)?(-cross)?$|^gcc-mingw-w64$")
        set(kind_${key} gcc_runtime)
    elseif(source_name STREQUAL "glibc" OR package_built_using MATCHES "(^|, *)glibc \\(=")
        set(kind_${key} glibc_start)
        foreach(entry IN LISTS entries)
            string(REPLACE "|" ";" parts "${entry}")
            list(GET parts 0 file)
            list(GET parts 1 member)
            string(MAKE_C_IDENTIFIER "${file}" file_key)
            if(package_of_${file_key} STREQUAL package AND NOT member STREQUAL ""
               AND NOT file MATCHES "/libc_nonshared\\.a$")
                set(kind_${key} notice)  # a part of the C library itself, under the LGPL
            endif()
        endforeach()
    endif()
endforeach()

# The list of what is inside: each library member and object file of the system, by path.
set(contents "")
foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 file)
    list(GET parts 1 member)
    string(MAKE_C_IDENTIFIER "${file}" key)
    if(member STREQUAL "")
        string(APPEND contents "${file}\t${package_of_${key}}\n")
    else()
        string(APPEND contents "${file}(${member})\t${package_of_${key}}\n")
    endif()
endforeach()
file(WRITE "${CONTENTS}"
     "# What the linker put into ${PROGRAM} besides the project's own ${own_count} objects, from its\n"
     "# link map: each library member and object file, and the Debian package it came from.\n"
     "${contents}")

# The notices: what a pack carries beside the program, what the program holds, then one
# section for each source package whose licence asks for its notice.
get_filename_component(notices_name "${NOTICES}" NAME)
set(title "Third-party code in ${PROGRAM}")
string(REGEX REPLACE "." "=" rule "${title}")
set(text "${title}\n${rule}\n\n")
string(APPEND text
       "${PROGRAM} ${is} the project's own code, under the MIT licence in ${LICENSE_NAME},\n"
       "linked with the code below, which the linker took from the Debian packages named.\n"
       "Whoever passes the ${program_word} on passes two files on with ${it}, beside ${it}: ${LICENSE_NAME}\n"
       "and this file, ${notices_name}. The licences below ask for no more.\n\n"
       "What the ${program_word} ${holds} besides ${its} own code:\n\n")
set(noticed_sources "")
foreach(package IN LISTS packages)
    string(MAKE_C_IDENTIFIER "${package}" key)
    set(pieces "")
    foreach(file IN LISTS system_files)
        string(MAKE_C_IDENTIFIER "${file}" file_key)
        if(NOT package_of_${file_key} STREQUAL package)
            continue()
        endif()
        get_filename_component(name "${file}" NAME)
        set(taken 0)
        foreach(entry IN LISTS entries)
            if(entry MATCHES "^(.+)\\|(.+)$" AND CMAKE_MATCH_1 STREQUAL file)
                math(EXPR taken "${taken} + 1")
            endif()
        endforeach()
        if(taken EQUAL 1)
            list(APPEND pieces "${name} (1 object)")
        elseif(taken GREATER 1)
            list(APPEND pieces "${name} (${taken} objects)")
        else()
            list(APPEND pieces "${name}")
        endif()
    endforeach()
    list(JOIN pieces ", " pieces)
    if(kind_${key} STREQUAL "unknown")
        string(APPEND text "- ${pieces}: from no Debian package; its licence is not known here\n")
        continue()
    endif()
    set(source "${source_${key}}")
    string(APPEND text "- ${pieces}: from ${package} ${version_${key}}, built from the source package "
                       "${source} ${source_version_${key}}")
    if(NOT built_using_${key} STREQUAL "")
        string(APPEND text " (itself built with ${built_using_${key}})")
    endif()
    if(kind_${key} STREQUAL "gcc_runtime")
        string(APPEND text "\n  GCC's runtime, under the GCC Runtime Library Exception: it asks nothing of a\n"
                           "  program linked with it.\n")
    elseif(kind_${key} STREQUAL "glibc_start")
        string(APPEND text "\n  The C library's start files, whose licence lets them be linked into any program\n"
                           "  without restriction.\n")
    else()
        string(APPEND text "\n  Its notice, the copyright file of the package, follows.\n")
        string(MAKE_C_IDENTIFIER "${source}" source_key)
        if(NOT DEFINED notice_of_${source_key})
            set(notice_of_${source_key} /usr/share/doc/${package}/copyright)
            list(APPEND noticed_sources "${source}")
        endif()
    endif()
endforeach()

# One section per source package, its copyright file as it stands.
list(SORT noticed_sources)
foreach(source IN LISTS noticed_sources)
    string(MAKE_C_IDENTIFIER "${source}" source_key)
    set(copyright "${notice_of_${source_key}}")
    if(NOT EXISTS "${copyright}")
        message(FATAL_ERROR "${copyright}, the notice of ${source}, is missing")
    endif()
    file(READ "${copyright}" notice)
    set(heading "${source}: ${copyright}")
    string(REGEX REPLACE "." "-" underline "${heading}")
    string(APPEND text "\n\n${heading}\n${underline}\n\n${notice}")
endforeach()
file(WRITE "${NOTICES}" "${text}")
