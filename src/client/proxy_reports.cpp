// The proxy's side reports; see proxy_reports.h.
#include "client/proxy_reports.h"

#include <algorithm>

#include "json/text.h"
#include "persist/autopilot_file.h"
#include "persist/policy.h"

namespace zelvane::client {
namespace {

// A POST of the body as compact JSON with the daemon token.
HttpRequest json_post(const DaemonSession& session, protocol::Route route, const ordered_json& body) {
  return daemon_json_request(protocol::route_path(route), http::verb::post, session.token(), json_compact_text(body));
}

}  // namespace

// Best effort: the outcome is dropped, so a caller cannot learn of a failure. The limit covers the
// wait for the answer's head, as `send` is left at its default scope.
Task<void> post_fact_report(DaemonSession& session, const protocol::FactReport& report) {
  HttpRequest request = json_post(session, protocol::Route::kReport, protocol::fact_report_to_json(report));
  (void)co_await session.transport().send(std::move(request), kFactReportLimit);
}

namespace {

// Values are compared only for branches. Moving from one commit to another on a detached HEAD
// therefore counts as no change, while main to dev does.
bool same_head(const persist::GitHead& a, const persist::GitHead& b) {
  if (a.kind != b.kind) return false;
  return a.kind != persist::GitHead::Kind::OnBranch || a.value == b.value;
}

std::string_view head_word(persist::GitHead::Kind kind) {
  switch (kind) {
    case persist::GitHead::Kind::OnBranch:
      return "branch";
    case persist::GitHead::Kind::Detached:
      return "detached";
    case persist::GitHead::Kind::Unrecognised:
      break;
  }
  // Reached for an unrecognised head. The switch has no default, so a compiler can warn when a new
  // kind is added.
  return "unknown";
}

std::optional<std::string> branch_of(const persist::GitHead& head) {
  if (head.kind != persist::GitHead::Kind::OnBranch) return std::nullopt;
  return head.value;
}

// The merges of the messages read, each credited to the branch HEAD was on
// when git made it. A merge made on a detached HEAD is credited to none and
// left out: a checkout to something that is not a local branch (a commit, a
// tag, `--detach main`, which git words like a switch to main) leaves no
// branch, and a merge after the last checkout must land on the branch HEAD
// is on now.
std::vector<std::pair<std::string, std::string>> credited_merges(const std::vector<std::string>& messages,
                                                                 std::optional<std::string> tracked,
                                                                 const persist::GitHead& head,
                                                                 const std::vector<std::string>& branches) {
  // Example: `tracked` is main, HEAD is now on feat, and the messages are a merge of dev, a
  // checkout to feat, a merge of fix. The result is (dev, main) and (fix, feat). Had HEAD become
  // detached since, `now` would be empty and the merge of fix would be left out.
  const std::optional<std::string> now = branch_of(head);
  // The size of the list stands for "no checkout among the messages".
  size_t last_checkout = messages.size();
  for (size_t i = 0; i < messages.size(); ++i)
    if (persist::parse_reflog_checkout(messages[i])) last_checkout = i;
  bool checked_out = false;
  std::vector<std::pair<std::string, std::string>> merges;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (auto checkout = persist::parse_reflog_checkout(messages[i])) {
      // The binary search needs `branches` sorted. A branch deleted since the checkout is no
      // longer in the list, so merges made on it are credited to none.
      const bool branch = !persist::is_commit_id(checkout->to) &&
                          std::binary_search(branches.begin(), branches.end(), checkout->to);
      tracked = branch ? std::optional<std::string>(checkout->to) : std::nullopt;
      // Tells "no branch, as a checkout said so" from "not known yet"; only the second may fall
      // back on the current branch.
      checked_out = true;
      continue;
    }
    auto source = persist::parse_reflog_merge(messages[i]);
    if (!source) continue;
    // Without a checkout read yet, the branch HEAD is on now stands in for
    // the unknown one.
    std::optional<std::string> target = tracked ? tracked : checked_out ? std::nullopt : now;
    if (!target) continue;
    // With no checkout in the messages, every merge counts as made after the last one and must
    // match the current branch.
    const bool after_last_checkout = last_checkout == messages.size() || i > last_checkout;
    if (after_last_checkout && target != now) continue;
    merges.emplace_back(std::move(*source), std::move(*target));
  }
  return merges;
}

}  // namespace

