// Value-mode field readers over nlohmann::ordered_json.
#include "json/value.h"

namespace zelvane {

namespace {

// A parsed number as the text-mode reader would have seen it. A signed
// value that is not negative (one built in code rather than parsed) counts
// as unsigned.
JsonNumber number_of(const ordered_json& v) {
  // Must come before the integer test, which nlohmann also answers true for unsigned numbers: a
  // value above INT64_MAX read as int64_t would come out negative.
  if (v.is_number_unsigned()) return {JsonNumber::Kind::kUnsigned, v.get<uint64_t>(), 0, 0};
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= 0) return {JsonNumber::Kind::kUnsigned, static_cast<uint64_t>(i), 0, 0};
    return {JsonNumber::Kind::kNegative, 0, i, 0};
  }
  // Callers make sure that v is a number, so only a float is left here.
  return {JsonNumber::Kind::kFloat, 0, 0, v.get<double>()};
}

// T must be able to hold max, as the cast relies on that comparison alone. An integer out of range
// is an invalid value, but a float is an invalid type even when it is whole: for u32, 4294967296
// and -1 are invalid values, 5.0 an invalid type.
template <typename T>
Result<T, JsonError> unsigned_from_value(const ordered_json& v, uint64_t max, std::string_view expected) {
  if (!v.is_number()) return Err(json_invalid_type(describe_json_value(v), expected));
  JsonNumber n = number_of(v);
  switch (n.kind) {
    case JsonNumber::Kind::kUnsigned:
      if (n.u <= max) return static_cast<T>(n.u);
      return Err(json_invalid_value(describe_unsigned(n.u), expected));
    case JsonNumber::Kind::kNegative: return Err(json_invalid_value(describe_signed(n.i), expected));
    case JsonNumber::Kind::kFloat: break;
  }
  return Err(json_invalid_type(describe_float(n.f), expected));
}

}  // namespace

std::string describe_json_value(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null: return std::string(kDescribeNull);
    case ordered_json::value_t::boolean: return std::string(describe_bool(v.get<bool>()));
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float: return number_of(v).describe();
    case ordered_json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case ordered_json::value_t::array: return std::string(kDescribeSequence);
    case ordered_json::value_t::object: return std::string(kDescribeMap);
    case ordered_json::value_t::binary: return "byte array";
    case ordered_json::value_t::discarded: break;
  }
  // Only a discarded value gets here; the other kinds have returned above.
  return "unit value";
}

Result<std::string, JsonError> string_from_value(const ordered_json& v) {
  if (!v.is_string()) return Err(json_invalid_type(describe_json_value(v), "a string"));
  return v.get<std::string>();
}

Result<bool, JsonError> bool_from_value(const ordered_json& v) {
  if (!v.is_boolean()) return Err(json_invalid_type(describe_json_value(v), "a boolean"));
  return v.get<bool>();
}

Result<uint32_t, JsonError> u32_from_value(const ordered_json& v) {
  return unsigned_from_value<uint32_t>(v, UINT32_MAX, "u32");
}

// With the largest uint64_t as max the range check cannot fail, so among integers only negative
// ones are refused.
Result<uint64_t, JsonError> u64_from_value(const ordered_json& v) {
  return unsigned_from_value<uint64_t>(v, UINT64_MAX, "u64");
}

Result<int32_t, JsonError> i32_from_value(const ordered_json& v) {
  if (!v.is_number()) return Err(json_invalid_type(describe_json_value(v), "i32"));
  JsonNumber n = number_of(v);
  switch (n.kind) {
    case JsonNumber::Kind::kUnsigned:
      // The limit is widened to uint64_t so that both sides compare as unsigned; 2147483648 is the
      // first value refused.
      if (n.u <= static_cast<uint64_t>(INT32_MAX)) return static_cast<int32_t>(n.u);
      return Err(json_invalid_value(describe_unsigned(n.u), "i32"));
    case JsonNumber::Kind::kNegative:
      // number_of gives kNegative only for values below zero, so the lower bound is the only one
      // to check: -2147483648 passes, -2147483649 does not.
      if (n.i >= INT32_MIN) return static_cast<int32_t>(n.i);
      return Err(json_invalid_value(describe_signed(n.i), "i32"));
    case JsonNumber::Kind::kFloat: break;
  }
  return Err(json_invalid_type(describe_float(n.f), "i32"));
}

// Stops at the first element that is not a string and returns that element's error, which does not
// say where in the list it stood. An empty array gives an empty list.
Result<std::vector<std::string>, JsonError> string_list_from_value(const ordered_json& v) {
  return list_from_value<&string_from_value>(v);
}

}  // namespace zelvane
