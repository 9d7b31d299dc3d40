# Installs the build into a scratch folder and fails when the dev control server is among the
# installed files: it is a test and demo fixture, never part of the product.
#   cmake -DBUILD_DIR=... -DSCRATCH=... -DPROGRAM=tarvo-dev-control-server -P not_installed.cmake
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${SCRATCH}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE installed RELATIVE "${SCRATCH}" "${SCRATCH}/*")
list(LENGTH installed count)
if(count EQUAL 0)
  message(FATAL_ERROR "nothing was installed")
endif()
foreach(path IN LISTS installed)
  if(path MATCHES "${PROGRAM}")
    message(FATAL_ERROR "the dev control server was installed: ${path}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
