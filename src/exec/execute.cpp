// The store-operation executor; see execute.h. One function per operation
// gathers its data and builds its Output; the row renderers live in rows.*,
// graph.* and board_lines.*.
#include "exec/execute.h"


#include "cli/declarations.h"
#include "exec/board_lines.h"
#include "exec/facts.h"
#include "exec/graph.h"
#include "exec/readers.h"
#include "tools/rows.h"
#include "exec/rows.h"
#include "exec/usage_stats.h"
#include "render/board_rows.h"
#include "records/acceptance.h"
#include "records/plan_task.h"
#include "tools/dispatch.h"
#include "tools/fact_records.h"
#include "tools/lessons.h"
#include "tools/session.h"
#include "tools/tool_args.h"
#include "tools/tool_rows.h"
#include "tools/write_gates.h"
#include "upkeep/facts.h"
#include "upkeep/flags.h"
#include "upkeep/maintenance.h"
#include "upkeep/write_guard.h"
#include "zelvane/merge.h"
#include "zelvane/search.h"

namespace zelvane::exec {
namespace {

// Turns one parsed command into text lines plus a JSON object, or into an error. execute_operation
// visits the command with an Executor, and the overload for that command's type gathers the
// arguments, makes the store or tool call and builds the result. Store-backed overloads call the
// store directly, while tool-backed ones go through the private tool helper into run_tool, which
// opens a session for the call. The Executor borrows the store pointer and the context, so both
// must outlive the visit. Sidecar state reached through the context is shared with other
// operations.
constexpr std::string_view kCliClient = "zelvane-cli";
// Passed to list_lessons as its limit for the `lessons` command, whatever the namespace.
constexpr size_t kLessonLimit = 200;
// The executor opens no plan file: the sender must have parsed it into tasks already, and a plan
// write that arrives without tasks gets this text.
constexpr std::string_view kPlanFileMessage =
    "a plan file is read where it is, before the command is sent; run `zelvane plan` from the project";

using Json = ordered_json;

// {"op": op} followed by the members given.
Json op_object(std::string_view op) {
  // The JSON type keeps members in the order they were added, so `op` has to be set before
  // anything else to come first in the output.
  Json object = Json::object();
  object["op"] = op;
  return object;
}

Output lines_and(std::vector<std::string> lines, Json json) { return Output{std::move(lines), std::move(json)}; }
// One line, moved in (a braced list of one would copy it).
Output line_and(std::string line, Json json) {
  // The vector starts empty and takes the string by push_back, because an initializer list holds
  // const elements and a move from a const string falls back to a copy.
  Output output{{}, std::move(json)};
  output.lines.push_back(std::move(line));
  return output;
}

// The vector is taken by value, so its rows belong to this function and can be moved from; a
// caller that passes a temporary pays for no deep copy.
Json rows_array(std::vector<Json> rows) {
  Json array = Json::array();
  for (auto& row : rows) array.push_back(std::move(row));
  return array;
}

// The namespace of an operation: its own `--namespace`, else the run's.
std::string namespace_of(const std::optional<std::string>& own, const ExecContext& context) {
  // Only the presence of the option is tested, so an own namespace that is an empty string still
  // wins over the run's.
  return own ? *own : context.ns;
}

// A visitor for std::visit with one call operator per command type. An exact overload is preferred
// to the template, so the template catches only the types without an overload of their own. The
// operators are const: what an operation changes lies in the store or the shared state, not in
// this object.
class Executor {
 public:
  // branch_ owns a copy of the name, while store_ and context_ refer to the caller's objects, so
  // an Executor is for use within one call.
  Executor(const std::shared_ptr<BranchStore>& store, std::string_view branch, const ExecContext& context)
      : store_(store), branch_(branch), context_(context) {}

  ExecResult operator()(const command::Put& put) const {
    // The size check comes before the choice of path, so both kinds of put refuse an oversized
    // value before the meta items, the embedding or the secret scan are looked at.
    if (auto refused = tools::value_size_refusal(put.value.size())) return Err(ExecError(std::move(*refused)));
    // A single source is enough to send the put through the tool layer, whose reply carries the
    // sources; without any, the put takes the short way to the store.
    return put.sources.empty() ? put_on_store(put) : put_through_tool(put);
  }

