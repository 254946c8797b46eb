/*
 * Writes new tasks to the board, one at a time with task_add or as a whole plan in one commit with
 * task_plan. Both tidy the input first, then run a retried transaction that reads the board from
 * its own base commit, checks the tasks against the dependencies found there, puts the records and
 * commits. task_add writes only under an id that is free on that board. task_plan may replace
 * tasks, so it also holds the claims table's lock until its commit is through.
 */
#include "board/task_actions.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "board/task_views.h"
#include "zelvane/commit.h"

namespace zelvane::board {
namespace {

// An id remainder read as an unsigned 64-bit decimal number (one optional
// leading '+', digits only, no overflow).
std::optional<uint64_t> numeric_id(std::string_view rest) {
  // "+7" counts as 7, while a lone "+" leaves nothing and is no number.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // The end test turns away a number with a tail, such as "12a"; ec catches a value too large for
  // 64 bits.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

// One more than the largest numeric id; 1 on a board without one. When the
// largest is the greatest number there is, the lowest unused one instead, so
// the choice never wraps round onto an existing task.
std::string next_task_id(const PrefixEntries& board, std::string_view prefix) {
  std::set<uint64_t> used;
  // Ids count by value, not spelling: "007" marks 7 as used. Ids that are not numbers have no say
  // in the choice.
  for (const auto& [key, entry] : board)
    if (auto n = numeric_id(std::string_view(key).substr(prefix.size()))) used.insert(*n);
  if (used.empty()) return "1";
  // With 1, 2 and 4 in use the next id is 5; the gap at 3 stays. Only with UINT64_MAX in use is a
  // gap filled, so 1, 2 and UINT64_MAX give 3.
  if (*used.rbegin() != UINT64_MAX) return std::to_string(*used.rbegin() + 1);
  uint64_t n = 1;
  while (used.contains(n)) ++n;
  return std::to_string(n);
}

// Title, detail and accept as the board stores them.
void normalise_task(PlanTask& task) {
  task.title = normalise_text(task.title, kTitleMaxChars);
  if (task.detail) {
    task.detail = normalise_text(*task.detail, kDetailMaxChars);
    if (task.detail->empty()) task.detail.reset();
  }
  if (task.accept) {
    // Sets no limit of its own, so an overlong command reaches check_plan_file and is refused
    // there.
    task.accept = normalise_text(*task.accept, SIZE_MAX);
    if (task.accept->empty()) task.accept.reset();
  }
}

Status<BoardError> plan_refusal(Status<PlanRefusal> status) {
  if (status.ok()) return {};
  return board_message(std::move(status).error());
}

// Whether `task` may join `board`: a given id must be free, then the plan
// checks of the task alone and against the board.
Status<BoardError> check_new_task(const PlanTask& task, const PrefixEntries& board, std::string_view prefix,
                                  std::string_view ns, bool id_given) {
  const std::string key = std::string(prefix) + task.id;
  const bool taken = std::any_of(board.begin(), board.end(), [&](const auto& e) { return e.first == key; });
  // Only a given id can clash, since next_task_id picks a number that no task on the same board
  // has.
  if (id_given && taken)
    return board_message("a task `" + task.id + "` already exists in `" + std::string(ns) +
                         "`; choose another id or leave it out");
  ZELVANE_TRY(plan_refusal(check_plan_file({task})));
  // Needed even for a single new task: a stored task may already name this id as a dependency, and
  // a new task depending on that one would close a cycle.
  return plan_refusal(check_task_graph({task}, dependencies_of(board, prefix)));
}

ordered_json new_record(const PlanTask& task, const std::optional<std::string>& plan_file,
                        std::optional<ordered_json> carried_claims = std::nullopt) {
  ordered_json record = ordered_json::object();
  // Carried claims go in first and keep the add of 0 further down from running, so the record
  // holds exactly one claims member either way.
  if (carried_claims) append_member(record, "claims", std::move(*carried_claims));
  append_member(record, "title", task.title);
  if (task.detail) append_member(record, "detail", *task.detail);
  add_optional_task_fields(record, task, plan_file);
  append_member(record, "status", "open");
  append_member(record, "holder", nullptr);
  if (!record.contains("claims")) append_member(record, "claims", 0);
  return record;
}

}  // namespace

StoreResult<Snapshot> transaction_snapshot(const BranchStore& store, const Transaction& tx) {
  // Uses the commit the transaction started from, not the branch's head at this moment, so the
  // checks judge the same board the commit is built on.
  auto commit = commit_by_id(store, tx.base_head());
  if (!commit.ok()) return Err(std::move(commit).error());
  return commit.value()->snapshot;
}

TaskGraph board_dependencies(const Snapshot& snapshot, std::string_view prefix,
                             const std::vector<std::string>& leave_out) {
  return dependencies_of(collect_prefix_entries(snapshot, prefix), prefix, leave_out);
}

TaskGraph dependencies_of(const PrefixEntries& board, std::string_view prefix,
                          const std::vector<std::string>& leave_out) {
  TaskGraph graph;
  for (const auto& [key, entry] : board) {
    std::string id = key.substr(prefix.size());
    if (std::find(leave_out.begin(), leave_out.end(), id) != leave_out.end()) continue;
    std::vector<std::string> deps;
    const ordered_json record = read_task_value(*entry->value);
    // Tolerates odd stored records: a depends_on that is missing or not an array counts as no
    // dependencies, and entries that are not strings are skipped.
    if (const auto it = record.find("depends_on"); it != record.end() && it->is_array())
      for (const auto& dep : *it)
        if (dep.is_string()) deps.push_back(dep.get<std::string>());
    graph.emplace(std::move(id), std::move(deps));
  }
  return graph;
}

BoardOutcome task_add(const std::shared_ptr<BranchStore>& store, std::string_view branch, std::string_view ns,
                      const NewTask& given, const std::optional<std::string>& writer) {
  PlanTask task;
  task.title = normalise_text(given.title, kTitleMaxChars);
  if (task.title.empty()) return board_message("a task needs a `title`");
  if (given.id) ZELVANE_TRY(check_task_id(*given.id));
  task.depends_on = given.depends_on;
  task.timeout_seconds = given.timeout_seconds;
  if (given.accept) {
    task.accept = normalise_text(*given.accept, SIZE_MAX);
    if (task.accept->empty()) task.accept.reset();
  }
  const std::string prefix = task_prefix(ns);

  // Built once, before the transaction. The id is part of the key and not of the record, so a
  // retry may choose another id without building it again.
  ordered_json record = ordered_json::object();
  append_member(record, "title", task.title);
  if (given.detail) {
    std::string detail = normalise_text(*given.detail, kDetailMaxChars);
    if (!detail.empty()) append_member(record, "detail", std::move(detail));
  }
  add_optional_task_fields(record, task, std::nullopt);
  append_member(record, "status", "open");
  append_member(record, "holder", nullptr);
  append_member(record, "claims", 0);

  // The id, the existence check and the plan checks are made on the board the
  // transaction reads, and made again only when that board differs from the
  // one they were made on: a retry after an unrelated write stays cheap, so
  // a busy branch cannot starve an add.
  std::optional<PrefixEntries> checked_board;
  Status<BoardError> checked;
  return with_transaction_retries([&](TxMode mode) -> BoardOutcome {
    auto tx = tx_begin(store, branch, mode);
    if (!tx.ok()) return Err(BoardError(std::move(tx).error()));
    auto snapshot = transaction_snapshot(*store, tx.value());
    if (!snapshot.ok()) return Err(BoardError(std::move(snapshot).error()));
    PrefixEntries board = collect_prefix_entries(snapshot.value(), prefix);
    // An empty optional differs even from an empty board, so the first attempt always makes the
    // checks. Later attempts compare the whole set of entries under the prefix.
    if (board != checked_board) {
      task.id = given.id ? *given.id : next_task_id(board, prefix);
      checked = check_new_task(task, board, prefix, ns, given.id.has_value());
      checked_board = std::move(board);
    }
    // Applies the kept verdict on each attempt, including those that skipped the checks.
    ZELVANE_TRY(checked);

    const std::string key = prefix + task.id;
    ZELVANE_TRY(tx_put(tx.value(), key, task_write_request(record, writer)));
    auto commit = tx_commit(std::move(tx).value(), "put " + key);
    if (!commit.ok()) return Err(BoardError(std::move(commit).error()));
    ordered_json result = ordered_json::object();
    append_member(result, "action", "add");
    append_member(result, "id", task.id);
    append_member(result, "key", key);
    append_member(result, "task", record);
    append_member(result, "commit", commit_id_hex(commit.value()));
    return result;
  }, kAddAttempts);
}

BoardOutcome task_plan(ClaimTable& claims, const std::shared_ptr<BranchStore>& store, std::string_view branch,
                       std::string_view ns, std::vector<PlanTask> tasks, const std::optional<std::string>& plan_file,
                       const std::optional<std::string>& writer) {
  // Ids, texts and the checks that need no board are settled before the lock is taken, so a faulty
  // plan does not hold up other board actions.
  for (auto& task : tasks) {
    ZELVANE_TRY(check_task_id(task.id));
    normalise_task(task);
  }
  ZELVANE_TRY(plan_refusal(check_plan_file(tasks)));
  const std::string prefix = task_prefix(ns);
  std::vector<std::string> ids;
  for (const auto& task : tasks) ids.push_back(task.id);

  std::vector<std::string> replaced;
  CommitId commit;
  {
    // Held across all attempts up to the commit, so no claim can start between the test for a live
    // claim and the write that replaces the task. Calling live_claim or other_live_holder inside
    // would lock the same mutex twice.
    std::lock_guard lock(claims.mutex());
    auto written = with_transaction_retries([&](TxMode mode) -> BoardResult<CommitId> {
      auto tx = tx_begin(store, branch, mode);
      if (!tx.ok()) return Err(BoardError(std::move(tx).error()));
      auto snapshot = transaction_snapshot(*store, tx.value());
      if (!snapshot.ok()) return Err(BoardError(std::move(snapshot).error()));
      // The board's versions of the plan's ids are left out, as the plan is about to overwrite
      // them.
      ZELVANE_TRY(plan_refusal(check_task_graph(tasks, board_dependencies(snapshot.value(), prefix, ids))));
      // A retry walks all tasks again; without this, ids from a failed attempt would be listed
      // twice.
      replaced.clear();
      // Read once per attempt, so all tasks of the plan are judged at the same moment.
      const Ticks now = claims.now();
      for (const auto& task : tasks) {
        const std::string key = prefix + task.id;
        std::optional<ordered_json> carried;
        if (const EntryRef old = tx_get(tx.value(), key)) {
          ordered_json record = read_task_value(*old->value);
          const std::string status = task_status(record);
          const auto claim = claims.claims().find(key);
          const bool live = claim != claims.claims().end() && claim_live(claim->second, now);
          // Either sign is enough to refuse. A restart empties the claims table but not the store,
          // so a stored status other than open still blocks without a live claim. Returning here
          // skips the commit, so no task of the plan is written.
          if (status != "open" || live)
            return board_message("task `" + task.id + "` is already " + (status == "done" ? "done" : "claimed") +
                                 "; a plan can replace only tasks that are open and unclaimed, so give this one "
                                 "another id");
          replaced.push_back(task.id);
          // The stored claims value passes to the new record, so replacing a task does not set it
          // back to 0.
          if (const auto it = record.find("claims"); it != record.end()) carried = *it;
        }
        ZELVANE_TRY(tx_put(tx.value(), key, task_write_request(new_record(task, plan_file, carried), writer)));
      }
      auto done = tx_commit(std::move(tx).value(),
                            "plan: " + std::to_string(tasks.size()) + " tasks in " + std::string(ns));
      if (!done.ok()) return Err(BoardError(std::move(done).error()));
      return done.value();
    });
    if (!written.ok()) return Err(std::move(written).error());
    commit = written.value();
  }

  // Runs after the lock is released and reads the branch, not the commit just made, so ready may
  // already reflect what others wrote since.
  auto blockers = task_blockers(*store, branch, ns);
  if (!blockers.ok()) return Err(BoardError(std::move(blockers).error()));
  std::vector<std::string> ready;
  for (const auto& id : ids)
    if (const auto it = blockers->find(id); it != blockers->end() && it->second.empty()) ready.push_back(id);
  // Sorted as text, so "10" comes before "2"; written and replaced keep the plan's order.
  std::sort(ready.begin(), ready.end());

  ordered_json result = ordered_json::object();
  append_member(result, "action", "plan");
  append_member(result, "namespace", std::string(ns));
  append_member(result, "written", ids);
  append_member(result, "replaced", replaced);
  append_member(result, "ready", ready);
  // Null rather than left out when no plan file was named, so the member is always there.
  append_member(result, "plan_file", plan_file ? ordered_json(*plan_file) : ordered_json(nullptr));
  append_member(result, "commit", commit_id_hex(commit));
  return result;
}

}  // namespace zelvane::board
