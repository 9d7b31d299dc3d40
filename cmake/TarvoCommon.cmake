# Shared compiler settings and the installation layout.
#
# Installation folder (same on every system; program names carry ".exe" only on Windows):
#   Tarvo, TarvoUpdater, the engine and plug-in libraries
#   data/app.so, data/assets/
#   core/, rules/
include_guard(GLOBAL)

if(MSVC)
  add_compile_options(/W4 /permissive- /utf-8)
else()
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
endif()

if(WIN32)
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

set(TARVO_INSTALL_BINDIR ".")
set(TARVO_INSTALL_DATADIR "data")
set(TARVO_INSTALL_ASSETSDIR "data/assets")
set(TARVO_INSTALL_COREDIR "core")
set(TARVO_INSTALL_RULESDIR "rules")

# Programs and libraries find each other in their own folder.
if(NOT WIN32)
  set(CMAKE_INSTALL_RPATH "$ORIGIN")
endif()

# Every build tree mirrors the installation folder, so programs run from it unchanged.
set(TARVO_STAGE_DIR "${CMAKE_BINARY_DIR}/stage")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${TARVO_STAGE_DIR}")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${TARVO_STAGE_DIR}")
if(WIN32)
  set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
endif()

# The application's layer libraries. The product links them whole into data/app.so, so they are
# static there. The test lane builds them as shared libraries instead: a hundred test programs then
# share one copy of the application's code and debug information rather than each carrying its own.
option(TARVO_SHARED_APP_LIBRARIES "Build the application's layer libraries as shared libraries (test lanes)" OFF)
function(tarvo_add_app_library name)
  if(TARVO_SHARED_APP_LIBRARIES)
    add_library(${name} SHARED ${ARGN})
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
    # An installation made from this lane carries them beside data/app.so.
    install(TARGETS ${name} LIBRARY DESTINATION ${TARVO_INSTALL_DATADIR})
  else()
    add_library(${name} STATIC ${ARGN})
  endif()
  # Every include of the application's code names its layer from this one root.
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/app")
endfunction()
