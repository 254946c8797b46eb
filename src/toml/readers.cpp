/*
 * Turns nodes of a parsed tree into typed values, or into the first refusal met. Number nodes
 * still hold their literal, so ranges are checked here, by classify_integer and float_value.
 * Scalar readers check the kind before they convert, and invalid_type puts an overflow refusal
 * ahead of a type mismatch. read_toml_any and read_toml_free_table call each other to walk nested
 * values. Errors met inside tables rise through under_key, which builds the key path from the
 * inside out.
 */
#include "toml/readers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/value_text.h"
#include "toml/write.h"

namespace zelvane::toml {
namespace {

// __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef unsigned __int128 u128;

// The number type an integer literal first fits, tried in the order signed
// 64-bit, unsigned 64-bit, signed 128-bit, unsigned 128-bit.
enum class IntClass { kI64, kU64, kI128, kU128 };

// `magnitude` is the absolute value, so the lowest signed numbers need no special form; `negative`
// is false for zero, even when written `-0`.
struct IntValue {
  IntClass cls;
  bool negative;
  u128 magnitude;
};

// Peels digits off from the lowest up and puts each in front. Zero is answered first because the
// loop would leave the text empty.
std::string u128_decimal(u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

// Builds the magnitude at full width and picks the class only at the end, since the sign moves the
// limits. Expects a well-formed literal: digits are not checked against the radix.
TomlResult<IntValue> classify_integer(const TomlNode& node) {
  std::string_view lit = node.text;
  bool negative = false;
  if (!lit.empty() && (lit.front() == '+' || lit.front() == '-')) {
    negative = lit.front() == '-';
    lit.remove_prefix(1);
  }
  unsigned radix = 10;
  if (lit.size() > 2 && lit[0] == '0' && (lit[1] == 'x' || lit[1] == 'o' || lit[1] == 'b')) {
    radix = lit[1] == 'x' ? 16 : lit[1] == 'o' ? 8 : 2;
    lit.remove_prefix(2);
  }
  const u128 max = ~u128{0};
  u128 v = 0;
  for (char c : lit) {
    if (c == '_') continue;
    // `| 0x20` folds letters to lower case, so `F` and `f` both give 15.
    const unsigned d = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    // Tested before multiplying, because unsigned arithmetic would wrap silently. If the maximum
    // were 255 with radix 10, the digit 5 would allow v up to 25 (255 fits), but the digit 6 only
    // up to 24 (256 does not).
    if (v > (max - d) / radix) return Err(TomlReadError("integer number overflowed", node.span));
    v = v * radix + d;
  }
  const u128 i64_max = static_cast<u128>(std::numeric_limits<int64_t>::max());
  const u128 u64_max = static_cast<u128>(std::numeric_limits<uint64_t>::max());
  const u128 i128_max = max >> 1;
  IntClass cls;
  if (negative) {
    // Signed types reach one further below zero than above it: -9223372036854775808 is still kI64,
    // and one less becomes kI128. A negative literal never gets an unsigned class.
    if (v <= i64_max + 1) cls = IntClass::kI64;
    else if (v <= i128_max + 1) cls = IntClass::kI128;
    else return Err(TomlReadError("integer number overflowed", node.span));
  } else {
    cls = v <= i64_max ? IntClass::kI64 : v <= u64_max ? IntClass::kU64 : v <= i128_max ? IntClass::kI128 : IntClass::kU128;
  }
  // `-0` loses its sign here, which lets read_toml_u64 accept it as 0.
  return IntValue{cls, negative && v != 0, v};
}

std::string int_decimal(const IntValue& v) { return (v.negative ? "-" : "") + u128_decimal(v.magnitude); }

// The integer in the words of a refusal: "integer `5`", "integer `…` as i128".
std::string int_words(const IntValue& v) {
  std::string s = "integer `" + int_decimal(v) + "`";
  if (v.cls == IntClass::kI128) s += " as i128";
  if (v.cls == IntClass::kU128) s += " as u128";
  return s;
}

// Removes what std::from_chars does not take, underscores and a leading plus, and converts the
// rest without its sign. The sign is multiplied back in at the end, which keeps `-0.0` negative.
TomlResult<double> float_value(const TomlNode& node) {
  std::string lit;
  for (char c : node.text) {
    if (c != '_') lit += c;
  }
  bool negative = false;
  std::string_view body = lit;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (body == "inf") return sign * std::numeric_limits<double>::infinity();
  // copysign, because multiplying a NaN by -1 need not set its sign bit.
  if (body == "nan") return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  // from_chars gives the same code at both ends of the range and leaves `v` unchanged, so the
  // literal itself has to be examined.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small: tell them apart by the decimal exponent of the
    // first significant digit.
    long exp10 = 0;
    const size_t e = body.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view ex = body.substr(e + 1);
      const bool exneg = !ex.empty() && ex.front() == '-';
      if (!ex.empty() && (ex.front() == '+' || ex.front() == '-')) ex.remove_prefix(1);
      long x = 0;
      // Capped so that an exponent with many digits cannot overflow `x`.
      for (char c : ex) x = std::min<long>(x * 10 + (c - '0'), 1000000);
      exp10 = exneg ? -x : x;
    }
    const std::string_view mant = body.substr(0, e);
    const size_t dot = mant.find('.');
    const std::string_view ip = mant.substr(0, dot);
    long magnitude;
    // Finds the decimal place of the leading digit, before the exponent is applied: 123.4 gives 3,
    // 0.5 gives 0 and 0.001 gives -2.
    if (ip.find_first_not_of('0') != std::string_view::npos) {
      magnitude = static_cast<long>(ip.size() - ip.find_first_not_of('0'));
    } else {
      const std::string_view fp = dot == std::string_view::npos ? std::string_view{} : mant.substr(dot + 1);
      const size_t nz = fp.find_first_not_of('0');
      magnitude = nz == std::string_view::npos ? -1000000 : -static_cast<long>(nz);
    }
    // For `1e400` the sum is 1 + 400 = 401, so it is refused as too large; for `1e-400` it is
    // -399, and the result is a zero that keeps the sign.
    if (magnitude + exp10 > 0) return Err(TomlReadError("floating-point number overflowed", node.span));
    return sign * 0.0;
  }
  return sign * v;
}

// The words for an unexpected value, or the overflow refusal for a number.
TomlResult<std::string> found_words(const TomlNode& node) {
  // Numbers are converted before they are named, so an overflowing literal comes back as an error,
  // which invalid_type then returns in place of its own.
  switch (node.kind) {
    case NodeKind::kString: return describe_string(node.text);
    case NodeKind::kInteger: {
      auto v = classify_integer(node);
      if (!v.ok()) return Err(std::move(v).error());
      return int_words(*v);
    }
    case NodeKind::kFloat: {
      auto v = float_value(node);
      if (!v.ok()) return Err(std::move(v).error());
      return "floating point `" + (std::isnan(*v) ? std::string("NaN") : render_toml_float(*v)) + "`";
    }
    case NodeKind::kBoolean: return std::string(node.boolean ? "boolean `true`" : "boolean `false`");
    // Called a map because readers that want a table are handed a date-time as one, under
    // kDateTimeKey.
    case NodeKind::kDateTime: return std::string("map");
    case NodeKind::kArray: return std::string("sequence");
    case NodeKind::kTable: return std::string("map");
  }
  return std::string("map");
}

}  // namespace

