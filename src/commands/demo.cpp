// `zelvane demo`; see demo.h.
#include "commands/demo.h"

#include <filesystem>
#include <memory>
#include <random>

#include <boost/asio/co_spawn.hpp>

#include "cli/call.h"
#include "cli/command_json.h"
#include "client/daemon_client.h"
#include "client/daemon_start.h"
#include "commands/brain.h"
#include "commands/demo_script.h"
#include "persist/dirlock.h"
#include "platform/interrupt.h"
#include "platform/temp_dir.h"
#include "platform/unicode.h"
#include "records/compiled_in.h"
#include "records/daemon_protocol.h"
#include "render/text.h"

namespace zelvane::commands {
namespace {

constexpr uint64_t kDemoIdleTimeoutSeconds = 120;
// While the page stays open a cheap request keeps the daemon from idling out
// under it (the page's own requests do not count as activity).
constexpr auto kKeepAliveEvery = std::chrono::seconds(30);
constexpr auto kKeepAliveLimit = std::chrono::seconds(5);

constexpr std::string_view kStaysOpenNote = "the page stays open on this store; press Ctrl+C to finish and remove it";
constexpr std::string_view kStoppingNote = "stopping the demo's daemon and removing its store";
constexpr std::string_view kOpenYourselfNote = "open that address in a browser, then watch it here";

// One `branches` operation through the daemon, outcome ignored.
platform::Task<void> keep_alive(client::DaemonClient& daemon) {
  // Named, not temporaries: g++ 12 may destroy a temporary of a co_await
  // expression twice.
  const Call call{"main", Command(command::Branches{}), std::string(kDemoNamespace)};
  ordered_json body = call_to_json(call, &command_serialize);
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveLimit);
  (void)co_await client::daemon_request(daemon, protocol::Route::kCli, std::move(body), limit);
}

// The run's temporary directory and daemon, and how each way out leaves them.
struct DemoPlace {
  std::filesystem::path temp_dir;
  std::filesystem::path store_dir;
  std::filesystem::path repo_dir;
  bool daemon = false;  // a daemon may hold store_dir

  // The daemon stopped (outcome ignored), then the directory removed.
  Status<std::string> clear() {
    if (daemon) (void)client::stop_daemon(store_dir);
    daemon = false;
    if (auto removed = platform::remove_tree(temp_dir); !removed) return Err(removed.error().message);
    return {};
  }
  // A failure's way out: the same, a failed removal ignored.
  CommandStatus fail(std::string text) {
    (void)clear();
    return Err(CommandError(std::move(text)));
  }
};

constexpr std::string_view kDemoDirPrefix = "zelvane-demo-";

// A demo that was killed without warning (SIGKILL, a crash) leaves its
// directory, and its daemon until that goes idle. Each run removes those of
// this user whose store was opened and is held by nobody now: a store not
// opened yet may be a run that is only starting.
void remove_stale_demo_dirs(platform::Env& env) {
  const std::filesystem::path base = platform::temp_base_dir(env);
  auto names = env.list_dir(base);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!platform::is_temp_dir_name(name, kDemoDirPrefix)) continue;
    const std::filesystem::path dir = base / name;
    auto info = env.stat(dir, false);
    if (!info || info->kind != platform::FileKind::Directory || info->owner != env.user_id()) continue;
    const std::filesystem::path store = dir / "store";
    if (!env.stat(store / persist::kLockFileName, false) || persist::data_dir_held(store, env)) continue;
    (void)platform::remove_tree(dir);
  }
}

Status<std::string> write_note(Output& out, const OutputStyle& style, std::string_view lead, std::string_view note) {
  return write_demo_text(out, std::string(lead) + print_note_line(style, note) + "\n");
}

}  // namespace

std::array<std::string, 2> default_demo_agents(const std::vector<toml::Client>& clients) {
  std::array<std::string, 2> labels{"Agent A", "Agent B"};
  size_t found = 0;
  for (const toml::Client& client : clients) {
    if (client.mcp_names.empty() || client.unverified) continue;
    labels[found++] = client.display;
    if (found == labels.size()) break;
  }
  return labels;
}

