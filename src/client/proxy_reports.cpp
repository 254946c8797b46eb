// The proxy's side reports; see proxy_reports.h.
#include "client/proxy_reports.h"

#include "json/text.h"

namespace zelvane::client {

ordered_json pairs_to_json_array(const std::vector<std::pair<std::string, std::string>>& pairs) {
  ordered_json out = ordered_json::array();
  for (const auto& [first, second] : pairs) out.push_back(ordered_json::array({first, second}));
  return out;
}

ordered_json fact_report_body(std::string client, std::string ns,
                              const std::vector<std::pair<std::string, std::string>>& facts) {
  ordered_json body = ordered_json::object();
  body["client"] = std::move(client);
  body["namespace"] = std::move(ns);
  body["facts"] = pairs_to_json_array(facts);
  return body;
}

Task<void> post_fact_report(DaemonSession& session, const ordered_json& body) {
  HttpRequest request;
  request.method = http::verb::post;
  request.target = "/report";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + session.token()}};
  request.body = json_compact_text(body);
  (void)co_await session.transport().send(std::move(request), kFactReportLimit);
}

void report_git_follow(ProxySession& proxy) {
  // Without a usable autopilot file following is off: reset a record that
  // had been following, so that a later start asks the daemon afresh.
  std::lock_guard lock(proxy.git_state->mu);
  std::optional<GitFollowState>& state = proxy.git_state->state;
  if (state && state->cursor_synced) {
    state->last_head.reset();
    state->cursor_synced = false;
  }
}

std::optional<GitFollowState> new_git_follow_state(const std::filesystem::path& root) {
  auto dirs = persist::find_git_dir(root, platform::Env::system());
  if (!dirs) return std::nullopt;
  GitFollowState state;
  state.repo = std::move(*dirs);
  return state;
}

}  // namespace zelvane::client
