# Read by cpack before it makes a package. Every time stamp in a package is the time of the
# last commit (or SOURCE_DATE_EPOCH, where the caller sets it), not the time of the build, so
# that every build of one commit packs the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    if(EXISTS "${CPACK_SUPPORT_PACK_SOURCE_DIR}/.git")
        execute_process(COMMAND git -C "${CPACK_SUPPORT_PACK_SOURCE_DIR}" log -1 --format=%ct
                        OUTPUT_VARIABLE source_date OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE git_status ERROR_QUIET)
        if(git_status EQUAL 0 AND source_date MATCHES "^[0-9]+$")
            set(ENV{SOURCE_DATE_EPOCH} "${source_date}")
        else()
            # The files of a clone carry the time they were checked out, which says nothing.
            message(WARNING "git cannot tell the time of the last commit here: the package's "
                            "time stamps are the time of this build")
        endif()
    else()
        # Sources unpacked from the commit's source archive: every file has the commit's time.
        file(TIMESTAMP "${CPACK_SUPPORT_PACK_SOURCE_DIR}/CMakeLists.txt" source_date "%s" UTC)
        set(ENV{SOURCE_DATE_EPOCH} "${source_date}")
    endif()
endif()
