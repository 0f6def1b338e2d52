# The Windows part of the tests: the end-to-end tests with a Win32 process starter, and one
# ctest test per test program. Cross-built, every test program runs under wine.

# The built program in temporary collections. Under wine the program's path is a Windows
# one: a fresh wine prefix shows the whole host file system as drive Z:.
if(CMAKE_CROSSCOMPILING)
    set(installer_path "Z:$<TARGET_FILE:support_pack_installer>")
    set(checker_path "Z:$<TARGET_FILE:support_pack_check>")
else()
    set(installer_path "$<TARGET_FILE:support_pack_installer>")
    set(checker_path "$<TARGET_FILE:support_pack_check>")
endif()
add_executable(installer_tests installer_test.cpp run_program_win32.cpp sparse_file.cpp temp_folder.cpp)
target_compile_definitions(installer_tests PRIVATE INSTALLER_PATH="${installer_path}")
target_link_libraries(installer_tests PRIVATE GTest::gtest_main)
add_dependencies(installer_tests support_pack_installer)

# The built pack checker in temporary collections, beside the installer it must agree with.
add_executable(pack_check_tests pack_check_test.cpp run_program_win32.cpp temp_folder.cpp)
target_compile_definitions(pack_check_tests PRIVATE INSTALLER_PATH="${installer_path}" CHECKER_PATH="${checker_path}"
                           SUPPORT_PACK_VERSION="${PROJECT_VERSION}" READ_ONLY_BY_ATTRIBUTE=true
                           INSTALL_AT_WORK_TOLD=false)
target_link_libraries(pack_check_tests PRIVATE platform GTest::gtest_main)
add_dependencies(pack_check_tests support_pack_installer support_pack_check)

# Each program is one ctest test. Cross-built, one whose rows all passed but some skipped (what
# wine cannot make) is reported as skipped, through the exit status 77 of the script it runs
# under, with the emulator.
set(windows_tests unit_tests fault_tests platform_layer_tests pack_list_access_tests installer_tests
                  pack_check_tests)
foreach(test IN LISTS windows_tests)
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${test} COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/run_gtest_program.sh
                                      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${test}>)
        set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
    else()
        add_test(NAME ${test} COMMAND ${test})
    endif()
endforeach()

# The .exe must run on its own: it may import DLLs of the system only.
add_test(NAME installer_imports_only_system_dlls
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:support_pack_installer>
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_system_imports.cmake)
add_test(NAME checker_imports_only_system_dlls
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:support_pack_check>
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_system_imports.cmake)

# One wine server for the whole test run, in a wine prefix of this build folder: started by
# the first test, stopped by the last.
if(CMAKE_CROSSCOMPILING)
    set(wine_session ${PROJECT_SOURCE_DIR}/cmake/wine_session.sh)
    set(wine_log ${CMAKE_CURRENT_BINARY_DIR}/wine_session.log)
    add_test(NAME wine_session_start COMMAND sh ${wine_session} start ${wine_log})
    add_test(NAME wine_session_stop COMMAND sh ${wine_session} stop ${wine_log})
    set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session)
    set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session)
    set_tests_properties(${windows_tests} PROPERTIES FIXTURES_REQUIRED wine_session)
    # No debug chatter, a 64-bit prefix of our own, and no offer to install components the
    # tests never use.
    set(wine_environment WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine_prefix WINEDEBUG=-all WINEARCH=win64
                         WINEDLLOVERRIDES=mscoree,mshtml=)
    set_tests_properties(wine_session_start wine_session_stop ${windows_tests}
                         PROPERTIES ENVIRONMENT "${wine_environment}")

    # A small disk for the file-system layer's tests to fill, mounted by the host around them
    # (as root; without root the test that fills it skips) and named to them behind drive Z:.
    set(small_disk_script ${PROJECT_SOURCE_DIR}/cmake/small_disk.sh)
    set(small_disk ${CMAKE_CURRENT_BINARY_DIR}/small_disk)
    add_test(NAME small_disk_mount COMMAND sh ${small_disk_script} mount ${small_disk})
    add_test(NAME small_disk_unmount COMMAND sh ${small_disk_script} unmount ${small_disk})
    set_tests_properties(small_disk_mount PROPERTIES FIXTURES_SETUP small_disk)
    set_tests_properties(small_disk_unmount PROPERTIES FIXTURES_CLEANUP small_disk)
    set_property(TEST platform_layer_tests APPEND PROPERTY FIXTURES_REQUIRED small_disk)
    set_property(TEST platform_layer_tests APPEND PROPERTY ENVIRONMENT "SUPPORT_PACK_SMALL_DISK=Z:${small_disk}")
endif()
