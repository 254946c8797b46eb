// The current hashes of a write's source files, computed on the project's
// machine by the side that sends the write (the command line, the proxy) and
// sent along as its "source_hashes". Any thread; the cache may be shared.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "json/value.h"
#include "platform/env.h"
#include "upkeep/facts.h"

namespace zelvane::client {

// An object from each checked source path (in byte order, each once) to its
// hash text, or null when the file cannot be read. Never fails.
ordered_json source_hashes_value(const std::vector<std::string>& paths, const std::filesystem::path& root,
                                 upkeep::SourceHashCache& cache, platform::Env& env = platform::Env::system());

}  // namespace zelvane::client
