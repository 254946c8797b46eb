// The client side of the daemon's life; see daemon_start.h.
#include "client/daemon_start.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "client/daemon_client.h"
#include "persist/dirlock.h"
#include "platform/detached.h"
#include "platform/file_access.h"
#include "platform/process.h"
#include "platform/streams.h"
#include "platform/unicode.h"
#include "render/text.h"
#include "zelvane/utf8.h"

namespace zelvane::client {
namespace {

using namespace std::chrono_literals;

// The pause between two looks at the data directory, both while a daemon starts and while one
// stops.
constexpr auto kPollEvery = 25ms;
// A start quicker than this reports no progress at all.
constexpr auto kProgressAfter = 3s;
// How much longer start_daemon watches the directory after its own child has ended. Another daemon
// may hold the directory and be about to publish its endpoint.
constexpr auto kAfterExit = 2s;
constexpr auto kDefaultStartTimeout = std::chrono::seconds(60);
constexpr auto kStopWait = 10s;
// This limits the shutdown request alone. The wait of kStopWait begins after it, so stopping can
// take about twenty seconds in the worst case.
constexpr std::chrono::milliseconds kStopAnswerWait = 10s;
constexpr char kLogFileName[] = "zelvane-daemon.log";

// Text made of whitespace alone becomes empty, which start_timeout treats as not set. For example
// " 180\n" becomes "180".
std::string trim(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  size_t start = text.find_first_not_of(ws);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(ws);
  return std::string(text.substr(start, end - start + 1));
}

// The flag set here makes start_error_text put "cannot start the Zelvane daemon: " in front, so
// the texts passed in should not say that again.
StartError failure(std::string text) { return StartError{std::move(text), true}; }

// A non-empty JSON array of strings, or nothing.
std::optional<std::vector<std::string>> string_array_var(platform::Env& env, const char* name) {
  // A variable that is unset, not UTF-8 or not of the right shape counts as absent, and the caller
  // falls back to its usual way without an error.
  std::optional<std::string> text = env.get_var(name);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value,
  // which the next line tests.
  nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
  // Empty arrays are refused because the callers read element 0 without checking.
  if (value.is_discarded() || !value.is_array() || value.empty()) return std::nullopt;
  std::vector<std::string> items;
  for (const auto& item : value) {
    // One element of another type voids the whole array; a command with an argument silently
    // dropped would be a different command.
    if (!item.is_string()) return std::nullopt;
    items.push_back(item.get<std::string>());
  }
  return items;
}

// With links_too false the entry itself must be a regular file, so a symbolic link does not
// qualify. With true the link's target is judged.
bool regular_executable(const std::filesystem::path& path, bool links_too, platform::Env& env) {
  auto info = env.stat(path, links_too);
  return info && info->kind == platform::FileKind::Regular && platform::may_execute(path);
}

// The path this process was started as (its first argument), when that names
// a file by path: for a console script, the interpreter of its first line.
std::optional<std::filesystem::path> started_as() {
  FILE* file = std::fopen("/proc/self/cmdline", "rb");
  if (!file) return std::nullopt;
  std::string first;
  // Arguments in /proc/self/cmdline end with a NUL byte, so reading stops after the first one. The
  // character is kept as an int because EOF lies outside the range of a byte.
  for (int c; (c = std::fgetc(file)) != EOF && c != '\0';) first += static_cast<char>(c);
  std::fclose(file);
  // A bare name such as "python3" was found through PATH and says nothing about its directory, so
  // it gives no path.
  if (first.find('/') == std::string::npos) return std::nullopt;
  return std::filesystem::absolute(first);
}

// The last eight non-blank lines of `text`, when it is UTF-8.
std::vector<std::string> last_lines(const std::string& text) {
  std::vector<std::string> lines;
  if (!is_valid_utf8(text)) return lines;
  size_t start = 0;
  // The loop also runs when start equals the size, which yields one empty line after a final
  // newline; blank lines are dropped. So "a\n\nb\n" gives "a" and "b".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.size() > 8) lines.erase(lines.begin(), lines.end() - 8);
  return lines;
}

// Each line begins with its own newline, so the result can follow directly after the colon in
// output_part.
std::string indented(const std::vector<std::string>& lines) {
  std::string part;
  for (const std::string& line : lines) part += "\n      " + line;
  return part;
}

// Where a started daemon's own output went.
struct DaemonOutput {
  std::filesystem::path log;
  // Stays 0 when the spawn helper starts the daemon or the log's size cannot be read. The whole
  // log is then searched for its last lines.
  uint64_t from = 0;                 // this start's first byte in the log
  std::optional<std::string> unopened;  // why the log could not be opened; the output then came by pipe
  platform::ErrorPipe pipe;
  std::string piped;                 // what came through the pipe so far
};

constexpr size_t kPipedKept = 4096;

// What this start's daemon wrote, for a failed start.
std::string output_part(DaemonOutput& output, platform::Env& env) {
  const std::string shown = render::native_path_text(output.log);
  if (output.unopened) {
    // Fetches what arrived after the last round of the polling loop; a daemon's last words before
    // it exits often explain the failure.
    output.pipe.take(output.piped, kPipedKept);
    std::vector<std::string> lines = last_lines(output.piped);
    const std::string why = "  " + shown + " could not be opened (" + *output.unopened + ")";
    if (lines.empty()) return why + ", and it wrote nothing on its standard error.";
    return why + "; its standard error ends:" + indented(lines);
  }
  std::vector<std::string> lines;
  // The log may have been cut or replaced since the start. Without the size check, substr would
  // throw for an offset beyond its end.
  if (auto text = platform::read_file(env, output.log); text && text->size() >= output.from)
    lines = last_lines(text->substr(output.from));
  if (lines.empty()) return "  Its own output goes to " + shown + " (nothing was written there).";
  return "  Its own output is in " + shown + ", which ends:" + indented(lines);
}

// The data directory a daemon is to be started on, made when missing (each
// new level 0700, as the daemon itself would), or why it cannot serve as one.
Status<StartError> prepare_data_dir(const std::filesystem::path& dir, platform::Env& env) {
  std::vector<std::filesystem::path> missing;
  // Walks up from dir to the first level that exists, without following links, so a dangling link
  // counts as existing and is not created over. With only /a present, /a/b/c collects c and then
  // b. The test inside the loop stops at the root, which is its own parent.
  for (auto at = dir; !at.empty() && !env.stat(at, false); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  // Goes backwards so that parents are made before their children. Results are ignored because
  // another process may create the same level at the same moment; the checks below judge what is
  // there in the end.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) (void)env.create_dir(*it, 0700);
  const std::string shown = render::native_path_text(dir);
  auto info = env.stat(dir, true);
  if (!info) {
    // Following the path failed, so it is looked at again without following. That tells a link to
    // a missing place from a directory that could not be created.
    auto link = env.stat(dir, false);
    if (link && link->kind == platform::FileKind::Symlink) {
      auto target = env.read_link(dir);
      return Err(failure(shown + " is a symbolic link to " +
                         (target ? render::native_path_text(*target) : std::string("a path that cannot be read")) +
                         ", which does not exist"));
    }
    return Err(failure("cannot create the data directory " + shown + ": " + info.error().message));
  }
  if (info->kind != platform::FileKind::Directory) return Err(failure(shown + " is not a directory"));
  if (auto writable = platform::may_write_in(dir); !writable)
    return Err(failure("cannot write in the data directory " + shown + ": " + writable.error().message));
  return {};
}

// Runs the spawn helper with the daemon's command as its last argument.
Status<StartError> spawn_through(const std::vector<std::string>& helper, const std::vector<std::string>& command,
                                 std::chrono::seconds timeout, platform::Env& env) {
  std::string encoded;
  try {
    // The whole command travels as one JSON argument, so spaces and quotes in it need no escaping.
    // dump throws on a string that is not UTF-8, which a path may well be, and that becomes a
    // start error here.
    encoded = nlohmann::json(command).dump();
  } catch (const nlohmann::json::exception& e) {
    return Err(failure(std::string("cannot encode the daemon command: ") + e.what()));
  }
  platform::SpawnRequest request;
  request.program = helper[0];
  // A name without a slash is looked up on PATH here. If nothing is found, the bare name is left
  // in place and running it decides.
  if (request.program.find('/') == std::string::npos) {
    if (auto found = find_on_path(request.program, env)) request.program = found->native();
  }
  request.argv = helper;
  request.argv.push_back(std::move(encoded));
  // The helper may use up the full start timeout by itself. The wait for the endpoint begins
  // afterwards with a timeout of its own, so the two together can take about twice as long.
  platform::CapturedRun run = platform::run_captured(request, std::chrono::steady_clock::now() + timeout);
  if (run.end == platform::RunEnd::NotStarted)
    return Err(failure("cannot run the spawn helper: " + (run.start_error ? run.start_error->message : "")));
  // The helper must end by itself with code 0. A missing exit code is read as 1 and so counts as a
  // failure.
  if (run.end != platform::RunEnd::Exited || run.exit_code.value_or(1) != 0)
    return Err(failure("the spawn helper failed: " + trim(platform::utf8_lossy(run.stderr_tail))));
  return {};
}

// Starts the command directly, its standard error appended to the log file
// after a line that marks this start; through a pipe when the log cannot be
// opened.
Result<int32_t, StartError> spawn_directly(const std::vector<std::string>& command, DaemonOutput& output,
                                           platform::Env& env) {
  if (command.empty() || command[0].empty()) return Err(failure("there is no command to start a daemon with"));
  platform::DetachedRequest request{command[0], command, std::nullopt};
  auto file = env.open_file(output.log, platform::kWrite | platform::kCreate | platform::kAppend, 0600);
  if (file) {
    // The size is taken before the marker line is written, so the marker belongs to this start's
    // output and earlier starts do not.
    if (auto size = file.value()->size()) output.from = *size;
    std::string joined;
    for (const std::string& arg : command) joined += (joined.empty() ? "" : " ") + arg;
    (void)file.value()->write_all("zelvane: starting the daemon: " + joined + "\n");
    (void)file.value()->close();
    request.stderr_file = output.log;
  } else {
    // A log that cannot be opened does not stop the start. The reason is kept for output_part, and
    // the daemon's standard error comes through the pipe instead.
    output.unopened = file.error().message;
    request.stderr_pipe = &output.pipe;
  }
  auto pid = platform::spawn_detached(request);
  if (!pid) return Err(failure(pid.error().message));
  return pid.value();
}

// The shutdown request on a connection of its own, which it closes. Only a
// request that did not reach the daemon, or a rejected token, is an error: a
// daemon that stops may well close the connection before it answers.
Status<std::string> ask_to_stop(const DaemonAddress& address) {
  auto started = platform::Runtime::start(1);
  if (!started) return Err(std::move(started).error());
  // Declared after the runtime and so destroyed before it. The client must not outlive the
  // io_context its requests run on.
  DaemonClient daemon(address);
  HttpRequest request =
      daemon_request_to(protocol::route_path(protocol::Route::kShutdown), http::verb::post, daemon.token());
  request.close = true;
  request.scope = LimitScope::kWhole;
  auto sent = (*started)->block_on(daemon.transport().send(std::move(request), kStopAnswerWait));
  // There are two layers of result here: the outer one says whether the runtime could run the
  // task, the inner one how the exchange went.
  if (!sent) return Err(std::move(sent).error());
  if (sent->ok()) {
    // Statuses other than 401 count as asked. Whether the daemon really stops is seen by
    // stop_daemon, which watches the directory's lock.
    if (sent->value().status == 401) return Err(std::string("the daemon rejected the token in its own endpoint file"));
    return {};
  }
  const HttpError& error = sent->error();
  if (error.kind == HttpError::Kind::Connect)
    return Err("cannot reach the daemon on " + host_header(address.port) + ": " + error.text);
  if (error.kind == HttpError::Kind::Send) return Err("cannot send the shutdown request: " + error.text);
  return {};
}

}  // namespace

// The value holds either a version clash or a plain text. The clash has its own complete wording
// and ignores start_failure, which only decides the prefix of a plain text.
std::string start_error_text(const StartError& error) {
  if (const auto* clash = std::get_if<VersionClash>(&error.value)) {
    return "a Zelvane daemon from version " + clash->running + " already owns " + clash->dir +
           ", and this is version " + kZelvaneVersion +
           ".\nTwo versions must not share one store: the formats they write need not match, and guessing is how "
           "data gets corrupted.\nRun `zelvane stop` to shut the running one down, then try again. After an upgrade "
           "through a package installer, any tool still running the old `zelvane mcp` keeps the old version until "
           "that tool is restarted.";
  }
  const std::string& text = std::get<std::string>(error.value);
  return error.start_failure ? "cannot start the Zelvane daemon: " + text : text;
}

bool endpoint_serves(const Endpoint& endpoint) { return endpoint.port.has_value() && *endpoint.port != 0; }

Result<std::optional<Endpoint>, StartError> running_daemon_version(const std::filesystem::path& dir,
                                                                   platform::Env& env) {
  std::optional<Endpoint> endpoint = persist::probe_data_dir(dir, env);
  // An endpoint that does not serve is returned without a version check, so callers must still ask
  // endpoint_serves before they connect.
  if (!endpoint || !endpoint_serves(*endpoint)) return endpoint;
  // A daemon that states no version is named "unknown", which does not match this version and so
  // counts as a clash.
  const std::string running = endpoint->zelvane_version.value_or("unknown");
  if (running != kZelvaneVersion)
    return Err(StartError{VersionClash{running, render::native_path_text(dir)}, false});
  return endpoint;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, platform::Env& env) {
  std::optional<std::string> path = env.get_var("PATH");
  if (!path) return std::nullopt;
  size_t start = 0;
  // Each round moves start one past the colon, and after the last entry it is size + 1, which ends
  // the loop. For "/a::/b" the entries are "/a", an empty one that is skipped, and "/b".
  while (start <= path->size()) {
    size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / std::string(name);
    if (regular_executable(candidate, true, env)) return candidate;
  }
  return std::nullopt;
}

// Tries four sources in order: the ZELVANE_LAUNCH array, the running executable or the script
// beside its interpreter, PATH, and at last the bare name. It always returns a command; whether
// that can be run shows only at the start.
LaunchCommand launch_command(platform::Env& env) {
  if (auto items = string_array_var(env, "ZELVANE_LAUNCH")) {
    LaunchCommand launch{(*items)[0], {}};
    launch.args.assign(items->begin() + 1, items->end());
    return launch;
  }
  if (auto exe = env.read_link("/proc/self/exe")) {
    std::string stem = exe.value().stem().native();
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // In these cases the running executable is an interpreter or a launcher, and starting it with
    // "serve" would not start a daemon. The stem is lowercased first, and the prefix test also
    // covers names with a version, such as "python3".
    if (stem.starts_with("python") || stem == "uv" || stem == "uvx") {
      // Inside an interpreter: its `zelvane` script, beside the interpreter as
      // it was started (a virtual environment's link) or as it really is.
      std::vector<std::filesystem::path> dirs;
      // This directory comes first because /proc/self/exe resolves links: in a virtual environment
      // it can lead to the system's interpreter, whose directory need not hold the environment's
      // script.
      if (auto as_started = started_as()) dirs.push_back(as_started->parent_path());
      dirs.push_back(exe.value().parent_path());
      for (const auto& dir : dirs) {
        for (const auto& candidate : {dir / "zelvane", dir / "bin" / "zelvane"}) {
          if (regular_executable(candidate, false, env)) return LaunchCommand{candidate.native(), {}};
        }
      }
    } else {
      return LaunchCommand{exe.value().native(), {}};
    }
  }
  if (auto found = find_on_path("zelvane", env)) return LaunchCommand{found->native(), {}};
  return LaunchCommand{"zelvane", {}};
}

// Unset, blank or non-UTF-8 values give the default of 60 seconds. Other text must be digits with
// at most one leading plus: "+90" is 90, while "0", "-5", "1.5" and "90s" are refused.
Result<std::chrono::seconds, StartError> start_timeout(platform::Env& env) {
  std::optional<std::string> raw = env.get_var("ZELVANE_START_TIMEOUT");
  if (!raw || !is_valid_utf8(*raw)) return kDefaultStartTimeout;
  std::string text = trim(*raw);
  if (text.empty()) return kDefaultStartTimeout;
  auto refuse = [&] {
    return Err(failure("ZELVANE_START_TIMEOUT must be a whole number of seconds above zero, got `" + *raw + "`"));
  };
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // A lone "+" leaves no digits and is refused.
  if (digits.empty()) return refuse();
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return refuse();
    // Tests before multiplying, so the value cannot wrap. The largest value, 18446744073709551615,
    // still passes: before its last digit, 5, the value equals the bound 1844674407370955161. A
    // last digit of 6 lowers the bound by one, and the number is refused.
    if (value > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) return refuse();
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0) return refuse();
  // Far beyond any wait; kept inside what the clock can add.
  value = std::min<uint64_t>(value, uint64_t{1} << 40);
  return std::chrono::seconds(value);
}

// For reading only: ["a b", "serve"] becomes "a b" in double quotes followed by serve. The child
// is started from the argument vector itself.
std::string display_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    if (args[i].find(' ') != std::string::npos) out += '"' + args[i] + '"';
    else out += args[i];
  }
  return out;
}