std::array<std::string, 2> default_demo_agents() { return default_demo_agents(toml::registry_client_list()); }

Result<std::array<std::string, 2>, std::string> demo_agent_labels(const std::string& option) {
  std::array<std::string, 2> labels;
  size_t found = 0;
  std::string_view rest = option;
  while (found < labels.size()) {
    const size_t comma = rest.find(',');
    std::string_view piece = platform::trim_whitespace(rest.substr(0, comma));
    if (!piece.empty()) labels[found++] = std::string(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (found < labels.size()) return Err(std::string("--agents needs two names, separated by a comma"));
  return labels;
}

void DemoRace::press_ctrl_c() {
  {
    std::lock_guard lock(mu_);
    ctrl_c_ = true;
  }
  cv_.notify_all();
}

void DemoRace::script_ended(Status<std::string> outcome) {
  {
    std::lock_guard lock(mu_);
    script_ = std::move(outcome);
  }
  cv_.notify_all();
}

std::optional<Status<std::string>> DemoRace::first() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return ctrl_c_ || script_.has_value(); });
  if (ctrl_c_ && script_) {
    if (std::random_device{}() & 1u) return std::nullopt;
    return std::move(*script_);
  }
  if (ctrl_c_) return std::nullopt;
  return std::move(*script_);
}

bool DemoRace::wait_for_ctrl_c(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return ctrl_c_; });
}

DemoPlayEnd play_until_ctrl_c(std::unique_ptr<platform::Runtime>& runtime, platform::Task<Status<std::string>> script,
                              DemoRace* race) {
  if (race == nullptr) {
    auto ran = runtime->block_on(std::move(script));
    if (!ran) return DemoPlayEnd{false, Err(std::move(ran).error())};
    return DemoPlayEnd{false, std::move(*ran)};
  }
  // Asio hands a failed task's value over default-made; wrap it.
  auto wrapped = [](platform::Task<Status<std::string>> inner) -> platform::Task<std::optional<Status<std::string>>> {
    co_return std::optional<Status<std::string>>(co_await std::move(inner));
  };
  boost::asio::co_spawn(runtime->io(), wrapped(std::move(script)),
                        [race](std::exception_ptr error, std::optional<Status<std::string>> outcome) {
                          if (error || !outcome) race->script_ended(Err(platform::exception_text(error)));
                          else race->script_ended(std::move(*outcome));
                        });
  if (std::optional<Status<std::string>> ended = race->first()) return DemoPlayEnd{false, std::move(*ended)};
  runtime.reset();
  return DemoPlayEnd{true, {}};
}

AfterPlay after_play(bool interrupted, bool exit, const std::optional<std::string>& no_ctrl_c) {
  if (interrupted || exit) return AfterPlay{AfterPlay::Kind::CleanUp, {}};
  if (no_ctrl_c) return AfterPlay{AfterPlay::Kind::CleanUpThenFail, "cannot wait for Ctrl+C: " + *no_ctrl_c};
  return AfterPlay{AfterPlay::Kind::Wait, {}};
}

