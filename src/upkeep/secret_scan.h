// The secret scan: refuses a text that looks like a credential, naming the
// rule, the field and where the match starts, never the matched text. The
// rules are the compiled-in secret rules document, compiled once per process.
// Any thread may call; the compiled rules are shared read-only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelvane/result.h"

namespace zelvane::upkeep {

// What a refused write reports. The matched text is never kept.
struct SecretFinding {
  std::string rule;         // the rule's id
  std::string description;  // the rule's description
  std::string field;        // the caller's name for the scanned text
  uint64_t line = 0;        // from 1; only line feeds count
  uint64_t column = 0;      // from 1, in characters
  bool operator==(const SecretFinding&) const = default;
};

class SecretError {
 public:
  struct Finding { SecretFinding finding; };
  struct UnknownRule { std::string id; };        // an allow_secret piece that names no rule
  struct PolicyRefused { std::string text; };    // the machine policy's refusal of overrides
  struct RulesNotLoaded { std::string text; };   // the loader's text

  using Data = std::variant<Finding, UnknownRule, PolicyRefused, RulesNotLoaded>;

  SecretError() = default;
  SecretError(Data data) : data_(std::move(data)) {}  // NOLINT: implicit on purpose
  const Data& data() const { return data_; }
  // The finding, when this is one.
  const SecretFinding* finding() const;
  std::string text() const;  // secret_error_text

 private:
  Data data_;
};

// The texts of each variant (see secret_scan.cpp for the exact wording).
std::string secret_error_text(const SecretError& error);

// The rule ids in document order; empty when the rules did not load.
std::vector<std::string> secret_rule_ids();

// Nothing found, or the first finding of the first rule (in document order)
// that matches anywhere in `text` and is not in `allowed`; or RulesNotLoaded.
Status<SecretError> scan_for_secrets(std::string_view field, std::string_view text,
                                     std::span<const std::string> allowed);

// The randomness test of an assigned value: at least 16 characters, at least
// 10 distinct ones, and at least three of the kinds lower case, upper case,
// digit and other (whole-number counting only).
bool looks_random(std::string_view value);

// Line and column (from 1) of the byte offset `at` in `text`: lines counted
// by line feeds, columns in characters.
std::pair<uint64_t, uint64_t> line_and_column(std::string_view text, size_t at);

}  // namespace zelvane::upkeep
