// Value-mode JSON readers: the same record rules as the text-mode readers,
// applied to a value already parsed into nlohmann::ordered_json (objects keep
// insertion order and hold each key once). Refusals carry no position.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/error.h"
#include "json/record.h"
#include "zelvane/result.h"

namespace zelvane {

using ordered_json = nlohmann::ordered_json;

// Appends a member to an object without looking for an equal key (an
// ordered_json object finds keys by a linear scan). `key` must not be in
// `object` yet: callers pass the keys of a map, each once.
inline void append_member(ordered_json& object, std::string key, ordered_json value) {
  object.get_ref<ordered_json::object_t&>().emplace_back(std::move(key), std::move(value));
}

// The member `key` of `object` when it is a string; nothing when it is absent
// or of another kind, or when `object` is not an object.
inline std::optional<std::string> string_member(const ordered_json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_json_value(const ordered_json& v);

Result<std::string, JsonError> string_from_value(const ordered_json& v);  // "a string"
Result<bool, JsonError> bool_from_value(const ordered_json& v);           // "a boolean"
Result<uint32_t, JsonError> u32_from_value(const ordered_json& v);        // "u32"
Result<uint64_t, JsonError> u64_from_value(const ordered_json& v);        // "u64"
Result<int32_t, JsonError> i32_from_value(const ordered_json& v);         // "i32"
Result<std::vector<std::string>, JsonError> string_list_from_value(const ordered_json& v);

template <typename R>
struct json_value_result;
template <typename T>
struct json_value_result<Result<T, JsonError>> {
  using type = T;
};
template <auto Reader>
using json_value_reader_t =
    typename json_value_result<decltype(Reader(std::declval<const ordered_json&>()))>::type;

// null is absent; anything else goes to Inner.
template <auto Inner>
Result<std::optional<json_value_reader_t<Inner>>, JsonError> optional_from_value(const ordered_json& v) {
  using T = json_value_reader_t<Inner>;
  if (v.is_null()) return std::optional<T>();
  auto inner = Inner(v);
  if (!inner.ok()) return Err(std::move(inner).error());
  return std::optional<T>(std::move(inner).value());
}

// An array read element by element, in order ("a sequence").
template <auto Elem>
Result<std::vector<json_value_reader_t<Elem>>, JsonError> list_from_value(const ordered_json& v) {
  if (!v.is_array()) return Err(json_invalid_type(describe_json_value(v), "a sequence"));
  std::vector<json_value_reader_t<Elem>> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto item = Elem(e);
    if (!item.ok()) return Err(std::move(item).error());
    out.push_back(std::move(item).value());
  }
  return out;
}

template <typename T>
struct JsonValueField {
  std::string_view name;
  Status<JsonError> (*read)(const ordered_json&, T&);
  JsonAbsent in_object;
  JsonAbsent in_array;
};

template <typename T>
struct JsonValueShape {
  std::string_view name;
  std::span<const JsonValueField<T>> fields;
  bool refuse_unknown = false;
};

template <auto Member, auto Reader>
Status<JsonError> json_value_member(const ordered_json& v, member_record<Member>& rec) {
  auto r = Reader(v);
  if (!r.ok()) return Err(std::move(r).error());
  rec.*Member = std::move(r).value();
  return {};
}

// Reads one record of `shape` from an object (in its stored key order) or an
// array (array form; surplus elements are refused with "invalid length {},
// expected fewer elements in array").
template <typename T>
Result<T, JsonError> read_json_value_struct(const ordered_json& v, const JsonValueShape<T>& shape) {
  T rec{};
  const auto& fields = shape.fields;
  if (v.is_object()) {
    uint64_t seen = 0;
    for (const auto& [key, value] : v.items()) {
      size_t i = 0;
      while (i < fields.size() && fields[i].name != key) ++i;
      if (i == fields.size()) {
        if (shape.refuse_unknown) {
          std::vector<std::string_view> names;
          for (const auto& f : fields) names.push_back(f.name);
          return Err(json_unknown_field(key, names));
        }
        continue;
      }
      if (seen & (uint64_t{1} << i)) return Err(json_duplicate_field(fields[i].name));
      ZELVANE_TRY(fields[i].read(value, rec));
      seen |= uint64_t{1} << i;
    }
    for (size_t i = 0; i < fields.size(); ++i)
      if (!(seen & (uint64_t{1} << i)) && fields[i].in_object == JsonAbsent::kRequired)
        return Err(json_missing_field(fields[i].name));
    return rec;
  }
  if (v.is_array()) {
    const size_t n = v.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= n) {
        if (fields[i].in_array == JsonAbsent::kDefault) continue;
        return Err(json_invalid_length(i, struct_len_text(shape.name, fields.size())));
      }
      ZELVANE_TRY(fields[i].read(v[i], rec));
    }
    if (n > fields.size()) return Err(json_invalid_length(n, "fewer elements in array"));
    return rec;
  }
  return Err(json_invalid_type(describe_json_value(v), struct_text(shape.name)));
}

}  // namespace zelvane
