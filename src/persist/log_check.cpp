// Checking the write-ahead log read-only; see log_check.h.
#include "persist/log_check.h"

#include <algorithm>
#include <optional>

#include "persist/dirlock.h"
#include "persist/format.h"
#include "persist/wal.h"

namespace zelvane::persist {
namespace {

namespace fmt = format;

// How often the replay looks at the clock, in records.
constexpr uint64_t kClockEvery = 1024;

// The system as the replay sees it here: every change refused (EROFS), and
// the one file the replay would create, the copy of a torn end, noted.
class ReadOnlyEnv final : public platform::EnvWrapper {
 public:
  explicit ReadOnlyEnv(platform::Env& target) : EnvWrapper(target) {}

  // Tells a torn end from other failures once the replay has returned: it holds the last path
  // whose creation was refused, and its file name carries the offset.
  std::optional<std::filesystem::path> refused_create;

  platform::OsResult<std::unique_ptr<platform::File>> open_file(const std::filesystem::path& path, unsigned flags,
                                                                unsigned create_mode) override {
    // A single writing flag is enough to refuse the open before the real system sees it; plain
    // reads pass through. The path is noted only when kCreate is set, so a refused open of an
    // existing file leaves no trace here.
    if (flags & (platform::kWrite | platform::kCreate | platform::kTruncate | platform::kAppend)) {
      if (flags & platform::kCreate) refused_create = path;
      return Err(refused());
    }
    return target().open_file(path, flags, create_mode);
  }
  platform::OsStatus create_dir(const std::filesystem::path&, unsigned) override { return Err(refused()); }
  platform::OsStatus rename(const std::filesystem::path&, const std::filesystem::path&) override {
    return Err(refused());
  }
  platform::OsStatus remove_file(const std::filesystem::path&) override { return Err(refused()); }
  platform::OsStatus sync_dir(const std::filesystem::path&) override { return Err(refused()); }

 private:
  static platform::OsError refused() { return platform::OsError::from_errno(EROFS); }
};

// The offset in "<log>.cut-<offset>", when `name` is one.
std::optional<uint64_t> cut_offset(std::string_view name) {
  const std::string prefix = std::string(fmt::kLogFileName) + std::string(fmt::kCutSuffix);
  // The bare prefix is refused too: at least one digit must follow. "zelvane.wal.cut-120" gives
  // 120, "zelvane.wal.cut-12a" nothing.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  uint64_t offset = 0;
  for (const char c : name.substr(prefix.size())) {
    // Tested before multiplying, so offset * 10 + 9 always fits in 64 bits. The bound is
    // 1844674407370955160, which also refuses the six highest 64-bit values.
    if (c < '0' || c > '9' || offset > (UINT64_MAX - 9) / 10) return std::nullopt;
    offset = offset * 10 + static_cast<uint64_t>(c - '0');
  }
  return offset;
}

std::vector<std::string> kept_aside_in(const std::filesystem::path& dir, platform::Env& env) {
  std::vector<std::string> names;
  if (auto listed = env.list_dir(dir)) {
    for (std::string& name : *listed)
      if (cut_offset(name)) names.push_back(std::move(name));
  }
  // Byte order is not numeric order: "zelvane.wal.cut-1000" comes before "zelvane.wal.cut-200".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

LogCheck check_log(const std::filesystem::path& dir, std::chrono::steady_clock::time_point deadline,
                   platform::Env& env) {
  LogCheck check;
  // Gathered before any return, so the names are reported in every state, even when there is no
  // log.
  check.kept_aside = kept_aside_in(dir, env);
  const std::filesystem::path log = dir / fmt::kLogFileName;
  if (!env.stat(log, true)) return check;
  // Asked before the replay: a live holder may be appending at this moment, and a half-written
  // frame would then look like a torn end.
  if (data_dir_held(dir, env)) {
    check.state = LogCheck::State::Held;
    return check;
  }
  ReadOnlyEnv read_only(env);
  bool late = false;
  // Returning false asks the replay to stop. The records themselves are dropped; only their number
  // is kept.
  auto replayed = replay_log(read_only, log, [&](JournalRecord&&) {
    ++check.records;
    // The count is tested first, so the clock is read once per 1024 records; a log with fewer than
    // 1024 never times out.
    if (check.records % kClockEvery == 0 && env.monotonic_now() >= deadline) late = true;
    return !late;
  });
  // Must come first: once the callback has stopped the replay, its result says nothing about the
  // rest of the log.
  if (late) {
    check.state = LogCheck::State::TimedOut;
  } else if (replayed) {
    check.state = LogCheck::State::Whole;
  } else if (const auto& error = replayed.error(); error.kind == WalError::Kind::Damaged ||
                                                   error.kind == WalError::Kind::BadRecord) {
    check.state = LogCheck::State::Damaged;
    check.offset = error.offset;
    check.text = wal_error_text(error);
  } else if (auto torn = read_only.refused_create ? cut_offset(read_only.refused_create->filename().native())
                                                  : std::nullopt) {
    // The replay got as far as keeping the torn end aside, which is refused here.
    check.state = LogCheck::State::TornEnd;
    // The offset is taken from the name the replay tried to create, which is why cut_offset must
    // match the way that name is built.
    check.offset = *torn;
  } else {
    // What remains, including a refused creation whose name is not that of a cut-off end.
    check.state = LogCheck::State::Unreadable;
    check.text = wal_error_text(error);
  }
  return check;
}

std::string log_check_text(const LogCheck& check) {
  std::string out;
  switch (check.state) {
    case LogCheck::State::NoLog: out = "no log yet"; break;
    case LogCheck::State::Held: out = "not checked: the process that holds the directory checked it on opening"; break;
    case LogCheck::State::Whole: out = "whole, " + std::to_string(check.records) + " record(s)"; break;
    case LogCheck::State::TornEnd:
      // With 12 records and offset 840 this begins "12 whole record(s), then an incomplete final
      // record at offset 840" and names the future copy zelvane.wal.cut-840.
      out = std::to_string(check.records) + " whole record(s), then an incomplete final record at offset " +
            std::to_string(check.offset) + ", which the next start keeps aside as " + std::string(fmt::kLogFileName) +
            std::string(fmt::kCutSuffix) + std::to_string(check.offset) + " and cuts off";
      break;
    case LogCheck::State::Damaged: out = check.text; break;
    case LogCheck::State::TimedOut:
      out = std::to_string(check.records) + " record(s) read whole before the time ran out; the rest is not checked";
      break;
    case LogCheck::State::Unreadable: out = check.text; break;
  }
  // Appended whatever the state, so ends left by earlier openings show even beside a whole log.
  if (!check.kept_aside.empty()) {
    out += "; cut-off ends kept aside:";
    for (const std::string& name : check.kept_aside) out += " " + name;
  }
  return out;
}

}  // namespace zelvane::persist