  ExecResult operator()(const command::Get& get) const {
    auto entry = store_get(*store_, branch_, get.key);
    if (!entry) return Err(ExecError(std::move(entry).error()));
    Json json = op_object("get");
    json["branch"] = branch_;
    json["key"] = get.key;
    // A failed read is an error, but an absent key is a success with `found` false and no lines.
    // An empty value differs from it: that one has `found` true and prints one empty line.
    if (!entry.value()) {
      json["found"] = false;
      return lines_and({}, std::move(json));
    }
    const Entry& e = *entry.value();
    Json meta = Json::object();
    for (const auto& [key, value] : e.meta) append_member(meta, key, value);
    json["found"] = true;
    json["value"] = tools::value_text(e);
    json["importance"] = tools::float_json(e.importance);
    json["created_seq"] = e.created_seq;
    json["last_access_seq"] = e.last_access_seq;
    // Absent options are written as null rather than left out, so each found entry has the same
    // members. The embedding is reported by its length, not by its numbers.
    json["ttl_commits"] = e.ttl_commits ? Json(*e.ttl_commits) : Json(nullptr);
    json["embedding_dim"] = e.embedding ? Json(e.embedding->size()) : Json(nullptr);
    json["meta"] = std::move(meta);
    return lines_and({tools::value_text(e)}, std::move(json));
  }

  ExecResult operator()(const command::Del& del) const {
    auto commit = store_delete(*store_, branch_, del.key);
    if (!commit) return Err(ExecError(std::move(commit).error()));
    Json json = op_object("del");
    json["branch"] = branch_;
    json["key"] = del.key;
    // The JSON gets the full id in hex and the printed line the short form.
    json["commit"] = commit_id_hex(commit.value());
    return lines_and({"deleted " + del.key + " on " + branch_ + " @ " + short_commit_id(commit.value())},
                     std::move(json));
  }

  ExecResult operator()(const command::Ls& ls) const {
    auto listed = store_list(*store_, branch_, ls.prefix, ls.limit);
    if (!listed) return Err(ExecError(std::move(listed).error()));
    Json json = op_object("ls");
    json["branch"] = branch_;
    json["prefix"] = ls.prefix;
    // Rows and lines come from the one listing, so the text and the JSON cannot show different
    // states of the branch.
    json["keys"] = rows_array(entry_rows(listed.value()));
    return lines_and(entry_lines(listed.value()), std::move(json));
  }

  ExecResult operator()(const command::Search& search) const {
    // The embedding arrives as text and is parsed before the store is called, so a malformed
    // vector fails without a search.
    auto vector = parse_vector(search.embedding);
    if (!vector) return Err(ExecError(std::move(vector).error()));
    // An absent prefix stays distinct from an empty one. The view borrows the command's string,
    // which outlives the search.
    std::optional<std::string_view> prefix;
    if (search.prefix) prefix = *search.prefix;
    auto hits = store_search(*store_, branch_, vector.value(), search.k, prefix);
    if (!hits) return Err(ExecError(std::move(hits).error()));
    Json json = op_object("search");
    json["branch"] = branch_;
    json["hits"] = rows_array(search_rows(hits.value()));
    return lines_and(search_lines(hits.value()), std::move(json));
  }

  ExecResult operator()(const command::Fork& fork) const {
    // A fork that names no source starts from the run's branch. `at_seq` then chooses between two
    // store calls: with it the fork point is given by a sequence number, without it the store gets
    // the branch name alone.
    const std::string from = fork.from.value_or(std::string(branch_));
    auto commit = fork.at_seq ? store_fork_at(*store_, from, *fork.at_seq, fork.name)
                              : store_fork(*store_, from, fork.name);
    if (!commit) return Err(ExecError(std::move(commit).error()));
    Json json = op_object("fork");
    json["name"] = fork.name;
    json["from"] = from;
    json["at_seq"] = fork.at_seq ? Json(*fork.at_seq) : Json(nullptr);
    json["commit"] = commit_id_hex(commit.value());
    return lines_and({"forked " + fork.name + " from " + from + " @ " + short_commit_id(commit.value())},
                     std::move(json));
  }

