#include "tools/args.h"

#include <cmath>

#include "platform/unicode.h"
#include "tools/rows.h"
#include "tools/tool_rows.h"

namespace zelvane::tools {

std::string json_text(const ordered_json& value) {
  if (value.is_number_float()) {
    // JSON has no spelling for these; the writer would print null.
    const double d = value.get<double>();
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  }
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json json_string_of_str(std::string_view text) { return ordered_json(std::string(text)); }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto piece : platform::split_whitespace(text)) out.emplace_back(piece);
  return out;
}

std::string wrong_type_text(std::string_view name, std::string_view words, const ordered_json& value) {
  return "`" + std::string(name) + "` must be " + std::string(words) + ", got " + json_text(value);
}

std::string required_text(std::string_view name, std::string_view words) {
  return "`" + std::string(name) + "` is required and must be " + std::string(words);
}

const ordered_json* find_arg(const ordered_json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

ArgResult<std::optional<std::string>> string_arg(const ordered_json& args, std::string_view name) {
  const auto* v = find_arg(args, name);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return Err(wrong_type_text(name, kAString, *v));
  return std::optional<std::string>(v->get<std::string>());
}

ArgResult<std::string> required_string_arg(const ordered_json& args, std::string_view name) {
  auto it = args.find(name);
  if (it == args.end()) return Err(required_text(name, kAString));
  if (!it->is_string()) return Err(wrong_type_text(name, kAString, *it));
  return it->get<std::string>();
}

ArgResult<uint64_t> whole_value(std::string_view name, const ordered_json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    constexpr double kTwo64 = 18446744073709551616.0;
    if (d >= 0 && d <= kTwo64 && std::floor(d) == d)
      return d >= kTwo64 ? UINT64_MAX : static_cast<uint64_t>(d);
  }
  return Err(wrong_type_text(name, kAWholeNumber, value));
}

ArgResult<std::optional<uint64_t>> whole_arg(const ordered_json& args, std::string_view name) {
  const auto* v = find_arg(args, name);
  if (!v) return std::optional<uint64_t>();
  auto n = whole_value(name, *v);
  if (!n.ok()) return Err(std::move(n).error());
  return std::optional<uint64_t>(*n);
}

ArgResult<uint64_t> required_whole_arg(const ordered_json& args, std::string_view name) {
  auto it = args.find(name);
  if (it == args.end()) return Err(required_text(name, "a whole number"));
  return whole_value(name, *it);
}

ArgResult<std::optional<float>> number_arg(const ordered_json& args, std::string_view name) {
  const auto* v = find_arg(args, name);
  if (!v) return std::optional<float>();
  if (!v->is_number()) return Err(wrong_type_text(name, "a number", *v));
  return std::optional<float>(static_cast<float>(v->get<double>()));
}

ArgResult<std::optional<bool>> boolean_arg(const ordered_json& args, std::string_view name) {
  const auto* v = find_arg(args, name);
  if (!v) return std::optional<bool>();
  if (!v->is_boolean()) return Err("`" + std::string(name) + "` must be true or false, got " + json_text(*v));
  return std::optional<bool>(v->get<bool>());
}

ArgResult<TextPairs> text_pairs_arg(const ordered_json& args, std::string_view name) {
  TextPairs out;
  const auto* v = find_arg(args, name);
  if (!v) return out;
  if (!v->is_object()) return Err(wrong_type_text(name, "an object of string values", *v));
  for (const auto& [key, value] : v->items()) {
    if (value.is_string())
      out.emplace_back(key, value.get<std::string>());
    else if (value.is_number() || value.is_boolean())
      out.emplace_back(key, json_text(value));
    else
      return Err("`" + std::string(name) + "." + key + "` must be a string, got " + json_text(value));
  }
  return out;
}

ArgResult<std::vector<std::string>> string_list_items(std::string_view name, const ordered_json& array) {
  std::vector<std::string> out;
  out.reserve(array.size());
  size_t i = 0;
  for (const auto& e : array) {
    if (!e.is_string())
      return Err("`" + std::string(name) + "` must contain only strings; element " + std::to_string(i) + " is " +
                 json_text(e));
    out.push_back(e.get<std::string>());
    ++i;
  }
  return out;
}

ArgResult<std::optional<std::vector<std::string>>> optional_string_list_arg(const ordered_json& args,
                                                                           std::string_view name) {
  using List = std::optional<std::vector<std::string>>;
  const auto* v = find_arg(args, name);
  if (!v) return List();
  if (v->is_string()) return List(std::vector<std::string>{v->get<std::string>()});
  if (!v->is_array()) return Err(wrong_type_text(name, "an array of strings", *v));
  auto items = string_list_items(name, *v);
  if (!items.ok()) return Err(std::move(items).error());
  return List(std::move(items).value());
}

ArgResult<std::vector<std::string>> string_list_arg(const ordered_json& args, std::string_view name) {
  auto list = optional_string_list_arg(args, name);
  if (!list.ok()) return Err(std::move(list).error());
  return list->value_or(std::vector<std::string>{});
}

ArgResult<std::optional<std::vector<float>>> float_list_arg(const ordered_json& args, std::string_view name) {
  using Vec = std::optional<std::vector<float>>;
  const auto* v = find_arg(args, name);
  if (!v) return Vec();
  if (!v->is_array()) return Err(wrong_type_text(name, "an array of numbers", *v));
  std::vector<float> out;
  out.reserve(v->size());
  size_t i = 0;
  for (const auto& e : *v) {
    // A component that is not a finite 32-bit float (NaN, an infinity, or a
    // number beyond the float range) cannot be ranked.
    if (!e.is_number())
      return Err("`" + std::string(name) + "` must contain only numbers; element " + std::to_string(i) + " is " +
                 json_text(e));
    const float f = static_cast<float>(e.get<double>());
    if (!std::isfinite(f))
      return Err("`" + std::string(name) + "` must contain only finite numbers within the 32-bit float range; element " +
                 std::to_string(i) + " is " + json_text(e));
    out.push_back(f);
    ++i;
  }
  return Vec(std::move(out));
}

ordered_json ArgCodec<std::optional<float>>::write(float v) { return float_json(v); }

ordered_json ArgCodec<std::optional<std::vector<float>>>::write(const std::vector<float>& v) {
  ordered_json out = ordered_json::array();
  for (float f : v) out.push_back(float_json(f));
  return out;
}

ordered_json ArgCodec<TextPairs>::write(const TextPairs& v) {
  ordered_json out = ordered_json::object();
  for (const auto& [name, text] : v) out[name] = text;  // a repeated name keeps its place, takes the later text
  return out;
}

}  // namespace zelvane::tools
