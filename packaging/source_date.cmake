# Read by cpack before it makes a package. Every time stamp in a package is the time of the
# last commit (or SOURCE_DATE_EPOCH, where the caller sets it), not the time of the build.
include("${CPACK_SUPPORT_PACK_SOURCE_DIR}/packaging/last_commit_time.cmake")
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    last_commit_time("${CPACK_SUPPORT_PACK_SOURCE_DIR}" source_date)
    if(source_date)
        set(ENV{SOURCE_DATE_EPOCH} "${source_date}")
    else()
        message(WARNING "git cannot tell the time of the last commit here: the package's "
                        "time stamps are the time of this build")
    endif()
endif()
