// Shortened value texts.
#include "base/value_preview.h"

#include "platform/unicode.h"

namespace zelvane {

std::string text_preview(std::string_view bytes, size_t max_chars) {
  std::string text = platform::utf8_lossy(bytes);
  size_t at = 0;
  for (size_t chars = 0; chars < max_chars && at < text.size(); ++chars) (void)platform::next_code_point(text, at);
  if (at >= text.size()) return text;
  text.resize(at);
  text += "\xE2\x80\xA6";
  return text;
}

std::string value_preview(const EntryRef& entry) {
  return entry && entry->value ? text_preview(*entry->value, kValuePreviewChars) : std::string();
}

}  // namespace zelvane
