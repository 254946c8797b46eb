# zelvane_layer(<name> [DEPS <zelvane_x>...] [LINK <other libraries>...])
# declares the layer of the folder it is called from as the library
# zelvane_<name>: every .cpp of the folder (not of subfolders), warnings as
# errors, includes relative to src/. DEPS are the layers below it that it
# uses (a dependency that does not stand below is a configure error); LINK
# names third-party libraries. Every build of the library first runs the
# include check of the folder, so an include that climbs fails the build.
# A folder with headers only becomes an INTERFACE library.
include(${CMAKE_CURRENT_LIST_DIR}/LayerOrder.cmake)
# zelvane_precompile(<target> <header>): with ZELVANE_PCH, the target's C++
# sources see cmake/precompiled/<header> compiled once for the target.
function(zelvane_precompile target header)
  if(ZELVANE_PCH)
    target_precompile_headers(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_CURRENT_FUNCTION_LIST_DIR}/precompiled/${header}>")
  endif()
endfunction()

set(_ZELVANE_LAYER_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_layer_includes.cmake)

# zelvane_layer_check(<target> <layer> <dir> [RECURSE]): the include check of
# <dir> as the layer <layer>, run before <target> builds.
function(zelvane_layer_check target layer dir)
  set(_recurse OFF)
  if(ARGN STREQUAL "RECURSE")
    set(_recurse ON)
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
  else()
    file(GLOB _files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
  endif()
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${layer}_includes.stamp)
  add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DDIR=${dir} -DSRC=${ZELVANE_SOURCE_ROOT}
            -DRECURSE=${_recurse} -DSTAMP=${_stamp}
            -P ${_ZELVANE_LAYER_CHECK}
    DEPENDS ${_files} ${_ZELVANE_LAYER_CHECK} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/LayerOrder.cmake
    COMMENT "Checking the includes of ${layer}"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${_stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()

function(zelvane_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "DEPS;LINK")
  set(_target zelvane_${name})
  zelvane_layer_rank(${name} _own)
  if(_own LESS 0)
    message(FATAL_ERROR "zelvane_layer(${name}): not a layer of cmake/LayerOrder.cmake")
  endif()
  foreach(_dep IN LISTS _arg_DEPS)
    string(REGEX REPLACE "^zelvane_" "" _dep_layer ${_dep})
    zelvane_layer_rank(${_dep_layer} _rank)
    if(_rank LESS 0 OR NOT _rank LESS _own)
      message(FATAL_ERROR "zelvane_layer(${name}): ${_dep} does not stand below ${name}")
    endif()
  endforeach()

  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_sources)
    add_library(${_target} STATIC ${_sources})
    target_compile_options(${_target} PRIVATE ${ZELVANE_WARNINGS} ${ZELVANE_COVERAGE})
    zelvane_precompile(${_target} common.h)
    set(_scope PUBLIC)
  else()
    add_library(${_target} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(${_target} ${_scope} ${ZELVANE_SOURCE_ROOT})
  target_link_libraries(${_target} ${_scope} ${_arg_DEPS} ${_arg_LINK})
  zelvane_layer_check(${_target} ${name} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY ZELVANE_LAYERS ${_target})
endfunction()
