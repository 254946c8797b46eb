// The `mcp` command.
#include "commands/mcp.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "commands/later.h"
#include "commands/store_open.h"
#include "mcp/memory_server.h"
#include "mcp/stdio_server.h"
#include "platform/interrupt.h"
#include "platform/runtime.h"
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

CommandStatus serve_in_memory(Output& err, platform::Runtime& runtime, const PersistArgs& persist,
                              const persist::ResolvedNamespace& ns) {
  auto opened = open_command_store(persist);
  if (!opened.ok()) return Err(CommandError(std::move(opened).error()));
  std::string notice = "zelvane: " + opened->summary + "; project namespace `" + ns.name + "` (" +
                       std::string(persist::namespace_source_phrase(ns.source)) + ")\n";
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

}  // namespace

CommandStatus mcp_command(Output& err, const GlobalArgs& global, const command::Mcp& mcp) {
  PersistArgs persist = resolve_persist_args(global, mcp.persist);
  install_diagnostics();
  std::unique_ptr<platform::Runtime> runtime;
  try {
    runtime = std::make_unique<platform::Runtime>(platform::Runtime::default_io_threads());
  } catch (const std::exception& e) {
    return Err(CommandError(std::string("cannot start the async runtime: ") + e.what()));
  }
  auto ns = resolve_namespace(mcp.namespace_);
  if (!ns.ok()) return Err(CommandError(std::move(ns).error()));
  if (!persist.ephemeral) return Err(CommandError(not_in_this_build("mcp` without `--ephemeral")));
  return serve_in_memory(err, *runtime, persist, *ns);
}

}  // namespace zelvane::commands