std::string expected_words(std::span<const std::string_view> words) {
  std::string out;
  if (words.size() > 2) out += "one of ";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += words.size() == 2 ? " or " : ", ";
    out += "`" + std::string(words[i]) + "`";
  }
  return out;
}

TomlReadError invalid_type(const TomlNode& node, std::string_view expected) {
  auto words = found_words(node);
  if (!words.ok()) return std::move(words).error();
  return TomlReadError("invalid type: " + *words + ", expected " + std::string(expected), node.span);
}

// Runs the conversions for their refusals alone and drops the values. A bad number inside a table
// gains the keys that lead to it; arrays add nothing to the path.
TomlStatus check_numbers(const TomlNode& node) {
  switch (node.kind) {
    case NodeKind::kInteger: {
      auto v = classify_integer(node);
      if (!v.ok()) return Err(std::move(v).error());
      return {};
    }
    case NodeKind::kFloat: {
      auto v = float_value(node);
      if (!v.ok()) return Err(std::move(v).error());
      return {};
    }
    case NodeKind::kArray:
      for (const auto& item : node.items) ZELVANE_TRY(check_numbers(*item));
      return {};
    case NodeKind::kTable:
      for (const auto& [key, entry] : node.entries) {
        auto st = check_numbers(*entry.value);
        if (!st.ok()) return Err(under_key(std::move(st).error(), key, entry.value->span));
      }
      return {};
    default: return {};
  }
}

