# GoogleTest for every lane: the installed package natively, Debian's sources when cross-building.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# tarvo_add_test(name SOURCES ... LIBS ...): one GoogleTest program registered with CTest.
# Tests and their helpers are written to the test output folder, not to the installation stage.
function(tarvo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(CMAKE_CROSSCOMPILING)
    target_link_options(${name} PRIVATE -static)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 300)
endfunction()

# tarvo_add_xvfb_test(name timeout program [argument]): a CTest test that runs `program` in a real
# window under xvfb-run (Mesa GL on the xcb platform), skipped with exit 77 without Xvfb.
function(tarvo_add_xvfb_test name timeout program)
  add_test(NAME ${name}
    COMMAND bash -c "command -v xvfb-run >/dev/null || { echo 'SKIP: xvfb-run is not installed'; exit 77; }; \
exec xvfb-run -a -s '-screen 0 1400x1000x24' \"$@\"" xvfb ${program} ${ARGN})
  set_tests_properties(${name} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT ${timeout}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_QUICK_BACKEND=;ASAN_OPTIONS=detect_leaks=0")
endfunction()
