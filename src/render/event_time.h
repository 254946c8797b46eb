// The clock time of an event for a person: an RFC 3339 timestamp converted
// to the machine's local time zone (the C library's, so TZ is honoured).
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvane::render {

// Seconds since 1970-01-01 UTC of an RFC 3339 timestamp
// ("2026-12-17T05:03:07.123Z", "...+02:00"); nothing when the text is not one.
std::optional<long long> parse_rfc3339(std::string_view text);

// The instant written as "%H:%M:%S" in local time; the text unchanged when it
// is not an RFC 3339 timestamp. Never fails.
std::string fmt_event_time(std::string_view time);
// The name the event follower uses for the same thing.
inline std::string event_time_text(std::string_view time) { return fmt_event_time(time); }

}  // namespace zelvane::render