TomlReadError under_key(TomlReadError error, std::string_view key, Span at) {
  // Called at each table level as an error rises, so inserting at the front gives root-first
  // order: `c`, then `b`, `c`, then `a`, `b`, `c`. The innermost position wins, as a later call
  // finds it already set.
  error.key_path.insert(error.key_path.begin(), std::string(key));
  if (!error.position) error.position = at;
  return error;
}

TomlResult<std::string> read_toml_text(const TomlNode& node) {
  if (node.kind != NodeKind::kString) return Err(invalid_type(node, "a string"));
  return node.text;
}

TomlResult<bool> read_toml_bool(const TomlNode& node) {
  if (node.kind != NodeKind::kBoolean) return Err(invalid_type(node, "a boolean"));
  return node.boolean;
}

TomlResult<uint64_t> read_toml_u64(const TomlNode& node) {
  if (node.kind != NodeKind::kInteger) return Err(invalid_type(node, "u64"));
  auto v = classify_integer(node);
  if (!v.ok()) return Err(std::move(v).error());
  // -5 is refused as an invalid value, but a literal that needs 128 bits as an invalid type. Past
  // both tests the magnitude fits 64 bits, so the cast loses nothing.
  if (v->cls == IntClass::kI64 && v->negative) {
    return Err(TomlReadError("invalid value: " + int_words(*v) + ", expected u64", node.span));
  }
  if (v->cls == IntClass::kI128 || v->cls == IntClass::kU128) {
    return Err(TomlReadError("invalid type: " + int_words(*v) + ", expected u64", node.span));
  }
  return static_cast<uint64_t>(v->magnitude);
}

TomlResult<std::vector<std::string>> read_toml_text_list(const TomlNode& node) {
  return read_toml_list<std::string>(node, read_toml_text);
}

// Takes the word as a string, or as the single key of a table whose content is an empty table or
// array: "fast" and { fast = {} } give the same index.
TomlResult<size_t> read_toml_enum(const TomlNode& node, std::span<const std::string_view> words) {
  const auto word_index = [&](const std::string& word) -> TomlResult<size_t> {
    for (size_t i = 0; i < words.size(); ++i) {
      if (word == words[i]) return i;
    }
    if (words.empty()) return Err(TomlReadError("unknown variant `" + word + "`, there are no variants", node.span));
    return Err(TomlReadError("unknown variant `" + word + "`, expected " + expected_words(words), node.span));
  };
  if (node.kind == NodeKind::kString) return word_index(node.text);
  // Treated like a table keyed by kDateTimeKey, so it is an unknown variant unless `words` holds
  // that key.
  if (node.kind == NodeKind::kDateTime) return word_index(std::string(kDateTimeKey));
  if (node.kind != NodeKind::kTable) {
    // Lets an overflowing number, even one nested in an array, be refused as such before the
    // general message.
    ZELVANE_TRY(check_numbers(node));
    return Err(TomlReadError("wanted string or table", node.span));
  }
  if (node.entries.empty()) return Err(TomlReadError("wanted exactly 1 element, found 0 elements", node.span));
  if (node.entries.size() > 1) {
    return Err(TomlReadError("wanted exactly 1 element, more than 1 element", node.span));
  }
  const auto& [key, entry] = *node.entries.begin();
  // The word is looked up before its content is examined, so an unknown word is reported even when
  // the content is wrong too.
  auto idx = word_index(key);
  if (!idx.ok()) return idx;
  const TomlNode& content = *entry.value;
  // Refusals about the content point at the whole outer table, not at the content itself.
  switch (content.kind) {
    case NodeKind::kTable:
      if (!content.entries.empty()) return Err(TomlReadError("expected empty table", node.span));
      return idx;
    case NodeKind::kArray:
      if (!content.items.empty()) return Err(TomlReadError("expected empty array", node.span));
      return idx;
    case NodeKind::kString: return Err(TomlReadError("expected table, found string", node.span));
    case NodeKind::kInteger: return Err(TomlReadError("expected table, found integer", node.span));
    case NodeKind::kFloat: return Err(TomlReadError("expected table, found float", node.span));
    case NodeKind::kBoolean: return Err(TomlReadError("expected table, found boolean", node.span));
    case NodeKind::kDateTime: return Err(TomlReadError("expected table, found datetime", node.span));
  }
  return idx;
}

