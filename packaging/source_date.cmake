# Read by cpack before it makes a package. Every time stamp in a package is the time of the
# last commit (or SOURCE_DATE_EPOCH, where the caller sets it), not the time of the build, so
# that every build of one commit packs the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(source_date "")
    if(EXISTS "${CPACK_SUPPORT_PACK_SOURCE_DIR}/.git")
        execute_process(COMMAND git -C "${CPACK_SUPPORT_PACK_SOURCE_DIR}" log -1 --format=%ct
                        OUTPUT_VARIABLE source_date OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE git_status ERROR_QUIET)
        if(NOT git_status EQUAL 0)
            set(source_date "")
        endif()
    endif()
    if(source_date STREQUAL "")
        # Sources unpacked from the commit's source archive: every file has the commit's time.
        file(TIMESTAMP "${CPACK_SUPPORT_PACK_SOURCE_DIR}/CMakeLists.txt" source_date "%s" UTC)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${source_date}")
endif()
