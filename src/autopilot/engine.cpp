#include "autopilot/engine.h"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <variant>

#include "autopilot/follow.h"
#include "autopilot/fork.h"
#include "autopilot/journal.h"
#include "autopilot/settle.h"
#include "autopilot/texts.h"
#include "autopilot/view.h"
#include "clients/registry.h"
#include "tools/events.h"

namespace zelvane::autopilot {
namespace {

using protocol::HookSubject;

Sessions subject_sessions(const EngineContext& context, const HookSubject& subject) {
  return matching_sessions(context, session_label(subject.client), subject.ns);
}

Result<ordered_json, AutopilotRefusal> fork_action(const EngineContext& context, const protocol::ForkRequest& request) {
  const Sessions sessions = subject_sessions(context, request.subject);
  const std::string& ns = request.subject.ns;
  const RiskyStep step{request.rule, one_line(request.command), request.subject.tool_use_id, tools::ForkKind::kCommand};
  std::vector<std::string> forked;
  for (const auto& session : sessions) {
    if (auto branch = fork_before_risky_step(context, *session, ns, step)) forked.push_back(std::move(*branch));
  }
  note_shared_sessions(context, sessions, ns);
  return protocol::forked_reply_to_json({sessions.size(), std::move(forked)});
}

Result<ordered_json, AutopilotRefusal> edit_action(const EngineContext& context, const protocol::EditRequest& request) {
  const Sessions sessions = subject_sessions(context, request.subject);
  const std::string& ns = request.subject.ns;
  const uint64_t limit = request.max_files;
  std::vector<std::string> forked;
  for (const auto& session : sessions) {
    // The number of files when this edit takes the session past the limit.
    const std::optional<size_t> past = session->autopilot.with([&](tools::SessionAutopilot& state) {
      if (state.edited_files.size() < kMaxEditedFiles) state.edited_files.insert(request.file);
      const size_t count = state.edited_files.size();
      return !state.open_fork && count > limit ? std::optional<size_t>(count) : std::nullopt;
    });
    if (!past) continue;
    const RiskyStep step{"edits",
                         "edits to " + std::to_string(*past) + " files, past the limit of " + std::to_string(limit),
                         request.subject.tool_use_id, tools::ForkKind::kEdits};
    if (auto branch = fork_before_risky_step(context, *session, ns, step)) forked.push_back(std::move(*branch));
  }
  if (!forked.empty()) note_shared_sessions(context, sessions, ns);
  return protocol::forked_reply_to_json({sessions.size(), std::move(forked)});
}

Result<ordered_json, AutopilotRefusal> open_action(const EngineContext& context, const protocol::OpenRequest& request) {
  std::vector<ordered_json> open;
  for (const auto& session : subject_sessions(context, request.subject)) {
    if (auto entry = open_fork_entry(*session, request.subject.tool_use_id)) open.push_back(std::move(*entry));
  }
  return protocol::list_reply_to_json(protocol::kOpenKey, std::move(open));
}

Result<ordered_json, AutopilotRefusal> settle_action(const EngineContext& context,
                                                     const protocol::SettleRequest& request) {
  const std::optional<std::string>& tool_use_id = request.subject.tool_use_id;
  std::vector<ordered_json> settled;
  for (const auto& session : subject_sessions(context, request.subject)) {
    const std::optional<tools::OpenFork> fork = session->autopilot.with([&](tools::SessionAutopilot& state) {
      if (!state.open_fork || (tool_use_id && state.open_fork->tool_use_id != tool_use_id))
        return std::optional<tools::OpenFork>();
      return state.open_fork;
    });
    if (!fork) continue;
    ordered_json result = autopilot_settle(context, *session, request.subject.ns, *fork, request);
    session->autopilot.with([](tools::SessionAutopilot& state) {
      state.open_fork.reset();
      state.edited_files.clear();
    });
    settled.push_back(std::move(result));
  }
  return protocol::list_reply_to_json(protocol::kSettledKey, std::move(settled));
}

Result<ordered_json, AutopilotRefusal> cursor_action(const EngineContext& context,
                                                     const protocol::CursorRequest& request) {
  return protocol::cursor_reply_to_json(reflog_cursor_of(*context.sidecar, request.worktree));
}

Result<ordered_json, AutopilotRefusal> status_action(const EngineContext& context,
                                                     const protocol::StatusRequest& request) {
  return handle_status_action(context, request);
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
  Result<protocol::AutopilotRequest, std::string> read = protocol::autopilot_request_from_json(request);
  if (!read) return Err(AutopilotRefusal{400, std::move(read).error()});
  return std::visit(
      [&](const auto& action) -> Result<ordered_json, AutopilotRefusal> {
        using Action = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<Action, protocol::ForkRequest>) return fork_action(context, action);
        else if constexpr (std::is_same_v<Action, protocol::EditRequest>) return edit_action(context, action);
        else if constexpr (std::is_same_v<Action, protocol::OpenRequest>) return open_action(context, action);
        else if constexpr (std::is_same_v<Action, protocol::SettleRequest>) return settle_action(context, action);
        else if constexpr (std::is_same_v<Action, protocol::FollowRequest>) return autopilot_sync_git(context, action);
        else if constexpr (std::is_same_v<Action, protocol::CursorRequest>) return cursor_action(context, action);
        else return status_action(context, action);  // never refused
      },
      *read);
}

std::shared_ptr<const daemon::AutopilotPort> make_autopilot_port() { return std::make_shared<Engine>(); }

}  // namespace zelvane::autopilot
