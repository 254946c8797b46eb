#include "clients/file_writes.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/contained_path.h"
#include "platform/file_access.h"
#include "zelvane/utf8.h"

namespace zelvane::clients {

namespace {

// The seconds since 1970 of the Env's wall clock; 0 before it.
uint64_t unix_seconds(platform::Env& env) {
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  constexpr uint64_t kEpochSeconds1601 = 11'644'473'600;
  const uint64_t seconds = env.now_ticks_1601() / kTicksPerSecond;
  return seconds > kEpochSeconds1601 ? seconds - kEpochSeconds1601 : 0;
}

std::vector<std::string_view> text_lines(std::string_view text) {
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

// A path from a link or the file system as a message shows it: control
// bytes written as "\xNN", so that a crafted name cannot steer the terminal.
std::string shown_path(const std::filesystem::path& path) {
  std::string out;
  for (const char c : path.string()) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

platform::OsResult<std::string> read_config_bytes(platform::Env& env, const std::filesystem::path& path) {
  auto file = platform::read_regular_file(env, path, kMaxConfigFileBytes);
  if (file) return std::move(file->bytes);
  const platform::OsError& e = file.error();
  if (e.code == EINVAL) return Err(platform::OsError{EINVAL, "it is not a regular file"});
  if (e.code == EFBIG) {
    auto info = env.stat(path, true);
    const std::string size = info ? std::to_string(info->size) + " bytes" : "more";
    return Err(platform::OsError{EFBIG, "it is " + size + ", over the limit of " +
                                            std::to_string(kMaxConfigFileBytes)});
  }
  return Err(e);
}

platform::OsResult<std::string> read_config_text(platform::Env& env, const std::filesystem::path& path) {
  auto bytes = read_config_bytes(env, path);
  if (bytes && !is_valid_utf8(*bytes)) {
    return Err(platform::OsError::with_text("stream did not contain valid UTF-8"));
  }
  return bytes;
}

Status<std::string> check_inside_project(platform::Env& env, const std::filesystem::path& root,
                                         const std::filesystem::path& path, bool removing) {
  auto real = platform::real_target_within(env, root, path);
  if (!real) return Err("cannot follow " + shown_path(path) + ": " + real.error().message);
  using Kind = platform::RealTarget::Kind;
  if (real->kind == Kind::kInside || (removing && real->kind == Kind::kDangling)) return {};
  std::filesystem::path link = real->link;
  if (const auto rel = link.lexically_relative(root); !rel.empty() && *rel.begin() != "..") link = rel;
  const std::string head = "`" + shown_path(link) + "` is a link to " + shown_path(real->target);
  if (real->kind == Kind::kOutside) {
    return Err(head + ", outside the project at " + shown_path(root) + "; Zelvane writes only inside it");
  }
  return Err(head + ", which does not exist; Zelvane will not create a file through a link");
}

Status<std::string> check_may_replace(platform::Env& env, const std::filesystem::path& path) {
  const platform::FileWriteBar found = platform::write_bar(env, path);
  if (found.bar == platform::WriteBar::kOtherOwner) {
    return Err(shown_path(path) + " belongs to another user (uid " + std::to_string(found.owner) +
               "), so Zelvane leaves it alone");
  }
  if (found.bar == platform::WriteBar::kReadOnly) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", found.mode);
    return Err(shown_path(path) + " is read-only (mode " + mode + "), so Zelvane leaves it alone");
  }
  return {};
}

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
  const auto before = text_lines(change.before);
  const auto after = text_lines(change.after);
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
