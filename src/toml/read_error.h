// The refusal that every TOML parse and read produces, and its rendering for
// people ("TOML parse error at line 3, column 19" with the offending line and
// carets). A plain value; any thread may build and render its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toml/tree.h"

namespace zelvane::toml {

struct TomlReadError {
  std::string message;                        // the refusal text, never a position
  std::optional<Span> position;               // what is at fault, when known
  std::shared_ptr<const std::string> text;    // the whole document, when attached
  std::vector<std::string> key_path;          // root first; array positions left out

  TomlReadError() = default;
  explicit TomlReadError(std::string msg) : message(std::move(msg)) {}
  TomlReadError(std::string msg, Span at) : message(std::move(msg)), position(at) {}
};

// The error as shown to users: with line, column, the line and carets when it
// has both a position and the text, else the message and its key path. Always
// ends with a line feed.
std::string render_toml_error(const TomlReadError& error);

}  // namespace zelvane::toml