// The cast drops fractions, so 3.9 seconds shows as 3s.
std::string start_progress_text(std::chrono::nanoseconds elapsed) {
  return "still starting the Zelvane daemon (" +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) +
         "s so far); a first start can take a while as the system checks a new program and the store is read";
}

void report_start_progress(std::chrono::nanoseconds elapsed) {
  const std::string line = "zelvane: " + start_progress_text(elapsed) + "\n";
  (void)platform::write_all(platform::kStderrFd, line);  // one write: never split by another line
}

// Returns a daemon that already serves the directory, or starts one and polls until an endpoint of
// the same version appears. The child only matters for noticing an early exit; success is judged
// by the endpoint alone, so a daemon that someone else started at the same time is accepted too.
Result<Endpoint, StartError> start_daemon(const std::filesystem::path& dir, const LaunchCommand& launch,
                                          uint64_t idle_timeout_seconds, const StartProgress& progress,
                                          platform::Env& env) {
  auto running = running_daemon_version(dir, env);
  if (!running) return Err(running.error());
  if (*running && endpoint_serves(**running)) return std::move(**running);
  auto timeout = start_timeout(env);
  if (!timeout) return Err(timeout.error());
  DaemonOutput output;
  output.log = dir / kLogFileName;

  // The path itself goes to the child, never its display form.
  std::vector<std::string> command{launch.program};
  command.insert(command.end(), launch.args.begin(), launch.args.end());
  for (const char* arg : {"serve", "--data-dir"}) command.emplace_back(arg);
  command.push_back(dir.native());
  // Port 0 lets the system choose a free port; the client learns it from the endpoint, not from
  // this command.
  for (const char* arg : {"--port", "0", "--idle-timeout"}) command.emplace_back(arg);
  command.push_back(std::to_string(idle_timeout_seconds));
  const std::string tried = display_command_line(command);

  // Values above 0 mean a child of this process that is still to be reaped.
  int32_t child = -1;  // none on the helper's path, or once it has been reaped
  bool child_exited = false;
  if (auto helper = string_array_var(env, "ZELVANE_SPAWN_VIA")) {
    // On this path the data directory is not prepared here, and no child is watched. An early exit
    // of the daemon goes unnoticed, and the wait runs to the full timeout.
    if (auto spawned = spawn_through(*helper, command, *timeout, env); !spawned) return Err(spawned.error());
  } else {
    if (auto usable = prepare_data_dir(dir, env); !usable) return Err(usable.error());
    auto pid = spawn_directly(command, output, env);
    if (!pid) return Err(pid.error());
    child = pid.value();
  }

  // The daemon keeps running after this wait; someone must reap it.
  struct Release {
    // A reference, so the destructor sees the latest value. Once the loop has set child to -1,
    // nothing is left to reap, and a process id that may since belong to another process is not
    // touched.
    int32_t& child;
    ~Release() {
      if (child > 0) platform::reap_in_background(child);
    }
  } release{child};

  // A steady clock, so a change of the system time neither cuts the wait short nor stretches it.
  const auto started = std::chrono::steady_clock::now();
  auto deadline = started + *timeout;
  std::string reason = "no endpoint file appeared";
  bool reported = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (child > 0) {
      // A child that ended is not yet a failed start, because it may have lost the directory to
      // another daemon that is about to serve.
      if (std::optional<int32_t> code = platform::child_ended(child)) {
        child = -1;
        child_exited = true;
        reason = "its process exited with code " + std::to_string(*code) + " before serving";
        // Only ever brings the deadline forward. With a timeout of 60 seconds and an exit after 1
        // second, the wait ends at about 3 seconds; an exit at 59 seconds leaves it at 60.
        deadline = std::min(deadline, now + kAfterExit);
      }
    }
    // Emptying the pipe in every round keeps a daemon that writes a lot from blocking on a full
    // pipe before it serves.
    output.pipe.take(output.piped, kPipedKept);
    // Reports once at most. The flag is set even when no callback was given.
    if (!reported && now - started >= kProgressAfter) {
      reported = true;
      if (progress) progress(now - started);
    }
    auto found = running_daemon_version(dir, env);
    // A daemon of another version has taken the directory. Waiting longer would not help, so the
    // clash is returned at once.
    if (!found) return Err(found.error());
    if (*found) {
      if (endpoint_serves(**found)) return std::move(**found);
      // The latest finding replaces the earlier reason, so the final message tells what was seen
      // last and not what was seen first.
      reason = "something owns the directory but is not serving";
    } else if (child_exited && persist::data_dir_held(dir, env)) {
      // Not the daemon just started, which is gone: one that hides its endpoint.
      reason = persist::held_without_endpoint_text(dir, "the directory");
    }
    env.sleep_for(kPollEvery);
  }

  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  // Fractions were dropped, so a very short wait would read as 0s; it is shown as at least 1.
  if (elapsed <= 1s) elapsed = 1s;
  const auto shown = std::min(elapsed, *timeout);
  // "within" is used when the full timeout ran out, "after" when the wait ended early. With a
  // timeout of 60, a child that exits at once gives "after 2s", and a silent one gives "within
  // 60s".
  const std::string span = shown < *timeout ? "after " + std::to_string(shown.count()) + "s"
                                            : "within " + std::to_string(timeout->count()) + "s";
  return Err(failure("the Zelvane daemon did not start " + span + " (" + reason + ").\n  Tried: " + tried + "\n" +
                     output_part(output, env) +
                     "\n  What to do: run that command yourself to see it fail in front of you; run `zelvane doctor` "
                     "to see the state of the data directory; and if this machine is simply slow to start a new "
                     "program (an antivirus scan of a new executable, say), allow longer with "
                     "ZELVANE_START_TIMEOUT=180 and try again."));
}