CommandStatus demo_command(const Cli& cli) {
  const command::Demo& options = std::get<command::Demo>(cli.command);
  platform::Env& env = platform::Env::system();
  const render::ColourChoice choice =
      render::colour_choice_from_text(cli.global.color).value_or(render::ColourChoice::kAuto);
  const OutputStyle style = render::decide_term_style(choice, cli.global.json, render::colour_support(env));
  Output& out = stdout_output();

  if (policy_switched_off(PolicyFeature::Brain)) return Err(CommandError(policy_refusal_text(PolicyFeature::Brain)));
  std::array<std::string, 2> labels;
  if (options.agents) {
    auto given = demo_agent_labels(*options.agents);
    if (!given) return Err(CommandError(std::move(given).error()));
    labels = std::move(*given);
  } else {
    labels = default_demo_agents();
  }

  remove_stale_demo_dirs(env);
  auto made = platform::make_temp_dir(kDemoDirPrefix, env);
  if (!made) return Err(CommandError("cannot make a temporary directory: " + made.error().message));
  DemoPlace place{*made, *made / "store", *made / "repo"};
  // From here Ctrl+C means "clean up": it is held until the run ends, so a
  // second one cannot cut the clean-up short.
  DemoRace race;
  platform::StopWatch watch([&race] { race.press_ctrl_c(); });
  const std::optional<std::string> no_ctrl_c = platform::stop_callbacks_failure();

  for (const std::filesystem::path& dir : {place.repo_dir, place.repo_dir / "src", place.repo_dir / "src" / "auth"}) {
    if (auto created = env.create_dir(dir, 0755); !created)
      return place.fail("cannot set up the demo's directory: " + created.error().message);
  }
  if (auto created = env.create_dir(place.store_dir, 0700); !created)
    return place.fail("cannot set up the demo's directory: " + created.error().message);
  if (auto written = write_source_file(place.repo_dir / kDemoSourcePath, kDemoSourceText); !written)
    return place.fail("cannot write the demo's source file: " + written.error());
  if (auto written = write_note(out, style, "",
                                "a throwaway store in " + render::native_path_text(place.temp_dir) +
                                    "; your own memory is not touched");
      !written)
    return place.fail(std::move(written).error());

  // A start that failed late may still leave a daemon coming up: every way
  // out from here stops it before the directory goes.
  place.daemon = true;
  auto started = client::start_daemon(place.store_dir, client::launch_command(env), kDemoIdleTimeoutSeconds,
                                      client::report_start_progress, env);
  if (!started) return place.fail(client::start_error_text(started.error()));
  const std::optional<std::string> address = brain_address(*started);
  if (!address) return place.fail("the daemon published no read token");
  if (auto written = write_demo_text(out, *address + "\n"); !written) return place.fail(std::move(written).error());
  if (!options.no_open) {
    // A browser that cannot be opened is no reason to end: the address is there.
    if (auto opened = open_in_browser(*address, env, place.store_dir); !opened) {
      if (auto written = write_note(out, style, "", opened.error()); !written)
        return place.fail(std::move(written).error());
      if (auto written = write_note(out, style, "", kOpenYourselfNote); !written)
        return place.fail(std::move(written).error());
    }
  } else if (auto written = write_note(out, style, "", kOpenYourselfNote); !written) {
    return place.fail(std::move(written).error());
  }

  const DemoScript script{out, style, options.fast, labels, *started, place.repo_dir};
  auto runtime_started = platform::Runtime::start(1);
  if (!runtime_started) return place.fail(std::move(runtime_started).error());
  std::unique_ptr<platform::Runtime> runtime = std::move(runtime_started).value();

  DemoPlayEnd end = play_until_ctrl_c(runtime, play_demo_script(script), no_ctrl_c ? nullptr : &race);
  if (!end.interrupted && !end.outcome) {
    runtime.reset();
    return place.fail(std::move(end.outcome).error());
  }
  const AfterPlay next = after_play(end.interrupted, options.exit, no_ctrl_c);
  if (next.kind == AfterPlay::Kind::Wait) {
    if (auto written = write_note(out, style, "\n", kStaysOpenNote); !written) {
      runtime.reset();
      return place.fail(std::move(written).error());
    }
    auto daemon_address = client::daemon_endpoint_url(*started);
    std::optional<client::DaemonClient> daemon;
    if (daemon_address) daemon.emplace(*daemon_address);
    while (!race.wait_for_ctrl_c(kKeepAliveEvery)) {
      if (daemon) (void)runtime->block_on(keep_alive(*daemon));
    }
  }
  runtime.reset();

  if (auto written = write_note(out, style, "\n", kStoppingNote); !written)
    return place.fail(std::move(written).error());
  if (auto cleared = place.clear(); !cleared)
    return Err(CommandError("the demo's directory could not be removed: " + cleared.error()));
  if (next.kind == AfterPlay::Kind::CleanUpThenFail) return Err(CommandError(next.failure));
  if (auto written = write_note(out, style, "", "done; nothing was kept"); !written)
    return Err(CommandError(std::move(written).error()));
  return {};
}

}  // namespace zelvane::commands
