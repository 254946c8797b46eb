// What a tool call gives: a JSON result or a ToolError (an unknown tool, a
// message, a store failure, a refused secret). A leaf of the tool layer: the
// arms and the dispatcher both include it. Plain values; any thread may copy
// them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "json/value.h"
#include "upkeep/secret_scan.h"
#include "zelvane/result.h"
#include "zelvane/store_error.h"

namespace zelvane::tools {

enum class ToolErrorKind : uint8_t {
  UnknownTool = 0,
  Message = 1,
  StoreFailure = 2,
  SecretRefused = 3,
};

class ToolError {
 public:
  struct UnknownTool { std::string name; };
  struct Message { std::string text; };
  struct StoreFailure { StoreError error; };
  struct SecretRefused { upkeep::SecretError error; };
  using Data = std::variant<UnknownTool, Message, StoreFailure, SecretRefused>;

  ToolError() = default;
  ToolError(Data data) : data_(std::move(data)) {}  // NOLINT: implicit on purpose

  ToolErrorKind kind() const { return static_cast<ToolErrorKind>(data_.index()); }
  const Data& data() const { return data_; }
  template <typename V>
  const V* as() const { return std::get_if<V>(&data_); }

  // UnknownTool: "no tool named `{}`; available tools: {}" (the tools' names
  // in table order, joined by ", "); Message: the text; StoreFailure: the
  // store error's text; SecretRefused: the secret scan's text.
  std::string text() const;
  // The secret scan's finding, for a write refused by a matched rule.
  const upkeep::SecretFinding* secret_finding() const;

 private:
  Data data_;
};

using ToolOutcome = Result<ordered_json, ToolError>;

}  // namespace zelvane::tools
