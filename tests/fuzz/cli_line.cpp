// Fuzz target for the command-line model: a batch-script line (bytes from a
// script file) is split into words and parsed; the same words are parsed as
// a whole command line. Whatever the bytes, both must end in a result or a
// refusal, and a refusal always has a text to show.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvane;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto words = cli::split_script_line(line);
  if (!words.ok()) return 0;
  if (!words->empty()) {
    auto parsed = cli::parse_script_line(*words);
    if (!parsed.ok() && parsed.error().rendered.empty()) std::abort();
  }
  std::vector<std::string> argv = *words;
  argv.insert(argv.begin(), "zelvane");
  auto cli = cli::parse_cli_args(argv);
  if (!cli.ok() && cli.error().rendered.empty()) std::abort();
  return 0;
}
