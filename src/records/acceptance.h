// Acceptance: the outcome of a task's acceptance command (carried by `task
// done`), and its JSON form: read from text inside a command, from a parsed
// value on the tool road, and written. Plain values and pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"

namespace zelvane {

struct Acceptance {
  std::string command;
  std::optional<int32_t> exit_code;  // absent when the command did not exit normally
  bool timed_out = false;
  uint64_t seconds = 0;
  std::string output;

  bool operator==(const Acceptance&) const = default;
};

// Text mode: one Acceptance (object or array form) at the reader's position.
Result<Acceptance, JsonError> read_acceptance(JsonReader& r);
// Text mode: `null` is none; anything else is read by read_acceptance.
Result<std::optional<Acceptance>, JsonError> acceptance_from_json(JsonReader& r);
// Value mode: an object or an array; refusals carry no position.
Result<Acceptance, JsonError> acceptance_from_value(const ordered_json& v);

// "command" 0 ... "output" 4; any other key is skipped.
std::optional<size_t> acceptance_field(std::string_view key);

// The five keys in declaration order; an absent exit code as null.
ordered_json acceptance_to_json(const Acceptance& a);

}  // namespace zelvane
