# The include check of one layer, run by its build (see ZelvaneLayer.cmake):
#   cmake -DLAYER=<name> -DDIR=<folder> -DSRC=<src root> [-DRECURSE=ON] -DSTAMP=<file>
#         -P check_layer_includes.cmake
# Every include of a file in DIR, quoted or in angle brackets, that names a
# layer must name the layer itself or a layer of an earlier group of
# ZELVANE_LAYER_ORDER: "<folder>/..." is the layer of that folder,
# "zelvane/..." the core's public API and "run.h" the run layer. A quoted
# include that climbs with ".." is judged by the folder of src/ it lands in,
# and refused when it lands outside src/. Other includes (a file beside the
# includer, a system, generated or third-party header) are not layers. Any
# include that climbs or crosses fails the build with one line per offence,
# then nothing is stamped. The operating system's own headers (<unistd.h>,
# <fcntl.h>, <sys/...>, the kernel's <linux/...> and <asm/...>, and the
# other POSIX ones below) are included by
# platform/ alone, and by core/, which stands below it.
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

# POSIX headers that only the operating-system layer (and the core beneath
# it) may include.
set(_os_header "^(unistd|fcntl|poll|spawn|termios|dirent|pwd|dlfcn)\\.h$|^(sys|netinet|arpa|linux|asm)/")
set(_os_allowed OFF)
if(LAYER STREQUAL "platform" OR LAYER STREQUAL "core")
  set(_os_allowed ON)
endif()

set(_offences "")
foreach(_file IN LISTS _files)
  file(RELATIVE_PATH _shown ${DIR} ${_file})
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*$" "\\1;\\2" _parts "${_line}")
    list(GET _parts 0 _quote)
    list(GET _parts 1 _path)
    set(_named ${_path})
    if(_quote STREQUAL "<")
      set(_written "<${_path}>")
    else()
      set(_written "\"${_path}\"")
    endif()
    if(NOT _os_allowed AND _path MATCHES "${_os_header}")
      string(APPEND _offences "\n  ${LAYER}/${_shown}: #include ${_written} is the operating system's, which only platform/ may include")
      continue()
    endif()
    if(_quote STREQUAL "\"" AND _path MATCHES "(^|/)\\.\\.(/|$)")
      get_filename_component(_from ${_file} DIRECTORY)
      get_filename_component(_landed ${_path} ABSOLUTE BASE_DIR ${_from})
      if(NOT SRC OR NOT _landed MATCHES "^${SRC}/")
        string(APPEND _offences "\n  ${LAYER}/${_shown}: #include ${_written} climbs out of the layers")
        continue()
      endif()
      file(RELATIVE_PATH _named ${SRC} ${_landed})
    endif()
    if(_named MATCHES "^zelvane/")
      set(_target core)
    elseif(_named STREQUAL "run.h")
      set(_target run)
    elseif(_named MATCHES "^([^/]+)/")
      set(_target ${CMAKE_MATCH_1})
    else()
      continue()
    endif()
    zelvane_layer_rank(${_target} _rank)
    if(_rank LESS 0 OR _target STREQUAL LAYER)
      continue()
    endif()
    if(NOT _rank LESS _own)
      string(APPEND _offences "\n  ${LAYER}/${_shown}: #include ${_written} reaches `${_target}`, which does not stand below `${LAYER}`")
    endif()
  endforeach()
endforeach()

if(_offences)
  message(FATAL_ERROR "include direction broken (order: cmake/LayerOrder.cmake):${_offences}")
endif()
file(TOUCH ${STAMP})
