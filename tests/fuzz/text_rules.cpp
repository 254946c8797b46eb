// Arbitrary bytes through the text rules that see outside text: UTF-8 repair,
// word splitting, excerpts and namespace normalisation must never crash and
// must keep their promises (valid UTF-8 out, valid namespaces out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "persist/namespace.h"
#include "platform/unicode.h"
#include "search/word_score.h"
#include "zelvane/utf8.h"

using namespace zelvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string repaired = platform::utf8_lossy(bytes);
  if (!is_valid_utf8(repaired)) std::abort();
  if (is_valid_utf8(bytes) && repaired != bytes) std::abort();

  for (const auto& word : search::query_words(repaired)) {
    if (word.empty() || !is_valid_utf8(word)) std::abort();
  }

  const uint64_t position = size > 0 ? data[0] * 8u : 0;
  const std::string excerpt = search::excerpt_text(repaired, position);
  if (!is_valid_utf8(excerpt)) std::abort();
  if (platform::code_point_count(excerpt) > search::kExcerptChars + 2) std::abort();

  if (auto ns = persist::normalise_namespace(bytes)) {
    if (persist::check_namespace(*ns)) std::abort();
  }
  (void)persist::check_namespace(bytes);
  (void)platform::trim_whitespace(bytes);
  return 0;
}
