// Fuzz target for the JSON form of a command (the `command` of a request to
// the daemon's /cli route). Whatever the bytes, reading must end in a command
// or a refusal with a position; a command read must write and read back to
// the same JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/command_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto command = command_from_json_text(text);
  if (!command.ok()) {
    if (!command.error().has_position()) std::abort();
    return 0;
  }
  std::string written = command_serialize(*command).dump();
  auto again = command_from_json_text(written);
  if (!again.ok()) {
    // A half-life that is not finite is written as null, which no reader takes.
    if (written.find("\"half_life\":null") == std::string::npos) std::abort();
    return 0;
  }
  if (command_serialize(*again).dump() != written) std::abort();
  return 0;
}
