// Entry points of the command-line model: the whole `zelvane` command line
// (`parse_cli_args`, `parse_command_line`) and one batch-script line
// (`split_script_line`, `parse_script_line`). Nothing here prints; callers
// decide where texts go. Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command.h"
#include "cli/parse_error.h"
#include "zelvane/result.h"

namespace zelvane::cli {

// `argv[0]` is the program's path (its file name shows in usage lines); the
// rest are the arguments. Help and version requests come back as errors of
// the display kinds.
Result<Cli, ParseError> parse_cli_args(std::span<const std::string> argv);

// What the run entry does with a command line: either a command to run, or
// a text to print on a stream with an exit status.
struct ParseOutcome {
  enum class Stream { kStdout, kStderr };
  struct Print {
    std::string text;
    Stream stream;
    int status;
  };
  std::variant<Cli, Print> value;

  bool ok() const { return value.index() == 0; }
  const Cli& cli() const { return std::get<Cli>(value); }
  const Print& print() const { return std::get<Print>(value); }
};
ParseOutcome parse_command_line(std::span<const std::string> argv);

// Cuts one script line into words with shell-like quoting. Errors: "line
// ends inside an unclosed quote", "line ends with a trailing backslash".
Result<std::vector<std::string>, std::string> split_script_line(std::string_view line);

// Parses the words of one batch-script line (no program name in front).
Result<ScriptLine, ParseError> parse_script_line(std::span<const std::string> words);

// The commonest script line, `put KEY VALUE` and nothing else (no word that
// starts with '-', both valid UTF-8, neither empty), read without the
// grammar: what parse_script_line gives for it. Nothing for any other line.
std::optional<ScriptLine> plain_put_line(std::span<const std::string> words);

// The same plain put read straight from the line's text, when nothing in the
// line needs the splitter's other rules or holds a comment: words apart by
// ASCII white space, each made of runs of plain ASCII (no quote, backslash,
// `#` or white space) and single-quoted runs. Sets `put`'s key and value to
// what split_script_line and then plain_put_line give for the line (its other
// members are left as they are, so a caller may reuse one Put and its
// buffers line after line) and answers true; false for any other line, which
// then goes the long way with the same result or refusal as before (`put`'s
// key and value are then unspecified).
bool read_plain_put(std::string_view line, command::Put& put);

}  // namespace zelvane::cli
