#include "brain/summary.h"

#include <algorithm>
#include <utility>

#include "base/version.h"
#include "board/task_views.h"
#include "exec/usage_stats.h"
#include "persist/policy.h"
#include "records/page_build.h"
#include "tools/events.h"
#include "tools/lessons.h"
#include "upkeep/facts.h"

namespace zelvane::brain {
namespace {

using Entries = std::vector<std::pair<std::string, EntryRef>>;

// (JSON name, counter) of the headline's counts.
struct CountName {
  const char* json;
  uint64_t Counters::*counter;
};
constexpr CountName kHeadlineCounts[] = {
    {"briefings", &Counters::briefings},
    {"handoffs_picked_up", &Counters::handoffs_picked_up},
    {"dead_ends_not_repeated", &Counters::lessons_served},
    {"stale_facts_caught", &Counters::facts_stale},
    {"claim_conflicts_avoided", &Counters::claim_conflicts},
    {"briefing_bytes", &Counters::briefing_bytes},
    {"memory_bytes", &Counters::memory_bytes},
};

// The namespace's counters as the statistics view totals them; a member that
// is missing or not a whole number reads 0.
Counters namespace_counters(const BrainContext& context, std::string_view ns) {
  Counters counters;
  if (!context.shared || !context.shared->sidecar) return counters;
  const ordered_json stats = exec::usage_stats_json(*context.shared->sidecar, ns);
  if (!stats.is_object() || !stats.contains("total") || !stats["total"].is_object()) return counters;
  const ordered_json& total = stats["total"];
  for (const CounterMember& field : kCounterMembers) {
    auto it = total.find(field.name);
    if (it != total.end() && it->is_number_unsigned()) counters.*field.member = it->get<uint64_t>();
  }
  return counters;
}

ordered_json parse_or_null(const std::string& text) {
  ordered_json value = ordered_json::parse(text, nullptr, false);
  return value.is_discarded() ? ordered_json(nullptr) : value;
}

std::string display(std::string_view client) { return tools::client_display_name(client); }

uint64_t approx_tokens(uint64_t bytes) { return bytes / 4 + (bytes % 4 != 0); }

ordered_json member_or_null(const ordered_json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? ordered_json(nullptr) : *it;
}

// The tasks the picker took: a live claim by the picker, or finished by the
// picker after the briefing.
ordered_json picker_tasks(const BrainContext& context, const Entries& entries, std::string_view task_prefix,
                          const std::string& picker, uint64_t briefing_seq) {
  ordered_json next = ordered_json::array();
  auto first = std::lower_bound(entries.begin(), entries.end(), task_prefix,
                                [](const auto& pair, std::string_view prefix) { return pair.first < prefix; });
  for (auto it = first; it != entries.end() && it->first.starts_with(task_prefix); ++it) {
    const ordered_json value = parse_or_null(value_text(*it->second));
    bool taken = false;
    if (auto claim = live_claim(context, it->first)) taken = display(claim->holder) == picker;
    if (!taken && value.is_object()) {
      auto done_by = value.find("done_by");
      taken = done_by != value.end() && done_by->is_string() && display(done_by->get<std::string>()) == picker &&
              briefing_seq < it->second->last_access_seq;
    }
    if (!taken) continue;
    auto title = value.is_object() ? value.find("title") : value.end();
    if (value.is_object() && title != value.end() && title->is_string()) next.push_back(*title);
    else next.push_back(it->first.substr(task_prefix.size()));
  }
  return next;
}

ordered_json handoff_row(const BrainContext& context, const std::string& key, const Entry& entry,
                         const Entries& entries, const std::vector<Briefing>& briefings, std::string_view ns) {
  const std::string prefix = std::string(ns) + ":handoff:";
  const std::string text = value_text(entry);
  const ordered_json value = parse_or_null(text);
  const std::optional<std::string> writer = writer_name(entry.meta);

  const Briefing* pickup = nullptr;
  for (const Briefing& record : briefings) {
    if (record.handoff != key) continue;
    if (writer && display(record.to) == *writer) continue;
    pickup = &record;
    break;
  }
  ordered_json picked_up = nullptr;
  if (pickup) {
    const std::string picker = display(pickup->to);
    picked_up = ordered_json::object();
    append_member(picked_up, "to", picker);
    append_member(picked_up, "bytes", pickup->bytes);
    append_member(picked_up, "approx_tokens", approx_tokens(pickup->bytes));
    append_member(picked_up, "seq", pickup->seq);
    append_member(picked_up, "next", picker_tasks(context, entries, std::string(ns) + ":task:", picker, pickup->seq));
  }
  std::string number = key.substr(prefix.size());
  number.erase(0, number.find_first_not_of('0') == std::string::npos ? number.size() : number.find_first_not_of('0'));
  std::string summary = text;
  if (value.is_object()) {
    if (auto it = value.find("summary"); it != value.end() && it->is_string()) summary = it->get<std::string>();
  }

  ordered_json row = ordered_json::object();
  append_member(row, "key", key);
  append_member(row, "number", number);
  append_member(row, "by", json_opt_string(writer));
  append_member(row, "seq", entry.created_seq);
  append_member(row, "summary", truncate_with_ellipsis(summary, kSummaryCutChars));
  append_member(row, "next", member_or_null(value, "next"));
  append_member(row, "blockers", member_or_null(value, "blockers"));
  append_member(row, "questions", member_or_null(value, "questions"));
  append_member(row, "picked_up", std::move(picked_up));
  return row;
}

ordered_json briefing_row(const Briefing& record, std::string_view ns) {
  const std::string prefix = std::string(ns) + ":";
  std::map<std::string, uint64_t> carried;
  for (const std::string& key : record.keys) {
    if (!key.starts_with(prefix)) {
      ++carried["entry"];
      continue;
    }
    std::string_view rest = std::string_view(key).substr(prefix.size());
    ++carried[std::string(rest.substr(0, rest.find(':')))];
  }
  ordered_json carried_json = ordered_json::object();
  for (const auto& [kind, count] : carried) append_member(carried_json, kind, count);
  ordered_json omitted = ordered_json::object();
  for (const auto& [section, count] : record.omitted) append_member(omitted, section, count);

  ordered_json row = ordered_json::object();
  append_member(row, "order", record.order);
  append_member(row, "to", display(record.to));
  append_member(row, "bytes", record.bytes);
  append_member(row, "approx_tokens", approx_tokens(record.bytes));
  append_member(row, "seq", record.seq);
  append_member(row, "carried", std::move(carried_json));
  append_member(row, "keys", record.keys);
  append_member(row, "omitted", std::move(omitted));
  append_member(row, "since_commits", record.since_commits ? ordered_json(*record.since_commits) : ordered_json(nullptr));
  append_member(row, "task", json_opt_string(record.task));
  return row;
}

std::string policy_line() {
  const PolicyOutcome policy = machine_policy();
  if (!policy) return "unreadable: " + policy.error().message;
  return policy_status_line(**policy);
}

}  // namespace

uint64_t history_from_seq(const BrainContext& context, std::string_view branch) {
  auto head = branch_head_id(*context.store, branch);
  if (!head) return 0;
  auto remembered = [&](const CommitId& id) -> std::optional<uint64_t> {
    if (!context.history) return std::nullopt;
    std::lock_guard lock(context.history->mu);
    auto it = context.history->oldest_seq.find(id);
    return it == context.history->oldest_seq.end() ? std::nullopt : std::optional<uint64_t>(it->second);
  };
  CommitId at = *head;
  uint64_t oldest = 0;
  for (;;) {
    if (auto seq = remembered(at)) {
      oldest = *seq;
      break;
    }
    auto commit = commit_by_id(*context.store, at);
    if (!commit) return 0;  // the log cannot be read
    if ((*commit)->parents.empty()) {
      oldest = (*commit)->seq;
      break;
    }
    at = (*commit)->parents.front();
  }
  if (context.history) {
    std::lock_guard lock(context.history->mu);
    if (context.history->oldest_seq.size() >= HistoryCache::kMaxEntries) context.history->oldest_seq.clear();
    context.history->oldest_seq[*head] = oldest;
  }
  return oldest;
}

namespace {

// Whether a task of the namespace holds a live claim: a summary made then
// shows seconds left, which move with the clock.
bool namespace_claim_live(const BrainContext& context, std::string_view ns) {
  return !namespace_live_claims(context, ns).empty();
}

BrainResult<SummaryInputs> summary_inputs(const BrainContext& context, const BrainQuery& query) {
  SummaryInputs inputs;
  auto branch = brain_branch(context, query);
  if (!branch) return Err(std::move(branch).error());
  inputs.branch = std::move(branch).value();
  auto ns = brain_namespace(context, query, inputs.branch);
  if (!ns) return Err(std::move(ns).error());
  inputs.ns = std::move(ns).value();
  auto head = branch_head_id(*context.store, inputs.branch);
  if (!head) return Err(store_error_reply(head.error()));
  inputs.head = *head;
  for (const BranchInfo& info : store_branches(*context.store)) inputs.branches.push_back(info.name);
  inputs.commits = commit_count(*context.store);
  inputs.clients = snapshot_table(context);
  inputs.counters = namespace_counters(context, inputs.ns);
  inputs.briefings = namespace_briefings(context, inputs.ns);
  inputs.stale = stale_keys(context, inputs.ns);
  inputs.fresh = fresh_keys(context, inputs.ns);
  inputs.autopilot = autopilot_panel(context, inputs.ns);
  inputs.policy = policy_line();
  return inputs;
}

// The summary of the inputs and the head commit they name.
BrainResult<ordered_json> build_summary(const BrainContext& context, const SummaryInputs& inputs) {
  const std::string& ns = inputs.ns;
  const std::string& branch = inputs.branch;
  auto head_result = commit_by_id(*context.store, inputs.head);
  if (!head_result) return Err(store_error_reply(head_result.error()));
  const CommitRef head = std::move(head_result).value();
  const Entries entries = collect_prefix_entries(head->snapshot, ns + ":");
  const std::vector<Briefing>& briefings = inputs.briefings;

  ordered_json handoffs = ordered_json::array();
  ordered_json facts = ordered_json::array();
  ordered_json lessons = ordered_json::array();
  const std::string handoff_prefix = ns + ":handoff:";
  const std::string lesson_prefix = ns + ":lesson:";
  const std::set<std::string> stale = collect_string_set(inputs.stale);
  const std::set<std::string> fresh = collect_string_set(inputs.fresh);
  for (const auto& [key, entry] : entries) {
    if (key.starts_with(handoff_prefix)) handoffs.push_back(handoff_row(context, key, *entry, entries, briefings, ns));
    if (auto sources = upkeep::entry_sources(entry->meta)) {
      ordered_json row = ordered_json::object();
      append_member(row, "key", key);
      append_member(row, "value", truncate_with_ellipsis(value_text(*entry), kSummaryCutChars));
      append_member(row, "sources", *sources);
      append_member(row, "state", std::string(freshness_word(stale, fresh, key)));
      append_member(row, "by", json_opt_string(writer_name(entry->meta)));
      append_member(row, "seq", entry->created_seq);
      facts.push_back(std::move(row));
    }
    if (key.starts_with(lesson_prefix)) {
      ordered_json row = tools::lesson_row(key, *entry);
      row["by"] = json_opt_string(writer_name(entry->meta));
      uint64_t served = 0;
      for (const Briefing& record : briefings)
        served += std::find(record.keys.begin(), record.keys.end(), key) != record.keys.end();
      append_member(row, "served", served);
      append_member(row, "seq", entry->created_seq);
      lessons.push_back(std::move(row));
    }
  }
  std::reverse(handoffs.begin(), handoffs.end());
  std::reverse(lessons.begin(), lessons.end());

  ordered_json tasks = ordered_json::array();
  if (context.shared && context.shared->claims) {
    auto listed = board::task_list(*context.shared->claims, *context.store, branch, ns, "all");
    if (listed && listed->is_object() && listed->contains("tasks") && (*listed)["tasks"].is_array())
      tasks = (*listed)["tasks"];
  }
  ordered_json briefing_rows = ordered_json::array();
  for (auto it = briefings.rbegin(); it != briefings.rend(); ++it)
    if (it->branch == branch) briefing_rows.push_back(briefing_row(*it, ns));

  uint64_t store_bytes = 0;
  head->snapshot.for_each([&](std::string_view key, const EntryRef& entry) {
    store_bytes += key.size() + (entry->value ? entry->value->size() : 0);
  });
  const uint64_t from_seq = history_from_seq(context, branch);
  auto projects = projects_in_branch(context, branch);
  if (!projects) return Err(std::move(projects).error());

  ordered_json counts = ordered_json::object();
  const Counters& counters = inputs.counters;
  for (const CountName& count : kHeadlineCounts) append_member(counts, count.json, counters.*count.counter);
  ordered_json headline = ordered_json::object();
  append_member(headline, "twice", counters.lessons_served + counters.facts_stale + counters.claim_conflicts +
                                       counters.handoffs_picked_up);
  append_member(headline, "counts", std::move(counts));
  ordered_json footer = ordered_json::object();
  append_member(footer, "store_bytes", store_bytes);
  append_member(footer, "commits_retained", inputs.commits);
  append_member(footer, "history_from_seq", from_seq);
  append_member(footer, "branch_entries", head->snapshot.size());
  ordered_json client_rows = daemon::snapshot_table_json(inputs.clients);

  ordered_json reply = ordered_json::object();
  append_member(reply, "version", kZelvaneVersion);
  append_member(reply, "page_build", page_build_id());
  append_member(reply, "port", context.port);
  append_member(reply, "read_only", true);
  append_member(reply, "namespace", ns);
  append_member(reply, "branch", branch);
  append_member(reply, "seq", head->seq);
  append_member(reply, "entries", entries.size());
  append_member(reply, "branches", inputs.branches);
  append_member(reply, "namespaces", *projects);
  append_member(reply, "clients", std::move(client_rows));
  append_member(reply, "policy", inputs.policy);
  append_member(reply, "headline", std::move(headline));
  append_member(reply, "handoffs", std::move(handoffs));
  append_member(reply, "tasks", std::move(tasks));
  append_member(reply, "facts", std::move(facts));
  append_member(reply, "lessons", std::move(lessons));
  append_member(reply, "briefings", std::move(briefing_rows));
  append_member(reply, "autopilot", inputs.autopilot);
  append_member(reply, "footer", std::move(footer));
  return reply;
}

}  // namespace

BrainResult<std::shared_ptr<const SummaryCache::Kept>> summary_answer(const BrainContext& context,
                                                                      const BrainQuery& query) {
  auto inputs = summary_inputs(context, query);
  if (!inputs) return Err(std::move(inputs).error());
  const bool keep = context.summaries && !namespace_claim_live(context, inputs->ns);
  if (keep) {
    if (auto kept = context.summaries->find(*inputs)) return kept;
  }
  auto value = build_summary(context, *inputs);
  if (!value) return Err(std::move(value).error());
  auto made = SummaryCache::made(std::move(inputs).value(), std::move(value).value());
  // Parts of the summary read the head and the claims again: kept only when
  // the inputs did not move and no claim was taken while it was made.
  if (keep && !namespace_claim_live(context, made->inputs.ns)) {
    auto after = summary_inputs(context, query);
    if (after && *after == made->inputs) context.summaries->keep(made);
  }
  return made;
}

BrainResult<ordered_json> brain_summary(const BrainContext& context, const BrainQuery& query) {
  auto summary = summary_answer(context, query);
  if (!summary) return Err(std::move(summary).error());
  return (*summary)->value;
}

BrainReply brain_summary_reply(const BrainContext& context, const BrainQuery& query) {
  auto summary = summary_answer(context, query);
  if (!summary) return std::move(summary).error();
  return BrainJsonText{(*summary)->text};
}

}  // namespace zelvane::brain
