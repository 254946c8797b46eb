// The fact rows of `zelvane facts`: one JSON row per listed entry that names
// its source files, completed with the fact's recorded hashes from the shared
// state. Reads only; any thread (the state's own lock guards its table).
#pragma once

#include <optional>
#include <string>

#include "json/value.h"
#include "persist/sidecar.h"
#include "zelvane/entry.h"

namespace zelvane::exec {

// {"key", "value", "by"} completed with the fact view ("sources",
// "recorded") when the entry's `zelvane.sources` holds a list of paths (an
// empty list counts); nothing for any other entry.
std::optional<ordered_json> next_fact_row(const std::string& key, const Entry& entry, const SidecarState& state);

}  // namespace zelvane::exec
