# The include check of one layer, run by its build (see ZelvaneLayer.cmake):
#   cmake -DLAYER=<name> -DDIR=<folder> [-DRECURSE=ON] -DSTAMP=<file> -P check_layer_includes.cmake
# Every `#include "<folder>/..."` of a file in DIR must name the layer itself
# or a layer of an earlier group of ZELVANE_LAYER_ORDER; "zelvane/..." is the
# core's public API and "run.h" is the run layer. Other quoted includes (a
# file beside the includer, a generated or third-party header) are not
# layers. Any include that climbs or crosses fails the build with one line per
# offence, then nothing is stamped.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/LayerOrder.cmake)

zelvane_layer_rank(${LAYER} _own)
if(_own LESS 0)
  message(FATAL_ERROR "`${LAYER}` is not a layer of ZELVANE_LAYER_ORDER (cmake/LayerOrder.cmake)")
endif()

if(RECURSE)
  file(GLOB_RECURSE _files ${DIR}/*.h ${DIR}/*.cpp)
else()
  file(GLOB _files ${DIR}/*.h ${DIR}/*.cpp)
endif()
list(SORT _files)

set(_offences "")
foreach(_file IN LISTS _files)
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" _path "${_line}")
    if(_path MATCHES "^zelvane/")
      set(_target core)
    elseif(_path STREQUAL "run.h")
      set(_target run)
    elseif(_path MATCHES "^([^/]+)/")
      set(_target ${CMAKE_MATCH_1})
    else()
      continue()
    endif()
    zelvane_layer_rank(${_target} _rank)
    if(_rank LESS 0 OR _target STREQUAL LAYER)
      continue()
    endif()
    if(NOT _rank LESS _own)
      file(RELATIVE_PATH _shown ${DIR} ${_file})
      string(APPEND _offences "\n  ${LAYER}/${_shown}: #include \"${_path}\" reaches `${_target}`, which does not stand below `${LAYER}`")
    endif()
  endforeach()
endforeach()

if(_offences)
  message(FATAL_ERROR "include direction broken (order: cmake/LayerOrder.cmake):${_offences}")
endif()
file(TOUCH ${STAMP})
