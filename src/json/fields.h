// The field readers of the text-mode JSON records: texts, booleans, integers
// of each range, floats, optional values, lists, sets and maps, and the
// skipping of a value nobody reads. Each takes a JsonReader positioned before
// a value (white space allowed first) and leaves it just after the value.
// Pure functions of the reader; any thread, one reader per thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"

namespace zelvane {

// The value type a reader function yields: json_reader_value_t<&read_json_u32> is uint32_t.
template <typename R>
struct json_result_value;
template <typename T>
struct json_result_value<Result<T, JsonError>> {
  using type = T;
};
template <auto Reader>
using json_reader_value_t =
    typename json_result_value<decltype(Reader(std::declval<JsonReader&>()))>::type;

Result<std::string, JsonError> read_json_string(JsonReader& r);  // "a string"
Result<bool, JsonError> read_json_bool(JsonReader& r);           // "a boolean"
Result<uint16_t, JsonError> read_json_u16(JsonReader& r);        // "u16"
Result<uint32_t, JsonError> read_json_u32(JsonReader& r);        // "u32"
Result<uint64_t, JsonError> read_json_u64(JsonReader& r);        // "u64"
Result<uint64_t, JsonError> read_json_count(JsonReader& r);      // "usize"
Result<int32_t, JsonError> read_json_i32(JsonReader& r);         // "i32"
Result<float, JsonError> read_json_f32(JsonReader& r);           // "f32"
Result<double, JsonError> read_json_f64(JsonReader& r);          // "f64"
Status<JsonError> skip_json_value(JsonReader& r);

Result<std::vector<std::string>, JsonError> read_json_string_list(JsonReader& r);
Result<std::set<std::string>, JsonError> read_json_string_set(JsonReader& r);
Result<std::map<std::string, std::string>, JsonError> read_json_string_map(JsonReader& r);

// `null` is absent; anything else goes to Inner.
template <auto Inner>
Result<std::optional<json_reader_value_t<Inner>>, JsonError> read_json_optional(JsonReader& r) {
  using T = json_reader_value_t<Inner>;
  if (r.peek_after_whitespace() == 'n') {
    r.eat();
    ZELVANE_TRY(r.parse_ident("ull"));
    return std::optional<T>();
  }
  auto v = Inner(r);
  if (!v.ok()) return Err(std::move(v).error());
  return std::optional<T>(std::move(v).value());
}
// The reader of an optional string member.
inline constexpr auto read_json_optional_string = &read_json_optional<&read_json_string>;

// Reads a JSON array, handing the reader to `each` before every element.
// Refuses anything else with "invalid type: {}, expected <expected>".
template <typename F>
Status<JsonError> read_json_array_of(JsonReader& r, std::string_view expected, F&& each) {
  int c = r.peek_after_whitespace();
  if (c == -1) return Err(r.peek_error(json_text::kEofValue));
  if (c != '[') return Err(r.peek_invalid_type(expected));
  ZELVANE_TRY(r.enter());
  Status<JsonError> body = [&]() -> Status<JsonError> {
    bool first = true;
    for (;;) {
      auto more = r.seq_has_next(first);
      if (!more.ok()) return Err(std::move(more).error());
      if (!*more) return {};
      ZELVANE_TRY(each(r));
    }
  }();
  r.leave();
  if (!body.ok()) return Err(r.fail_seq(std::move(body).error()));
  return r.seq_end();
}

// Reads a JSON object, handing each key (an owned copy) and the reader
// positioned before its value to `each`.
template <typename F>
Status<JsonError> read_json_object_of(JsonReader& r, std::string_view expected, F&& each) {
  int c = r.peek_after_whitespace();
  if (c == -1) return Err(r.peek_error(json_text::kEofValue));
  if (c != '{') return Err(r.peek_invalid_type(expected));
  ZELVANE_TRY(r.enter());
  Status<JsonError> body = [&]() -> Status<JsonError> {
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = r.map_next_key(first, key);
      if (!more.ok()) return Err(std::move(more).error());
      if (!*more) return {};
      std::string owned(key);
      ZELVANE_TRY(r.map_colon());
      ZELVANE_TRY(each(r, std::move(owned)));
    }
  }();
  r.leave();
  if (!body.ok()) return Err(r.fail_map(std::move(body).error()));
  return r.map_end();
}

// A list in array order, duplicates kept ("a sequence").
template <auto Elem>
Result<std::vector<json_reader_value_t<Elem>>, JsonError> read_json_list(JsonReader& r) {
  std::vector<json_reader_value_t<Elem>> out;
  ZELVANE_TRY(read_json_array_of(r, "a sequence", [&](JsonReader& rr) -> Status<JsonError> {
    auto v = Elem(rr);
    if (!v.ok()) return Err(std::move(v).error());
    out.push_back(std::move(v).value());
    return {};
  }));
  return out;
}

// A map ordered by key bytes; a repeated key keeps the later value ("a map").
template <auto Value>
Result<std::map<std::string, json_reader_value_t<Value>>, JsonError> read_json_map(JsonReader& r) {
  std::map<std::string, json_reader_value_t<Value>> out;
  ZELVANE_TRY(read_json_object_of(r, "a map", [&](JsonReader& rr, std::string key) -> Status<JsonError> {
    auto v = Value(rr);
    if (!v.ok()) return Err(std::move(v).error());
    out.insert_or_assign(std::move(key), std::move(v).value());
    return {};
  }));
  return out;
}

}  // namespace zelvane
