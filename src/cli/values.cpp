// Command-line number grammar. See values.h.
#include "cli/values.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <limits>
#include <system_error>

namespace zelvane::cli {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal float syntax: digits with an optional fraction (or a
// fraction alone), an optional exponent. No sign here (the caller strips it).
bool decimal_syntax(std::string_view s) {
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

template <typename F>
Result<F, std::string> parse_float(std::string_view text) {
  if (text.empty()) return Err(std::string("cannot parse a number from an empty text"));
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  if (iequals(body, "nan"))
    return negative ? -std::numeric_limits<F>::quiet_NaN() : std::numeric_limits<F>::quiet_NaN();
  if (!decimal_syntax(body)) return Err(std::string("invalid float literal"));
  F value{};
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large rounds to infinity, too small to zero, as strtod does.
    std::string copy(body);
    if constexpr (std::is_same_v<F, float>) {
      value = std::strtof(copy.c_str(), nullptr);
    } else {
      value = std::strtod(copy.c_str(), nullptr);
    }
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return Err(std::string("invalid float literal"));
  }
  return negative ? -value : value;
}

}  // namespace

Result<uint64_t, std::string> parse_u64_value(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return Err(std::string("expected a whole number, found no digits"));
  for (char c : digits)
    if (!is_digit(c))
      return Err(std::string(
          "expected a whole number: decimal digits with an optional leading '+', nothing "
          "else"));
  uint64_t value = 0;
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10)
      return Err(std::string("number too large: at most 18446744073709551615"));
    value = value * 10 + d;
  }
  return value;
}

Result<uint16_t, std::string> parse_port_value(std::string_view text) {
  auto v = parse_u64_value(text);
  if (!v.ok()) {
    if (v.error().rfind("number too large", 0) == 0)
      return Err(std::string("number too large: a port is at most 65535"));
    return Err(std::move(v).error());
  }
  if (*v > 65535) return Err(std::string("number too large: a port is at most 65535"));
  return static_cast<uint16_t>(*v);
}

Result<double, std::string> parse_f64_value(std::string_view text) {
  return parse_float<double>(text);
}

Result<float, std::string> parse_f32_value(std::string_view text) {
  return parse_float<float>(text);
}

}  // namespace zelvane::cli
