// Reader of the compiled-in client registry document: Registry, Client and its
// sub-tables ClientCli, ClientFile, ClientInstructions and ClientHooks, the
// three enumerations and OneOrMany. Unknown keys are skipped, except in
// ClientFile, which keeps them in `overrides`. Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toml/readers.h"

namespace zelvane::toml {

enum class FileFormat { kJson, kJsonc, kToml };
enum class CommandStyle { kSplit, kArray };
enum class HookFormat { kClaudeCode };

// Nothing, one text, or a list of texts.
struct OneOrMany {
  std::variant<std::monostate, std::string, std::vector<std::string>> v;
  bool operator==(const OneOrMany&) const = default;
};

struct ClientCli {
  std::string binary;
  std::vector<std::string> add;
  std::optional<std::vector<std::string>> status;
  std::optional<std::vector<std::string>> remove;
  std::optional<std::vector<std::string>> scope_user;
  std::optional<std::vector<std::string>> scope_project;
  bool operator==(const ClientCli&) const = default;
};

struct ClientFile {
  FileFormat format = FileFormat::kJson;
  std::vector<std::string> server_map;
  std::optional<std::string> stdio_type;
  std::optional<CommandStyle> command_style;
  std::optional<TomlTable> extra;
  std::string http_url_key;
  std::optional<std::string> user;
  std::optional<std::string> project;
  TomlTable overrides;  // every other key, by name
  bool operator==(const ClientFile&) const = default;
};

struct ClientInstructions {
  std::vector<std::string> reads;
  std::string docs;
  std::string verified;
  bool operator==(const ClientInstructions&) const = default;
};

struct ClientHooks {
  HookFormat format = HookFormat::kClaudeCode;
  std::string project_local;
  std::string docs;
  std::string verified;
  bool operator==(const ClientHooks&) const = default;
};

struct Client {
  std::string id;
  std::string display;
  std::string docs;
  std::string verified;
  std::optional<ClientCli> cli;
  std::optional<ClientFile> file;
  OneOrMany detect_dirs;  // also read from the key detect_dir
  std::vector<std::string> mcp_names;
  std::optional<ClientInstructions> instructions;
  std::optional<ClientHooks> hooks;
  std::optional<std::string> unverified;
  bool operator==(const Client&) const = default;
};

struct Registry {
  std::vector<Client> client;  // registry order
};

TomlResult<Registry> read_registry(const TomlNode& root);
TomlResult<Client> read_client(const TomlNode& value);
TomlResult<ClientCli> read_client_cli(const TomlNode& value);
TomlResult<ClientFile> read_client_file(const TomlNode& value);
TomlResult<ClientInstructions> read_client_instructions(const TomlNode& value);
TomlResult<ClientHooks> read_client_hooks(const TomlNode& value);
TomlResult<FileFormat> read_file_format(const TomlNode& value);
TomlResult<CommandStyle> read_command_style(const TomlNode& value);
TomlResult<HookFormat> read_hook_format(const TomlNode& value);
TomlResult<OneOrMany> one_or_many_deserialize(const TomlNode& value);
TomlResult<Registry> read_registry_text(std::string_view text);

}  // namespace zelvane::toml
