// ParseError: every way a command line or a script line can fail to parse,
// including the requests for help and for the version, with the text to
// print. A plain value; any thread may copy it.
#pragma once

#include <string>

namespace zelvane::cli {

enum class ParseErrorKind {
  kDisplayHelp,          // -h, --help, `help`: standard output, status 0
  kDisplayVersion,       // -V, --version: standard output, status 0
  kDisplayHelpOnMissing, // help shown because nothing was given: standard error, status 1
  kUnknownArgument,
  kInvalidValue,
  kMissingValue,
  kUnexpectedValue,
  kDuplicateArgument,
  kInvalidSubcommand,
  kMissingSubcommand,
  kMissingRequiredArgument,
  kArgumentConflict,
  kInvalidUtf8,
};

struct ParseError {
  ParseErrorKind kind;
  std::string message;   // the message alone, without "error: " or usage
  std::string rendered;  // the whole text to print, ending with a line feed

  bool to_stdout() const {
    return kind == ParseErrorKind::kDisplayHelp || kind == ParseErrorKind::kDisplayVersion;
  }
  int exit_status() const { return to_stdout() ? 0 : 1; }
};

}  // namespace zelvane::cli
