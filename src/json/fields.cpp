// Field readers of the text-mode JSON records.
#include "json/fields.h"

#include <cmath>

namespace zelvane {

namespace {

Result<JsonNumber, JsonError> read_number(JsonReader& r, std::string_view expected) {
  int c = r.peek_after_whitespace();
  if (c == -1) return Err(r.peek_error(json_text::kEofValue));
  if (c == '-') {
    r.eat();
    return r.parse_number(false);
  }
  if (c >= '0' && c <= '9') return r.parse_number(true);
  return Err(r.peek_invalid_type(expected));
}

template <typename T>
Result<T, JsonError> read_unsigned(JsonReader& r, uint64_t max, std::string_view expected) {
  auto n = read_number(r, expected);
  if (!n.ok()) return Err(std::move(n).error());
  switch (n->kind) {
    case JsonNumber::Kind::kUnsigned:
      if (n->u <= max) return static_cast<T>(n->u);
      return Err(r.fix_position(json_invalid_value(describe_unsigned(n->u), expected)));
    case JsonNumber::Kind::kNegative:
      return Err(r.fix_position(json_invalid_value(describe_signed(n->i), expected)));
    case JsonNumber::Kind::kFloat: break;
  }
  return Err(r.fix_position(json_invalid_type(describe_float(n->f), expected)));
}

Result<double, JsonError> read_float(JsonReader& r, std::string_view expected) {
  auto n = read_number(r, expected);
  if (!n.ok()) return Err(std::move(n).error());
  switch (n->kind) {
    case JsonNumber::Kind::kUnsigned: return static_cast<double>(n->u);
    case JsonNumber::Kind::kNegative: return static_cast<double>(n->i);
    case JsonNumber::Kind::kFloat: break;
  }
  return n->f;
}

}  // namespace

Result<std::string, JsonError> read_json_string(JsonReader& r) {
  int c = r.peek_after_whitespace();
  if (c == -1) return Err(r.peek_error(json_text::kEofValue));
  if (c != '"') return Err(r.peek_invalid_type("a string"));
  r.eat();
  auto s = r.parse_string();
  if (!s.ok()) return Err(std::move(s).error());
  return std::string(*s);
}

Result<bool, JsonError> read_json_bool(JsonReader& r) {
  int c = r.peek_after_whitespace();
  if (c == -1) return Err(r.peek_error(json_text::kEofValue));
  if (c == 't') {
    r.eat();
    ZELVANE_TRY(r.parse_ident("rue"));
    return true;
  }
  if (c == 'f') {
    r.eat();
    ZELVANE_TRY(r.parse_ident("alse"));
    return false;
  }
  return Err(r.peek_invalid_type("a boolean"));
}

Result<uint16_t, JsonError> read_json_u16(JsonReader& r) {
  return read_unsigned<uint16_t>(r, UINT16_MAX, "u16");
}
Result<uint32_t, JsonError> read_json_u32(JsonReader& r) {
  return read_unsigned<uint32_t>(r, UINT32_MAX, "u32");
}
Result<uint64_t, JsonError> read_json_u64(JsonReader& r) {
  return read_unsigned<uint64_t>(r, UINT64_MAX, "u64");
}
Result<uint64_t, JsonError> read_json_count(JsonReader& r) {
  return read_unsigned<uint64_t>(r, UINT64_MAX, "usize");
}

Result<int32_t, JsonError> read_json_i32(JsonReader& r) {
  auto n = read_number(r, "i32");
  if (!n.ok()) return Err(std::move(n).error());
  switch (n->kind) {
    case JsonNumber::Kind::kUnsigned:
      if (n->u <= static_cast<uint64_t>(INT32_MAX)) return static_cast<int32_t>(n->u);
      return Err(r.fix_position(json_invalid_value(describe_unsigned(n->u), "i32")));
    case JsonNumber::Kind::kNegative:
      if (n->i >= INT32_MIN) return static_cast<int32_t>(n->i);
      return Err(r.fix_position(json_invalid_value(describe_signed(n->i), "i32")));
    case JsonNumber::Kind::kFloat: break;
  }
  return Err(r.fix_position(json_invalid_type(describe_float(n->f), "i32")));
}

Result<float, JsonError> read_json_f32(JsonReader& r) {
  auto v = read_float(r, "f32");
  if (!v.ok()) return Err(std::move(v).error());
  // Beyond the float range the nearest value is infinity (a plain cast of
  // such a double would be undefined).
  if (std::fabs(*v) >= 0x1.ffffffp127) return *v < 0 ? -HUGE_VALF : HUGE_VALF;
  return static_cast<float>(*v);
}

Result<double, JsonError> read_json_f64(JsonReader& r) { return read_float(r, "f64"); }

Status<JsonError> skip_json_value(JsonReader& r) { return r.skip_value(); }

Result<std::vector<std::string>, JsonError> read_json_string_list(JsonReader& r) {
  return read_json_list<&read_json_string>(r);
}

Result<std::set<std::string>, JsonError> read_json_string_set(JsonReader& r) {
  std::set<std::string> out;
  ZELVANE_TRY(read_json_array_of(r, "a sequence", [&](JsonReader& rr) -> Status<JsonError> {
    auto v = read_json_string(rr);
    if (!v.ok()) return Err(std::move(v).error());
    out.insert(std::move(v).value());
    return {};
  }));
  return out;
}

Result<std::map<std::string, std::string>, JsonError> read_json_string_map(JsonReader& r) {
  return read_json_map<&read_json_string>(r);
}

}  // namespace zelvane
