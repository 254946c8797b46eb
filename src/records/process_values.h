// Values made once per process that are not documents: the build id of the
// Brain's page files, the decimal texts used as command-line option defaults,
// and the dispatcher's pair of output settings. Any thread may call these.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvane {

// 64 lowercase hexadecimal characters of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The first 12 characters of sha256_hex of the three page bodies joined
// without separator (the page, then its style, then its script).
std::string compute_page_build_id(std::string_view page, std::string_view style, std::string_view script);

// The page build id of this program's compiled-in Brain files, computed once:
// the assets "brain/index.html", "brain/app.css" and "brain/app.js" (a file
// not compiled in counts as empty).
const std::string& page_build_id();

// The option-default texts, each built once from its constant.
enum class DefaultValue {
  kTaskTimeout,      // "300"  (task subcommands)
  kPersistRetention, // "10000" (persistence options)
  kPersistIdle,      // "600"  (persistence options)
  kPersistHalfLife,  // "1000" (persistence options; the float 1000.0)
  kCommandTen,       // "10"   (subcommands)
  kCommandTenOther,  // "10"   (subcommands; a cell of its own)
  kCommandHundredThousand,  // "100000"
  kCommandZero,      // "0"
  kCommandHalfHour,  // "1800"
};
const std::string& default_value_text(DefaultValue which);

// The dispatcher's two output settings, each 0, 1 or 2: the colour choice of
// the command line ("auto" 0, "always" 1, "never" 2) and a second setting.
using OutputMode = std::array<uint8_t, 2>;
// Stores the pair once per process; a later call leaves the first pair.
void set_command_output_mode(OutputMode mode);
// The stored pair, or {2, 2} while none is stored.
OutputMode command_output_mode();

}  // namespace zelvane
