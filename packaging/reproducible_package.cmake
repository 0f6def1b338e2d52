# Run by cpack after it has made a package and before it copies it out. Two things in what
# cpack makes depend on the file system it stages the files on, not on the files: the order of
# the files in a zip (the order in which the folder lists them) and the Installed-Size of a
# Debian package (where cpack adds in the sizes the file system gives its folders). Both are
# made again here from the staged files alone, so that a package has the same bytes on ext4,
# tmpfs or any other file system. Every time stamp stays SOURCE_DATE_EPOCH
# (packaging/source_date.cmake).

# The zip: the staged folder again, its files in name order.
function(settle_zip package)
    get_filename_component(staging_parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
    file(GLOB_RECURSE staged RELATIVE "${staging_parent}" "${CPACK_TEMPORARY_DIRECTORY}/*")
    list(SORT staged)
    set(file_list "${CPACK_TOPLEVEL_DIRECTORY}/zip_contents.txt")
    list(JOIN staged "\n" file_list_text)
    file(WRITE "${file_list}" "${file_list_text}\n")
    file(REMOVE "${package}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${package}" --format=zip "--files-from=${file_list}"
                    WORKING_DIRECTORY "${staging_parent}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "could not make ${package} again")
    endif()
endfunction()

# The Debian package: the same data archive, with the control file's Installed-Size worked out
# as Debian's own tools estimate it (each file's size in KiB, rounded up, and 1 KiB for each
# folder or link), then the control archive and the package put together again in the layout
# cpack uses.
function(settle_deb package)
    file(GLOB control_files "${CPACK_TEMPORARY_DIRECTORY}/control" "${CPACK_TEMPORARY_DIRECTORY}/*/control")
    list(LENGTH control_files count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one staged control file for ${package}, found ${count}")
    endif()
    get_filename_component(work "${control_files}" DIRECTORY)

    # Every file, folder and link the package installs: all that is staged beside the package's
    # own parts.
    file(GLOB_RECURSE installed LIST_DIRECTORIES true "${work}/*")
    foreach(part IN ITEMS debian-binary control md5sums control.tar.gz data.tar.gz)
        list(REMOVE_ITEM installed "${work}/${part}")
    endforeach()
    set(installed_size 0)
    foreach(entry IN LISTS installed)
        if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
            math(EXPR installed_size "${installed_size} + 1")
        else()
            file(SIZE "${entry}" size)
            math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
        endif()
    endforeach()

    file(READ "${work}/control" control)
    string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${installed_size}" control "${control}")
    file(WRITE "${work}/control" "${control}")

    # The control archive: owned by root, mode 644, in a fixed order, compressed without a name
    # or a time. Then the ar archive: its global header and one header per member (name, time,
    # owner, group, mode, size), each member padded to an even length.
    set(assemble [=[
        set -e
        work=$1 package=$2
        tar --create --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=root:0 --group=root:0 \
            --mode=0644 -C "$work" ./md5sums ./control | gzip -9n >"$work/control.tar.gz"
        member() {
            size=$(wc -c <"$work/$1")
            printf '%-16s%-12s%-6s%-6s%-8s%-10s`\n' "$1" "$SOURCE_DATE_EPOCH" 0 0 100644 "$size"
            cat "$work/$1"
            if [ $((size % 2)) -eq 1 ]; then printf '\n'; fi
        }
        { printf '!<arch>\n'; member debian-binary; member control.tar.gz; member data.tar.gz; } >"$package"
    ]=])
    execute_process(COMMAND sh -c "${assemble}" sh "${work}" "${package}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "could not make ${package} again")
    endif()
endfunction()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP now "%s" UTC)  # where git could not tell: the package is of this moment
    set(ENV{SOURCE_DATE_EPOCH} "${now}")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.zip$")
        settle_zip("${package}")
    elseif(package MATCHES "\\.deb$")
        settle_deb("${package}")
    endif()
endforeach()
