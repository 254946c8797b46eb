// The log's repair: looking past a bad frame, keeping a torn end aside,
// cutting the file.

#include "persist/wal_repair.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "persist/format.h"

namespace zelvane::persist {

namespace fmt = format;
using platform::File;
using platform::OsError;

namespace {

// True when the file at `copy` holds exactly the bytes of `source` from
// `from` to its end.
bool holds_same_end(platform::Env& env, const std::filesystem::path& copy, File& source, std::uint64_t from) {
  auto opened = env.open_file(copy, platform::kRead);
  if (!opened) return false;
  File& kept = *opened.value();
  std::vector<char> a(64 * 1024), b(64 * 1024);
  for (std::uint64_t at = from, k = 0;;) {
    auto got = source.read_at(at, a);
    auto had = kept.read_at(k, b);
    if (!got || !had || got.value() != had.value()) return false;
    if (got.value() == 0) return true;
    if (std::memcmp(a.data(), b.data(), got.value()) != 0) return false;
    at += got.value();
    k += got.value();
  }
}

// Reads up to buffer.size() bytes at `offset`, fewer only at the end of
// the file.
platform::OsResult<size_t> read_fully_at(File& file, std::uint64_t offset, std::span<char> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    auto got = file.read_at(offset + done, buffer.subspan(done));
    if (!got) return Err(got.error());
    if (got.value() == 0) break;
    done += got.value();
  }
  return done;
}

// Whether a whole frame that reads and checks starts at `at`; its length
// when it does.
platform::OsResult<std::optional<std::uint32_t>> whole_frame_at(File& file, std::uint64_t at, std::uint64_t size,
                                                               std::vector<std::uint8_t>& payload) {
  using Found = std::optional<std::uint32_t>;
  if (size < at || size - at < fmt::kFrameHeaderSize) return Found();
  char head[fmt::kFrameHeaderSize];
  auto got = read_fully_at(file, at, head);
  if (!got) return Err(got.error());
  if (got.value() < fmt::kFrameHeaderSize) return Found();
  const std::uint32_t length = get_le32(head);
  if (length > fmt::kMaxPayload || size - at - fmt::kFrameHeaderSize < length) return Found();
  payload.resize(length);
  auto body = read_fully_at(file, at + fmt::kFrameHeaderSize,
                            std::span<char>(reinterpret_cast<char*>(payload.data()), payload.size()));
  if (!body) return Err(body.error());
  if (body.value() < length) return Found();
  const auto check = frame_check(length, payload);
  if (std::memcmp(check.data(), head + 4, fmt::kFrameCheckSize) != 0) return Found();
  return Found(length);
}

}  // namespace

WalResult<std::filesystem::path> keep_aside(platform::Env& env, File& source, const std::filesystem::path& path,
                                            std::uint64_t from) {
  const std::string context = "cannot keep aside the cut-off end of " + log_name(path);
  const std::string base = log_name(path) + std::string(fmt::kCutSuffix) + std::to_string(from);
  std::filesystem::path target = base;
  std::unique_ptr<File> out;
  for (int n = 0;; ++n) {
    target = n == 0 ? base : base + "." + std::to_string(n);
    auto opened = env.open_file(target, platform::kWrite | platform::kCreate | platform::kExclusive, 0600);
    if (opened) {
      out = std::move(opened.value());
      break;
    }
    if (opened.error().code == EEXIST && holds_same_end(env, target, source, from)) return target;
    if (opened.error().code != EEXIST || n >= 1000) return Err(WalError::io(context, opened.error()));
  }
  auto fail = [&](const std::string& what, const OsError& cause) -> WalResult<std::filesystem::path> {
    out.reset();
    (void)env.remove_file(target);  // no partial copy stays behind
    return Err(WalError::io(what, cause));
  };
  std::vector<char> buffer(64 * 1024);
  std::uint64_t at = from;
  for (;;) {
    auto got = source.read_at(at, buffer);
    if (!got) return fail("cannot read " + log_name(path), got.error());
    if (got.value() == 0) break;
    auto wrote = out->write_all(std::string_view(buffer.data(), got.value()));
    if (!wrote) return fail(context, wrote.error());
    at += got.value();
  }
  auto synced = out->sync();
  if (!synced) return fail(context, synced.error());
  auto closed = out->close();
  if (!closed) return fail(context, closed.error());
  auto parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  auto dir = env.sync_dir(parent);
  if (!dir) return Err(WalError::io(context, dir.error()));
  return target;
}

platform::OsResult<std::optional<FramesAfter>> whole_frames_after(File& file, std::uint64_t bad,
                                                                 std::optional<std::uint32_t> bad_length) {
  auto size = file.size();
  if (!size) return Err(size.error());
  std::vector<std::uint8_t> payload;
  std::optional<std::uint64_t> first;
  if (bad_length) {
    const std::uint64_t next = bad + fmt::kFrameHeaderSize + *bad_length;
    auto found = whole_frame_at(file, next, size.value(), payload);
    if (!found) return Err(found.error());
    if (found.value()) first = next;
  }
  // Every later offset, through a window; a frame whose payload lies in the
  // window is checked there.
  std::vector<char> window(1 << 20);
  for (std::uint64_t base = bad + 1; !first && base + fmt::kFrameHeaderSize <= size.value();
       base += window.size() - (fmt::kFrameHeaderSize - 1)) {
    auto got = read_fully_at(file, base, window);
    if (!got) return Err(got.error());
    const size_t n = got.value();
    for (size_t i = 0; !first && i + fmt::kFrameHeaderSize <= n; ++i) {
      const char* head = window.data() + i;
      const std::uint64_t at = base + i;
      const std::uint32_t length = get_le32(head);
      if (length > fmt::kMaxPayload || size.value() - at - fmt::kFrameHeaderSize < length) continue;
      if (all_zero(std::span<const char>(head, fmt::kFrameHeaderSize))) continue;  // reserved space
      if (i + fmt::kFrameHeaderSize + length <= n) {
        const auto* body = reinterpret_cast<const std::uint8_t*>(head + fmt::kFrameHeaderSize);
        const auto check = frame_check(length, std::span<const std::uint8_t>(body, length));
        if (std::memcmp(check.data(), head + 4, fmt::kFrameCheckSize) == 0) first = at;
        continue;
      }
      auto found = whole_frame_at(file, at, size.value(), payload);
      if (!found) return Err(found.error());
      if (found.value()) first = at;
    }
    if (n < window.size()) break;
  }
  if (!first) return std::optional<FramesAfter>();
  FramesAfter out{*first, 0};
  for (std::uint64_t at = *first;;) {
    auto found = whole_frame_at(file, at, size.value(), payload);
    if (!found) return Err(found.error());
    if (!found.value()) break;
    ++out.count;
    at += fmt::kFrameHeaderSize + *found.value();
  }
  return std::optional<FramesAfter>(out);
}

WalStatus truncate_log(platform::Env& env, const std::filesystem::path& path, std::uint64_t length) {
  auto opened = env.open_file(path, platform::kWrite);
  if (!opened) return Err(WalError::io("cannot open " + log_name(path) + " to truncate it", opened.error()));
  File& file = *opened.value();
  auto cut = file.truncate(length);
  if (!cut) return Err(WalError::io("cannot truncate " + log_name(path), cut.error()));
  auto synced = file.sync();
  if (!synced) return Err(WalError::io("cannot flush the truncation of " + log_name(path), synced.error()));
  (void)file.close();
  return {};
}

}  // namespace zelvane::persist
