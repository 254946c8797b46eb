#include "clients/server_entry.h"

#include <cmath>

#include "clients/file_writes.h"
#include "json/text.h"
#include "toml/editor.h"

namespace zelvane::clients {

namespace {

std::string trimmed_blank(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

bool is_integer(const Json& v) { return v.is_number_integer(); }

// The type of the `transport` table that holds an entry's command, for a
// file whose client's own command writes it so (Cline's).
std::optional<std::string> transport_type(const ClientFile& file) { return file_text_key(file, "transport_type"); }

// A TOML value as JSON: numbers as their literal text, which no entry Zelvane
// writes holds.
Json toml_node_json(const toml::TomlNode& node) {
  switch (node.kind) {
    case toml::NodeKind::kBoolean: return Json(node.boolean);
    case toml::NodeKind::kArray: {
      Json out = Json::array();
      for (const auto& item : node.items) out.push_back(toml_node_json(*item));
      return out;
    }
    case toml::NodeKind::kTable: {
      Json out = Json::object();
      for (const auto& [key, entry] : node.entries) out[key] = toml_node_json(*entry.value);
      return out;
    }
    default: return Json(node.text);
  }
}

// The node at `keys` under `root`, or nothing.
const toml::TomlNode* toml_node_at(const toml::TomlNode& root, const std::vector<std::string>& keys) {
  const toml::TomlNode* node = &root;
  for (const std::string& key : keys) {
    if (node->kind != toml::NodeKind::kTable) return nullptr;
    node = node->find(key);
    if (!node) return nullptr;
  }
  return node;
}

std::string toml_refusal(const toml::TomlReadError& error) {
  std::string rendered = toml::render_toml_error(error);
  std::string why = error.message;
  if (error.position && error.text) why = rendered.substr(0, rendered.find('\n')) + ": " + error.message;
  return "this file is not valid TOML, so Zelvane will not touch it: " + why;
}

// Reads the config file: missing reads as empty text.
Result<std::string, std::string> read_config(const std::string& path, platform::Env& env) {
  auto text = read_config_text(env, path);
  if (text.ok()) return std::move(text).value();
  if (text.error().not_found()) return std::string();
  return Err("cannot read " + path + ": " + text.error().message);
}

Json nested_entry(const std::vector<std::string>& keys, size_t from, const Json& entry) {
  Json inner = Json::object();
  inner[std::string(kServerName)] = entry;
  for (size_t i = keys.size(); i > from; --i) {
    Json outer = Json::object();
    outer[keys[i - 1]] = std::move(inner);
    inner = std::move(outer);
  }
  return inner;
}

Result<ConfigChange, std::string> plan_json(const ClientFile& file, ConfigChange change, const Json& entry) {
  const std::string& text = change.before;
  const std::string unit = indent_unit_of(text);
  if (trimmed_blank(text).empty()) {
    auto rendered = render_json_indented(nested_entry(file.server_map, 0, entry), unit, "");
    if (!rendered) return Err(std::move(rendered).error());
    change.after = *rendered + "\n";
    change.outcome = EntryOutcome::kAdded;
    return change;
  }
  auto scan = read_top_object_strict(text);
  if (!scan) return Err(std::move(scan).error());
  ObjectScan object = std::move(scan).value();
  for (size_t i = 0; i < file.server_map.size(); ++i) {
    const std::string& key = file.server_map[i];
    auto sole = sole_member(object, key);
    if (!sole) return Err(std::move(sole).error());
    const ObjectMember* found = *sole;
    if (!found) {
      const Json value = nested_entry(file.server_map, i + 1, entry);
      auto out = insert_member(text, object, key, value, unit);
      if (!out) return Err(std::move(out).error());
      change.after = std::move(out).value();
      change.outcome = EntryOutcome::kAdded;
      return change;
    }
    if (text[found->value_start] != '{') return Err("`" + key + "` exists but is not an object");
    JsoncReader inner(text);
    inner.set_pos(found->value_start);
    auto next = inner.scan_object();
    if (!next) return Err(std::move(next).error());
    object = std::move(next).value();
  }
  auto sole = sole_member(object, kServerName);
  if (!sole) return Err(std::move(sole).error());
  const ObjectMember* own = *sole;
  if (!own) {
    auto out = insert_member(text, object, kServerName, entry, unit);
    if (!out) return Err(std::move(out).error());
    change.after = std::move(out).value();
    change.outcome = EntryOutcome::kAdded;
    return change;
  }
  const std::string_view old_text = std::string_view(text).substr(own->value_start, own->value_end - own->value_start);
  if (auto old = parse_fragment(old_text); old && same_registration(*old, entry)) {
    change.after = text;
    change.outcome = EntryOutcome::kUnchanged;
    return change;
  }
  auto rendered =
      render_json_indented(entry, unit, line_indent(text, object.members.front().key_pos), line_break_of(text));
  if (!rendered) return Err(std::move(rendered).error());
  change.after = text.substr(0, own->value_start) + *rendered + text.substr(own->value_end);
  change.outcome = EntryOutcome::kUpdated;
  return change;
}

Result<ConfigChange, std::string> plan_toml(const ClientFile& file, ConfigChange change, const Json& entry) {
  auto editor = toml::TomlEditor::parse(change.before);
  if (!editor) return Err(toml_refusal(editor.error()));
  const auto& map = file.server_map;
  const toml::PathItem at = editor->lookup(map);
  if (at.kind != toml::ItemKind::kMissing && at.kind != toml::ItemKind::kTable) {
    return Err(toml::not_a_table_text(at, map));
  }
  std::vector<toml::WriteValue::Member> members;
  for (const auto& [key, value] : entry.items()) {
    auto converted = json_to_toml_value(value);
    if (!converted) return Err(std::move(converted).error());
    members.push_back({key, std::move(converted).value()});
  }
  std::vector<std::string> path = map;
  path.emplace_back(kServerName);
  const toml::PathItem own = editor->lookup(path);
  if (own.kind != toml::ItemKind::kMissing && own.at + 1 == path.size()) {
    const toml::TomlNode* old = toml_node_at(editor->root(), path);
    if (own.kind == toml::ItemKind::kTable &&
        (trimmed_blank(editor->table_lines(path)) == trimmed_blank(toml::render_toml_lines(members)) ||
         (old && same_registration(toml_node_json(*old), entry)))) {
      change.after = editor->text();
      change.outcome = EntryOutcome::kUnchanged;
      return change;
    }
    change.outcome = EntryOutcome::kUpdated;
  } else {
    change.outcome = EntryOutcome::kAdded;
  }
  if (auto set = editor->set_table(path, members); !set) return Err(std::move(set).error());
  change.after = editor->text();
  return change;
}

}  // namespace

Json build_server_entry(const ClientFile& file, const client::LaunchCommand& launch) {
  Json entry = Json::object();
  if (file.stdio_type) entry["type"] = *file.stdio_type;
  Json args = Json::array();
  for (const std::string& a : launch.args) args.push_back(a);
  args.push_back("mcp");
  for (const std::string& a : launch.after) args.push_back(a);
  if (file.command_style == toml::CommandStyle::kArray) {
    Json command = Json::array({launch.program});
    for (auto& a : args) command.push_back(a);
    entry["command"] = std::move(command);
  } else {
    entry["command"] = launch.program;
    entry["args"] = std::move(args);
  }
  if (file.extra) toml_table_to_json(*file.extra, entry);
  if (auto type = transport_type(file)) {
    Json transport = Json::object();
    transport["type"] = *type;
    for (const char* key : {"command", "args"}) {
      transport[key] = std::move(entry[key]);
      entry.erase(key);
    }
    Json wrapped = Json::object();
    wrapped["transport"] = std::move(transport);
    for (const auto& [key, value] : entry.items()) wrapped[key] = value;
    return wrapped;
  }
  return entry;
}

Json registration_of(const Json& entry) {
  if (!entry.is_object()) return entry;
  Json out = Json::object();
  for (const auto& [key, value] : entry.items()) {
    if (key == "transport" && value.is_object()) {
      for (const auto& [inner, item] : value.items()) {
        if (inner == "type" && item == "stdio") continue;
        if (!out.contains(inner)) out[inner] = item;
      }
      continue;
    }
    if ((key == "env" || key == "environment") && value.is_object() && value.empty()) continue;
    if (key == "disabled" && value == false) continue;
    out[key] = value;
  }
  return out;
}

bool same_registration(const Json& a, const Json& b) { return same_json_value(registration_of(a), registration_of(b)); }

Result<ConfigChange, std::string> apply_client_entry(const ClientFile& file, const std::string& path,
                                                     const client::LaunchCommand& launch, platform::Env& env) {
  auto text = read_config(path, env);
  if (!text) return Err(std::move(text).error());
  ConfigChange change;
  change.path = path;
  change.before = std::move(text).value();
  change.creates = change.before.empty() && !env.stat(path, true).ok();
  const Json entry = build_server_entry(file, launch);
  if (file.format == toml::FileFormat::kToml) return plan_toml(file, std::move(change), entry);
  return plan_json(file, std::move(change), entry);
}

std::optional<std::string> registered_command(const ClientFile& file, const std::string& path,
                                              platform::Env& env) {
  auto text = read_config_text(env, path);
  if (!text) return std::nullopt;
  auto command_of = [](const Json& command) -> std::optional<std::string> {
    if (command.is_string()) return command.get<std::string>();
    if (command.is_array() && !command.empty() && command[0].is_string()) return command[0].get<std::string>();
    return std::nullopt;
  };
  std::vector<std::string> keys = file.server_map;
  keys.emplace_back(kServerName);
  if (file.format == toml::FileFormat::kToml) {
    auto editor = toml::TomlEditor::parse(*text);
    if (!editor) return std::nullopt;
    const toml::TomlNode* node = toml_node_at(editor->root(), keys);
    if (!node) return std::nullopt;
    const Json entry = registration_of(toml_node_json(*node));
    if (!entry.is_object() || !entry.contains("command")) return std::nullopt;
    return command_of(entry["command"]);
  }
  auto plain = strip_jsonc(*text);
  if (!plain) return std::nullopt;
  auto value = parse_json_text(*plain);
  if (!value) return std::nullopt;
  const Json* node = &*value;
  for (const std::string& key : keys) {
    if (!node->is_object()) return std::nullopt;
    auto it = node->find(key);
    if (it == node->end()) return std::nullopt;
    node = &*it;
  }
  const Json entry = registration_of(*node);
  if (!entry.is_object() || !entry.contains("command")) return std::nullopt;
  return command_of(entry["command"]);
}

Json toml_to_json_value(const toml::TomlValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(v)) return Json(nullptr);
          return Json(v);
        } else if constexpr (std::is_same_v<T, toml::TomlDateTime>) {
          return Json(v.text);
        } else if constexpr (std::is_same_v<T, toml::TomlValue::Array>) {
          Json out = Json::array();
          for (const auto& item : v) out.push_back(toml_to_json_value(item));
          return out;
        } else if constexpr (std::is_same_v<T, toml::TomlTable>) {
          Json out = Json::object();
          toml_table_to_json(v, out);
          return out;
        } else {
          return Json(v);
        }
      },
      value.v);
}

