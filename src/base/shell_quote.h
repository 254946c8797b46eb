// Quoting a text for a POSIX shell, so that a stored text shown inside a
// suggested command stays one word when the command is pasted. Pure; any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// The text as it is when it holds only letters, digits and `_-./+:@%=,`;
// otherwise wrapped in single quotes, each single quote written as '\''.
// An empty text is ''.
std::string shell_quoted(std::string_view text);

}  // namespace zelvane
