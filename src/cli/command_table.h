// The declarative model of a command-line grammar: commands with their
// arguments, nested subcommands and help texts. One table of this shape
// (grammar.cpp) drives the parser, the help, the batch-script line and every
// completion generator. Specs are immutable once built; any thread may read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvane::cli {

// What kind of value an argument takes; the parser checks it while matching.
enum class ValueKind {
  kFlag,    // no value; true when given
  kText,    // anything, the empty text included
  kU64,     // whole number 0 ..= 2^64-1: decimal digits, optional leading '+'
  kCount,   // same range as kU64 (machine word)
  kPort,    // whole number 0 ..= 65535
  kF32,     // decimal or exponent syntax, optional sign, inf/infinity/nan
  kF64,
  kChoice,  // one of `choices`, matched exactly
};

struct ArgSpec {
  std::string id;          // field name: where the parser stores the value
  std::string long_name;   // without "--"; empty for a positional
  char short_name = 0;     // 0 for none
  std::string value_name;  // shown as <VALUE_NAME>; empty for a flag
  ValueKind kind = ValueKind::kText;
  std::vector<std::string> choices;
  std::string default_value;  // meaningful when has_default
  bool has_default = false;
  bool required = false;
  bool repeatable = false;  // each occurrence adds one value
  bool global = false;      // accepted on every subcommand below its owner
  bool hidden = false;      // parsed, but left out of help and completions
  std::string help;
  std::string long_help;    // shown by --help in place of `help` when set
  std::vector<std::string> conflicts_with;  // ids; only options actually given count
  std::vector<std::string> requires_;       // ids that must be given with this one

  bool positional() const { return long_name.empty() && short_name == 0; }
  bool takes_value() const { return kind != ValueKind::kFlag; }
};

struct CommandSpec {
  std::string name;
  std::string about;       // one-line summary
  std::string long_about;  // description shown by --help; empty for none
  bool hidden = false;
  std::string version;     // non-empty: accepts -V/--version (propagated)
  bool subcommand_required = false;
  bool help_when_empty = false;  // no argument at all shows the help (as an error)
  bool first_word_is_argument = false;  // no program name in front (script lines)
  std::vector<ArgSpec> args;  // positionals in order, options in help order
  std::vector<CommandSpec> subcommands;

  const CommandSpec* find_subcommand(std::string_view n) const {
    for (const auto& s : subcommands)
      if (s.name == n) return &s;
    return nullptr;
  }
  const ArgSpec* find_arg(std::string_view id) const {
    for (const auto& a : args)
      if (a.id == id) return &a;
    return nullptr;
  }
};

// The root of the `zelvane` command, built once per process.
const CommandSpec& cli_command();
// The root of one batch-script line, built once per process.
const CommandSpec& script_line_command();

}  // namespace zelvane::cli
