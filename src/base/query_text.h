// The query string of a request target as a map: pieces split at "&", key
// and value percent-decoded and read as UTF-8. Pure; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

// "+" is a space, "%" and two hex digits is that byte, any other "%" stays;
// the bytes are then read as UTF-8, each invalid sequence becoming U+FFFD.
std::string percent_decode(std::string_view text);

// Pieces split at "&", empty ones skipped, key and value at the first "=",
// both percent-decoded; a later key replaces an earlier one.
std::map<std::string, std::string> parse_query(const std::optional<std::string>& query);

}  // namespace zelvane
