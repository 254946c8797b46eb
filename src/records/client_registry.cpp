#include "records/client_registry.h"

#include <array>

#include "toml/document.h"

namespace zelvane::toml {
namespace {

template <typename E, size_t N>
TomlResult<E> read_word(const TomlNode& value, const std::array<std::string_view, N>& words) {
  auto idx = read_toml_enum(value, words);
  if (!idx.ok()) return Err(std::move(idx).error());
  return static_cast<E>(*idx);
}

}  // namespace

TomlResult<FileFormat> read_file_format(const TomlNode& value) {
  static constexpr std::array<std::string_view, 3> kWords = {"json", "jsonc", "toml"};
  return read_word<FileFormat>(value, kWords);
}

TomlResult<CommandStyle> read_command_style(const TomlNode& value) {
  static constexpr std::array<std::string_view, 2> kWords = {"split", "array"};
  return read_word<CommandStyle>(value, kWords);
}

TomlResult<HookFormat> read_hook_format(const TomlNode& value) {
  static constexpr std::array<std::string_view, 1> kWords = {"claude-code"};
  return read_word<HookFormat>(value, kWords);
}

TomlResult<OneOrMany> one_or_many_deserialize(const TomlNode& value) {
  if (auto one = read_toml_text(value); one.ok()) return OneOrMany{std::move(one).value()};
  if (auto many = read_toml_text_list(value); many.ok()) return OneOrMany{std::move(many).value()};
  return Err(TomlReadError("data did not match any variant of untagged enum OneOrMany", value.span));
}

TomlResult<ClientCli> read_client_cli(const TomlNode& value) {
  static const RecordDecl decl{"ClientCli",
                               {{"binary", FieldMode::kRequired},
                                {"add", FieldMode::kRequired},
                                {"status", FieldMode::kDefaulted},
                                {"remove", FieldMode::kDefaulted},
                                {"scope_user", FieldMode::kDefaulted},
                                {"scope_project", FieldMode::kDefaulted}},
                               false};
  ClientCli cli;
  std::optional<std::vector<std::string>>* lists[] = {&cli.status, &cli.remove, &cli.scope_user, &cli.scope_project};
  auto st = read_toml_record(value, decl, [&](size_t field, const TomlNode& v) -> TomlStatus {
    if (field == 0) return assign_to(cli.binary, read_toml_text(v));
    if (field == 1) return assign_to(cli.add, read_toml_text_list(v));
    return assign_to(*lists[field - 2], read_toml_text_list(v));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return cli;
}

TomlResult<ClientFile> read_client_file(const TomlNode& value) {
  static const RecordDecl decl{"ClientFile",
                               {{"format", FieldMode::kRequired},
                                {"server_map", FieldMode::kRequired},
                                {"stdio_type", FieldMode::kOptional},
                                {"command_style", FieldMode::kOptional},
                                {"extra", FieldMode::kOptional},
                                {"http_url_key", FieldMode::kRequired},
                                {"user", FieldMode::kOptional},
                                {"project", FieldMode::kOptional}},
                               false};
  if (value.kind == NodeKind::kArray) return Err(invalid_type(value, "struct ClientFile"));
  ClientFile file;
  auto st = read_toml_record(
      value, decl,
      [&](size_t field, const TomlNode& v) -> TomlStatus {
        switch (field) {
          case 0: return assign_to(file.format, read_file_format(v));
          case 1: return assign_to(file.server_map, read_toml_text_list(v));
          case 2: return assign_to(file.stdio_type, read_toml_text(v));
          case 3: return assign_to(file.command_style, read_command_style(v));
          case 4: return assign_to(file.extra, read_toml_free_table(v));
          case 5: return assign_to(file.http_url_key, read_toml_text(v));
          case 6: return assign_to(file.user, read_toml_text(v));
          default: return assign_to(file.project, read_toml_text(v));
        }
      },
      [&](const std::string& key, const TomlNode& v) -> TomlStatus {
        return assign_to(file.overrides[key], read_toml_any(v));
      });
  if (!st.ok()) return Err(std::move(st).error());
  return file;
}

TomlResult<ClientInstructions> read_client_instructions(const TomlNode& value) {
  static const RecordDecl decl{"ClientInstructions",
                               {{"reads", FieldMode::kRequired},
                                {"docs", FieldMode::kRequired},
                                {"verified", FieldMode::kRequired}},
                               false};
  ClientInstructions out;
  auto st = read_toml_record(value, decl, [&](size_t field, const TomlNode& v) -> TomlStatus {
    if (field == 0) return assign_to(out.reads, read_toml_text_list(v));
    return assign_to(field == 1 ? out.docs : out.verified, read_toml_text(v));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return out;
}

TomlResult<ClientHooks> read_client_hooks(const TomlNode& value) {
  static const RecordDecl decl{"ClientHooks",
                               {{"format", FieldMode::kRequired},
                                {"project_local", FieldMode::kRequired},
                                {"docs", FieldMode::kRequired},
                                {"verified", FieldMode::kRequired}},
                               false};
  ClientHooks out;
  std::string* texts[] = {&out.project_local, &out.docs, &out.verified};
  auto st = read_toml_record(value, decl, [&](size_t field, const TomlNode& v) -> TomlStatus {
    if (field == 0) return assign_to(out.format, read_hook_format(v));
    return assign_to(*texts[field - 1], read_toml_text(v));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return out;
}

TomlResult<Client> read_client(const TomlNode& value) {
  static const RecordDecl decl{"Client",
                               {{"id", FieldMode::kRequired},
                                {"display", FieldMode::kRequired},
                                {"docs", FieldMode::kRequired},
                                {"verified", FieldMode::kRequired},
                                {"cli", FieldMode::kOptional},
                                {"file", FieldMode::kOptional},
                                {"detect_dirs", FieldMode::kDefaulted, "detect_dir"},
                                {"mcp_names", FieldMode::kDefaulted},
                                {"instructions", FieldMode::kDefaulted},
                                {"hooks", FieldMode::kDefaulted},
                                {"unverified", FieldMode::kDefaulted}},
                               false};
  Client c;
  std::string* texts[] = {&c.id, &c.display, &c.docs, &c.verified};
  auto st = read_toml_record(value, decl, [&](size_t field, const TomlNode& v) -> TomlStatus {
    switch (field) {
      case 0: case 1: case 2: case 3: return assign_to(*texts[field], read_toml_text(v));
      case 4: return assign_to(c.cli, read_client_cli(v));
      case 5: return assign_to(c.file, read_client_file(v));
      case 6: return assign_to(c.detect_dirs, one_or_many_deserialize(v));
      case 7: return assign_to(c.mcp_names, read_toml_text_list(v));
      case 8: return assign_to(c.instructions, read_client_instructions(v));
      case 9: return assign_to(c.hooks, read_client_hooks(v));
      default: return assign_to(c.unverified, read_toml_text(v));
    }
  });
  if (!st.ok()) return Err(std::move(st).error());
  return c;
}

TomlResult<Registry> read_registry(const TomlNode& root) {
  static const RecordDecl decl{"Registry", {{"client", FieldMode::kRequired}}, false};
  Registry registry;
  auto st = read_toml_record(root, decl, [&](size_t, const TomlNode& v) -> TomlStatus {
    return assign_to(registry.client, read_toml_list<Client>(v, read_client));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return registry;
}

TomlResult<Registry> read_registry_text(std::string_view text) {
  return read_toml_document<Registry>(text, read_registry);
}

}  // namespace zelvane::toml