  ExecResult operator()(const command::Merge& merge) const {
    // The policy word is parsed before the store is called, so an unknown word changes nothing. Of
    // the two branches only the target falls back to the run's branch; the source comes from the
    // command.
    const auto policy = parse_merge_policy(merge.policy);
    if (!policy) return Err(ExecError("unknown merge policy `" + merge.policy + "`"));
    const std::string target = merge.target.value_or(std::string(branch_));
    auto merged = store_merge(*store_, merge.source, target, *policy);
    if (!merged) return Err(ExecError(std::move(merged).error()));
    const Merge& m = merged.value();
    // The first line sums up the merge and each conflict adds an indented one. With 3 changed keys
    // and 1 conflict the text is a line ending in `(3 key(s) changed)` and one `resolved conflict`
    // line; conflicts do not make the result an error.
    std::vector<std::string> lines{std::string(merge_kind_word(m.kind)) + ": " + merge.source + " into " + target +
                                   " @ " + short_commit_id(m.head) + " (" + std::to_string(m.changed.size()) +
                                   " key(s) changed)"};
    for (const auto& key : m.conflicts) lines.push_back("  resolved conflict: " + key);
    Json json = op_object("merge");
    json["source"] = merge.source;
    json["target"] = target;
    json["policy"] = merge_policy_word(*policy);
    json["kind"] = merge_kind_word(m.kind);
    json["commit"] = commit_id_hex(m.head);
    json["base"] = commit_id_hex(m.base);
    json["changed"] = m.changed;
    json["conflicts"] = m.conflicts;
    return lines_and(std::move(lines), std::move(json));
  }

  ExecResult operator()(const command::Discard& discard) const {
    // Without a lesson the store call is enough and the JSON holds only `op` and `name`. With one,
    // a single tool call takes both the branch name and the lesson, and the JSON gains a `lesson`
    // member.
    if (!discard.lesson) {
      if (auto done = store_discard(*store_, discard.name); !done) return Err(ExecError(std::move(done).error()));
      Json json = op_object("discard");
      json["name"] = discard.name;
      return lines_and({"discarded " + discard.name}, std::move(json));
    }
    auto result = tool(tools::DiscardArgs{discard.name, discard.lesson, discard.allow_secret});
    if (!result) return Err(std::move(result).error());
    const Json& r = result.value();
    // The shape of the reply is tested before the lookup, as a const JSON value cannot add a
    // member that is not there. A reply without a lesson gives null, and the value_or calls below
    // put empty text in the line where a name is absent.
    const Json lesson = r.is_object() && r.contains("lesson") ? r["lesson"] : Json(nullptr);
    Json json = op_object("discard");
    json["name"] = discard.name;
    json["lesson"] = lesson;
    return lines_and({"discarded " + discard.name, "  lesson kept on " + string_member(lesson, "branch").value_or("") +
                                                       " as " + string_member(lesson, "key").value_or("")},
                     std::move(json));
  }

  ExecResult operator()(const command::Find& find) const {
    tools::SearchArgs arguments;
    arguments.text = find.text;
    arguments.k = find.k;
    arguments.prefix = find.prefix;
    auto result = tool(arguments);
    if (!result) return Err(std::move(result).error());
    // The lines are rendered while the reply is still whole, because the move into `result` below
    // empties it. Task and plan keep the same order for the same reason.
    auto lines = render::find_rows(render::list_member(result.value(), "hits"), render::TermStyle{});
    Json json = op_object("find");
    json["branch"] = branch_;
    json["result"] = std::move(result).value();
    return lines_and(std::move(lines), std::move(json));
  }

  ExecResult operator()(const command::Task& task) const {
    tools::TaskArgs arguments = task_arguments(task.action);
    // task_arguments fills in what depends on the action; the namespace and the secret permission
    // apply to each action and are set here.
    arguments.namespace_ = task.namespace_;
    arguments.allow_secret = task.allow_secret;
    auto result = tool(arguments);
    if (!result) return Err(std::move(result).error());
    Json json = op_object("task");
    auto lines = task_result_lines(result.value());
    json["result"] = std::move(result).value();
    return lines_and(std::move(lines), std::move(json));
  }

