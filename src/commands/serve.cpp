// The server commands the dispatcher runs itself; see serve.h.
#include "commands/serve.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <utility>

#include "autopilot/engine.h"
#include "brain/dispatch.h"
#include "commands/context.h"
#include "commands/store_open.h"
#include "daemon/housekeeping.h"
#include "daemon/serve_command.h"
#include "persist/open.h"
#include "persist/wal.h"
#include "platform/interrupt.h"
#include "zelvane/commit_id.h"
#include "zelvane/entry.h"
#include "zelvane/store.h"

namespace zelvane {
namespace {

constexpr char kCrashWriterBranch[] = "main";

std::string crash_writer_key(uint64_t i) {
  char key[32];
  std::snprintf(key, sizeof key, "key:%08" PRIu64, i);
  return key;
}

}  // namespace

Status<std::string> run_crash_writer(const GlobalArgs& global, const command::CrashWriter& args,
                                     platform::Env& env) {
  PersistArgs persist_args = resolve_persist_args(global, args.persist);
  if (auto pinned = commands::pin_persist_data_dir(persist_args, machine_policy(), env); !pinned) {
    return Err(pinned.error());
  }
  auto opened = open_command_store(persist_args, env);
  if (!opened) return Err(std::move(opened).error());
  // Declared before the progress file, so the file is closed before the store
  // (and with it the log and the directory's lock) goes.
  std::shared_ptr<BranchStore> store = std::move(opened.value().store);
  std::shared_ptr<persist::Store> persist = std::move(opened.value().persist);

  auto opened_progress = env.open_file(args.progress, platform::kWrite | platform::kCreate | platform::kAppend, 0644);
  if (!opened_progress) return Err("cannot open " + args.progress + ": " + opened_progress.error().message);
  std::unique_ptr<platform::File> progress = std::move(opened_progress.value());

  // Ctrl-C or SIGTERM ends the loop between commits: every commit made so
  // far is on disk and in the progress file, and the store closes cleanly.
  platform::StopWatch stop_watch;
  uint64_t i = 0;
  for (; i < args.limit && !platform::stop_requested(); ++i) {
    PutRequest request("value " + std::to_string(i));
    auto committed = store_put(*store, kCrashWriterBranch, crash_writer_key(i), request);
    if (!committed) return Err(committed.error().text());
    if (persist) {
      if (auto flushed = persist->flush(); !flushed) return Err(persist::wal_error_text(flushed.error()));
    }
    // One write per line: a kill leaves at most a partial last line.
    std::string line = commit_id_hex(committed.value());
    line += '\n';
    if (auto written = progress->write_all(line); !written) {
      return Err("cannot write progress: " + written.error().message);
    }
  }
  if (auto closed = progress->close(); !closed) return Err("cannot write progress: " + closed.error().message);
  if (i < args.limit) return Err("interrupted after " + std::to_string(i) + " commit(s)");
  return {};
}

Status<std::string> run_serve(const GlobalArgs& global, const command::Serve& args, platform::Env& env) {
  PersistArgs persist_args = resolve_persist_args(global, args.persist);
  if (persist_args.ephemeral)
    return Err(std::string(
        "`zelvane serve --ephemeral` would be a daemon with nothing to share. Drop --ephemeral, or use `zelvane mcp "
        "--ephemeral` for a private, in-memory session."));
  if (auto pinned = commands::pin_persist_data_dir(persist_args, machine_policy(), env); !pinned) {
    return Err(pinned.error());
  }
  auto opened = open_command_store(persist_args, env);
  if (!opened) return Err(std::move(opened).error());
  if (!opened.value().persist) return Err(std::string("the daemon needs a data directory"));
  daemon::print_notice(opened.value().summary);
  return daemon::serve_store(std::move(opened.value().store), std::move(opened.value().persist),
                             persist_args.idle_timeout, args.session_timeout, args.port, brain::make_brain_port(),
                             autopilot::make_autopilot_port(), env);
}

}  // namespace zelvane
