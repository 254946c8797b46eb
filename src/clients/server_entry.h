// The server entry "zelvane" in a client's config file: the entry a client
// wants (its `type`, the command split or as one list, its required extra
// keys), the planned new text of the file with the entry in place (JSON and
// JSONC by splicing, TOML through the format-keeping editor), the program an
// existing entry launches, and the conversions between TOML and JSON values.
// Reads files, never writes them. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/daemon_start.h"
#include "clients/json_edit.h"
#include "clients/registry.h"
#include "platform/env.h"
#include "toml/readers.h"
#include "toml/write.h"
#include "zelvane/result.h"

namespace zelvane::clients {

enum class EntryOutcome : uint8_t { kAdded = 0, kUpdated = 1, kUnchanged = 2 };

// The planned change of one client config file.
struct ConfigChange {
  std::string path;    // as given
  std::string before;  // the text read; empty for a missing file
  std::string after;   // the whole new text (`before` when unchanged)
  bool creates = false;  // the file does not exist yet
  EntryOutcome outcome = EntryOutcome::kAdded;
};

// The entry: `type` (with stdio_type), `command` and `args` (or `command` as
// one list with the array style), then the `extra` keys in key order. A file
// with `transport_type` (Cline's) holds `command` and `args` in a
// `transport` object of that `type`, first, as the client's own command
// writes it.
Json build_server_entry(const ClientFile& file, const client::LaunchCommand& launch);

// An entry as the registration it makes, for comparing entries: the members
// of a `transport` object lifted into it (its "type" "stdio" dropped, as the
// flat form has none), and what clients' own commands write that changes
// nothing left out: an empty "env" or "environment", "disabled": false.
Json registration_of(const Json& entry);
// registration_of(a) and registration_of(b) are the same JSON value.
bool same_registration(const Json& a, const Json& b);

// The file at `path` with the entry in place, or why it is left alone.
Result<ConfigChange, std::string> apply_client_entry(const ClientFile& file, const std::string& path,
                                                     const client::LaunchCommand& launch,
                                                     platform::Env& env = platform::Env::system());

// The program the file's "zelvane" entry launches (either shape): its
// `command` text, or the first item of a `command` list; nothing on any
// failure.
std::optional<std::string> registered_command(const ClientFile& file, const std::string& path,
                                              platform::Env& env = platform::Env::system());

Json toml_to_json_value(const toml::TomlValue& value);
// Each key of `table` into `object` in key order, an existing key replaced
// where it stands.
void toml_table_to_json(const toml::TomlTable& table, Json& object);
// "null cannot be written as TOML" for a null anywhere in `value`.
Result<toml::WriteValue, std::string> json_to_toml_value(const Json& value);

// JSON value equality: objects by keys in any order, lists item by item,
// numbers only of the same kind (an integer never equals a fraction).
bool same_json_value(const Json& a, const Json& b);

}  // namespace zelvane::clients
