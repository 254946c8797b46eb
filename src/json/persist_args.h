// The persistence options (PersistArgs) in JSON: the reader that the command
// readers call for a `persist` field, and the writer. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "cli/persist_args.h"
#include "json/reader.h"
#include "json/value.h"

namespace zelvane {

// Reads one PersistArgs (object or array form) at the reader's position.
Result<PersistArgs, JsonError> read_persist_args(JsonReader& r);

// "ephemeral" 0 ... "idle_timeout" 6; any other key is skipped.
std::optional<size_t> persist_args_field_visitor(std::string_view key);

// The seven keys in declaration order; absent values and a half_life that is
// not finite as null.
ordered_json persist_args_to_json(const PersistArgs& p);

}  // namespace zelvane
