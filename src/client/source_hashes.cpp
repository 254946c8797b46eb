// Source hashes of a write; see source_hashes.h.
#include "client/source_hashes.h"

#include <map>
#include <optional>

namespace zelvane::client {

ordered_json source_hashes_value(const std::vector<std::string>& paths, const std::filesystem::path& root,
                                 upkeep::SourceHashCache& cache, platform::Env& env) {
  std::map<std::string, std::optional<std::string>> hashes;  // byte order, each path once
  uint64_t budget = 0;
  for (const std::string& path : paths) {
    if (hashes.contains(path)) continue;
    hashes[path] = upkeep::hash_source_file(cache, root, path, budget, env);
  }
  ordered_json value = ordered_json::object();
  for (auto& [path, hash] : hashes) value[path] = hash ? ordered_json(*hash) : ordered_json(nullptr);
  return value;
}

}  // namespace zelvane::client
