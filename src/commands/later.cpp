#include "commands/later.h"

namespace zelvane::commands {

std::string not_in_this_build(std::string_view command) {
  return "`" + std::string(command) + "` is not in this build yet";
}

}  // namespace zelvane::commands
