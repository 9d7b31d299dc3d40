# tarvo_qml_files_at_module_root(FILE...): the QML files of a module lie at its root in the
# resources (qrc:/qt/qml/<Uri path>/<Type>.qml), whatever folder they stand in here, so code can
# name a view by its module and type.
function(tarvo_qml_files_at_module_root)
  foreach(_file ${ARGN})
    get_filename_component(_name "${_file}" NAME)
    set_source_files_properties(${_file} PROPERTIES QT_RESOURCE_ALIAS ${_name})
  endforeach()
endfunction()
