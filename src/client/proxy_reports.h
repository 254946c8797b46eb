// The proxy's side reports to the daemon around a forwarded tool call: the
// freshness of the facts it re-checked against the project's files (POSTed to
// /report) and the repository-following step that comes before every call.
// Neither changes what the agent gets; every failure is swallowed. Run inside
// the task of one tool call; `git_state` is locked only briefly.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <string>
#include <vector>

#include "client/daemon_session.h"
#include "client/proxy_state.h"
#include "json/value.h"

namespace zelvane::client {

inline constexpr auto kFactReportLimit = std::chrono::seconds(2);

// [[a, b], ...] of the pairs, in order.
ordered_json pairs_to_json_array(const std::vector<std::pair<std::string, std::string>>& pairs);

// The /report body: {"client", "namespace", "facts"}.
ordered_json fact_report_body(std::string client, std::string ns,
                              const std::vector<std::pair<std::string, std::string>>& facts);

// POSTs the body to the session's /report with the daemon token, waits at most
// 2 seconds for the answer's head and ignores the outcome.
Task<void> post_fact_report(DaemonSession& session, const ordered_json& body);

// The repository-following step of every forwarded call. Following git needs
// the project's autopilot file, which is not in this build yet: no file is
// usable, so following stays off and a record that was following is reset.
void report_git_follow(ProxySession& proxy);

// The record a proxy starts with: the repository at `root`, nothing followed
// yet; none outside a repository.
std::optional<GitFollowState> new_git_follow_state(const std::filesystem::path& root);

}  // namespace zelvane::client
