// Forwarding an agent's tool call; see proxy_forward.h.
#include "client/proxy_forward.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "board/claims.h"
#include "client/proxy_reports.h"
#include "client/write_step.h"
#include "mcp/memory_server.h"
#include "records/acceptance.h"

namespace zelvane::client {
namespace {

namespace asio = boost::asio;

// Null when `object` is not an object or lacks the key; a key that holds JSON null still gives a
// pointer. The pointer reaches into `object`, so it is good only while that is alive and
// unchanged.
const ordered_json* member(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The acceptance of a `done`: nothing to add, the record to add, or the
// failure the agent gets in place of sending the call.
struct Prepared {
  // At most one of the two is set. With neither, the call goes out as it is.
  std::optional<ordered_json> acceptance;
  std::optional<std::string> failure;
};

// Looks the task up through the daemon, then runs its acceptance on the project's machine. `step`
// is held by reference in the waiting caller's frame, so this must be awaited there and not
// spawned.
Task<Prepared> prepare_done(ProxySession& proxy, const WriteStep& step, const DoneTask& task,
                            const ordered_json& args) {
  ordered_json lookup = task_lookup_call(task, member(args, "branch"));
  auto looked_up = co_await supervise_daemon_call(proxy, std::move(lookup));
  // Unlike the one-shot call, a failed lookup ends the forward here: the agent gets the message
  // and the `done` is not sent.
  if (!looked_up) co_return Prepared{std::nullopt, looked_up.error().message};
  std::optional<ordered_json> record = looked_up_task(*looked_up);
  // The lookup was answered but gave no task record: nothing is run, and the `done` goes on
  // without an acceptance.
  if (!record) co_return Prepared{};
  // The id and the record move into the closure, while `step` stays a reference; that holds
  // because the run is awaited below before this frame goes on.
  auto run = [&step, id = task.id, task_record = std::move(record)] { return step.acceptance(id, task_record); };
  std::optional<Result<std::optional<Acceptance>, std::string>> ran;
  try {
    // An exception from the run becomes a failure text, so the agent still gets an answer. The
    // optional lets the result be filled inside the try and read after it.
    ran.emplace(co_await proxy.runtime->run_blocking(std::move(run)));
  } catch (...) {
    co_return Prepared{std::nullopt,
                       "the acceptance run failed: " + platform::exception_text(std::current_exception())};
  }
  if (!*ran) co_return Prepared{std::nullopt, ran->error()};
  if (!ran->value()) co_return Prepared{};
  co_return Prepared{acceptance_to_json(*ran->value()), std::nullopt};
}

// The lease of a successful claim, when the call was one.
void keep_claim(const ProxySession& proxy, const std::string& name, const ordered_json& args,
                const ordered_json& content) {
  // The key is taken from the daemon's answer, the id and namespace from the agent's arguments.
  // One missing or mistyped piece means no keeper is started, and the answer still goes back
  // unchanged.
  if (name != "zelvane_task" || !content.is_object()) return;
  const ordered_json* action = member(args, "action");
  const ordered_json* claimed = member(content, "claimed");
  const ordered_json* key = member(content, "key");
  const ordered_json* id = member(args, "id");
  if (action == nullptr || *action != "claim" || claimed == nullptr || *claimed != true) return;
  if (key == nullptr || !key->is_string() || id == nullptr || !id->is_string()) return;
  uint64_t lease = board::kDefaultLeaseSeconds;
  if (const ordered_json* given = member(content, "lease_seconds"); given != nullptr) {
    // A missing, negative or fractional lease leaves the default: 90 gives 90, while -5 and 1.5 do
    // not count. The signed branch takes non-negative values that are stored as signed integers.
    if (given->is_number_unsigned()) lease = given->get<uint64_t>();
    else if (given->is_number_integer() && given->get<int64_t>() >= 0) lease = static_cast<uint64_t>(given->get<int64_t>());
  }
  const ordered_json* ns = member(args, "namespace");
  start_lease_keeper(proxy, key->get<std::string>(), id->get<std::string>(),
                     ns != nullptr && ns->is_string() ? std::optional<std::string>(ns->get<std::string>())
                                                      : std::nullopt,
                     lease);
}

}  // namespace

// An explicit null is not the same as a missing key here: {"content": [], "structuredContent":
// null} is refused, since null is not an object. The caller wraps refused answers as a new tool
// result.
bool is_tool_result(const ordered_json& answer) {
  if (!answer.is_object()) return false;
  const ordered_json* content = member(answer, "content");
  if (content == nullptr || !content->is_array()) return false;
  const ordered_json* structured = member(answer, "structuredContent");
  if (structured != nullptr && !structured->is_object()) return false;
  const ordered_json* error = member(answer, "isError");
  return error == nullptr || error->is_boolean();
}

void start_lease_keeper(const ProxySession& proxy, std::string key, std::string id, std::optional<std::string> ns,
                        uint64_t lease_seconds) {
  {
    std::lock_guard lock(proxy.lease_keys->mu);
    // Testing and inserting in one step under the lock means that two tasks with the same key
    // cannot both start a keeper. The set gets a copy, as `key` is moved into the keeper below.
    if (!proxy.lease_keys->keys.insert(key).second) return;
  }
  asio::co_spawn(proxy.runtime->io(),
                 lease_keeper(proxy, std::move(key), std::move(id), std::move(ns), lease_keeper_interval(lease_seconds)),
                 asio::detached);
}

// Order matters: the git report, the preparation, the call, the lease keeper, then the facts. Each
// early return hands back whatever the agent should see at that point.
Task<Result<ordered_json, mcp::RpcError>> forward_tool_call(ProxySession proxy, std::string name,
                                                            ordered_json arguments, ordered_json params) {
  // Awaited, so the attempt to report a branch change is over before the tool call leaves. It
  // gives no result, so a failed report does not hold the call back.
  co_await report_git_follow(proxy);
  WriteStep step(proxy.project_root, *proxy.hash_cache);
  if (std::optional<DoneTask> task = step.prepare_tool_call(name, arguments, proxy.ns)) {
    Prepared prepared = co_await prepare_done(proxy, step, *task, arguments);
    // Returns before anything is sent, so a task whose acceptance could not be prepared is not
    // marked done.
    if (prepared.failure) co_return preparation_failure(*prepared.failure);
    if (prepared.acceptance) arguments["acceptance"] = std::move(*prepared.acceptance);
  }

  ordered_json call = tool_call_record(params);
  call["name"] = name;
  // The local arguments replace those from the request, because the preparation may have added to
  // them. The key is left out only when the call had none and there is still nothing to put in it.
  if (call.contains("arguments") || !arguments.empty()) call["arguments"] = arguments;
  auto answered = co_await supervise_daemon_call(proxy, std::move(call));
  if (!answered) co_return Err(std::move(answered).error());
  ordered_json& answer = *answered;
  if (!is_tool_result(answer)) co_return mcp::tool_success_result(answer);

  auto content = answer.find("structuredContent");
  if (content == answer.end()) co_return std::move(answer);
  // Has to come before the returns below: most of them leave with the answer as it is, and a claim
  // would then get no keeper.
  keep_claim(proxy, name, arguments, *content);
  if (const ordered_json* error = member(answer, "isError"); error != nullptr && *error == true)
    co_return std::move(answer);
  // The marks go into a copy. Without a report the daemon's answer goes back untouched; with one,
  // the agent gets a result rebuilt from the marked copy.
  ordered_json marked = *content;
  std::string client = current_client_name(proxy).value_or(std::string(board::kUnknownClient));
  const std::optional<protocol::FactReport> report = step.fact_report(marked, std::move(client), proxy.ns);
  if (!report) co_return std::move(answer);
  // Without a session the report is dropped, and the agent still gets the marked result.
  if (auto session = co_await daemon_session(proxy)) co_await post_fact_report(**session, *report);
  co_return mcp::tool_success_result(marked);
}

}  // namespace zelvane::client
