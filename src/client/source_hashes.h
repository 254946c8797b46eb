// The current hashes of a write's source files, computed on the project's
// machine by the side that sends the write (the command line, the proxy) and
// sent along as its "source_hashes". Any thread; the cache may be shared.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "platform/env.h"
#include "upkeep/facts.h"

namespace zelvane::client {

// An object from each checked source path (in byte order, each once) to its
// hash text, or null when the file cannot be read. Never fails.
ordered_json source_hashes_value(const std::vector<std::string>& paths, const std::filesystem::path& root,
                                 upkeep::SourceHashCache& cache, platform::Env& env = platform::Env::system());

// For a `zelvane_put` call whose "sources" is a list of strings that passes
// the path check: sets "source_hashes" to source_hashes_value of the checked
// paths (appended when absent, replaced in place when given). Anything else
// leaves the arguments as they are: the daemon judges them.
void add_source_hashes(std::string_view tool, ordered_json& args, const std::filesystem::path& root,
                       upkeep::SourceHashCache& cache, platform::Env& env = platform::Env::system());

}  // namespace zelvane::client
