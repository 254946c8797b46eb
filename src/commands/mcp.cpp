// The `mcp` command.
#include "commands/mcp.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "client/daemon_start.h"
#include "client/proxy_state.h"
#include "client/stdio_proxy.h"
#include "commands/store_open.h"
#include "mcp/memory_server.h"
#include "mcp/stdio_server.h"
#include "platform/interrupt.h"
#include "platform/runtime.h"
#include "render/text.h"
#include "tools/session.h"

namespace zelvane::commands {
namespace {

// Diagnostics go to standard error, off unless SPDLOG_LEVEL asks for them;
// an earlier run in this process keeps what it installed.
void install_diagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (spdlog::get("zelvane")) return;
    auto logger = spdlog::stderr_logger_mt("zelvane");
    logger->set_level(spdlog::level::off);
    spdlog::set_default_logger(std::move(logger));
    spdlog::cfg::load_env_levels();
  });
}

std::string namespace_note(const persist::ResolvedNamespace& ns) {
  return "project namespace `" + ns.name + "` (" + std::string(persist::namespace_source_phrase(ns.source)) + ")";
}

CommandStatus serve_in_memory(Output& err, platform::Runtime& runtime, const PersistArgs& persist,
                              const persist::ResolvedNamespace& ns) {
  auto opened = open_command_store(persist);
  if (!opened.ok()) return Err(CommandError(std::move(opened).error()));
  std::string notice = "zelvane: " + opened->summary + "; " + namespace_note(ns) + "\n";
  {
    std::lock_guard lock(stderr_lock());
    (void)err.write(notice);
  }
  auto session = new_cli_tool_context(opened->store, ns.name);
  session->project_root = project_root_of_cwd();
  auto server = std::make_shared<mcp::MemoryServer>(runtime, std::move(session));
  // Ctrl-C and SIGTERM end the session as the end of input would.
  platform::StopWatch watch([&runtime] { runtime.shutdown().fire(); });
  auto served = mcp::run_stdio_mcp_server(runtime, std::move(server));
  if (!served.ok()) return Err(CommandError(std::move(served).error()));
  return {};
}

// The proxy: the daemon of the data directory is reached, and started, only
// when the agent calls a tool.
CommandStatus serve_proxy(Output& err, platform::Runtime& runtime, PersistArgs persist,
                          const persist::ResolvedNamespace& ns) {
  if (auto pinned = pin_persist_data_dir(persist); !pinned) return Err(CommandError(std::move(pinned).error()));
  const std::filesystem::path dir(*persist.data_dir);
  client::LaunchCommand launch = client::launch_command();
  if (auto running = client::running_daemon_version(dir); !running)
    return Err(CommandError(client::start_error_text(running.error())));
  {
    std::lock_guard lock(stderr_lock());
    (void)err.write("zelvane: sharing the memory in " + render::native_path_text(dir) +
                    "; the daemon starts when a tool is called; " + namespace_note(ns) + "\n");
  }
  auto connector = client::make_daemon_connector(
      runtime, client::ConnectorSettings{dir, std::move(launch), persist.idle_timeout});
  auto served = client::run_stdio_proxy(runtime, client::new_proxy_session(runtime, std::move(connector), ns.name));
  if (!served.ok()) return Err(CommandError(std::move(served).error()));
  return {};
}

// The proxy's runtime: one io thread, since a call only waits on the daemon
// and threads sharing one io_context hand every step of it to each other;
// blocking threads for the acceptance runs of several `done` calls at once.
constexpr unsigned kProxyIoThreads = 1;
constexpr unsigned kProxyBlockingThreads = 4;

}  // namespace

CommandStatus mcp_command(Output& err, const GlobalArgs& global, const command::Mcp& mcp) {
  PersistArgs persist = resolve_persist_args(global, mcp.persist);
  install_diagnostics();
  auto started = persist.ephemeral ? platform::Runtime::start(platform::Runtime::default_io_threads())
                                   : platform::Runtime::start(kProxyIoThreads, kProxyBlockingThreads);
  if (!started) return Err(CommandError(std::move(started).error()));
  std::unique_ptr<platform::Runtime> runtime = std::move(started).value();
  auto ns = resolve_namespace(mcp.namespace_);
  if (!ns.ok()) return Err(CommandError(std::move(ns).error()));
  if (!persist.ephemeral) return serve_proxy(err, *runtime, std::move(persist), *ns);
  return serve_in_memory(err, *runtime, persist, *ns);
}

}  // namespace zelvane::commands
