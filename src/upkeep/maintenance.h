// Maintenance tasks: the upkeep that keeps a project's memory small and true.
// maintenance_tasks_for measures a project on a branch against four
// conditions (too large, too many superseded handoffs, too many stale facts,
// too many flags) and writes one ordinary task per new episode of a
// condition; the project's record in the sidecar state remembers which
// conditions already have a task. Also the other readers of that record and
// of the stale-fact sets.
//
// Threads: any thread. Each record operation takes the sidecar state's mutex
// for its own duration only; store reads and writes happen outside it. A
// trigger is checked and recorded under one hold of the mutex, so two
// concurrent runs never write two tasks for one episode.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "persist/policy.h"
#include "persist/sidecar.h"
#include "upkeep/flags.h"
#include "zelvane/store.h"

namespace zelvane::upkeep {

inline constexpr uint64_t kMaintenanceSizeLimit = 262144;   // bytes; strictly more triggers
inline constexpr size_t kMaxSupersededHandoffs = 20;        // strictly more triggers
inline constexpr size_t kMinStaleFacts = 11;
inline constexpr size_t kMinFlags = 6;
inline constexpr size_t kMaxMaintenanceTargets = 50;
inline constexpr std::string_view kMaintenanceWriter = "zelvane";

// The fixed text that ends every maintenance task's detail.
inline constexpr std::string_view kMaintenanceInstruction =
    "Fork memory first and do the work on the fork. Give an entry that replaces others a `replaces` meta listing "
    "their keys (a JSON list or comma-separated). Leave the latest handoff, open tasks and anything with importance "
    "1 alone. Then mark this task done with `fork` naming your fork: Zelvane checks the result and merges it, or "
    "discards it with a lesson saying why.";

// What one condition that holds asks for, in one run.
struct MaintenanceCandidate {
  std::string trigger;               // "size", "handoffs", "stale_facts" or "flags"
  std::string detail;
  std::vector<std::string> targets;  // at most 50; none for "size"
};

// --- the project's record (each under the state's mutex) --------------------------

// False only when the project has a record that is switched off.
bool maintenance_enabled(const SidecarState& state, std::string_view ns);
// A copy of the project's fired triggers (trigger -> task key); empty without a record.
std::map<std::string, std::string> maintenance_lookup(const SidecarState& state, std::string_view ns);
// The task key recorded for the trigger, or nothing.
std::optional<std::string> fired_trigger_task(const SidecarState& state, std::string_view ns,
                                              std::string_view trigger);
// Numbers a new task for the trigger and records it as fired, creating the
// project's record when absent; gives the task key. Nothing (and no change)
// when the trigger is already fired: the check and the record are one step.
std::optional<std::string> record_fired_trigger(SidecarState& state, std::string_view ns, std::string_view trigger);
// Re-arms the trigger; with `only_key`, only while it still names that task.
void forget_fired_trigger(SidecarState& state, std::string_view ns, std::string_view trigger,
                          std::optional<std::string_view> only_key = std::nullopt);
// Switches maintenance off or on for the project, creating its record.
void set_maintenance_off(SidecarState& state, std::string_view ns, bool off);

// The keys the state holds as last found stale for the project, in byte order.
std::vector<std::string> list_inner_keys(const SidecarState& state, std::string_view ns);

// --- runs ---------------------------------------------------------------------------

// The conditions that hold now, in the order size, handoffs, stale_facts,
// flags. With `scan`, the flag scan it made is left there for reuse.
StoreResult<std::vector<MaintenanceCandidate>> maintenance_candidates(BranchStore& store, std::string_view branch,
                                                                      std::string_view ns,
                                                                      const SidecarState& state,
                                                                      FlagScan* scan = nullptr);

// Creates the maintenance tasks the project needs now, unless maintenance is
// off for the project or the machine policy does not allow it (or cannot be
// read); gives one {"key", "trigger", "task", "commit"} per task written, in
// creation order, or the first store error. With `scan`, the flag scan made
// on the way (if any) is left there for reuse.
StoreResult<std::vector<ordered_json>> maintenance_tasks_for(BranchStore& store, std::string_view branch,
                                                             std::string_view ns, SidecarState& state,
                                                             const PolicyOutcome& policy = machine_policy(),
                                                             FlagScan* scan = nullptr);

// The task record written for a candidate, keys in their fixed order.
ordered_json maintenance_task_record(const MaintenanceCandidate& candidate);

}  // namespace zelvane::upkeep
