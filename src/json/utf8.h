// UTF-8 validation for the JSON readers: well-formed sequences only (no
// overlong forms, no surrogates, nothing above U+10FFFF). Pure; any thread.
#pragma once

#include <string_view>

namespace zelvane {

bool is_valid_utf8(std::string_view bytes);

}  // namespace zelvane