  ExecResult operator()(const command::Plan& plan) const {
    tools::TaskArgs arguments;
    // Plan uses the same argument record as task, with two of its actions. Show becomes `list`
    // over all statuses, and a write becomes `plan`, which needs tasks that are already parsed. A
    // write without them is refused before any tool call.
    const bool show = std::holds_alternative<plan_action::Show>(plan.action);
    if (show) {
      arguments.action = "list";
      arguments.status = "all";
    } else if (const auto* write = std::get_if<plan_action::Write>(&plan.action); write && write->tasks) {
      arguments.action = "plan";
      arguments.tasks = write->tasks;
      arguments.plan_file = write->plan_file;
    } else {
      return Err(ExecError(std::string(kPlanFileMessage)));
    }
    arguments.namespace_ = plan.namespace_;
    arguments.allow_secret = plan.allow_secret;
    auto result = tool(arguments);
    if (!result) return Err(std::move(result).error());
    // The same flag that chose the action chooses the renderer, since a listing is drawn as a
    // board and a write as a task result.
    auto lines = show ? render::plan_board_rows(result.value(), render::TermStyle{}) : task_result_lines(result.value());
    Json json = op_object("plan");
    json["result"] = std::move(result).value();
    return lines_and(std::move(lines), std::move(json));
  }

  ExecResult operator()(const command::Facts& facts) const {
    // A given prefix replaces the namespace altogether. Otherwise the colon is part of the prefix,
    // so namespace `app` lists `app:x` and leaves out `apple:x`.
    const std::string prefix = facts.prefix.value_or(namespace_of(facts.namespace_, context_) + ":");
    auto listed = store_list(*store_, branch_, prefix, std::nullopt);
    if (!listed) return Err(ExecError(std::move(listed).error()));
    Json rows = Json::array();
    for (const auto& [key, entry] : listed.value()) {
      // An entry reference in the listing may be null and is tested before it is dereferenced.
      // next_fact_row also gives nothing for an entry without sources, so the array can be shorter
      // than the listing.
      if (!entry) continue;
      if (auto row = next_fact_row(key, *entry, *context_.shared->sidecar)) rows.push_back(std::move(*row));
    }
    // Without a project root there are no files to compare with, and the rows stay as built. With
    // one, the freshness step works on the rows themselves, so its return value is dropped. The
    // hash cache is local, so nothing it holds carries over to a later command.
    if (context_.project_root) {
      upkeep::SourceHashCache cache;
      (void)upkeep::fact_freshness_of(rows, *context_.project_root, cache);
    }
    Json json = op_object("facts");
    json["branch"] = branch_;
    json["prefix"] = prefix;
    json["facts"] = std::move(rows);
    // The facts travel in the JSON only and the lines stay empty; stats and the log graph do the
    // same.
    return lines_and({}, std::move(json));
  }

  ExecResult operator()(const command::Lessons& lessons) const {
    const std::string ns = namespace_of(lessons.namespace_, context_);
    auto listed = tools::list_lessons(*store_, branch_, ns, kLessonLimit);
    if (!listed) return Err(ExecError(std::move(listed).error()));
    auto lines = lesson_lines(listed.value());
    // The hint goes into the text alone. The JSON keeps its `lessons` array as listed, so a
    // program that reads it need not know about the hint.
    if (lines.empty()) {
      lines.push_back("no lessons in `" + ns + "`; leave one with `zelvane discard <branch> --lesson <text>`");
    }
    Json json = op_object("lessons");
    json["branch"] = branch_;
    json["namespace"] = ns;
    json["lessons"] = rows_array(std::move(listed).value());
    return lines_and(std::move(lines), std::move(json));
  }

  ExecResult operator()(const command::Stats& stats) const {
    std::optional<std::string_view> project;
    if (stats.project) project = *stats.project;
    Json json = op_object("stats");
    // The figures come from the sidecar state; neither the store nor the branch has a part in
    // them, so the JSON names no branch.
    json["stats"] = usage_stats_json(*context_.shared->sidecar, project);
    return lines_and({}, std::move(json));
  }

  ExecResult operator()(const command::Branches&) const {
    const auto rows = store_branches(*store_);
    const auto commits = all_commits(*store_);
    // Holds the head of the first row marked as default, for branch_table_rows. With no such row
    // it stays empty and the table is built all the same.
    std::optional<CommitId> default_head;
    for (const auto& row : rows) {
      if (row.is_default) {
        default_head = row.head;
        break;
      }
    }
    Json json = op_object("branches");
    json["branches"] = rows_array(branch_table_rows(rows, default_head, commits));
    return lines_and(branch_table_lines(rows), std::move(json));
  }

