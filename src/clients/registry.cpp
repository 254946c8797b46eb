#include "clients/registry.h"

#include "records/compiled_in.h"

namespace zelvane::clients {

std::string_view scope_word(Scope scope) { return scope == Scope::kUser ? "user" : "project"; }

std::vector<Client> registry_clients() { return toml::registry_client_list(); }

std::optional<Client> find_client(std::string_view id) {
  for (const Client& c : toml::registry_client_list()) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

std::optional<std::string> file_text_key(const ClientFile& file, const std::string& key) {
  auto it = file.overrides.find(key);
  if (it == file.overrides.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second.v)) return *text;
  return std::nullopt;
}

std::optional<std::string> project_approval(const Client& client) {
  if (!client.file) return std::nullopt;
  return file_text_key(*client.file, "project_approval");
}

std::vector<std::string> expand_arguments(const std::vector<std::string>& tmpl,
                                          const std::vector<std::string>& scope_tokens,
                                          const client::LaunchCommand& launch) {
  std::vector<std::string> out;
  for (const std::string& arg : tmpl) {
    if (arg == "{name}") {
      out.emplace_back(kServerName);
    } else if (arg == "{scope}") {
      out.insert(out.end(), scope_tokens.begin(), scope_tokens.end());
    } else if (arg == "{command}") {
      out.push_back(launch.program);
    } else if (arg == "{args}") {
      out.insert(out.end(), launch.args.begin(), launch.args.end());
      out.emplace_back("mcp");
      out.insert(out.end(), launch.after.begin(), launch.after.end());
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

}  // namespace zelvane::clients
