#include "clients/file_writes.h"

#include <vector>

namespace zelvane::clients {

namespace {

// The seconds since 1970 of the Env's wall clock; 0 before it.
uint64_t unix_seconds(platform::Env& env) {
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  constexpr uint64_t kEpochSeconds1601 = 11'644'473'600;
  const uint64_t seconds = env.now_ticks_1601() / kTicksPerSecond;
  return seconds > kEpochSeconds1601 ? seconds - kEpochSeconds1601 : 0;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

}  // namespace

Result<std::filesystem::path, std::string> write_backup(platform::Env& env, const std::filesystem::path& path,
                                                        std::string_view contents) {
  unsigned mode = 0600;
  if (auto info = env.stat(path, true); info.ok()) mode = info->mode & 0777;
  const std::string base = path.string() + ".zelvane-backup-" + std::to_string(unix_seconds(env));
  for (unsigned n = 0;; ++n) {
    const std::filesystem::path name = n == 0 ? base : base + "-" + std::to_string(n);
    auto file = env.open_file(name, platform::kWrite | platform::kCreate | platform::kExclusive |
                                        platform::kNoFollow, mode & 0600);
    if (!file.ok() && file.error().code == EEXIST) continue;
    auto fail = [&](const platform::OsError& e) {
      return Err("cannot write the backup " + name.string() + ": " + e.message);
    };
    if (!file.ok()) return fail(file.error());
    // Created owner-only under any umask, then given the original's mode.
    if (auto s = (*file)->set_mode(mode); !s) return fail(s.error());
    if (auto w = (*file)->write_all(contents); !w) return fail(w.error());
    if (auto c = (*file)->close(); !c) return fail(c.error());
    return name;
  }
}

std::string print_line_changes(const ConfigChange& change) {
  const auto before = lines_of(change.before);
  const auto after = lines_of(change.after);
  const size_t shorter = std::min(before.size(), after.size());
  size_t head = 0;
  while (head < shorter && before[head] == after[head]) ++head;
  size_t tail = 0;
  while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  std::string out;
  for (size_t i = head; i < before.size() - tail; ++i) out += "      - " + std::string(before[i]) + "\n";
  for (size_t i = head; i < after.size() - tail; ++i) out += "      + " + std::string(after[i]) + "\n";
  if (out.empty()) out = "      (no change)\n";
  return out;
}

}  // namespace zelvane::clients
