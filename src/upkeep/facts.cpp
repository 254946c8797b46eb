/*
 * Ties stored facts to the project files behind them and tells whether those files have changed.
 * Paths are normalised by check_source_paths and hashed by hash_source_file; fact_freshness later
 * walks a JSON result and hands each fact view to mark_fact, which hashes the files again and
 * compares. Hashing goes through a shared SourceHashCache, so a file with the same size and
 * modification time is not read again. One `budget` runs through a marking pass and adds up the
 * bytes read; once it exceeds kHashBudgetBytes, a fact with files left to check becomes
 * "unverified".
 */
#include "upkeep/facts.h"

#include <blake3.h>
#include <cerrno>
#include <system_error>

#include "base/hex.h"
#include "platform/unicode.h"

namespace zelvane::upkeep {

namespace {

std::string ticked(std::string_view path) { return "`" + std::string(path) + "`"; }

// Appends the parts one by one and skips empty ones, so a leading "/" cannot replace `root`:
// "src//a.c" gives root, "src", "a.c".
std::filesystem::path join_source(const std::filesystem::path& root, std::string_view source) {
  std::filesystem::path full = root;
  size_t start = 0;
  while (start <= source.size()) {
    size_t end = source.find('/', start);
    if (end == std::string_view::npos) end = source.size();
    if (end > start) full /= std::string(source.substr(start, end - start));
    start = end + 1;
  }
  return full;
}

// The epoch of the file clock depends on the platform, so the number is only good for equality
// tests against other results of this function.
int64_t modification_ns(const std::filesystem::path& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return 0;
  return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

}  // namespace

std::string sources_text(const std::vector<std::string>& paths) { return ordered_json(paths).dump(); }

std::optional<std::vector<std::string>> entry_sources(const Meta& meta) {
  auto it = meta.find(std::string(kMetaSources));
  if (it == meta.end()) return std::nullopt;
  // The `false` turns exceptions off: malformed text comes back as a discarded value, which the
  // next line tests.
  auto parsed = ordered_json::parse(it->second, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : parsed) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// An empty array counts as having sources, since entry_sources gives an empty list for it and not
// nothing.
bool entry_has_sources(const Meta& meta) { return entry_sources(meta).has_value(); }

Result<std::vector<std::string>, std::string> check_source_paths(const std::vector<std::string>& paths) {
  // The count is taken before duplicates are dropped, so 33 copies of one path are refused.
  if (paths.size() > kMaxFactSources)
    return Err("a fact may name at most " + std::to_string(kMaxFactSources) + " source files; this names " +
               std::to_string(paths.size()));
  std::vector<std::string> out;
  for (const auto& given : paths) {
    std::string path(platform::trim_whitespace(given));
    if (path.empty()) return Err(ticked(given) + " is not a usable source path");
    // Done before the path is split and tested for being absolute, so both separators follow the
    // same rules: "./src\auth//login.rs" becomes "src/auth/login.rs".
    for (char& c : path)
      if (c == '\\') c = '/';
    if (path.size() > kMaxSourcePathBytes) return Err(ticked(given) + " is not a usable source path");
    // Also catches a drive letter, as in "C:/x". The refusal waits until the parts are read, so a
    // path with ".." gets the message about climbing out first.
    const bool absolute = path[0] == '/' || (path.size() > 1 && path[1] == ':');
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (true) {
      const size_t slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (part == "..") return Err(ticked(given) + " climbs out of the project with `..`; name files inside it");
      if (!part.empty() && part != ".") parts.push_back(part);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    // No parts are left when the path names only the root itself, as "." or "./" does.
    if (absolute || parts.empty())
      return Err(ticked(given) + " must be a path relative to the project, such as `src/auth/login.rs`");
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) joined += '/';
      joined += parts[i];
    }
    bool seen = false;
    for (const auto& o : out) seen = seen || o == joined;
    if (!seen) out.push_back(std::move(joined));
  }
  return out;
}

std::optional<std::string> SourceHashCache::find(const std::filesystem::path& path, uint64_t size,
                                                 int64_t mtime_ns) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(path);
  // An item with another size or time counts as a miss; it stays in the map until store replaces
  // it.
  if (it == items_.end() || it->second.size != size || it->second.mtime_ns != mtime_ns) return std::nullopt;
  return it->second.hash;
}

void SourceHashCache::store(const std::filesystem::path& path, Item item) {
  std::lock_guard lock(mu_);
  items_[path] = std::move(item);
}

std::optional<std::string> hash_source_file(SourceHashCache& cache, const std::filesystem::path& root,
                                            std::string_view source, uint64_t& budget, platform::Env& env) {
  const auto full = join_source(root, source);
  auto info = env.stat(full, true);
  if (!info.ok() || info->kind == platform::FileKind::Directory) return std::nullopt;
  const uint64_t size = info->size;
  const int64_t mtime = modification_ns(full);
  // A hit costs nothing from the budget, as no byte is read.
  if (auto hit = cache.find(full, size, mtime)) return hit;

  auto file = env.open_file(full, platform::kRead);
  if (!file.ok()) return std::nullopt;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::vector<char> buffer(64 * 1024);
  uint64_t read_total = 0;
  while (read_total < kHashedPrefixBytes) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), kHashedPrefixBytes - read_total));
    auto n = (*file)->read(std::span<char>(buffer.data(), want));
    if (!n.ok()) {
      // EPIPE ends the content just as a read of 0 bytes does; any other error gives up the hash.
      if (n.error().code == EPIPE) break;
      return std::nullopt;
    }
    if (*n == 0) break;
    blake3_hasher_update(&hasher, buffer.data(), *n);
    read_total += *n;
  }
  uint8_t size_bytes[8];
  // The size lets a file that grows beyond the hashed prefix get a new hash. It is written low
  // byte first whatever the machine's own order: 258 gives 2, 1, then six zeros.
  for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<uint8_t>(size >> (8 * i));
  blake3_hasher_update(&hasher, size_bytes, sizeof size_bytes);
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  std::string text = hex_text(out);
  budget += read_total;
  cache.store(full, SourceHashCache::Item{text, size, mtime});
  return text;
}

