# Checks that a configure without a preset makes a release-safe build (TARVO_DEV_BUILD off) and
# that the development preset turns the option on.
# Run with: cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P dev_build_option_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G Ninja
          -DTARVO_WITH_QT=OFF -DTARVO_BUILD_TESTS=OFF
  RESULT_VARIABLE configured
  OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring without a preset failed")
endif()
file(STRINGS "${WORK_DIR}/CMakeCache.txt" option REGEX "^TARVO_DEV_BUILD:BOOL=")
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT option STREQUAL "TARVO_DEV_BUILD:BOOL=OFF")
  message(FATAL_ERROR "without a preset the build must not be a development build, got '${option}'")
endif()

file(READ "${SOURCE_DIR}/CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${index} name)
  if(name STREQUAL "linux-debug")
    string(JSON value ERROR_VARIABLE missing GET "${presets}" configurePresets ${index} cacheVariables TARVO_DEV_BUILD)
    if(NOT value STREQUAL "ON")
      message(FATAL_ERROR "the development preset linux-debug must set TARVO_DEV_BUILD to ON")
    endif()
    return()
  endif()
endforeach()
message(FATAL_ERROR "no linux-debug preset")
