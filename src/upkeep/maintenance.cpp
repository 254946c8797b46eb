/*
 * Measures a project's entries on a branch against four conditions and writes a task entry for
 * those that hold and have no task recorded yet. A run gathers the candidates first, because
 * re-arming needs them: a trigger is released only when its task is finished and its condition has
 * passed. Each candidate not already fired is then recorded and its task put in the store. Runs
 * share the project's record in the sidecar state, and the functions that touch it lock the
 * state's mutex themselves, so a caller must not already hold it. Functions that write the record
 * also set `changed`.
 */
#include "upkeep/maintenance.h"

#include <mutex>
#include <set>

#include "persist/namespace.h"
#include "upkeep/facts.h"
#include "upkeep/flags.h"

namespace zelvane::upkeep {

namespace {

std::string task_title(std::string_view trigger) {
  if (trigger == "size") return "Tidy this project's memory: it has grown large";
  if (trigger == "handoffs") return "Summarise the superseded handoffs";
  if (trigger == "stale_facts") return "Recheck the facts that went stale";
  return "Resolve the flagged duplicates and contradictions";
}

// Caps the list, not the count in the task's text: with 120 stale facts the detail still says 120
// while the targets are the first 50. An empty list gives an empty one.
std::vector<std::string> first_targets(const std::vector<std::string>& keys) {
  const size_t n = std::min(keys.size(), kMaxMaintenanceTargets);
  return {keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::string with_instruction(std::string detail) {
  detail += ' ';
  detail += kMaintenanceInstruction;
  return detail;
}

// A recorded task is finished when it is gone, is not JSON, or says "done".
bool task_finished(const EntryRef& entry) {
  // A null entry means the key is not on the branch, so a deleted task counts as finished. Parsing
  // runs with exceptions off, so text that is not JSON comes back discarded and also counts as
  // finished.
  if (!entry) return true;
  auto value = ordered_json::parse(*entry->value, nullptr, false);
  if (value.is_discarded()) return true;
  // JSON that is not an object, such as a bare number, has no status to read and counts as still
  // open, which keeps its trigger fired.
  if (!value.is_object()) return false;
  auto status = value.find("status");
  return status != value.end() && status->is_string() && status->get_ref<const std::string&>() == "done";
}

}  // namespace

bool maintenance_enabled(const SidecarState& state, std::string_view ns) {
  std::lock_guard lock(state.mu);
  auto it = state.data.maintenance.find(std::string(ns));
  // A project without a record counts as switched on, so reading the setting need not create one.
  return it == state.data.maintenance.end() || !it->second.off;
}

std::map<std::string, std::string> maintenance_lookup(const SidecarState& state, std::string_view ns) {
  std::lock_guard lock(state.mu);
  auto it = state.data.maintenance.find(std::string(ns));
  if (it == state.data.maintenance.end()) return {};
  return it->second.fired;
}

std::optional<std::string> fired_trigger_task(const SidecarState& state, std::string_view ns,
                                              std::string_view trigger) {
  std::lock_guard lock(state.mu);
  auto it = state.data.maintenance.find(std::string(ns));
  if (it == state.data.maintenance.end()) return std::nullopt;
  auto fired = it->second.fired.find(std::string(trigger));
  if (fired == it->second.fired.end()) return std::nullopt;
  return fired->second;
}

std::optional<std::string> record_fired_trigger(SidecarState& state, std::string_view ns, std::string_view trigger) {
  std::lock_guard lock(state.mu);
  // Indexing creates a missing record. A new record has nothing fired, so the early return below
  // can only happen for a record that already existed.
  auto& record = state.data.maintenance[std::string(ns)];
  if (record.fired.contains(std::string(trigger))) return std::nullopt;
  // All triggers of a project share this counter, and forgetting a trigger leaves it as it is. A
  // trigger that fires again therefore gets a new key instead of overwriting its finished task:
  // with `next` at 4, a size task's key ends in "maintain-size-5".
  ++record.next;
  std::string key = persist::ns_key(ns, "task") + "maintain-" + std::string(trigger) + "-" + std::to_string(record.next);
  record.fired[std::string(trigger)] = key;
  state.changed = true;
  return key;
}

void forget_fired_trigger(SidecarState& state, std::string_view ns, std::string_view trigger,
                          std::optional<std::string_view> only_key) {
  std::lock_guard lock(state.mu);
  auto it = state.data.maintenance.find(std::string(ns));
  if (it != state.data.maintenance.end()) {
    auto fired = it->second.fired.find(std::string(trigger));
    // With `only_key` given, the entry goes only if it still names that task. A concurrent run may
    // have re-armed the trigger and recorded a newer task since the caller looked, and that record
    // must survive.
    if (fired != it->second.fired.end() && (!only_key || fired->second == *only_key)) it->second.fired.erase(fired);
  }
  state.changed = true;
}

void set_maintenance_off(SidecarState& state, std::string_view ns, bool off) {
  std::lock_guard lock(state.mu);
  // Only the switch changes. The fired triggers and the counter stay, so switching maintenance
  // back on does not repeat tasks already recorded.
  state.data.maintenance[std::string(ns)].off = off;
  state.changed = true;
}

std::vector<std::string> list_inner_keys(const SidecarState& state, std::string_view ns) {
  std::lock_guard lock(state.mu);
  auto it = state.data.stale.find(std::string(ns));
  if (it == state.data.stale.end()) return {};
  return {it->second.begin(), it->second.end()};
}

StoreResult<std::vector<MaintenanceCandidate>> maintenance_candidates(BranchStore& store, std::string_view branch,
                                                                      std::string_view ns,
                                                                      const SidecarState& state, FlagScan* scan) {
  const std::string project = std::string(ns) + ":";
  auto listed = store_list(store, branch, project, std::nullopt);
  if (!listed.ok()) return Err(std::move(listed).error());
  std::vector<MaintenanceCandidate> out;

  uint64_t total = 0;
  // Counts key and value bytes but not metadata, the same measure check_maintenance_fork uses when
  // it asks whether the project shrank.
  for (const auto& [key, entry] : *listed) total += key.size() + entry->value->size();
  if (total > kMaintenanceSizeLimit)
    out.push_back({"size",
                   with_instruction("This project's memory is " + std::to_string(total) + " bytes, over " +
                                    std::to_string(kMaintenanceSizeLimit) +
                                    ". Merge entries that say the same thing into one, and delete what is no longer "
                                    "true."),
                   {}});

  const std::string handoff_prefix = persist::ns_key(ns, "handoff");
  std::vector<std::string> handoffs;
  // Holds views of the key strings inside `listed`, so `listed` must stay unmoved and unchanged
  // while this set is in use.
  std::set<std::string_view> present;
  for (const auto& [key, entry] : *listed) {
    present.insert(key);
    if (key.starts_with(handoff_prefix)) handoffs.push_back(key);
  }
  if (!handoffs.empty()) handoffs.pop_back();  // the latest stays
  // The count leaves out the handoff just dropped: 21 handoffs leave 20 and do not trigger, 22
  // leave 21 and do.
  if (handoffs.size() > kMaxSupersededHandoffs)
    out.push_back({"handoffs",
                   with_instruction(std::to_string(handoffs.size()) +
                                    " handoffs are superseded by later ones. Summarise what they still say that "
                                    "matters into one `" +
                                    std::string(ns) + ":note:handoff-history` entry that replaces them, and delete them."),
                   first_targets(handoffs)});

  std::vector<std::string> stale;
  // The stale set belongs to the project, not to a branch, so it can name keys this branch does
  // not have. Those are dropped before counting, and the limit applies to what is left.
  for (auto& key : list_inner_keys(state, ns))
    if (present.contains(key)) stale.push_back(std::move(key));
  if (stale.size() >= kMinStaleFacts)
    out.push_back({"stale_facts",
                   with_instruction(std::to_string(stale.size()) +
                                    " facts were last found stale: their files changed. Check each against its files "
                                    "and put it again with its sources if it still holds, corrected if it does not, "
                                    "or delete it."),
                   first_targets(stale)});

  // The scan runs whether or not the caller asked to keep it, since its flag count decides the
  // fourth condition. If it fails, the candidates already found are dropped and the error is
  // returned.
  auto scanned = scan_flags_kept(store, branch, ns);
  if (!scanned.ok()) return Err(std::move(scanned).error());
  const std::vector<ordered_json>* flags = &scanned->flags;
  if (flags->size() >= kMinFlags) {
    // A flag may name one key under "key" or several under "keys". The set merges both forms, so a
    // key that appears in two flags is one target, and the targets come out in key order.
    std::set<std::string> keys;
    for (const auto& flag : *flags) {
      if (auto k = flag.find("key"); k != flag.end() && k->is_string()) keys.insert(k->get<std::string>());
      if (auto ks = flag.find("keys"); ks != flag.end() && ks->is_array())
        for (const auto& k : *ks)
          if (k.is_string()) keys.insert(k.get<std::string>());
    }
    out.push_back({"flags",
                   with_instruction(std::to_string(flags->size()) +
                                    " duplicates and contradictions are flagged (`zelvane flags` lists them). For "
                                    "each: keep one of two duplicates; for decisions made differently, keep one and "
                                    "record why; for facts that disagree, keep the one the files bear out."),
                   first_targets({keys.begin(), keys.end()})});
  }
  // This move has to come after the last use of `flags`, which points into `scanned`. On the error
  // returns above, the caller's `scan` is left untouched.
  if (scan) *scan = std::move(scanned).value();
  return out;
}

ordered_json maintenance_task_record(const MaintenanceCandidate& c) {
  ordered_json task = ordered_json::object();
  task["title"] = task_title(c.trigger);
  task["detail"] = c.detail;
  task["status"] = "open";
  task["holder"] = nullptr;
  task["claims"] = 0;
  // check_maintenance_fork reads this trigger back to choose its size rule, and reads "targets" as
  // the keys that may be removed without a replacement. A missing "targets" means no key has that
  // permission.
  task["maintenance"] = c.trigger;
  if (!c.targets.empty()) task["targets"] = c.targets;
  return task;
}

StoreResult<std::vector<ordered_json>> maintenance_tasks_for(BranchStore& store, std::string_view branch,
                                                             std::string_view ns, SidecarState& state,
                                                             const PolicyOutcome& policy, FlagScan* scan) {
  std::vector<ordered_json> written;
  // Returning here also skips re-arming, so fired triggers stay as they are while maintenance is
  // off, and `scan` is not filled.
  if (!maintenance_enabled(state, ns) || !policy_allows(policy, PolicyFeature::MaintenanceTasks))
    return written;
  auto candidates = maintenance_candidates(store, branch, ns, state, scan);
  if (!candidates.ok()) return Err(std::move(candidates).error());

  // Walks a copy of the fired triggers, so the loop can erase from the real record and does not
  // hold the mutex during store reads.
  for (const auto& [trigger, key] : maintenance_lookup(state, ns)) {
    auto entry = store_get(store, branch, key);
    if (!entry.ok()) return Err(std::move(entry).error());
    if (!task_finished(*entry)) continue;
    bool holds = false;
    for (const auto& c : *candidates) holds = holds || c.trigger == trigger;
    // A finished task alone does not re-arm its trigger. If the size task is done but the project
    // is still over the limit, the trigger stays fired and no second task is written; it is
    // released by a later run that finds the size back under the limit.
    if (!holds) forget_fired_trigger(state, ns, trigger, key);
  }

  for (const auto& candidate : *candidates) {
    // Recording comes before the put, so of two concurrent runs only one gets a key and the other
    // skips the candidate.
    auto key = record_fired_trigger(state, ns, candidate.trigger);
    if (!key) continue;
    ordered_json task = maintenance_task_record(candidate);
    PutRequest request(task.dump());
    request.meta[std::string(kMetaBy)] = std::string(kMaintenanceWriter);
    auto commit = store_put(store, branch, *key, request);
    if (!commit.ok()) return Err(std::move(commit).error());
    ordered_json item = ordered_json::object();
    item["key"] = *key;
    item["trigger"] = candidate.trigger;
    item["task"] = std::move(task);
    item["commit"] = commit_id_hex(*commit);
    written.push_back(std::move(item));
  }
  return written;
}

}  // namespace zelvane::upkeep