// Changes `state`, so the caller holds the lock that guards it. Nothing is returned when the head
// is as before and no merge was credited.
std::optional<GitFacts> gather_git_facts(GitFollowState& state, platform::Env& env) {
  GitFacts facts;
  facts.head = persist::read_git_head(state.repo.git_dir, env);
  persist::ReflogTail tail = persist::read_reflog_tail(state.repo.git_dir, state.cursor, env);
  // Moves on even when nothing is returned or the later post fails, so the same messages are not
  // read twice. After a failed post, `reset_git_follow` makes the next report ask the daemon for
  // its cursor again.
  state.cursor = tail.size;
  facts.cursor = tail.size;
  // With no earlier head, as on the first call or after a reset, this is true and the head is
  // reported.
  const bool changed = !state.last_head || !same_head(*state.last_head, facts.head);
  facts.git_branches = persist::sorted_local_branches(state.repo, env);
  // Must be read before `last_head` is overwritten below: the messages start from the branch of
  // the previous report, not from the current one.
  const std::optional<std::string> tracked = state.last_head ? branch_of(*state.last_head) : std::nullopt;
  facts.merges = credited_merges(tail.messages, tracked, facts.head, facts.git_branches);
  if (!changed && facts.merges.empty() && state.reported) return std::nullopt;
  // Asked only on arrival at a branch, as the answer takes a read of the reflog from its start.
  if (changed && facts.head.kind == persist::GitHead::Kind::OnBranch)
    facts.from = branch_switched_from(state.repo, facts.head.value, env);
  state.last_head = facts.head;
  state.reported = true;
  return facts;
}

void set_reflog_cursor(GitFollowState& state, std::optional<uint64_t> cursor, platform::Env& env) {
  // A given cursor of 0 is used as it is. Without one, following starts at the reflog's present
  // size, so older entries are not reported.
  state.cursor = cursor ? *cursor : persist::read_reflog_tail(state.repo.git_dir, std::nullopt, env).size;
  state.cursor_synced = true;
}

// Makes the next report ask for the cursor and send the head again. The old cursor value may stay,
// since it is replaced before the next read.
void reset_git_follow(GitFollowState& state) {
  state.last_head.reset();
  state.cursor_synced = false;
}

std::optional<std::string> branch_switched_from(const persist::RepoDirs& repo, std::string_view branch,
                                                platform::Env& env) {
  // Read from offset 0 and not from the cursor, as the checkout may lie before what was already
  // followed.
  const persist::ReflogTail tail = persist::read_reflog_tail(repo.git_dir, 0, env);
  // The newest checkout to the branch decides. With main to feat, feat to dev, dev to feat, the
  // answer for feat is dev. If that checkout came from a commit, the answer is none and older ones
  // are not tried.
  for (auto it = tail.messages.rbegin(); it != tail.messages.rend(); ++it) {
    auto checkout = persist::parse_reflog_checkout(*it);
    if (!checkout || checkout->to != branch) continue;
    if (persist::is_commit_id(checkout->from)) return std::nullopt;
    return std::move(checkout->from);
  }
  return std::nullopt;
}

protocol::FollowRequest follow_git_branches(const GitFacts& facts, const std::string& session_id,
                                            const std::string& ns, const persist::RepoDirs& repo) {
  protocol::FollowRequest request;
  request.session = session_id;
  request.ns = ns;
  // In a linked worktree the two paths differ: the common directory is shared by all worktrees of
  // the repository, the git directory belongs to one.
  request.repo = persist::git_dir_text(repo.common_dir);
  request.worktree = persist::git_dir_text(repo.git_dir);
  request.head = std::string(head_word(facts.head.kind));
  // Left unset for a detached or unrecognised head, where `head` alone tells the state.
  if (branch_of(facts.head)) request.branch = facts.head.value;
  request.from = facts.from;
  for (const auto& [source, target] : facts.merges) request.merges.push_back({source, target});
  request.cursor = facts.cursor;
  request.git_branches = facts.git_branches;
  return request;
}

