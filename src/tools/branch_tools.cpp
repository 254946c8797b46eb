// The arms of the branch tools: fork, checkout, merge and discard (with its
// lesson). Fork, checkout and discard move the session's current branch.
#include "tools/arms.h"
#include "tools/lessons.h"
#include "tools/session.h"
#include "tools/usage.h"
#include "tools/write_gates.h"
#include "zelvane/merge.h"

namespace zelvane::tools::arms {

namespace {

constexpr std::string_view kConflictHint =
    "Inspect the conflicting keys, then merge again with policy `ours` to keep the target's values or `theirs` to "
    "take the source's.";

// The result words use underscores, unlike the store's kind names.
const char* merge_result_word(MergeKind kind) {
  switch (kind) {
    case MergeKind::UpToDate: return "up_to_date";
    case MergeKind::FastForward: return "fast_forward";
    case MergeKind::Merged: return "merged";
  }
  return "merged";
}

}  // namespace

ToolOutcome fork(ToolSession& s, const std::string& branch, Args<ForkArgs>& a) {
  ZELVANE_READ(a, &ForkArgs::name, &ForkArgs::from, &ForkArgs::at_seq);
  const std::string& name = a->name;
  const auto& at_seq = a->at_seq;
  const std::string source = a->from.value_or(branch);
  ZELVANE_STORE(commit, at_seq ? store_fork_at(*s.store, source, *at_seq, name) : store_fork(*s.store, source, name));
  set_current_branch(s, name);
  ordered_json out = ordered_json::object();
  out["name"] = name;
  out["from"] = source;
  out["commit"] = commit_id_hex(commit);
  return out;
}

ToolOutcome checkout(ToolSession& s, const std::string&, Args<CheckoutArgs>& a) {
  ZELVANE_READ(a, &CheckoutArgs::name);
  const std::string& name = a->name;
  if (!has_branch(*s.store, name)) return store_failure(StoreError::NoSuchBranch{name});
  set_current_branch(s, name);
  ZELVANE_STORE(head, branch_head_commit(*s.store, name));
  ordered_json out = ordered_json::object();
  out["seq"] = head->seq;
  out["count"] = static_cast<uint64_t>(head->snapshot.size());
  return out;
}

ToolOutcome merge(ToolSession& s, const std::string& branch, Args<MergeArgs>& a) {
  ZELVANE_READ(a, &MergeArgs::source, &MergeArgs::target, &MergeArgs::policy);
  const std::string& source = a->source;
  const auto& policy_arg = a->policy;
  const std::string target = a->target.value_or(branch);
  MergePolicy policy = MergePolicy::Fail;
  if (policy_arg) {
    auto parsed = parse_merge_policy(*policy_arg);
    if (!parsed) return message("`policy` must be one of fail, ours or theirs; got `" + *policy_arg + "`");
    policy = *parsed;
  }
  auto merged = store_merge(*s.store, source, target, policy);
  ordered_json out = ordered_json::object();
  out["source"] = source;
  out["target"] = target;
  out["policy"] = merge_policy_word(policy);
  if (!merged.ok()) {
    const auto* conflict = merged.error().as<StoreError::MergeConflict>();
    if (!conflict) return store_failure(std::move(merged).error());
    out["result"] = "conflict";
    out["conflicts"] = conflict->keys;
    out["nothing_changed"] = true;
    out["hint"] = kConflictHint;
    return out;
  }
  out["result"] = merge_result_word(merged->kind);
  out["commit"] = commit_id_hex(merged->head);
  out["changed"] = merged->changed;
  out["conflicts"] = merged->conflicts;
  return out;
}

ToolOutcome discard(ToolSession& s, const std::string&, Args<DiscardArgs>& a) {
  ZELVANE_READ(a, &DiscardArgs::name, &DiscardArgs::lesson);
  const std::string& name = a->name;
  const auto& lesson_arg = a->lesson;
  ordered_json lesson = nullptr;
  if (lesson_arg) {
    ZELVANE_READ(a, &DiscardArgs::allow_secret);
    ZELVANE_TRY(scan_lesson_field(a->allow_secret, *lesson_arg));
    // The branch is checked before the lesson is written, so that a discard
    // the store would refuse leaves no lesson behind.
    if (!has_branch(*s.store, name)) return store_failure(StoreError::NoSuchBranch{name});
    if (name == default_branch_name(*s.store)) return store_failure(StoreError::DefaultBranch{name});
    auto cleaned = validate_lesson(*lesson_arg);
    if (!cleaned.ok()) return message(std::move(cleaned).error());
    const auto ns = session_namespace(s);
    const auto client = session_client_name(s);
    ZELVANE_STORE(written, record_lesson(s.store, name, *cleaned, ns,
                                         client ? std::optional<std::string_view>(*client) : std::nullopt));
    count_lesson_recorded(*s.shared->sidecar, ns, session_client_label(s));
    lesson = ordered_json::object();
    lesson["key"] = written.key;
    lesson["branch"] = written.branch;
    lesson["lesson"] = *cleaned;
    lesson["commit"] = commit_id_hex(written.commit);
  }
  auto discarded = store_discard(*s.store, name);
  if (!discarded.ok()) return store_failure(std::move(discarded).error());
  const bool switched = session_current_branch(s) == name;
  if (switched) set_current_branch(s, default_branch_name(*s.store));
  ordered_json out = ordered_json::object();
  out["name"] = name;
  out["discarded"] = true;
  out["switched_branch"] = switched;
  out["lesson"] = std::move(lesson);
  return out;
}

}  // namespace zelvane::tools::arms
