// The proxy's side reports to the daemon around a forwarded tool call: the
// freshness of the facts it re-checked against the project's files (the fact
// report) and, before every call, its look at the project's git repository
// (branch switches and merges in the HEAD reflog, POSTed to the autopilot's
// route so that memory follows git). Neither changes what the agent gets; every
// failure is swallowed. Run inside the task of one tool call; `git_state` is
// locked while git's files are read and never across a network wait.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <optional>
#include <string>
#include <vector>

#include "client/daemon_session.h"
#include "client/proxy_state.h"
#include "json/value.h"
#include "records/daemon_protocol.h"

namespace zelvane::client {

inline constexpr auto kFactReportLimit = std::chrono::seconds(2);
// The wait for the head of the autopilot route's answer.
inline constexpr auto kAutopilotPostLimit = std::chrono::seconds(5);

// What one look at git found since the last report.
struct GitFacts {
  persist::GitHead head;
  std::optional<std::string> from;  // only when HEAD changed and is on a branch
  std::vector<std::pair<std::string, std::string>> merges;  // (source, target), oldest first
  std::vector<std::string> git_branches;                    // byte order, each once
  uint64_t cursor = 0;                                      // the reflog's length when read
};

// POSTs the report to the session's daemon with its token, waits at most 2
// seconds for the answer's head and ignores the outcome.
Task<void> post_fact_report(DaemonSession& session, const protocol::FactReport& report);

// The repository-following step of every forwarded call. With the machine
// policy allowing autopilot and the project's autopilot file enabled with
// `follow.git_branch` on: asks the daemon for the worktree's reflog cursor
// first (once, and again after a reset), looks at git, and POSTs a follow
// request when HEAD changed or git merged. Otherwise a record that was
// following is reset and no git file is read. Never fails; a failed follow
// post resets the record so that the next call starts over.
Task<void> report_git_follow(ProxySession proxy);

// One look at git under the record's lock: HEAD, the reflog since the cursor
// (which moves to the reflog's end whatever happens), the merges recorded and
// the branch list. Nothing when HEAD did not change, nothing merged and a
// report was made before. A checkout makes its target the branch merges are
// credited to only when it names a local branch; a merge after the last
// checkout read counts only when HEAD is now on the branch it is credited to.
std::optional<GitFacts> gather_git_facts(GitFollowState& state, platform::Env& env);

// Sets the cursor to the daemon's, or without one to the reflog's present
// end; marks the cursor synced.
void set_reflog_cursor(GitFollowState& state, std::optional<uint64_t> cursor, platform::Env& env);

// Forgets the last head and the cursor's syncing; cursor and `reported` stay.
void reset_git_follow(GitFollowState& state);

// The branch of the newest checkout onto `branch` in the reflog's last 64
// KiB; none when there is none or it came from a commit.
std::optional<std::string> branch_switched_from(const persist::RepoDirs& repo, std::string_view branch,
                                                platform::Env& env);

// The follow request of what git did.
protocol::FollowRequest follow_git_branches(const GitFacts& facts, const std::string& session_id,
                                            const std::string& ns, const persist::RepoDirs& repo);

// POSTs the body to the autopilot's route with the daemon token, waiting
// at most 5 seconds for the answer's head: the answer as JSON, or "it did not
// answer in time", the transport's text, "the answer could not be read: {}",
// "the answer did not parse: {}", "HTTP {} {reason}: {body}".
Task<Result<ordered_json, std::string>> post_autopilot(DaemonSession& session,
                                                       const protocol::AutopilotRequest& body);

// The record a proxy starts with: the repository at `root`, nothing followed
// yet; none outside a repository.
std::optional<GitFollowState> new_git_follow_state(const std::filesystem::path& root);

}  // namespace zelvane::client
