// Helpers that every caller of an Env shares: reading whole files, creating
// directory trees, the environment-variable rule.
#include "platform/env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/unicode.h"

namespace zelvane::platform {

OsError OsError::from_errno(int code) {
  // strerror_r has two forms; this one works with both.
  char buffer[256];
  const auto text = [&](auto result) -> std::string {
    if constexpr (std::is_same_v<decltype(result), char*>) return result;
    else return result == 0 ? buffer : "unknown error";
  };
  return OsError{code, text(::strerror_r(code, buffer, sizeof buffer))};
}

OsError OsError::with_text(std::string message) { return OsError{0, std::move(message)}; }

bool OsError::not_found() const { return code == ENOENT; }

bool OsError::broken_pipe() const { return code == EPIPE; }

std::optional<std::string> env_text(Env& env, const std::string& name) {
  auto value = env.get_var(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

OsResult<std::string> read_file(Env& env, const std::filesystem::path& path) {
  auto file = env.open_file(path, kRead);
  if (!file) return Err(std::move(file).error());
  std::string bytes;
  char buffer[16384];
  for (;;) {
    auto n = (*file)->read(buffer);
    if (!n) return Err(std::move(n).error());
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  return bytes;
}

OsResult<std::string> read_text_file(Env& env, const std::filesystem::path& path) {
  auto bytes = read_file(env, path);
  if (bytes && !is_valid_utf8(*bytes)) return Err(OsError::with_text("stream did not contain valid UTF-8"));
  return bytes;
}

OsResult<std::string> read_regular_file(Env& env, const std::filesystem::path& path, uint64_t cap) {
  const auto too_big = [cap](uint64_t size) {
    return Err(OsError{EFBIG, "it is " + std::to_string(size) + " bytes, over the limit of " + std::to_string(cap)});
  };
  auto info = env.stat(path, true);
  if (!info) return Err(std::move(info).error());
  if (info->kind != FileKind::Regular) return Err(OsError{EINVAL, "it is not a regular file"});
  if (info->size > cap) return too_big(info->size);
  // Opened without waiting: what was a regular file a moment ago may be a
  // FIFO by now, and the read below is bounded whatever it is.
  auto file = env.open_file(path, kRead | kNonBlock);
  if (!file) return Err(std::move(file).error());
  std::string bytes;
  char buffer[16384];
  while (bytes.size() <= cap) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, cap + 1 - bytes.size()));
    auto n = (*file)->read(std::span<char>(buffer, want));
    if (!n) return Err(std::move(n).error());
    if (*n == 0) return bytes;
    bytes.append(buffer, *n);
  }
  auto size = (*file)->size();
  return too_big(size && *size > cap ? *size : bytes.size());
}

bool path_exists(Env& env, const std::filesystem::path& path) { return env.stat(path, true).ok(); }

bool is_directory(Env& env, const std::filesystem::path& path) {
  auto info = env.stat(path, true);
  return info && info->kind == FileKind::Directory;
}

OsStatus create_dirs(Env& env, const std::filesystem::path& path, unsigned mode) {
  if (path.empty() || is_directory(env, path)) return {};
  // Create the parents first. A parent that exists but is no directory is
  // left to the create_dir below, which then fails with ENOTDIR.
  const auto parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    auto made_parent = create_dirs(env, parent, mode);
    if (!made_parent && made_parent.error().code != EEXIST) return made_parent;
  }
  auto made = env.create_dir(path, mode);
  if (!made && made.error().code == EEXIST && is_directory(env, path)) return {};  // made by another process
  return made;
}

OsResult<size_t> read_fully(File& file, std::span<char> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    auto n = file.read(buffer.subspan(done));
    if (!n) return Err(std::move(n).error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

}  // namespace zelvane::platform
