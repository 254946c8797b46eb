// Operation events: the common start of every Event the tool layer, the
// daemon's routes and session presence send (operation_event), the time text
// of events, and the display name of an MCP client from the compiled-in
// client registry. Pure apart from reading the clock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/event.h"

namespace zelvane::tools {

// The registry display name of the name a client sent in MCP initialize
// (first match over each client's mcp_names, a trailing `*` matching a
// prefix); the name unchanged when no client lists it.
std::string client_display_name(std::string_view name);

// RFC 3339 in UTC, rounded to the millisecond, the fraction only when not
// zero and without trailing zeros: "2026-12-17T04:49:21.5Z".
std::string event_time_text(int64_t unix_ms);
std::string event_time_now();

// An Event of kind "operation": schema 1, the time now, `client` the display
// name, `client_id` the raw name when it is not empty and differs, the
// namespace, `ok` true; nothing else filled.
Event operation_event(std::string_view client, std::optional<std::string_view> ns);

}  // namespace zelvane::tools
