# Reads the linker's maps of the programs and writes what is inside them, from the linker's word
# alone: every library member and object file it took, the Debian package each came from, and
# the notices that go with the program (each package's copyright file, the licences it refers
# to, and for a static C library what its licence asks of whoever passes the program on).
# Usage: cmake -DMAP=<link maps> -DPROGRAM=<program names> -DVERSION=<project version>
#              -DCONTENTS=<list to write> -DNOTICES=<notices to write>
#              -DBUILT_USING=<Debian Built-Using value to write> -DLICENSE_NAME=<the licence's file>
#              -P third_party_notices.cmake
cmake_policy(VERSION 3.25)
foreach(input IN ITEMS MAP PROGRAM VERSION CONTENTS NOTICES BUILT_USING LICENSE_NAME)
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
set(its its)
if(program_count GREATER 1)
    set(is are)
    set(holds hold)
    set(program_word programs)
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

set(built_using "")
set(glibc_version "")
foreach(package IN LISTS packages)
    string(MAKE_C_IDENTIFIER "${package}" key)
    set(source_${key} "")
    if(package STREQUAL "(no Debian package)")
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
    set(source_${key} "${source_name} ${source_version}")
    list(APPEND built_using "${source_name} (= ${source_version})")
    # A cross toolchain's package names the sources it was built from; a C library among them
    # is the one inside the program.
    set(built_using_${key} "${package_built_using}")
    if(source_name STREQUAL "glibc")
        set(glibc_version "${source_version}")
    elseif(package_built_using MATCHES "(^|, *)glibc \\(= ([^)]+)\\)")
        set(glibc_version "${CMAKE_MATCH_2}")
        list(APPEND built_using "glibc (= ${glibc_version})")
    endif()
endforeach()
list(REMOVE_DUPLICATES built_using)
list(SORT built_using)
list(JOIN built_using ", " built_using)
file(WRITE "${BUILT_USING}" "${built_using}\n")

# The list of what is inside: each library member and object file of the system, by path.
set(contents "")
foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 file)
    list(LENGTH parts count)
    string(MAKE_C_IDENTIFIER "${file}" key)
    if(count GREATER 1)
        list(GET parts 1 member)
        string(APPEND contents "${file}(${member})\t${package_of_${key}}\n")
    else()
        string(APPEND contents "${file}\t${package_of_${key}}\n")
    endif()
endforeach()
file(WRITE "${CONTENTS}"
     "# What the linker put into ${PROGRAM} besides the project's own ${own_count} objects, from its\n"
     "# link map: each library member and object file, and the Debian package it came from.\n"
     "${contents}")

# The notices.
set(title "Third-party code in ${PROGRAM}")
string(REGEX REPLACE "." "=" rule "${title}")
set(text "${title}\n${rule}\n\n")
string(APPEND text
       "${PROGRAM} ${is} the project's own code, under the MIT licence in ${LICENSE_NAME},\n"
       "linked with the code below, which the linker took from the Debian packages named.\n"
       "Whoever passes the ${program_word} on passes this file on with it, beside ${LICENSE_NAME}:\n"
       "the licences below ask for that.\n\nWhat the ${program_word} ${holds} besides ${its} own code:\n\n")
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
    if(source_${key} STREQUAL "")
        string(APPEND text "- ${pieces}: from no Debian package; its licence is not known here\n")
    else()
        string(APPEND text "- ${pieces}: from ${package} ${version_${key}}, built from the source package ${source_${key}}")
        if(NOT built_using_${key} STREQUAL "")
            string(APPEND text " (itself built with ${built_using_${key}})")
        endif()
        string(APPEND text "\n")
    endif()
endforeach()

if(NOT glibc_version STREQUAL "")
    string(APPEND text
           "\nRelinking with another C library\n--------------------------------\n\n"
           "The GNU C Library is linked into the ${program_word} statically. Its licence, the GNU Lesser\n"
           "General Public License 2.1 or later, gives you the right to change that library and\n"
           "link the ${program_word} with your changed version. What you need for that is at hand:\n\n"
           "- the program's own sources, the release's support_pack_installer-${VERSION}.tar.gz\n"
           "  beside this program, which build it with CMake as their README says;\n"
           "- the sources of the C library inside it: Debian's source package glibc, version\n"
           "  ${glibc_version}, which Debian keeps in its archive (apt-get source\n"
           "  glibc=${glibc_version}).\n\n"
           "Build the library with your changes and build the ${program_word} again linked with it.\n")
endif()

# Adds one section to the notices: an underlined heading, then the text as it stands.
function(append_section heading body)
    string(REGEX REPLACE "." "-" underline "${heading}")
    set(text "${text}\n\n${heading}\n${underline}\n\n${body}" PARENT_SCOPE)
endfunction()

set(licences "")
foreach(package IN LISTS packages)
    string(MAKE_C_IDENTIFIER "${package}" key)
    set(copyright /usr/share/doc/${package}/copyright)
    if(source_${key} STREQUAL "" OR NOT EXISTS "${copyright}")
        continue()
    endif()
    file(READ "${copyright}" notice)
    append_section("${package}: ${copyright}" "${notice}")
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]" named "${notice}")
    list(APPEND licences ${named})
endforeach()
list(REMOVE_DUPLICATES licences)
list(SORT licences)
foreach(licence IN LISTS licences)
    if(NOT EXISTS "${licence}" OR IS_DIRECTORY "${licence}")
        continue()
    endif()
    file(READ "${licence}" licence_text)
    append_section("The licence that the copyright files above call ${licence}" "${licence_text}")
endforeach()
file(WRITE "${NOTICES}" "${text}")