namespace {

// Replaces `key` in place when present, else appends it.
void set_member(ordered_json& object, const std::string& key, ordered_json value) {
  auto it = object.find(key);
  if (it != object.end())
    *it = std::move(value);
  else
    append_member(object, key, std::move(value));
}

// Expects `object` to hold "recorded", an object from path to the hash noted earlier; if it is of
// another type, the fact is "unverified". The member is removed in either case.
void mark_fact(ordered_json& object, const std::filesystem::path& root, SourceHashCache& cache, uint64_t& budget,
               FactTally& tally, platform::Env& env) {
  ordered_json recorded = std::move(object["recorded"]);
  object.erase("recorded");
  std::string key = object.contains("key") && object["key"].is_string() ? object["key"].get<std::string>() : "";
  std::string mark;
  std::vector<std::string> stale;
  if (recorded.is_object()) {
    bool stopped = false;
    for (const auto& [path, want] : recorded.items()) {
      // Tested before each file, so a pass can overshoot by one file. Eight files of 8 MiB reach
      // exactly 64 MiB, a ninth is still read, and the check before a tenth stops.
      if (budget > kHashBudgetBytes) {
        stopped = true;
        break;
      }
      auto now = hash_source_file(cache, root, path, budget, env);
      // A file that can't be hashed now, or a recorded hash that is not a string, counts as stale.
      if (!now || !want.is_string() || want.get_ref<const std::string&>() != *now) stale.push_back(path);
    }
    if (stopped) {
      // A check cut short proves nothing about the whole fact, so mismatches already found are
      // dropped too.
      stale.clear();
      mark = "unverified";
    } else {
      mark = stale.empty() ? "fresh" : "stale";
    }
  } else {
    mark = "unverified";
  }
  set_member(object, "fact", mark);
  if (!stale.empty()) set_member(object, "stale_sources", stale);
  if (mark == "fresh") ++tally.fresh;
  else if (mark == "stale") ++tally.stale;
  else ++tally.unverified;
  tally.facts.emplace_back(std::move(key), std::move(mark));
}

}  // namespace

void fact_freshness(ordered_json& value, const std::filesystem::path& root, SourceHashCache& cache,
                    uint64_t& budget, FactTally& tally, platform::Env& env) {
  if (value.is_array()) {
    for (auto& element : value) fact_freshness(element, root, cache, budget, tally, env);
    return;
  }
  if (!value.is_object()) return;
  if (value.contains("recorded") && value.contains("sources") && value["sources"].is_array())
    mark_fact(value, root, cache, budget, tally, env);
  // Runs after marking, so facts nested inside a fact view are marked as well, the outer one first
  // in the tally.
  for (auto& [k, member] : value.items()) fact_freshness(member, root, cache, budget, tally, env);
}

FactTally fact_freshness_of(ordered_json& value, const std::filesystem::path& root, SourceHashCache& cache,
                            platform::Env& env) {
  FactTally tally;
  uint64_t budget = 0;
  fact_freshness(value, root, cache, budget, tally, env);
  return tally;
}

ordered_json source_hashes_value(const std::filesystem::path& root, SourceHashCache& cache,
                                 const std::vector<std::string>& sources, platform::Env& env) {
  ordered_json out = ordered_json::object();
  // Only counted here, never tested: every source is hashed, however many bytes that takes.
  uint64_t budget = 0;
  for (const auto& s : sources)
    if (auto h = hash_source_file(cache, root, s, budget, env)) set_member(out, s, *h);
  return out;
}

}  // namespace zelvane::upkeep
