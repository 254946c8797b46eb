// parse_toml_document: the TOML 1.1.0 parser every document of the program goes
// through. It keeps the byte span of every key, value, header and statement.
// Stateless; any thread may parse its own documents.
#pragma once

#include <string_view>

#include "toml/read_error.h"
#include "toml/tree.h"
#include "zelvane/result.h"

namespace zelvane::toml {

// Nesting of arrays and inline tables (and the keys of one path) beyond this
// many levels is refused with "recursion limit".
inline constexpr int kMaxNesting = 80;

// Parses the whole text. A refusal carries the document text and the position
// of the fault. A key given twice in one table is refused with "duplicate key".
Result<TomlDocument, TomlReadError> parse_toml_document(std::string_view text);

}  // namespace zelvane::toml
