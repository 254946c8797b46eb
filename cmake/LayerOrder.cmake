# The layers of Zelvane from the bottom up: each may include and link only the
# layers of the groups before its own (never a layer beside it in its group).
# Read by zelvane_layer() when it declares a library and by the include check
# that every layer's build runs. A new folder under src/ takes its place here
# once. The word search (search) needs no more than base, so it stands beside
# json and toml. The roles above the serving side come one group each in the
# order of their use: clients (the MCP clients of the machine), init (its
# hooks read the registry), autopilot (its status reads the hooks), brain (it
# shows the autopilot's view); the daemon reaches the last two through
# interfaces it declares and `serve` fills.
set(ZELVANE_LAYER_ORDER
  "core"
  "platform"
  "base"
  "json toml search"
  "records"
  "persist cli"
  "board upkeep"
  "tools"
  "mcp render"
  "exec"
  "daemon client"
  "clients"
  "init"
  "autopilot"
  "brain"
  "commands"
  "run"
  "python")

# zelvane_layer_rank(<layer> <out-var>): the index of the layer's group, or -1
# for a name that is not a layer.
function(zelvane_layer_rank layer out)
  set(_rank 0)
  foreach(_group IN LISTS ZELVANE_LAYER_ORDER)
    string(REPLACE " " ";" _members "${_group}")
    if(layer IN_LIST _members)
      set(${out} ${_rank} PARENT_SCOPE)
      return()
    endif()
    math(EXPR _rank "${_rank} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()
