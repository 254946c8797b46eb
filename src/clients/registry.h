// Lookups in the compiled-in client registry (parsed once per process,
// records/compiled_in.h) and the expansion of its argument templates. Any
// thread; callers get copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/daemon_start.h"
#include "records/client_registry.h"

namespace zelvane::clients {

using toml::Client;
using toml::ClientCli;
using toml::ClientFile;

enum class Scope { kUser, kProject };
std::string_view scope_word(Scope scope);  // "user" or "project"

// The registry's clients in registry order (empty when it does not read).
std::vector<Client> registry_clients();
// The first client whose id is exactly `id`.
std::optional<Client> find_client(std::string_view id);

// A template with {name} -> "zelvane", {scope} -> `scope_tokens`, {command} ->
// the launch program, {args} -> its leading arguments, "mcp", then its `after`
// arguments; every other argument as written.
std::vector<std::string> expand_arguments(const std::vector<std::string>& tmpl,
                                          const std::vector<std::string>& scope_tokens,
                                          const client::LaunchCommand& launch);

// The text of the file's key `key` (one kept in `overrides`), or nothing when
// it is absent or not text.
std::optional<std::string> file_text_key(const ClientFile& file, const std::string& key);

// The registry's `project_approval` of the client's file: what the person
// still has to do before the client uses a project registration.
std::optional<std::string> project_approval(const Client& client);

// The server name every client is given.
inline constexpr std::string_view kServerName = "zelvane";

}  // namespace zelvane::clients
