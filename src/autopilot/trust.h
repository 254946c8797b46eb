// Which repositories' autopilot checks this user agreed to run. A repository
// may arrive with a zelvane-autopilot.toml committed by anyone; its `check`
// runs only where this user switched autopilot on (`zelvane autopilot on`,
// `zelvane init --project --autopilot`), and only while the check is the one
// it was then. The record is the file zelvane-autopilot-trust.json in the data
// directory: an object from each repository root to the SHA-256 of its check
// (of the empty text when it has none). Any thread; a record is replaced
// whole through a temporary file, the last writer winning.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "zelvane/result.h"

namespace zelvane::autopilot {

inline constexpr std::string_view kTrustFileName = "zelvane-autopilot-trust.json";

// Records the check of `root`'s autopilot file as it is now, in the data
// directory a command without --data-dir uses. Error: why it could not be
// recorded.
Status<std::string> trust_autopilot_check(const std::filesystem::path& root,
                                          platform::Env& env = platform::Env::system());

// Nothing when `check` of `root` may run from `data_dir`'s record; otherwise
// why not, as the notice words it.
std::optional<std::string> untrusted_check_reason(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& root, std::string_view check,
                                                  platform::Env& env = platform::Env::system());

}  // namespace zelvane::autopilot
