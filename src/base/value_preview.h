// Stored values shortened for display beside others: the bytes read as
// UTF-8, each invalid sequence replaced by U+FFFD, cut to a number of
// characters with "…" after a cut. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zelvane/entry.h"

namespace zelvane {

inline constexpr size_t kValuePreviewChars = 300;

// The text of `bytes` cut to `max_chars` characters, "…" added after a cut.
std::string text_preview(std::string_view bytes, size_t max_chars);

// The entry's value cut to 300 characters (the Brain's diff); "" for none.
std::string value_preview(const EntryRef& entry);

}  // namespace zelvane