// Checks both members before reading them, so a caller gets either a complete address or the
// reason why there is none.
Result<DaemonAddress, std::string> daemon_endpoint_url(const Endpoint& endpoint) {
  if (!endpoint_serves(endpoint)) return Err(std::string("the endpoint file names no port"));
  if (!endpoint.token) return Err(std::string("the endpoint file carries no token"));
  return DaemonAddress{*endpoint.port, *endpoint.token};
}

// Asks the daemon to stop and then waits until the directory is free. A directory that nobody
// holds is a success, so stopping twice does no harm.
Result<std::string, std::string> stop_daemon(const std::filesystem::path& dir, platform::Env& env) {
  const std::string shown = render::native_path_text(dir);
  std::optional<Endpoint> endpoint = persist::probe_data_dir(dir, env);
  if (!endpoint) {
    // No endpoint was found, but that alone does not prove the directory is free, so the lock is
    // asked as well.
    if (!persist::data_dir_held(dir, env)) return "nothing is running on " + shown;
    return Err(persist::held_without_endpoint_text(dir, shown) +
               ", so it cannot be asked to stop.\nStop that process yourself, or wait for it to exit.");
  }
  const std::string pid = std::to_string(endpoint->pid);
  // The directory has an owner, but without a token and a usable port there is no way to send it a
  // request. This check also makes the two reads below valid.
  if (!endpoint->token || !endpoint_serves(*endpoint))
    return Err("process " + pid + " owns " + shown +
               " but is not a daemon, so there is nothing to stop.\nIt will release the directory when it exits.");

  // Success here means only that the request may have arrived: a timeout or a connection closed
  // early counts as well. The loop below finds out what happened.
  if (auto asked = ask_to_stop(DaemonAddress{*endpoint->port, *endpoint->token}); !asked) return Err(asked.error());
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  for (;;) {
    // The "ten seconds" in this message is written out by hand and has to change together with
    // kStopWait.
    if (std::chrono::steady_clock::now() >= deadline)
      return Err("asked process " + pid + " to stop, and it still holds " + shown + " ten seconds later");
    // Released means the lock is free: the endpoint file goes first.
    if (!persist::data_dir_held(dir, env)) return "stopped the daemon (process " + pid + ") on " + shown;
    env.sleep_for(kPollEvery);
  }
}

}  // namespace zelvane::client
