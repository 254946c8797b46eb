#include "autopilot/engine.h"

#include <algorithm>
#include <mutex>

#include "autopilot/follow.h"
#include "autopilot/fork.h"
#include "autopilot/journal.h"
#include "autopilot/settle.h"
#include "autopilot/texts.h"
#include "autopilot/view.h"
#include "clients/registry.h"
#include "tools/events.h"

// Unwraps a result into `out`, or returns its refusal.
#define AUTOPILOT_TAKE(out, expr)                              \
  auto out##_taken_ = (expr);                                  \
  if (!out##_taken_.ok()) return Err(std::move(out##_taken_).error()); \
  auto out = std::move(out##_taken_).value()

namespace zelvane::autopilot {
namespace {

// The request's tool-use id: any JSON string, else none.
std::optional<std::string> tool_use_id_of(const ordered_json& request) {
  auto it = request.find("tool_use_id");
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct RequestSessions {
  std::string client;
  std::string ns;
  Sessions sessions;
};

Result<RequestSessions, AutopilotRefusal> request_sessions(const EngineContext& context, const ordered_json& request) {
  AUTOPILOT_TAKE(client, required_text(request, "client"));
  AUTOPILOT_TAKE(ns, required_text(request, "namespace"));
  Sessions sessions = matching_sessions(context, session_label(client), ns);
  return RequestSessions{std::move(client), std::move(ns), std::move(sessions)};
}

ordered_json forked_reply(size_t sessions, const std::vector<std::string>& forked) {
  ordered_json reply = ordered_json::object();
  reply["sessions"] = sessions;
  reply["forked"] = forked;
  return reply;
}

Result<ordered_json, AutopilotRefusal> fork_action(const EngineContext& context, const ordered_json& request) {
  AUTOPILOT_TAKE(found, request_sessions(context, request));
  AUTOPILOT_TAKE(rule, required_text(request, "rule"));
  AUTOPILOT_TAKE(command, required_text(request, "command"));
  const RiskyStep step{rule, one_line(command), tool_use_id_of(request), tools::ForkKind::kCommand};
  std::vector<std::string> forked;
  for (const auto& session : found.sessions) {
    if (auto branch = fork_before_risky_step(context, *session, found.ns, step)) forked.push_back(std::move(*branch));
  }
  note_shared_sessions(context, found.sessions, found.ns);
  return forked_reply(found.sessions.size(), forked);
}

// `max_files` when it is a whole number (0 counts as 1), else 5.
uint64_t edit_limit(const ordered_json& request) {
  auto it = request.find("max_files");
  if (it == request.end() || !it->is_number_integer()) return kDefaultEditLimit;
  if (!it->is_number_unsigned() && it->get<int64_t>() < 0) return kDefaultEditLimit;
  return std::max<uint64_t>(it->get<uint64_t>(), 1);
}

Result<ordered_json, AutopilotRefusal> edit_action(const EngineContext& context, const ordered_json& request) {
  AUTOPILOT_TAKE(found, request_sessions(context, request));
  AUTOPILOT_TAKE(file, required_text(request, "file"));
  const uint64_t limit = edit_limit(request);
  const std::optional<std::string> tool_use_id = tool_use_id_of(request);
  std::vector<std::string> forked;
  for (const auto& session : found.sessions) {
    // The number of files when this edit takes the session past the limit.
    const std::optional<size_t> past = session->autopilot.with([&](tools::SessionAutopilot& state) {
      if (state.edited_files.size() < kMaxEditedFiles) state.edited_files.insert(file);
      const size_t count = state.edited_files.size();
      return !state.open_fork && count > limit ? std::optional<size_t>(count) : std::nullopt;
    });
    if (!past) continue;
    const RiskyStep step{"edits",
                         "edits to " + std::to_string(*past) + " files, past the limit of " + std::to_string(limit),
                         tool_use_id, tools::ForkKind::kEdits};
    if (auto branch = fork_before_risky_step(context, *session, found.ns, step)) forked.push_back(std::move(*branch));
  }
  if (!forked.empty()) note_shared_sessions(context, found.sessions, found.ns);
  return forked_reply(found.sessions.size(), forked);
}

Result<ordered_json, AutopilotRefusal> open_action(const EngineContext& context, const ordered_json& request) {
  AUTOPILOT_TAKE(found, request_sessions(context, request));
  const std::optional<std::string> tool_use_id = tool_use_id_of(request);
  ordered_json open = ordered_json::array();
  for (const auto& session : found.sessions) {
    if (auto entry = open_fork_entry(*session, tool_use_id)) open.push_back(std::move(*entry));
  }
  ordered_json reply = ordered_json::object();
  reply["open"] = std::move(open);
  return reply;
}

Result<ordered_json, AutopilotRefusal> settle_action(const EngineContext& context, const ordered_json& request) {
  AUTOPILOT_TAKE(found, request_sessions(context, request));
  AUTOPILOT_TAKE(outcome, required_text(request, "outcome"));
  if (outcome != "passed" && outcome != "failed" && outcome != "none")
    return Err(AutopilotRefusal{400, "`outcome` must be passed, failed or none"});
  const std::optional<std::string> tool_use_id = tool_use_id_of(request);
  ordered_json settled = ordered_json::array();
  for (const auto& session : found.sessions) {
    const std::optional<tools::OpenFork> fork = session->autopilot.with([&](tools::SessionAutopilot& state) {
      if (!state.open_fork || (tool_use_id && state.open_fork->tool_use_id != tool_use_id))
        return std::optional<tools::OpenFork>();
      return state.open_fork;
    });
    if (!fork) continue;
    ordered_json result = autopilot_settle(context, *session, found.ns, *fork, outcome, request);
    session->autopilot.with([](tools::SessionAutopilot& state) {
      state.open_fork.reset();
      state.edited_files.clear();
    });
    settled.push_back(std::move(result));
  }
  ordered_json reply = ordered_json::object();
  reply["settled"] = std::move(settled);
  return reply;
}

Result<ordered_json, AutopilotRefusal> cursor_action(const EngineContext& context, const ordered_json& request) {
  AUTOPILOT_TAKE(worktree, required_text(request, "worktree"));
  const std::optional<uint64_t> cursor = reflog_cursor_of(*context.sidecar, worktree);
  ordered_json reply = ordered_json::object();
  reply["cursor"] = cursor ? ordered_json(*cursor) : ordered_json(nullptr);
  return reply;
}

class Engine final : public daemon::AutopilotPort {
 public:
  Result<ordered_json, AutopilotRefusal> handle(const daemon::DaemonShared& shared,
                                                const ordered_json& request) const override {
    const EngineContext context{shared.store, shared.sidecar, shared.sessions, shared.events};
    return autopilot_handle(context, request);
  }
};

}  // namespace

Result<std::string, AutopilotRefusal> required_text(const ordered_json& request, std::string_view key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return Err(AutopilotRefusal{400, "the request needs `" + std::string(key) + "`"});
  return it->get<std::string>();
}

std::string session_label(std::string_view client) {
  if (auto known = clients::find_client(client)) return known->display;
  return tools::client_display_name(client);
}

Sessions matching_sessions(const EngineContext& context, std::string_view label, std::string_view ns) {
  Sessions matched;
  for (auto& session : live_sessions(context)) {
    if (tools::session_namespace(*session) != ns) continue;
    const auto name = tools::session_client_name(*session);
    if (name && tools::client_display_name(*name) == label) matched.push_back(std::move(session));
  }
  return matched;
}

void note_shared_sessions(const EngineContext& context, const Sessions& sessions, std::string_view ns) {
  if (sessions.size() < 2) return;
  const size_t n = sessions.size();
  const std::string note = std::to_string(n) +
                           " sessions of this client in this project share this fork and settle together; one "
                           "session per project is the intended use";
  for (const auto& session : sessions) {
    ordered_json notice = ordered_json::object();
    notice["kind"] = "shared";
    notice["sessions"] = n;
    notice["note"] = note;
    tools::push_autopilot_note(*session, std::move(notice));
  }
  emit_autopilot_event(context.events, ns, "autopilot", std::nullopt, std::to_string(n) + " sessions share a fork",
                       true);
}

std::optional<uint64_t> reflog_cursor_of(SidecarState& sidecar, const std::string& worktree) {
  std::lock_guard lock(sidecar.mu);
  auto it = sidecar.data.reflog_cursors.find(worktree);
  if (it == sidecar.data.reflog_cursors.end()) return std::nullopt;
  return it->second;
}

Result<ordered_json, AutopilotRefusal> autopilot_handle(const EngineContext& context, const ordered_json& request) {
  auto action = request.is_object() ? request.find("action") : request.end();
  if (!request.is_object() || action == request.end() || !action->is_string())
    return Err(AutopilotRefusal{400, "the request names no action"});
  const std::string& word = action->get_ref<const std::string&>();
  if (word == "fork") return fork_action(context, request);
  if (word == "edit") return edit_action(context, request);
  if (word == "open") return open_action(context, request);
  if (word == "settle") return settle_action(context, request);
  if (word == "cursor") return cursor_action(context, request);
  if (word == "follow") return autopilot_sync_git(context, request);
  if (word == "status") return handle_status_action(context, request);  // never refused
  return Err(AutopilotRefusal{400, "`" + word + "` is not an autopilot action"});
}

std::shared_ptr<const daemon::AutopilotPort> make_autopilot_port() { return std::make_shared<Engine>(); }

}  // namespace zelvane::autopilot

#undef AUTOPILOT_TAKE