  ExecResult operator()(const command::Log& log) const {
    // The graph is drawn from the whole store, so the run's branch plays no part and the JSON has
    // no `branch` member. Only the limit is shared with the plain log.
    if (log.graph) {
      Json json = op_object("log");
      json["graph"] = graph_value(*store_, log.limit);
      return lines_and({}, std::move(json));
    }
    auto items = store_log(*store_, branch_, log.limit);
    if (!items) return Err(ExecError(std::move(items).error()));
    std::vector<LogRow> rows;
    rows.reserve(items.value().size());
    for (auto& item : items.value()) {
      // Each commit is looked up for the size of its snapshot, and a failed lookup counts as 0
      // keys instead of failing the whole log. The id has to be read before the item is moved into
      // its row.
      auto commit = commit_by_id(*store_, item.id);
      const uint64_t keys = commit ? commit.value()->snapshot.size() : 0;
      rows.push_back(LogRow{std::move(item), keys});
    }
    Json json = op_object("log");
    json["branch"] = branch_;
    json["commits"] = rows_array(log_rows(rows));
    return lines_and(log_lines(rows), std::move(json));
  }

  ExecResult operator()(const command::At& at) const {
    // One commit serves both forms of the command, a single key or a listing by prefix. `snapshot`
    // refers into that commit, so `commit` must stay in place until the function returns.
    auto commit = store_at(*store_, branch_, at.seq);
    if (!commit) return Err(ExecError(std::move(commit).error()));
    const Snapshot& snapshot = commit.value()->snapshot;
    Json json = op_object("at");
    json["branch"] = branch_;
    json["seq"] = at.seq;
    // This form returns before the commit id is added, so `commit` appears in the listing form
    // only. As with get, an absent key is a success with `found` false and no lines.
    if (at.key) {
      json["key"] = *at.key;
      const EntryRef entry = snapshot_get(snapshot, *at.key);
      if (!entry) {
        json["found"] = false;
        return lines_and({}, std::move(json));
      }
      json["found"] = true;
      json["value"] = tools::value_text(*entry);
      return lines_and({tools::value_text(*entry)}, std::move(json));
    }
    EntryPairs pairs;
    for (auto& key : snapshot_prefix_keys(snapshot, at.prefix.value_or(""), std::nullopt)) {
      // The lookup comes before the key is moved into the pair; in the other order it would search
      // with a string that has been emptied.
      EntryRef entry = snapshot_get(snapshot, key);
      pairs.emplace_back(std::move(key), std::move(entry));
    }
    json["commit"] = commit_id_hex(commit.value()->id);
    json["keys"] = rows_array(entry_rows(pairs));
    return lines_and(entry_lines(pairs), std::move(json));
  }

  ExecResult operator()(const command::Diff& diff) const {
    auto changes = store_diff(*store_, diff.a, diff.b);
    if (!changes) return Err(ExecError(std::move(changes).error()));
    Json json = op_object("diff");
    // The JSON repeats diff.a and diff.b as given and has no `branch` member, because the run's
    // branch is not consulted.
    json["a"] = diff.a;
    json["b"] = diff.b;
    json["changes"] = rows_array(diff_rows(changes.value()));
    return lines_and(diff_lines(changes.value()), std::move(json));
  }

  ExecResult operator()(const command::Run&) const {
    // Run has its own overload for the sake of this text; the template below would answer that it
    // is not an operation on a database.
    return Err(ExecError(std::string("`run` cannot be executed from inside a script")));
  }

  template <typename Other>
  ExecResult operator()(const Other&) const {
    // Stops the build if Maintain or Flags ever lands in this template. Their overloads stand
    // further down, which class scope allows, and without the check losing one would compile and
    // turn a working command into an error.
    static_assert(!std::is_same_v<Other, command::Maintain> && !std::is_same_v<Other, command::Flags>,
                  "store operations are handled above");
    // The word is taken from a default-built command of the same type, so a type that lands here
    // must be default-constructible. The data of the actual command is not used.
    return Err(ExecError("`zelvane " + command_word(Command(Other{})) + "` is not an operation on a database"));
  }

