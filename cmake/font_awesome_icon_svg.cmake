# Writes one icon of a Font Awesome npm package (its CommonJS module, faName.js) as an SVG file:
# the glyph in white, centred on a square canvas.
#   cmake -DINPUT=faWindows.js -DOUTPUT=windows.svg -P font_awesome_icon_svg.cmake
file(READ "${INPUT}" module)
foreach(field width height)
  if(NOT module MATCHES "var ${field} = ([0-9]+);")
    message(FATAL_ERROR "${INPUT}: no ${field}")
  endif()
  set(${field} "${CMAKE_MATCH_1}")
endforeach()
if(NOT module MATCHES "var svgPathData = '([^']+)';")
  message(FATAL_ERROR "${INPUT}: no single path")
endif()
set(path "${CMAKE_MATCH_1}")
if(NOT path MATCHES "^[-0-9.,a-zA-Z ]+$")
  message(FATAL_ERROR "${INPUT}: the path holds more than path data")
endif()

if(width GREATER height)
  set(side ${width})
else()
  set(side ${height})
endif()
math(EXPR left "(${width} - ${side}) / 2")
math(EXPR top "(${height} - ${side}) / 2")
file(WRITE "${OUTPUT}"
  "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"${left} ${top} ${side} ${side}\">"
  "<path fill=\"#ffffff\" d=\"${path}\"/></svg>\n")
