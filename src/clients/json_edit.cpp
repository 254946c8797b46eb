#include "clients/json_edit.h"


#include "json/text.h"

namespace zelvane::clients {

std::string indent_unit_of(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line[0] == ' ') {
      size_t n = line.find_first_not_of(' ');
      if (n == std::string_view::npos) n = line.size();
      return std::string(n, ' ');
    }
    if (!line.empty() && line[0] == '\t') return "\t";
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return "  ";
}

const ObjectMember* is_own_server_name(const std::vector<ObjectMember>& members) {
  for (const ObjectMember& m : members) {
    if (m.key == "zelvane") return &m;
  }
  return nullptr;
}

Result<const ObjectMember*, std::string> sole_member(const ObjectScan& object, std::string_view key) {
  const ObjectMember* first = nullptr;
  for (const ObjectMember& m : object.members) {
    if (m.key != key) continue;
    if (first) {
      return Err("this file has `" + std::string(key) + "` more than once (at bytes " + std::to_string(first->key_pos) +
                 " and " + std::to_string(m.key_pos) + "), so Zelvane will not touch it; fix it by hand");
    }
    first = &m;
  }
  return first;
}

std::string_view line_break_of(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

void write_pretty(const Json& value, std::string& out, std::string_view unit, size_t depth) {
  auto newline = [&](size_t d) {
    out.push_back('\n');
    for (size_t i = 0; i < d; ++i) out.append(unit);
  };
  if (value.is_object() && !value.empty()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      out.append(Json(k).dump(-1, ' ', false, Json::error_handler_t::strict));
      out.append(": ");
      write_pretty(v, out, unit, depth + 1);
    }
    newline(depth);
    out.push_back('}');
  } else if (value.is_array() && !value.empty()) {
    out.push_back('[');
    bool first = true;
    for (const auto& v : value) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      write_pretty(v, out, unit, depth + 1);
    }
    newline(depth);
    out.push_back(']');
  } else {
    out.append(value.dump(-1, ' ', false, Json::error_handler_t::strict));
  }
}

}  // namespace

Status<std::string> write_json_pretty(const Json& value, std::string& out, std::string_view unit) {
  try {
    write_pretty(value, out, unit, 0);
  } catch (const nlohmann::json::exception& e) {
    return Err(std::string(e.what()));
  }
  return {};
}

namespace {

Result<ObjectScan, std::string> read_top(std::string_view text, bool strict) {
  JsoncReader reader(text);
  if (text.starts_with(kBom)) reader.set_pos(kBom.size());
  if (auto b = reader.skip_blank(); !b) return Err(std::move(b).error());
  if (reader.at_end() || reader.peek() != '{') return Err(std::string("this file's top level is not a JSON object"));
  auto scan = reader.scan_object();
  if (!scan) return Err(std::move(scan).error());
  if (auto b = reader.skip_blank(); !b) return Err(std::move(b).error());
  if (reader.at_end()) return scan;
  if (strict) return Err(jsonc_refusal("text after the top-level object", reader.pos()));
  return Err(std::string("this file has text after its top-level object"));
}

}  // namespace

Result<ObjectScan, std::string> read_top_object(std::string_view text) { return read_top(text, false); }
Result<ObjectScan, std::string> read_top_object_strict(std::string_view text) { return read_top(text, true); }

Result<ListScan, std::string> read_list_at(std::string_view text, size_t pos) {
  if (pos >= text.size() || text[pos] != '[') return Err(std::string("expected a list"));
  ListScan list;
  list.open = pos;
  JsoncReader reader(text);
  reader.set_pos(pos + 1);
  for (;;) {
    if (auto b = reader.skip_blank(); !b) return Err(std::move(b).error());
    if (reader.at_end()) return Err(std::string("an unclosed list"));
    if (reader.peek() == ']') {
      list.close = reader.pos();
      return list;
    }
    auto v = reader.scan_value();
    if (!v) return Err(std::move(v).error());
    list.elements.push_back(*v);
    if (auto b = reader.skip_blank(); !b) return Err(std::move(b).error());
    if (!reader.at_end() && reader.peek() == ',') {
      list.trailing_comma = true;
      list.comma = reader.pos();
      reader.set_pos(reader.pos() + 1);
    } else if (!reader.at_end() && reader.peek() == ']') {
      list.trailing_comma = false;
    } else {
      return Err(std::string("expected `,` or `]` in a list"));
    }
  }
}

