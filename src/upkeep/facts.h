// Facts: entries that name the project files they were learned from. The
// checking of source paths, the file hash (BLAKE3 of the first 8 MiB then the
// size), its cache, and the marking of fact views in a result as "fresh",
// "stale" or "unverified".
//
// Threads: check_source_paths is pure. A SourceHashCache may be shared by
// concurrent calls: its mutex is held only for a lookup or a store, never
// while a file is read. fact_freshness changes only the value it is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "platform/env.h"
#include "zelvane/entry.h"
#include "zelvane/operation.h"
#include "zelvane/result.h"

namespace zelvane::upkeep {

inline constexpr size_t kMaxFactSources = 32;
inline constexpr size_t kMaxSourcePathBytes = 1024;
inline constexpr uint64_t kHashedPrefixBytes = 8ull << 20;  // of each file
inline constexpr uint64_t kHashBudgetBytes = 64ull << 20;   // of one marking pass

// Meta names under this prefix are the system's own: a caller may not set them.
inline constexpr std::string_view kReservedMetaPrefix = "zelvane.";
// Reserved meta names: the writer, and the source paths of a fact.
inline constexpr std::string_view kMetaBy = kWriterStamp;
inline constexpr std::string_view kMetaSources = "zelvane.sources";

// The paths as one compact JSON array of strings.
std::string sources_text(const std::vector<std::string>& paths);
// The paths `zelvane.sources` names; nothing when it is absent or is not
// exactly a JSON array of strings.
std::optional<std::vector<std::string>> entry_sources(const Meta& meta);
bool entry_has_sources(const Meta& meta);

// The normalised list (relative, "/" between parts, no empty, "." or ".."
// parts, each once, in the given order), or the refusal text.
Result<std::vector<std::string>, std::string> check_source_paths(const std::vector<std::string>& paths);

// Hashes computed for (full path, size, modification time).
class SourceHashCache {
 public:
  struct Item {
    std::string hash;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
  };
  std::optional<std::string> find(const std::filesystem::path& path, uint64_t size, int64_t mtime_ns) const;
  void store(const std::filesystem::path& path, Item item);

 private:
  mutable std::mutex mu_;
  std::map<std::filesystem::path, Item> items_;  // guarded by mu_
};

// 64 lowercase hexadecimal characters: BLAKE3 of the file's first 8 MiB
// followed by its size as 8 little-endian bytes; nothing when the file cannot
// be read or is a directory. Adds the bytes it read to `budget`.
std::optional<std::string> hash_source_file(SourceHashCache& cache, const std::filesystem::path& root,
                                            std::string_view source, uint64_t& budget,
                                            platform::Env& env = platform::Env::system());

// One marking pass: one (key, mark) per fact met, in order, and the counts.
struct FactTally {
  std::vector<std::pair<std::string, std::string>> facts;
  uint64_t fresh = 0;
  uint64_t stale = 0;
  uint64_t unverified = 0;
};

// Marks every fact view (an object with "recorded" and an array "sources")
// anywhere in `value`: "recorded" goes, "fact" and (when stale)
// "stale_sources" come. A briefing's "budget" report is the caller's.
void fact_freshness(ordered_json& value, const std::filesystem::path& root, SourceHashCache& cache,
                    uint64_t& budget, FactTally& tally, platform::Env& env = platform::Env::system());

// fact_freshness with a budget of 0 and an empty tally; gives the tally.
FactTally fact_freshness_of(ordered_json& value, const std::filesystem::path& root, SourceHashCache& cache,
                            platform::Env& env = platform::Env::system());

// Each source's current hash under `root`, as an object from path to hash
// text (a file that cannot be hashed is left out).
ordered_json source_hashes_value(const std::filesystem::path& root, SourceHashCache& cache,
                                 const std::vector<std::string>& sources,
                                 platform::Env& env = platform::Env::system());

}  // namespace zelvane::upkeep