  ExecResult operator()(const command::Maintain& maintain) const {
    const std::string ns = namespace_of(maintain.namespace_, context_);
    // The policy limits only the switch to on: `on` is refused before the state is touched, while
    // `off` is accepted under any policy. A setting other than these two changes nothing and just
    // reports.
    const bool allowed = policy_allows(context_.policy, PolicyFeature::MaintenanceTasks);
    SidecarState& state = *context_.shared->sidecar;
    if (maintain.setting == "off") {
      upkeep::set_maintenance_off(state, ns, true);
    } else if (maintain.setting == "on") {
      if (!allowed) return Err(ExecError(policy_refusal_text(context_.policy, PolicyFeature::MaintenanceTasks)));
      upkeep::set_maintenance_off(state, ns, false);
    }
    // Read after the change, so the report shows the effect of this command. Under a forbidding
    // policy this is false whatever the namespace's own switch says, and `policy_allows` tells the
    // two causes apart.
    const bool on = allowed && upkeep::maintenance_enabled(state, ns);
    const std::map<std::string, std::string> outstanding = upkeep::maintenance_lookup(state, ns);
    std::vector<std::string> lines{"maintenance tasks are " + std::string(on ? "on" : "off") + " for `" + ns + "`" +
                                   (allowed ? "" : " (switched off by the machine policy)")};
    Json tasks = Json::object();
    // Outstanding tasks are listed even while maintenance is off, since the lookup does not depend
    // on `on`. The map is sorted by trigger, which keeps the order of lines and members stable.
    for (const auto& [trigger, key] : outstanding) {
      lines.push_back("  " + trigger + ": " + key + " is outstanding");
      tasks[trigger] = key;
    }
    Json json = op_object("maintain");
    json["namespace"] = ns;
    json["on"] = on;
    json["outstanding"] = std::move(tasks);
    json["policy_allows"] = allowed;
    return lines_and(std::move(lines), std::move(json));
  }

  ExecResult operator()(const command::Flags& flags) const {
    const std::string ns = namespace_of(flags.namespace_, context_);
    auto scanned = upkeep::scan_flags(*store_, branch_, ns);
    if (!scanned) return Err(ExecError(std::move(scanned).error()));
    auto lines = flag_lines(scanned.value(), ns);
    Json json = op_object("flags");
    json["branch"] = branch_;
    json["namespace"] = ns;
    // flag_lines has already read the rows, so they can be moved out of the scan instead of
    // copied.
    json["flags"] = rows_array(std::move(scanned).value());
    return lines_and(std::move(lines), std::move(json));
  }

 private:
  // The type of the record decides which tool is called: tool_call gives back both its name and
  // its JSON arguments. The callers set no branch in the record because run_tool adds it.
  template <typename Rec>
  Result<Json, ExecError> tool(const Rec& arguments) const {
    auto call = tools::tool_call(arguments);
    return run_tool(context_, store_, branch_, call.name, std::move(call.arguments));
  }

  // Two outcomes must be kept apart: a put without an embedding succeeds with an empty optional,
  // while text that does not parse is an error.
  static Result<std::optional<std::vector<float>>, ExecError> put_embedding(const command::Put& put) {
    if (!put.embedding) return std::optional<std::vector<float>>();
    auto vector = parse_vector(*put.embedding);
    if (!vector) return Err(ExecError(std::move(vector).error()));
    return std::optional<std::vector<float>>(std::move(vector).value());
  }

  // The put's record without its embedding: its meta items split into pairs.
  static Result<tools::PutArgs, ExecError> put_arguments(const command::Put& put) {
    tools::PutArgs a;
    a.key = put.key;
    a.value = put.value;
    a.importance = put.importance;
    a.ttl_commits = put.ttl_commits;
    // A meta item that cannot be split fails the put before the store or a tool is called. The
    // loop keeps the pairs in the order received and does not merge equal keys itself.
    auto pairs = collect_meta_pairs(put.meta);
    if (!pairs) return Err(ExecError(std::move(pairs).error()));
    for (auto& pair : pairs.value()) a.meta.emplace_back(std::move(pair.key), std::move(pair.value));
    a.allow_secret = put.allow_secret;
    return a;
  }

