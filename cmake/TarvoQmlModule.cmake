# tarvo_qml_files_at_module_root(FILE...): the QML files of a module lie at its root in the
# resources (qrc:/qt/qml/<Uri path>/<Type>.qml), whatever folder they stand in here, so code can
# name a view by its module and type.
function(tarvo_qml_files_at_module_root)
  foreach(_file ${ARGN})
    get_filename_component(_name "${_file}" NAME)
    set_source_files_properties(${_file} PROPERTIES QT_RESOURCE_ALIAS ${_name})
  endforeach()
endfunction()

# tarvo_add_qml_module(TARGET ARGS...): qt_add_qml_module(TARGET ARGS...), its QML compiled ahead
# of time, so a start (a first one too, with no disk cache) loads the views' compiled form from the
# library instead of compiling them. The C++ that qmlcachegen writes (under .rcc/qmlcache/) is
# Qt's generated code, not ours: it is built without the warnings our code is held to, once the
# folder has added all its QML (qt_target_qml_sources may add more after the module).
function(tarvo_add_qml_module target)
  qt_add_qml_module(${target} ${ARGN})
  # A deferred call's arguments are read when it runs: the target's name is written into it now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _tarvo_quiet_qml_cache_sources [[${target}]])")
endfunction()

function(_tarvo_quiet_qml_cache_sources target)
  # A static library's cache loader is built in an object library of its own.
  foreach(_target ${target} ${target}_qmlcache)
    if(TARGET ${_target})
      get_target_property(_sources ${_target} SOURCES)
      list(FILTER _sources INCLUDE REGEX "/\\.rcc/qmlcache/")
      set_source_files_properties(${_sources} PROPERTIES COMPILE_OPTIONS "$<IF:$<CXX_COMPILER_ID:MSVC>,/w,-w>")
    endif()
  endforeach()
endfunction()
