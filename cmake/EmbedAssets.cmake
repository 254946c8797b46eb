# Compiles every file under a folder into the program, byte for byte.
# zelvane_embed_assets(target dir) makes a static library `target` that offers
#   std::optional<std::string_view> zelvane::assets::find(std::string_view path)
# and zelvane::assets::all(), with paths relative to `dir` and `/` as separator.
set(_ZELVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets_gen.cmake)

function(zelvane_embed_assets target dir)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${dir}/*)
  list(FILTER _files EXCLUDE REGEX "/\\.[^/]*$")
  list(SORT _files)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  # The list of files is itself a dependency, so that removing a file
  # regenerates the table too.
  set(_list ${CMAKE_CURRENT_BINARY_DIR}/${target}.list)
  string(REPLACE ";" "\n" _names "${_files}")
  file(CONFIGURE OUTPUT ${_list} CONTENT "${_names}\n")
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${_out} -P ${_ZELVANE_EMBED_SCRIPT}
    DEPENDS ${_files} ${_list} ${_ZELVANE_EMBED_SCRIPT}
    COMMENT "Embedding assets from ${dir}")
  add_library(${target} STATIC ${_out})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/cmake/include)
endfunction()