  // Works through the meta items, the secret scan, the embedding and the request in that order,
  // and writes to the store only when all of them pass. The order decides which error is reported:
  // a put with both a refused secret and a malformed vector reports the secret here, whereas
  // put_through_tool parses the vector first.
  ExecResult put_on_store(const command::Put& put) const {
    auto arguments = put_arguments(put);
    if (!arguments) return Err(std::move(arguments).error());
    tools::Args<tools::PutArgs> read(std::move(arguments).value());
    if (auto scanned = tools::scan_put(read); !scanned) return Err(ExecError(scanned.error().text()));
    auto embedding = put_embedding(put);
    if (!embedding) return Err(std::move(embedding).error());
    read.record().embedding = std::move(embedding).value();
    // Stays empty when the context names no client; unlike run_tool, this path does not fall back
    // to kCliClient.
    std::optional<std::string_view> client;
    if (context_.client_name) client = *context_.client_name;
    auto request = tools::put_request(read, client, "--meta ");
    if (!request) return Err(ExecError(request.error().text()));
    auto commit = store_put(*store_, branch_, put.key, request.value());
    if (!commit) return Err(ExecError(std::move(commit).error()));
    const std::string commit_text = short_commit_id(commit.value());
    std::string line;
    // Reserves the whole line at once. The 11 is the length of the fixed parts: 4 for `put `, 4
    // for ` on ` and 3 for ` @ `. New wording has to change this sum and the lengths given to
    // append.
    line.reserve(put.key.size() + branch_.size() + commit_text.size() + 11);
    line.append("put ", 4).append(put.key).append(" on ", 4).append(branch_).append(" @ ", 3).append(commit_text);
    // A caller that prints only lines gets a null JSON value, which spares building an object for
    // each put of a long script.
    if (context_.lines_only) return line_and(std::move(line), Json());
    Json json = op_object("put");
    json["branch"] = branch_;
    json["key"] = put.key;
    json["commit"] = commit_id_hex(commit.value());
    return lines_and({std::move(line)}, std::move(json));
  }

  ExecResult put_through_tool(const command::Put& put) const {
    auto embedding = put_embedding(put);
    if (!embedding) return Err(std::move(embedding).error());
    auto arguments = put_arguments(put);
    if (!arguments) return Err(std::move(arguments).error());
    arguments->embedding = std::move(embedding).value();
    arguments->sources = put.sources;
    if (put.source_hashes) {
      Json hashes = Json::object();
      // Each path keeps its member even when it has no hash. If the put carries no table of hashes
      // at all, the field is left unset instead of being sent as an empty object.
      for (const auto& [path, hash] : *put.source_hashes) hashes[path] = optional_text_value(hash);
      arguments->source_hashes = std::move(hashes);
    }
    auto result = tool(arguments.value());
    if (!result) return Err(std::move(result).error());
    const Json& r = result.value();
    // The tool replies with the commit as text, so the short form is cut with substr below. That
    // call accepts a string shorter than 12 characters, even an empty one, so a reply without a
    // commit still gives a line.
    const std::string commit = string_member(r, "commit").value_or("");
    // Counts the paths of the command, while `sources` in the JSON comes from the reply. The count
    // also picks the plural: `1 source`, `2 sources`.
    const size_t n = put.sources.size();
    Json json = op_object("put");
    json["branch"] = branch_;
    json["key"] = put.key;
    json["commit"] = commit;
    json["sources"] = r.is_object() && r.contains("sources") ? r["sources"] : Json(nullptr);
    return lines_and({"put " + put.key + " on " + branch_ + " @ " + commit.substr(0, 12) + " (a fact with " +
                      std::to_string(n) + " source" + (n == 1 ? "" : "s") + ")"},
                     std::move(json));
  }