// Each failure becomes a text that can be shown: a timeout, an unreadable answer, a status outside
// 200 to 299 with its body, or a body that is not JSON. Connect and send failures keep the
// library's own text.
Task<Result<ordered_json, std::string>> post_autopilot(DaemonSession& session,
                                                       const protocol::AutopilotRequest& body) {
  HttpRequest request = json_post(session, protocol::Route::kAutopilot, protocol::autopilot_request_to_json(body));
  auto answered = co_await session.transport().send(std::move(request), std::chrono::milliseconds(kAutopilotPostLimit));
  if (!answered) {
    const HttpError& error = answered.error();
    if (error.kind == HttpError::Kind::Timeout) co_return Err(std::string("it did not answer in time"));
    if (error.kind == HttpError::Kind::Read || error.kind == HttpError::Kind::TooLarge)
      co_return Err("the answer could not be read: " + error.text);
    co_return Err(error.text);
  }
  if (answered->status < 200 || answered->status > 299)
    co_return Err("HTTP " + http_status_text(answered->status) + ": " + answered->body);
  auto parsed = parse_json_text(answered->body);
  if (!parsed) co_return Err("the answer did not parse: " + parsed.error());
  co_return std::move(*parsed);
}

namespace {

// Whether this call follows git: the machine policy allows autopilot and the
// project's autopilot file is enabled with following git on.
bool following_git(const std::filesystem::path& root, platform::Env& env) {
  // The policy is asked first, so the project's file is not read when autopilot is not allowed.
  if (!policy_allows(machine_policy(), PolicyFeature::Autopilot)) return false;
  auto loaded = load_autopilot_file(env, root);
  // A file that fails to load and a file that is not there both mean not following.
  if (!loaded || !*loaded) return false;
  const toml::FileShape& shape = (*loaded)->shape;
  // Settings left out count as on, so a file that names neither one follows git.
  return shape.enabled.value_or(true) && shape.follow.git_branch.value_or(true);
}

// A failed post gives no cursor, which makes `set_reflog_cursor` start at the reflog's present
// end.
std::optional<uint64_t> answered_cursor(const Result<ordered_json, std::string>& answer) {
  return answer ? protocol::cursor_reply_from_json(*answer) : std::nullopt;
}

}  // namespace

// The lock is let go before every wait, so the state may have changed or gone when the task
// resumes; that is why `git.state` is tested again after each lock. Keep it so when adding steps.
Task<void> report_git_follow(ProxySession proxy) {
  platform::Env& env = platform::Env::system();
  GitState& git = *proxy.git_state;
  if (!following_git(proxy.project_root, env)) {
    std::lock_guard lock(git.mu);
    // While following is off, the cursor is dropped once. Turning it on again then begins by
    // asking the daemon where to go on.
    if (git.state && git.state->cursor_synced) reset_git_follow(*git.state);
    co_return;
  }
  bool cursor_needed = false;
  {
    std::lock_guard lock(git.mu);
    if (!git.state) co_return;
    // Copied out under the lock, because the state must not be read without it after the wait for
    // a session.
    cursor_needed = !git.state->cursor_synced;
  }
  auto session = co_await daemon_session(proxy);
  if (!session) co_return;
  if (cursor_needed) {
    protocol::AutopilotRequest request;
    {
      std::lock_guard lock(git.mu);
      if (!git.state) co_return;
      request = protocol::CursorRequest{persist::git_dir_text(git.state->repo.git_dir)};
    }
    // The first post only fetches the cursor; the facts follow in a second one, read from that
    // position.
    const auto answer = co_await post_autopilot(**session, request);
    std::lock_guard lock(git.mu);
    if (git.state) set_reflog_cursor(*git.state, answered_cursor(answer), env);
  }
  protocol::AutopilotRequest follow;
  {
    std::lock_guard lock(git.mu);
    if (!git.state) co_return;
    // The lock covers both the gathering, which moves the cursor and the last head, and the
    // building of the request from the same state.
    std::optional<GitFacts> facts = gather_git_facts(*git.state, env);
    if (!facts) co_return;
    follow = follow_git_branches(*facts, proxy.session_id, proxy.ns, git.state->repo);
  }
  if (co_await post_autopilot(**session, follow)) co_return;
  // The facts were not taken, yet the state already counts them as reported. The reset undoes
  // that, so the next call asks for the cursor and sends the head anew.
  std::lock_guard lock(git.mu);
  if (git.state) reset_git_follow(*git.state);
}

// None when no git directory is found, and `report_git_follow` then returns early. Only `repo` is
// filled; the last head stays empty, so the first gathering sees a change.
std::optional<GitFollowState> new_git_follow_state(const std::filesystem::path& root) {
  auto dirs = persist::find_git_dir(root, platform::Env::system());
  if (!dirs) return std::nullopt;
  GitFollowState state;
  state.repo = std::move(*dirs);
  return state;
}

}  // namespace zelvane::client
