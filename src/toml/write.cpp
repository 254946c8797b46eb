#include "toml/write.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <variant>

#include "toml/readers.h"

namespace zelvane::toml {

WriteValue WriteValue::of_string(std::string s) { return {.kind = Kind::kString, .string = std::move(s)}; }
WriteValue WriteValue::of_integer(int64_t i) { return {.kind = Kind::kInteger, .integer = i}; }
WriteValue WriteValue::of_float(double d) { return {.kind = Kind::kFloat, .number = d}; }
WriteValue WriteValue::of_bool(bool b) { return {.kind = Kind::kBoolean, .boolean = b}; }
WriteValue WriteValue::of_array(std::vector<WriteValue> items) { return {.kind = Kind::kArray, .items = std::move(items)}; }
WriteValue WriteValue::of_table(std::vector<Member> members) {
  return {.kind = Kind::kTable, .members = std::move(members)};
}

namespace {

bool bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

void render_into(std::string& out, const WriteValue& v) {
  switch (v.kind) {
    case WriteValue::Kind::kString: out += render_toml_string(v.string); return;
    case WriteValue::Kind::kInteger: out += std::to_string(v.integer); return;
    case WriteValue::Kind::kFloat: out += render_toml_float(v.number); return;
    case WriteValue::Kind::kBoolean: out += v.boolean ? "true" : "false"; return;
    case WriteValue::Kind::kArray:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        render_into(out, v.items[i]);
      }
      out += ']';
      return;
    case WriteValue::Kind::kTable:
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      out += "{ ";
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ", ";
        out += render_toml_key(v.members[i].key);
        out += " = ";
        render_into(out, v.members[i].value);
      }
      out += " }";
      return;
  }
}

}  // namespace

std::string render_toml_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // TOML wants a fraction or an exponent: "5" is not a float, "1e+22" is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string render_toml_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string render_toml_key(std::string_view key) {
  return bare_key(key) ? std::string(key) : render_toml_string(key);
}

std::string render_toml_key_path(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    out += render_toml_key(path[i]);
  }
  return out;
}

std::string render_toml_value(const WriteValue& value) {
  std::string out;
  render_into(out, value);
  return out;
}

std::string render_toml_lines(const std::vector<WriteValue::Member>& members) {
  std::string out;
  for (const auto& [key, value] : members) {
    out += render_toml_key(key);
    out += " = ";
    render_into(out, value);
    out += '\n';
  }
  return out;
}

bool node_holds(const TomlNode& node, const WriteValue& value) {
  switch (value.kind) {
    case WriteValue::Kind::kString: return node.kind == NodeKind::kString && node.text == value.string;
    case WriteValue::Kind::kBoolean: return node.kind == NodeKind::kBoolean && node.boolean == value.boolean;
    case WriteValue::Kind::kInteger: {
      if (node.kind != NodeKind::kInteger) return false;
      auto read = read_toml_any(node);
      return read.ok() && std::get<int64_t>(read->v) == value.integer;
    }
    case WriteValue::Kind::kFloat: {
      if (node.kind != NodeKind::kFloat) return false;
      auto read = read_toml_any(node);
      if (!read.ok()) return false;
      const double d = std::get<double>(read->v);
      if (std::isnan(d) || std::isnan(value.number)) return std::isnan(d) && std::isnan(value.number);
      return std::memcmp(&d, &value.number, sizeof d) == 0;
    }
    case WriteValue::Kind::kArray:
      if (node.kind != NodeKind::kArray || node.items.size() != value.items.size()) return false;
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (!node_holds(*node.items[i], value.items[i])) return false;
      }
      return true;
    case WriteValue::Kind::kTable:
      if (node.kind != NodeKind::kTable || node.entries.size() != value.members.size()) return false;
      for (const auto& [key, member] : value.members) {
        const TomlNode* found = node.find(key);
        if (!found || !node_holds(*found, member)) return false;
      }
      return true;
  }
  return false;
}

bool same_toml_tree(const TomlNode& a, const TomlNode& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case NodeKind::kBoolean: return a.boolean == b.boolean;
    case NodeKind::kString:
    case NodeKind::kInteger:
    case NodeKind::kFloat:
    case NodeKind::kDateTime: return a.text == b.text;
    case NodeKind::kArray:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i) {
        if (!same_toml_tree(*a.items[i], *b.items[i])) return false;
      }
      return true;
    case NodeKind::kTable:
      if (a.entries.size() != b.entries.size()) return false;
      for (auto ia = a.entries.begin(), ib = b.entries.begin(); ia != a.entries.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !same_toml_tree(*ia->second.value, *ib->second.value)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace zelvane::toml