std::optional<Json> parse_fragment(std::string_view text) {
  auto plain = strip_jsonc(text);
  if (!plain) return std::nullopt;
  auto value = parse_json_text(*plain);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

Result<std::string, std::string> render_json_indented(const Json& value, std::string_view unit,
                                                      std::string_view indent, std::string_view line_break) {
  std::string pretty;
  if (auto w = write_json_pretty(value, pretty, unit); !w) {
    // The writer fails only on strings that are not UTF-8.
    return Err("the updated JSON is not UTF-8: " + w.error());
  }
  std::string out;
  out.reserve(pretty.size());
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t lf = pretty.find('\n', start);
    std::string_view line = std::string_view(pretty).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) {
      out.append(line_break);
      out.append(indent);
    }
    out.append(line);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

namespace {

// The shared splice of insert_member and append_element.
std::string splice_new_item(std::string_view text, size_t open, size_t close, const std::vector<ValueSpan>& items,
                            bool trailing_comma, size_t comma, std::string_view indent, std::string_view item) {
  const std::string_view lb = line_break_of(text);
  std::string out;
  out.reserve(text.size() + item.size() + indent.size() + 4);
  if (items.empty()) {
    out.append(text.substr(0, open + 1));
    out.append(lb);
    out.append(indent);
    out.append(item);
    out.append(lb);
    out.append(line_indent(text, open));
    out.append(text.substr(close));
  } else if (trailing_comma) {
    out.append(text.substr(0, comma + 1));
    out.append(lb);
    out.append(indent);
    out.append(item);
    out.push_back(',');
    out.append(text.substr(comma + 1));
  } else {
    const size_t end = items.back().end;
    out.append(text.substr(0, end));
    out.push_back(',');
    out.append(lb);
    out.append(indent);
    out.append(item);
    out.append(text.substr(end));
  }
  return out;
}

std::vector<ValueSpan> value_spans(const ObjectScan& object) {
  std::vector<ValueSpan> spans;
  spans.reserve(object.members.size());
  for (const ObjectMember& m : object.members) spans.push_back({m.value_start, m.value_end});
  return spans;
}

}  // namespace

Result<std::string, std::string> insert_member(std::string_view text, const ObjectScan& object,
                                               std::string_view key, const Json& value, std::string_view unit) {
  const std::string indent = object.members.empty() ? line_indent(text, object.open) + std::string(unit)
                                                    : line_indent(text, object.members.front().key_pos);
  auto rendered = render_json_indented(value, unit, indent, line_break_of(text));
  if (!rendered) return Err(std::move(rendered).error());
  std::string member;
  try {
    member = Json(std::string(key)).dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return Err("the updated JSON is not UTF-8: " + std::string(e.what()));
  }
  member += ": ";
  member += *rendered;
  return splice_new_item(text, object.open, object.close, value_spans(object), object.trailing_comma, object.comma,
                         indent, member);
}

Result<std::string, std::string> append_element(std::string_view text, const ListScan& list, const Json& value,
                                                std::string_view unit) {
  const std::string indent = list.elements.empty() ? line_indent(text, list.open) + std::string(unit)
                                                   : line_indent(text, list.elements.front().start);
  auto rendered = render_json_indented(value, unit, indent, line_break_of(text));
  if (!rendered) return Err(std::move(rendered).error());
  return splice_new_item(text, list.open, list.close, list.elements, list.trailing_comma, list.comma, indent,
                         *rendered);
}

Result<std::string, std::string> replace_element(std::string_view text, ValueSpan span, const Json& value,
                                                 std::string_view unit) {
  auto rendered = render_json_indented(value, unit, line_indent(text, span.start), line_break_of(text));
  if (!rendered) return Err(std::move(rendered).error());
  std::string out(text.substr(0, span.start));
  out += *rendered;
  out.append(text.substr(span.end));
  return out;
}

std::string remove_member(std::string_view text, const ObjectScan& object, size_t index) {
  const auto& m = object.members;
  std::string out;
  if (m.size() == 1) {
    out.append(text.substr(0, object.open + 1));
    out.append(text.substr(object.close));
  } else if (index == 0) {
    out.append(text.substr(0, m[0].key_pos));
    out.append(text.substr(m[1].key_pos));
  } else {
    out.append(text.substr(0, m[index - 1].value_end));
    out.append(text.substr(m[index].value_end));
  }
  return out;
}

std::string remove_element(std::string_view text, const ListScan& list, size_t index) {
  const auto& e = list.elements;
  std::string out;
  if (index == 0) {
    out.append(text.substr(0, e[0].start));
    out.append(text.substr(e[1].start));
  } else {
    out.append(text.substr(0, e[index - 1].end));
    out.append(text.substr(e[index].end));
  }
  return out;
}

}  // namespace zelvane::clients
