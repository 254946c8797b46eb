#include "board/acceptance.h"

#include <algorithm>

#include "board/plan_check.h"
#include "board/task_record.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace zelvane::board {
namespace {

uint64_t clamp_limit(uint64_t seconds) { return std::clamp<uint64_t>(seconds, 1, kTimeoutMaxSeconds); }

}  // namespace

uint64_t acceptance_limit(const ordered_json& record) {
  const auto it = record.find("timeout_seconds");
  if (it == record.end() || !it->is_number_integer()) return kDefaultAcceptSeconds;
  if (!it->is_number_unsigned() && it->get<int64_t>() < 0) return kDefaultAcceptSeconds;
  return clamp_limit(it->get<uint64_t>());
}

Acceptance run_shell_command(const std::filesystem::path& dir, std::string_view command,
                             std::chrono::seconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto run = platform::run_captured(platform::shell_command_request(command, dir), start + limit);
  Acceptance a;
  a.command = std::string(command);
  if (run.end == platform::RunEnd::NotStarted) {
    a.output = "the command could not be started: " + run.start_error->message;
    return a;
  }
  a.exit_code = run.exit_code;
  a.timed_out = run.end == platform::RunEnd::TimedOut;
  std::string bytes = run.stdout_tail + run.stderr_tail;
  if (bytes.size() > kOutputKeptBytes) bytes.erase(0, bytes.size() - kOutputKeptBytes);
  a.output = platform::utf8_lossy(bytes);
  if (a.timed_out) a.output += "\n(stopped after " + std::to_string(limit.count()) + " seconds)";
  const auto elapsed = Clock::now() - start;
  a.seconds = elapsed.count() > 0 ? static_cast<uint64_t>(std::chrono::floor<std::chrono::seconds>(elapsed).count()) : 0;
  return a;
}

std::optional<std::string> last_nonblank_line(std::string_view text) {
  while (!text.empty()) {
    const size_t nl = text.rfind('\n');
    const std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    const std::string_view trimmed = platform::trim_whitespace(line);
    if (!trimmed.empty()) return std::string(trimmed);
    if (nl == std::string_view::npos) break;
    text = text.substr(0, nl);
  }
  return std::nullopt;
}

std::optional<CheckOutcome> run_check(const std::filesystem::path& root, const toml::Fork& fork) {
  if (!fork.check) return std::nullopt;
  const uint64_t limit = clamp_limit(fork.timeout_seconds.value_or(kDefaultCheckSeconds));
  const Acceptance a = run_shell_command(root, *fork.check, std::chrono::seconds(limit));
  CheckOutcome outcome;
  outcome.exit_code = a.exit_code;
  outcome.timeout_seconds = limit;
  outcome.check = *fork.check;
  outcome.last_line = last_nonblank_line(a.output);
  outcome.outcome = a.exit_code == 0 && !a.timed_out ? "passed" : "failed";
  outcome.timed_out = a.timed_out;
  return outcome;
}

}  // namespace zelvane::board
