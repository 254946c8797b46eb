// The autopilot engine behind the daemon's autopilot route: the dispatch of
// the seven actions (`follow` in autopilot/follow.h, `status` in
// autopilot/view.h), finding the live sessions a hook request is about, the
// `fork`, `edit`, `open`, `settle` and `cursor` actions, and the note told when
// several sessions share one request. Runs on the daemon's blocking pool;
// requests may run in parallel. Never holds two sessions' locks at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autopilot/context.h"
#include "daemon/autopilot_port.h"
#include "json/value.h"
#include "records/daemon_protocol.h"
#include "zelvane/result.h"

namespace zelvane::autopilot {

using daemon::AutopilotRefusal;
using Sessions = std::vector<std::shared_ptr<tools::ToolSession>>;

// How many distinct edited files a session remembers; only the count up to
// the request's limit matters, so none past this is kept.
inline constexpr size_t kMaxEditedFiles = 10000;

// The reply object of one request, or its refusal (status and text): the
// request is read by records/daemon_protocol.h, whose refusals are 400.
Result<ordered_json, AutopilotRefusal> autopilot_handle(const EngineContext& context, const ordered_json& request);

// The text a request's `client` is compared by: the registry display name of
// the client with that id, else client_display_name of the text.
std::string session_label(std::string_view client);

// The live sessions whose namespace is `ns` and whose named client has the
// display name `label`, in registry order.
Sessions matching_sessions(const EngineContext& context, std::string_view label, std::string_view ns);

// When two or more sessions share a request: a "shared" notice for each and
// one event.
void note_shared_sessions(const EngineContext& context, const Sessions& sessions, std::string_view ns);

// The reflog cursor kept for a worktree, or none.
std::optional<uint64_t> reflog_cursor_of(SidecarState& sidecar, const std::string& worktree);

// The engine as the daemon's autopilot route reaches it.
std::shared_ptr<const daemon::AutopilotPort> make_autopilot_port();

}  // namespace zelvane::autopilot
