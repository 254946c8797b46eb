// The Brain's JSON API: the dispatcher that runs one route by name, the
// answer it makes of a route's reply, and the daemon's handle on the Brain
// (page files and routes) that `serve` hands to the daemon. Any thread; a
// route runs on the daemon's blocking pool.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "brain/context.h"
#include "daemon/brain_port.h"

namespace zelvane::brain {

// Runs the route `name` (exact, case-sensitive); any other name is 404 "no
// such route". An export with a non-empty `preview` answers its preview JSON.
BrainReply brain_dispatch(std::string_view name, const BrainContext& context, const BrainQuery& query);

// The HTTP answer of a reply: the JSON value compactly or the JSON text as
// it is (application/json), the HTML download, or {"error": message} with
// the refusal's status. The caller adds the security headers.
daemon::Response brain_reply_response(const BrainReply& reply);

// The Brain for a daemon; `autopilot` gives the autopilot panel of a
// namespace (null: the daemon's autopilot view when the daemon has an
// autopilot, else every list of the panel empty).
std::shared_ptr<const daemon::BrainPort> make_brain_port(AutopilotView autopilot = nullptr);

}  // namespace zelvane::brain
