// The texts that describe a value inside a refusal (`integer `5``, `string
// "a"`, "one of `a`, `b`"), shared by the JSON and TOML readers so that both
// word their refusals alike. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelvane {

// Descriptions of an unexpected value (the first `{}` of the invalid-type and
// invalid-value texts).
std::string describe_unsigned(uint64_t v);  // integer `5`
std::string describe_signed(int64_t v);     // integer `-1`
std::string describe_float(double v);       // floating point `1.0`
std::string describe_string(std::string_view s);  // string "a\nb"
std::string_view describe_bool(bool b);     // boolean `true`
inline constexpr std::string_view kDescribeNull = "null";
inline constexpr std::string_view kDescribeSequence = "sequence";
inline constexpr std::string_view kDescribeMap = "map";
inline constexpr std::string_view kDescribeUnitVariant = "unit variant";

// The shortest decimal text that reads back as `v`, in decimal notation for
// magnitudes from 1e-5 up to 1e16 (with ".0" when it has no fraction), else
// as <digits>e<exponent>.
std::string format_float_shortest(double v);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// "struct <name>" and "struct <name> with <n> element(s)".
std::string struct_text(std::string_view name);
std::string struct_len_text(std::string_view name, size_t fields);

}  // namespace zelvane
