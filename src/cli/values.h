// Readers of command-line values: whole numbers (decimal digits with an
// optional leading '+', no octal, no hexadecimal, overflow refused), ports,
// 32- and 64-bit floats. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zelvane/result.h"

namespace zelvane::cli {

// Each returns the value, or the reason the text is not one (a short
// phrase that follows "invalid value 'x' for '--opt': ").
Result<uint64_t, std::string> parse_u64_value(std::string_view text);
Result<uint16_t, std::string> parse_port_value(std::string_view text);
Result<double, std::string> parse_f64_value(std::string_view text);
Result<float, std::string> parse_f32_value(std::string_view text);

}  // namespace zelvane::cli
