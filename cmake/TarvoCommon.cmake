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
