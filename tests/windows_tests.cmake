# The tests of the Windows build. The list is explicit: a test file joins it only when it
# runs on Windows. Cross-built, every test program runs under wine, one ctest test each.

# GoogleTest, built from its sources with the same compiler as the tests.
set(SUPPORT_PACK_GOOGLETEST_SOURCE /usr/src/googletest
    CACHE PATH "GoogleTest sources for the Windows build (on Debian: the googletest package)")
if(NOT EXISTS ${SUPPORT_PACK_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${SUPPORT_PACK_GOOGLETEST_SOURCE}")
endif()
add_subdirectory(${SUPPORT_PACK_GOOGLETEST_SOURCE}/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)

# The streams over an in-memory platform with scheduled faults.
add_executable(unit_tests line_reader_test.cpp line_appender_test.cpp fake_platform.cpp)
target_include_directories(unit_tests PRIVATE .)
target_link_libraries(unit_tests PRIVATE text_line_files GTest::gtest_main)

# Every fault that can be scheduled, on the appender and on the registration run, over the
# in-memory platform, with main.cpp built again under another name for its entry point.
add_library(registration_run_under_test OBJECT ${PROJECT_SOURCE_DIR}/support_pack_installer/main.cpp)
target_compile_definitions(registration_run_under_test PRIVATE main=run_installer)
target_link_libraries(registration_run_under_test PRIVATE text_line_files)
add_executable(fault_tests appender_fault_test.cpp registration_run_fault_test.cpp fake_platform.cpp
               $<TARGET_OBJECTS:registration_run_under_test>)
target_include_directories(fault_tests PRIVATE .)
target_link_libraries(fault_tests PRIVATE text_line_files GTest::gtest_main)

# The file-system layer of Windows over real files.
add_executable(platform_layer_tests platform_layer_test.cpp)
target_link_libraries(platform_layer_tests PRIVATE platform GTest::gtest_main)

# The built program in temporary collections. Under wine the program's path is a Windows
# one: a fresh wine prefix shows the whole host file system as drive Z:.
if(CMAKE_CROSSCOMPILING)
    set(installer_path "Z:$<TARGET_FILE:support_pack_installer>")
else()
    set(installer_path "$<TARGET_FILE:support_pack_installer>")
endif()
add_executable(installer_tests installer_test.cpp run_program_win32.cpp)
target_compile_definitions(installer_tests PRIVATE INSTALLER_PATH="${installer_path}")
target_link_libraries(installer_tests PRIVATE GTest::gtest_main)
add_dependencies(installer_tests support_pack_installer)

set(windows_tests unit_tests fault_tests platform_layer_tests installer_tests)
foreach(test IN LISTS windows_tests)
    add_test(NAME ${test} COMMAND ${test})  # through CMAKE_CROSSCOMPILING_EMULATOR when cross-built
endforeach()

# The .exe must run on its own: it may import DLLs of the system only.
add_test(NAME installer_imports_only_system_dlls
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:support_pack_installer>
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
endif()
