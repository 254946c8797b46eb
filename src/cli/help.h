// Help, usage, version and error texts of a command-line grammar. Pure
// functions of the command table; any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/parse_error.h"
#include "cli/command_table.h"

namespace zelvane::cli {

// The chain of commands from the root to the one being shown; `names[i]` is
// the display name of `chain[i]` (the root's is the program name).
struct CommandPath {
  std::vector<const CommandSpec*> chain;
  std::vector<std::string> names;

  const CommandSpec& leaf() const { return *chain.back(); }
  std::string joined() const;  // "zelvane task add"; empty root names are left out
};

std::string render_usage(const CommandPath& path);
// `long_form`: the --help text; otherwise the -h text.
std::string render_help(const CommandPath& path, bool long_form);
// "error: {message}\n\nUsage: ...\n\nFor more information, try '--help'.\n"
std::string render_error(const CommandPath& path, std::string_view message);

ParseError make_error(const CommandPath& path, ParseErrorKind kind, std::string message);

// How an argument is named in messages: "--color <WHEN>", "<KEY>", "--json".
std::string arg_display(const ArgSpec& arg);

}  // namespace zelvane::cli
