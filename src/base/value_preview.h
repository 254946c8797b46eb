// A stored value shortened for display beside others (the Brain's diff): the
// bytes read as UTF-8, each invalid sequence replaced by U+FFFD, cut to 300
// characters with "…" after a cut. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "zelvane/entry.h"

namespace zelvane {

inline constexpr size_t kValuePreviewChars = 300;

std::string value_preview(const EntryRef& entry);

}  // namespace zelvane
