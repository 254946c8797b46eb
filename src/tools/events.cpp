/*
 * Builds the common start of an operation event from a client's raw name and the clock.
 * operation_event asks client_display_name for the readable name and event_time_now for the time,
 * which event_time_text formats. The functions keep no state of their own between calls.
 */
#include "tools/events.h"

#include <chrono>
#include <cstdio>

#include "records/compiled_in.h"

namespace zelvane::tools {

std::string client_display_name(std::string_view name) {
  for (const auto& client : toml::registry_client_list()) {
    for (const auto& pattern : client.mcp_names) {
      // A pattern `abc*` matches `abc` and anything longer that starts with it. The empty test
      // keeps back() off an empty pattern.
      const bool matches = !pattern.empty() && pattern.back() == '*'
                               ? name.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1))
                               : name == pattern;
      if (matches) return client.display;
    }
  }
  return std::string(name);
}

std::string event_time_text(int64_t unix_ms) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps in_day from going negative: -1 gives 1969-12-31 and
  // 86399999 ms, so 23:59:59.999.
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(unix_ms)));
  const year_month_day ymd(day);
  const int64_t in_day = unix_ms - duration_cast<milliseconds>(day.time_since_epoch()).count();
  const int64_t ms = in_day % 1000;
  const int64_t secs = in_day / 1000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  std::string out(buf);
  if (ms != 0) {
    // 500 gives ".500" and is trimmed to ".5"; a nonzero ms guarantees a digit that stops the
    // trimming.
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ms));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

std::string event_time_now() {
  using namespace std::chrono;
  // 1499 microseconds become 1 ms and 1500 become 2.
  const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Halves away from zero (the time is after 1970, so positive).
  return event_time_text((micros + 500) / 1000);
}

Event operation_event(std::string_view client, std::optional<std::string_view> ns) {
  Event e;
  e.schema = 1;
  e.time = event_time_now();
  e.kind = "operation";
  e.client = client_display_name(client);
  if (!client.empty() && e.client != client) e.client_id = std::string(client);
  if (ns) e.namespace_ = std::string(*ns);
  e.ok = true;
  return e;
}

}  // namespace zelvane::tools