  static tools::TaskArgs task_arguments(const TaskAction& action) {
    tools::TaskArgs a;
    std::visit(
        [&](const auto& act) {
          using A = std::decay_t<decltype(act)>;
          // The choice is made at compile time because each branch reads members that only its own
          // action type has; with a plain `if`, all branches would have to compile for each type.
          if constexpr (std::is_same_v<A, task_action::Add>) {
            a.action = "add";
            a.title = act.title;
            a.id = act.id;
            a.detail = act.detail;
            a.depends_on = act.depends_on;
            a.accept = act.accept;
            a.timeout_seconds = act.timeout_seconds;
          } else if constexpr (std::is_same_v<A, task_action::Claim>) {
            a.action = "claim";
            a.id = act.id;
            a.lease_seconds = act.lease;
          } else if constexpr (std::is_same_v<A, task_action::Renew>) {
            a.action = "renew";
            a.id = act.id;
          } else if constexpr (std::is_same_v<A, task_action::Release>) {
            a.action = "release";
            a.id = act.id;
          } else if constexpr (std::is_same_v<A, task_action::Done>) {
            a.action = "done";
            a.id = act.id;
            a.fork = act.fork;
            a.acceptance = act.acceptance;
          } else {
            // Takes whatever action type is not named above and reads its `status`. A new action
            // without that member fails to compile here, but one that has it would be sent as a
            // list, so it needs a branch of its own.
            a.action = "list";
            a.status = act.status;
          }
        },
        action);
    return a;
  }

  // A reference to the caller's shared_ptr, so making an Executor leaves the reference count
  // alone. The pointer itself is needed because run_tool hands it to the new session.
  const std::shared_ptr<BranchStore>& store_;
  std::string branch_;
  const ExecContext& context_;
};

}  // namespace

// The call must stay qualified: an unqualified one would find this function itself.
std::string command_word(const Command& command) { return std::string(zelvane::command_word(command)); }

bool is_store_operation(const Command& command) { return command_is_store_operation(command); }

// Each case asks the tool layer's rule for the matching record type, so commands and tool calls
// are judged alike. The first argument says whether the call names sources, which only a put can
// do here. Other commands are never brief, whatever the flush setting.
bool is_brief_operation(const Command& command, bool writes_wait_for_flush) {
  if (std::holds_alternative<command::Get>(command))
    return tools::record_call_is_brief<tools::GetArgs>(false, writes_wait_for_flush);
  if (const auto* put = std::get_if<command::Put>(&command))
    return tools::record_call_is_brief<tools::PutArgs>(!put->sources.empty(), writes_wait_for_flush);
  if (std::holds_alternative<command::Del>(command))
    return tools::record_call_is_brief<tools::DeleteArgs>(false, writes_wait_for_flush);
  return false;
}

std::string ExecError::text() const {
  // The variant has two alternatives, so once the store error is ruled out the text must be there.
  // A default-built ExecError holds an empty text.
  if (const auto* error = std::get_if<StoreError>(&value_)) return error->text();
  return std::get<std::string>(value_);
}

Result<ordered_json, ExecError> run_tool(const ExecContext& context, const std::shared_ptr<BranchStore>& store,
                                         std::string_view branch, std::string_view tool, ordered_json arguments) {
  // Tested first because the next statement sets a member by name, which needs an object. That
  // statement also replaces a `branch` already present in the arguments, so the branch given by
  // the caller wins.
  if (!arguments.is_object()) return Err(ExecError(std::string("internal: tool arguments must be an object")));
  arguments["branch"] = branch;
  // A session per call keeps the namespace, project root and client set below from reaching
  // another command; what lasts between calls lives in context.shared.
  auto session = tools::new_tool_session(store, context.shared);
  tools::set_session_namespace(*session, context.ns);
  if (context.project_root) session->project_root = *context.project_root;
  tools::set_session_client_name(*session, context.client_name.value_or(std::string(kCliClient)));
  tools::set_session_client_id(*session, "cli");
  auto outcome = tools::call_tool(*session, tool, arguments);
  if (outcome) return std::move(outcome).value();
  const tools::ToolError& error = outcome.error();
  // A store failure is unwrapped and passed on as a StoreError, so store_error() still gives
  // callers the typed error. Other tool errors are reduced to their text.
  if (const auto* store_failure = error.as<tools::ToolError::StoreFailure>()) {
    return Err(ExecError(store_failure->error));
  }
  return Err(ExecError(error.text()));
}

ExecResult execute_operation(const std::shared_ptr<BranchStore>& store, std::string_view branch,
                             const Command& command, const ExecContext& context) {
  // The Executor is a temporary that lives until the visit returns, which covers its borrowed
  // references. The compiler checks that each alternative of the command has an overload returning
  // ExecResult.
  return std::visit(Executor(store, branch, context), command);
}

}  // namespace zelvane::exec