TomlResult<TomlValue> read_toml_any(const TomlNode& node) {
  switch (node.kind) {
    case NodeKind::kString: return TomlValue{node.text};
    case NodeKind::kBoolean: return TomlValue{node.boolean};
    case NodeKind::kDateTime: return TomlValue{TomlDateTime{node.text}};
    case NodeKind::kInteger: {
      auto v = classify_integer(node);
      if (!v.ok()) return Err(std::move(v).error());
      // TomlValue has int64_t as its one integer type, so wider classes are refused rather than
      // narrowed.
      if (v->cls == IntClass::kU64) return Err(TomlReadError("u64 value was too large", node.span));
      if (v->cls != IntClass::kI64) {
        return Err(TomlReadError("invalid type: " + int_words(*v) + ", expected any valid TOML value", node.span));
      }
      // The lowest value has magnitude 2^63, which int64_t cannot hold, so one is taken off before
      // negating and one after: for -5, 5 - 1 = 4, then -4 - 1 = -5. `negative` implies a
      // magnitude of at least 1, so the subtraction cannot wrap.
      const int64_t n = v->negative ? static_cast<int64_t>(-static_cast<int64_t>(v->magnitude - 1) - 1)
                                    : static_cast<int64_t>(v->magnitude);
      return TomlValue{n};
    }
    case NodeKind::kFloat: {
      auto v = float_value(node);
      if (!v.ok()) return Err(std::move(v).error());
      return TomlValue{*v};
    }
    case NodeKind::kArray: {
      TomlValue::Array out;
      for (const auto& item : node.items) {
        auto r = read_toml_any(*item);
        // Passed up as it is: the element's index is not added to the key path.
        if (!r.ok()) return r;
        out.push_back(std::move(r).value());
      }
      return TomlValue{std::move(out)};
    }
    case NodeKind::kTable: {
      auto t = read_toml_free_table(node);
      if (!t.ok()) return Err(std::move(t).error());
      return TomlValue{std::move(t).value()};
    }
  }
  return TomlValue{};
}

TomlResult<TomlTable> read_toml_free_table(const TomlNode& node) {
  // The date-time becomes a one-entry table holding a plain string, whereas read_toml_any keeps it
  // as a TomlDateTime.
  if (node.kind == NodeKind::kDateTime) {
    TomlTable t;
    t.emplace(std::string(kDateTimeKey), TomlValue{node.text});
    return t;
  }
  if (node.kind != NodeKind::kTable) return Err(invalid_type(node, "a map"));
  TomlTable out;
  for (const auto& [key, entry] : node.entries) {
    auto r = read_toml_any(*entry.value);
    // Entries come in bytewise key order, so with several bad values the one reported need not be
    // the first in the document.
    if (!r.ok()) return Err(under_key(std::move(r).error(), key, entry.value->span));
    if (!out.emplace(key, std::move(r).value()).second) {
      return Err(TomlReadError("duplicate key: `" + key + "`", entry.key));
    }
  }
  return out;
}

}  // namespace zelvane::toml