void toml_table_to_json(const toml::TomlTable& table, Json& object) {
  for (const auto& [key, value] : table) object[key] = toml_to_json_value(value);
}

Result<toml::WriteValue, std::string> json_to_toml_value(const Json& value) {
  using toml::WriteValue;
  switch (value.type()) {
    case Json::value_t::null:
      return Err(std::string("null cannot be written as TOML"));
    case Json::value_t::boolean:
      return WriteValue::of_bool(value.get<bool>());
    case Json::value_t::number_integer:
      return WriteValue::of_integer(value.get<int64_t>());
    case Json::value_t::number_unsigned: {
      const uint64_t u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return WriteValue::of_integer(static_cast<int64_t>(u));
      return WriteValue::of_float(static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return WriteValue::of_float(value.get<double>());
    case Json::value_t::string:
      return WriteValue::of_string(value.get<std::string>());
    case Json::value_t::array: {
      std::vector<WriteValue> items;
      for (const Json& item : value) {
        auto converted = json_to_toml_value(item);
        if (!converted) return converted;
        items.push_back(std::move(converted).value());
      }
      return WriteValue::of_array(std::move(items));
    }
    case Json::value_t::object: {
      std::vector<WriteValue::Member> members;
      for (const auto& [key, item] : value.items()) {
        auto converted = json_to_toml_value(item);
        if (!converted) return converted;
        members.push_back({key, std::move(converted).value()});
      }
      return WriteValue::of_table(std::move(members));
    }
    default:
      return Err(std::string("null cannot be written as TOML"));
  }
}

bool same_json_value(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (is_integer(a) != is_integer(b)) return false;
    if (!is_integer(a)) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
    }
    return a.get<int64_t>() == b.get<int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto it = b.find(key);
      if (it == b.end() || !same_json_value(value, *it)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same_json_value(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace zelvane::clients
