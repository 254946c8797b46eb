// The command line's road through the daemon; see daemon_road.h.
#include "commands/daemon_road.h"

#include <cerrno>
#include <chrono>
#include <memory>

#include "client/daemon_client.h"
#include "client/daemon_start.h"
#include "client/event_follow.h"
#include "commands/spinner.h"
#include "platform/runtime.h"
#include "render/text.h"

namespace zelvane::commands {
namespace {

using namespace std::chrono_literals;

constexpr auto kWatchRetry = 250ms;

}  // namespace

Result<Endpoint, std::string> ensure_daemon(const std::filesystem::path& dir, render::ColourChoice choice,
                                            platform::Env& env) {
  auto running = client::running_daemon_version(dir, env);
  if (!running) return Err(client::start_error_text(running.error()));
  // A daemon that has the directory but no port yet is still starting: the
  // start below waits for it rather than failing on the missing port.
  if (*running && client::endpoint_serves(**running)) return std::move(**running);
  Spinner spinner(render::ColourMode{choice, render::OutputKind::kText},
                  "starting the Zelvane daemon and reading the store", true);
  const client::LaunchCommand launch = client::launch_command(env);
  auto started = client::start_daemon(
      dir, launch, kCommandDaemonIdleSeconds,
      [&spinner](std::chrono::nanoseconds elapsed) { spinner.set_message(client::start_progress_text(elapsed)); },
      env);
  if (!started) return Err(client::start_error_text(started.error()));
  return std::move(started).value();
}

CommandStatus stop_command(Output& out, const GlobalArgs& global, platform::Env& env) {
  auto dir = command_data_dir(global, env);
  if (!dir) return Err(CommandError(std::move(dir).error()));
  auto stopped = client::stop_daemon(*dir, env);
  if (!stopped) return Err(CommandError(std::move(stopped).error()));
  std::lock_guard lock(stdout_lock());
  if (auto written = out.write(*stopped + "\n"); !written) return Err(write_error_text(written.error()));
  return {};
}

CommandStatus watch_command(Output& out, const GlobalArgs& global, std::optional<uint64_t> count,
                            const OutputStyle& style, platform::Env& env) {
  auto dir = command_data_dir(global, env);
  if (!dir) return Err(CommandError(std::move(dir).error()));
  auto started = platform::Runtime::start(1);
  if (!started) return Err(CommandError(std::move(started).error()));
  std::unique_ptr<platform::Runtime> runtime = std::move(started).value();
  auto note = [](const std::string& text) {
    std::lock_guard lock(stderr_lock());
    (void)stderr_output().write("zelvane: " + text + "\n");
  };
  // Ctrl-C and SIGTERM end `watch` at once, as any short command: it holds
  // nothing that needs putting away.
  client::FollowState state;
  state.limit = count;
  const client::WriteOutput write = [&out](std::string_view text) { return out.write(text); };
  bool announced = false;
  for (;;) {
    auto running = client::running_daemon_version(*dir, env);
    if (!running) return Err(CommandError(client::start_error_text(running.error())));
    if (!*running || !client::endpoint_serves(**running)) {
      if (!announced) {
        note("no daemon is running for " + render::native_path_text(*dir) +
             "; waiting for one to start (a client's first tool call starts it)");
        announced = true;
      }
      env.sleep_for(kWatchRetry);
      continue;
    }
    auto address = client::daemon_endpoint_url(**running);
    if (!address) return Err(CommandError(std::move(address).error()));
    client::DaemonClient daemon(*address);
    auto follow = client::watch_events_body(daemon, write, global.json, *dir, style, state);
    auto followed = runtime->block_on(std::move(follow));
    if (state.write_error) {
      if (state.write_error->code == EPIPE) return {};
      return Err(write_error_text(*state.write_error));
    }
    if (state.limit && state.seen >= *state.limit) return {};
    if (followed && *followed) note("the daemon stopped; waiting for another to start");
    else note("lost the daemon (" + (followed ? followed->error() : followed.error()) + "); waiting for it to come back");
    announced = false;
    env.sleep_for(kWatchRetry);
  }
}

}  // namespace zelvane::commands
