# The time of the last commit of the sources in `source_dir`, in seconds since 1970: the time
# every time stamp of what the build makes carries, so that every build of one commit makes the
# same bytes. In a git clone git tells it; sources unpacked from the commit's source archive
# carry it as the time of their files. Empty where there is a .git that git cannot read: the
# files of a clone carry the time they were checked out, which says nothing.
function(last_commit_time source_dir result)
    if(EXISTS "${source_dir}/.git")
        execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
                        OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE git_status ERROR_QUIET)
        if(NOT git_status EQUAL 0 OR NOT time MATCHES "^[0-9]+$")
            set(time "")
        endif()
    else()
        file(TIMESTAMP "${source_dir}/CMakeLists.txt" time "%s" UTC)
    endif()
    set(${result} "${time}" PARENT_SCOPE)
endfunction()
