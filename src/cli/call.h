// The call record (Call) that the command line POSTs to the daemon's
// store-operation route: a branch, one store-operation Command and an
// optional namespace.
// The Command inside is read and written by the command-line model's own
// JSON form, passed in as a function. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "json/reader.h"
#include "json/value.h"

namespace zelvane {

struct Call {
  std::string branch;
  Command command;
  std::optional<std::string> namespace_;  // JSON key "namespace"
  bool operator==(const Call&) const = default;
};

// Reads one Command at the reader's position (the command-line model's
// command_deserialize).
using CommandReader = Result<Command, JsonError> (*)(JsonReader&);
// Writes one Command as its JSON value (command_serialize).
using CommandWriter = ordered_json (*)(const Command&);

// The whole request body in; only white space may follow the record.
// `read_command` reads the "command" member; its refusals pass through.
Result<Call, JsonError> read_call(std::string_view text, CommandReader read_command);

// {"branch": ..., "command": ..., "namespace": ... or null}.
ordered_json call_to_json(const Call& call, CommandWriter write_command);

}  // namespace zelvane
