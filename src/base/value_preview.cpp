// Shortened value texts.
#include "base/value_preview.h"

#include "platform/unicode.h"

namespace zelvane {

std::string value_preview(const EntryRef& entry) {
  std::string text = entry && entry->value ? platform::utf8_lossy(*entry->value) : std::string();
  size_t at = 0;
  for (size_t chars = 0; chars < kValuePreviewChars && at < text.size(); ++chars)
    (void)platform::next_code_point(text, at);
  if (at >= text.size()) return text;
  text.resize(at);
  text += "\xE2\x80\xA6";
  return text;
}

}  // namespace zelvane
