// The matcher: checks an argument list against a CommandSpec tree and
// collects the values (`Matches`), with defaults filled in. Pure; any thread
// may call it. Help, usage and error texts come from help.h.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse_error.h"
#include "cli/command_table.h"
#include "zelvane/result.h"

namespace zelvane::cli {

// The values matched for one command level. Every value was checked
// against its argument's kind while matching. Flags hold "true" or "false";
// arguments with defaults hold the default when not given.
struct Matches {
  const CommandSpec* decl = nullptr;
  std::vector<std::string> path;  // command names from the root down, root's display name first
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::set<std::string, std::less<>> given;  // ids that appeared on the line
  std::string sub_name;                      // empty when no subcommand was matched
  std::unique_ptr<Matches> sub;

  const std::vector<std::string>* get(std::string_view id) const {
    auto it = values.find(id);
    return it == values.end() ? nullptr : &it->second;
  }
};

// `words` are the arguments after the program name (for a script line, all
// words). `program` is the name usage lines show for the root ("" for a
// script line).
Result<Matches, ParseError> match_arguments(const CommandSpec& root, std::string_view program,
                                            std::span<const std::string> words);

}  // namespace zelvane::cli
