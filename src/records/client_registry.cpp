/*
 * Turns the client registry's TOML into typed records, driven by one field table and one shape for
 * each record. Control runs from read_registry_text through read_registry and read_client_list to
 * read_client, whose table names the readers of the nested cli, file, instructions and hooks
 * tables. Words with a fixed set of values become enumerators by their position in a word list.
 * The functions share nothing but constant tables, and an error at a nested level is returned
 * through the same TomlResult chain.
 */
#include "records/client_registry.h"

#include <array>

#include "toml/document.h"
#include "toml/record.h"

namespace zelvane::toml {
namespace {

// Reads a word and turns its index in `words` into the enumerator with the same number. The cast
// checks nothing, so each list must have the words in the order in which the enumeration declares
// its values, with no gaps in the numbering.
template <typename E, size_t N>
TomlResult<E> read_word(const TomlNode& value, const std::array<std::string_view, N>& words) {
  auto idx = read_toml_enum(value, words);
  if (!idx.ok()) return Err(std::move(idx).error());
  return static_cast<E>(*idx);
}

}  // namespace

// The words follow the declaration order of FileFormat: "jsonc" has index 1 and becomes kJsonc,
// "toml" has index 2 and becomes kToml. A format inserted in the middle must be inserted at the
// same place in both.
TomlResult<FileFormat> read_file_format(const TomlNode& value) {
  static constexpr std::array<std::string_view, 3> kWords = {"json", "jsonc", "toml"};
  return read_word<FileFormat>(value, kWords);
}

// "split" is index 0 and so kSplit, "array" is index 1 and so kArray.
TomlResult<CommandStyle> read_command_style(const TomlNode& value) {
  static constexpr std::array<std::string_view, 2> kWords = {"split", "array"};
  return read_word<CommandStyle>(value, kWords);
}

TomlResult<HookFormat> read_hook_format(const TomlNode& value) {
  static constexpr std::array<std::string_view, 1> kWords = {"claude-code"};
  return read_word<HookFormat>(value, kWords);
}

// Tries the single text first, then the list, and keeps the first that reads. The empty
// alternative of OneOrMany is not produced here; it is what a default-built record holds when the
// key is absent.
TomlResult<OneOrMany> one_or_many_deserialize(const TomlNode& value) {
  if (auto one = read_toml_text(value); one.ok()) return OneOrMany{std::move(one).value()};
  if (auto many = read_toml_text_list(value); many.ok()) return OneOrMany{std::move(many).value()};
  // The errors of both attempts are dropped, so the message covers the value as a whole and its
  // span does not point at a single element within a list.
  return Err(TomlReadError("data did not match any variant of untagged enum OneOrMany", value.span));
}

namespace {

constexpr TomlField<ClientCli> kClientCliFields[] = {
    {"binary", FieldMode::kRequired, toml_member<&ClientCli::binary, &read_toml_text>},
    {"add", FieldMode::kRequired, toml_member<&ClientCli::add, &read_toml_text_list>},
    {"status", FieldMode::kDefaulted, toml_member<&ClientCli::status, &read_toml_text_list>},
    {"remove", FieldMode::kDefaulted, toml_member<&ClientCli::remove, &read_toml_text_list>},
    {"scope_user", FieldMode::kDefaulted, toml_member<&ClientCli::scope_user, &read_toml_text_list>},
    {"scope_project", FieldMode::kDefaulted, toml_member<&ClientCli::scope_project, &read_toml_text_list>},
};
constexpr TomlRecordShape<ClientCli> kClientCli{"ClientCli", kClientCliFields, false};

constexpr TomlField<ClientFile> kClientFileFields[] = {
    {"format", FieldMode::kRequired, toml_member<&ClientFile::format, &read_file_format>},
    {"server_map", FieldMode::kRequired, toml_member<&ClientFile::server_map, &read_toml_text_list>},
    {"stdio_type", FieldMode::kOptional, toml_member<&ClientFile::stdio_type, &read_toml_text>},
    {"command_style", FieldMode::kOptional, toml_member<&ClientFile::command_style, &read_command_style>},
    {"extra", FieldMode::kOptional, toml_member<&ClientFile::extra, &read_toml_free_table>},
    {"http_url_key", FieldMode::kRequired, toml_member<&ClientFile::http_url_key, &read_toml_text>},
    {"user", FieldMode::kOptional, toml_member<&ClientFile::user, &read_toml_text>},
    {"project", FieldMode::kOptional, toml_member<&ClientFile::project, &read_toml_text>},
};
// The keys a client file's table does not declare are the overrides.
constexpr TomlRecordShape<ClientFile> kClientFile{
    "ClientFile", kClientFileFields, false, [](const std::string& key, const TomlNode& v, ClientFile& file) {
      // Files the value under its own key whatever its kind. An undeclared key `timeout` ends up
      // in overrides["timeout"], while `user` is matched by the table above and goes to its
      // member. Declaring a new field therefore takes its key out of the overrides.
      return assign_to(file.overrides[key], read_toml_any(v));
    }};

constexpr TomlField<ClientInstructions> kClientInstructionsFields[] = {
    {"reads", FieldMode::kRequired, toml_member<&ClientInstructions::reads, &read_toml_text_list>},
    {"docs", FieldMode::kRequired, toml_member<&ClientInstructions::docs, &read_toml_text>},
    {"verified", FieldMode::kRequired, toml_member<&ClientInstructions::verified, &read_toml_text>},
};
constexpr TomlRecordShape<ClientInstructions> kClientInstructions{"ClientInstructions", kClientInstructionsFields,
                                                                  false};

constexpr TomlField<ClientHooks> kClientHooksFields[] = {
    {"format", FieldMode::kRequired, toml_member<&ClientHooks::format, &read_hook_format>},
    {"project_local", FieldMode::kRequired, toml_member<&ClientHooks::project_local, &read_toml_text>},
    {"docs", FieldMode::kRequired, toml_member<&ClientHooks::docs, &read_toml_text>},
    {"verified", FieldMode::kRequired, toml_member<&ClientHooks::verified, &read_toml_text>},
};
constexpr TomlRecordShape<ClientHooks> kClientHooks{"ClientHooks", kClientHooksFields, false};

// The extra name at the end of the detect_dirs row is the second key it is read from. Its reader
// takes a text or a list, so both keys accept either form.
constexpr TomlField<Client> kClientFields[] = {
    {"id", FieldMode::kRequired, toml_member<&Client::id, &read_toml_text>},
    {"display", FieldMode::kRequired, toml_member<&Client::display, &read_toml_text>},
    {"docs", FieldMode::kRequired, toml_member<&Client::docs, &read_toml_text>},
    {"verified", FieldMode::kRequired, toml_member<&Client::verified, &read_toml_text>},
    {"cli", FieldMode::kOptional, toml_member<&Client::cli, &read_client_cli>},
    {"file", FieldMode::kOptional, toml_member<&Client::file, &read_client_file>},
    {"detect_dirs", FieldMode::kDefaulted, toml_member<&Client::detect_dirs, &one_or_many_deserialize>, "detect_dir"},
    {"mcp_names", FieldMode::kDefaulted, toml_member<&Client::mcp_names, &read_toml_text_list>},
    {"instructions", FieldMode::kDefaulted, toml_member<&Client::instructions, &read_client_instructions>},
    {"hooks", FieldMode::kDefaulted, toml_member<&Client::hooks, &read_client_hooks>},
    {"unverified", FieldMode::kDefaulted, toml_member<&Client::unverified, &read_toml_text>},
};
constexpr TomlRecordShape<Client> kClient{"Client", kClientFields, false};

// A field table takes its reader as a template argument that is called with the node alone, so
// this wrapper binds read_client as the element reader of the list.
TomlResult<std::vector<Client>> read_client_list(const TomlNode& value) {
  return read_toml_list<Client>(value, read_client);
}

// The key is required: a document without `client` is an error and does not read as an empty
// registry.
constexpr TomlField<Registry> kRegistryFields[] = {
    {"client", FieldMode::kRequired, toml_member<&Registry::client, &read_client_list>},
};
constexpr TomlRecordShape<Registry> kRegistry{"Registry", kRegistryFields, false};

}  // namespace

TomlResult<ClientCli> read_client_cli(const TomlNode& value) { return read_toml_struct(value, kClientCli); }

TomlResult<ClientFile> read_client_file(const TomlNode& value) {
  // The elements of an array have no keys, and this record files undeclared values by key name.
  // Arrays are refused before the shared reader sees them; the other records here pass every node
  // kind on to it.
  if (value.kind == NodeKind::kArray) return Err(invalid_type(value, "struct ClientFile"));
  return read_toml_struct(value, kClientFile);
}

TomlResult<ClientInstructions> read_client_instructions(const TomlNode& value) {
  return read_toml_struct(value, kClientInstructions);
}

TomlResult<ClientHooks> read_client_hooks(const TomlNode& value) { return read_toml_struct(value, kClientHooks); }

TomlResult<Client> read_client(const TomlNode& value) { return read_toml_struct(value, kClient); }

TomlResult<Registry> read_registry(const TomlNode& root) { return read_toml_struct(root, kRegistry); }

// Parses the text and gives the root to read_registry; a syntax error and a wrong field both come
// back as the same result type.
TomlResult<Registry> read_registry_text(std::string_view text) {
  return read_toml_document<Registry>(text, read_registry);
}

}  // namespace zelvane::toml
