// The handlers of later subsystems; see later.h.
#include "commands/later.h"

namespace zelvane::commands {

std::string not_in_this_build(std::string_view command) {
  return "`" + std::string(command) + "` is not in this build yet";
}

std::string autopilot_hook(std::string_view, std::string_view) { return not_in_this_build("autopilot hook"); }

}  // namespace zelvane::commands
