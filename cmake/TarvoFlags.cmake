# The national flags of the node cards: the 4:3 SVG of every code of the built-in country table,
# from the npm package that scripts/setup.sh fetches, rasterised to 120 × 90 PNG with rsvg-convert
# (Qt's SVG module ignores <clipPath>, which many of the flags use) and embedded under
# ":/tarvo/flags/<code>.png".
set(TARVO_FLAG_ICONS_DIR "${PROJECT_SOURCE_DIR}/.deps/npm/node_modules/flag-icons"
    CACHE PATH "The flag-icons package (scripts/setup.sh installs it)")

function(tarvo_add_flag_resources target country_table)
  find_program(TARVO_RSVG_CONVERT rsvg-convert REQUIRED)
  if(NOT EXISTS "${TARVO_FLAG_ICONS_DIR}/flags/4x3")
    message(FATAL_ERROR "The flag images are missing at ${TARVO_FLAG_ICONS_DIR}: run scripts/setup.sh")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${country_table}")
  file(STRINGS "${country_table}" _rows REGEX "^ *{\"[A-Z][A-Z]\",")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/flags")
  set(_pngs)
  foreach(_row ${_rows})
    string(REGEX MATCH "\"([A-Z][A-Z])\"" _ "${_row}")
    string(TOLOWER "${CMAKE_MATCH_1}" _code)
    set(_svg "${TARVO_FLAG_ICONS_DIR}/flags/4x3/${_code}.svg")
    set(_png "${_out}/${_code}.png")
    add_custom_command(
      OUTPUT "${_png}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_out}"
      COMMAND ${TARVO_RSVG_CONVERT} --width 120 --height 90 --format png --output "${_png}" "${_svg}"
      DEPENDS "${_svg}"
      VERBATIM)
    list(APPEND _pngs "${_png}")
  endforeach()
  qt_add_resources(${target} tarvo_flags PREFIX "/tarvo/flags" BASE "${_out}" FILES ${_pngs})
  # The package's licence travels with the images.
  qt_add_resources(${target} tarvo_flags_licence PREFIX "/tarvo/flags" BASE "${CMAKE_CURRENT_SOURCE_DIR}/assets/flags"
                   FILES "${CMAKE_CURRENT_SOURCE_DIR}/assets/flags/LICENSE")
endfunction()
