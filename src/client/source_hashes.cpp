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

void add_source_hashes(std::string_view tool, ordered_json& args, const std::filesystem::path& root,
                       upkeep::SourceHashCache& cache, platform::Env& env) {
  if (tool != "zelvane_put" || !args.is_object()) return;
  auto sources = args.find("sources");
  if (sources == args.end() || !sources->is_array()) return;
  std::vector<std::string> paths;
  for (const ordered_json& path : *sources) {
    if (!path.is_string()) return;
    paths.push_back(path.get<std::string>());
  }
  auto checked = upkeep::check_source_paths(paths);
  if (!checked) return;
  args["source_hashes"] = source_hashes_value(*checked, root, cache, env);
}

}  // namespace zelvane::client
