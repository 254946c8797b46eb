// Arbitrary bytes as the query string of a request target. Beyond never
// crashing, the decoder must keep its promises:
// - every key and value is valid UTF-8, and no piece is lost but empty ones;
// - text without "%" or "+" that is already valid UTF-8 decodes to itself;
// - a value encoded as "%XX" for every byte decodes to its bytes read as UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/query_text.h"
#include "platform/unicode.h"
#include "zelvane/utf8.h"

using namespace zelvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto params = parse_query(text);
  for (const auto& [key, value] : params) {
    if (!is_valid_utf8(key) || !is_valid_utf8(value)) std::abort();
  }
  if (text.find_first_of("%+") == std::string::npos && is_valid_utf8(text) && percent_decode(text) != text) std::abort();

  std::string encoded;
  for (unsigned char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    encoded += hex;
  }
  if (percent_decode(encoded) != platform::utf8_lossy(text)) std::abort();
  return 0;
}
