// The failure text of a handler whose subsystem this build does not have yet
// ("`<command>` is not in this build yet"); the README lists such handlers
// under "What it does not do yet". Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelvane::commands {

std::string not_in_this_build(std::string_view command);

}  // namespace zelvane::commands
