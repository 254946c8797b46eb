/*
 * Moves a session onto a numbered memory branch before a risky step, so that its parent branch
 * stays as it was. fork_before_risky_step first asks whether the session's recorded open fork
 * still exists; if not, it picks a free name, creates the branch in the store, switches the
 * session and records the new open fork. fork_base_name reads back the names that fork_name
 * builds, which keeps a fork of a fork in the same flat numbering.
 */
#include "autopilot/fork.h"

#include <charconv>
#include <cstdint>

#include "autopilot/journal.h"
#include "json/value.h"

namespace zelvane::autopilot {
namespace {

// An unsigned decimal number that fits 64 bits, one leading "+" allowed.
bool is_fork_number(std::string_view text) {
  // std::from_chars accepts no leading plus sign, so it is removed here.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Digits alone are not enough: 18446744073709551616 is one past the 64-bit range, and
  // std::from_chars reports it as an error.
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string fork_name(std::string_view base, uint32_t n) {
  return std::string(kForkPrefix) + std::string(base) + "/" + std::to_string(n);
}

// The first "autopilot/<base>/<n>" from `from` on that no branch has.
uint32_t first_free_number(const BranchStore& store, std::string_view base, uint32_t from) {
  // Gaps are filled: with numbers 1 and 3 taken, a search from 1 gives 2. The bound in the loop
  // keeps n from wrapping round to 0.
  uint32_t n = from;
  while (n < UINT32_MAX && has_branch(store, fork_name(base, n))) ++n;
  return n;
}


}  // namespace

std::optional<std::string> fork_base_name(std::string_view branch) {
  if (!branch.starts_with(kForkPrefix)) return std::nullopt;
  std::string_view rest = branch.substr(kForkPrefix.size());
  // The last slash is the one that counts, since a base may hold slashes itself:
  // "autopilot/feature/x/2" gives "feature/x". A slash at position 0 would mean an empty base.
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  if (!is_fork_number(rest.substr(slash + 1))) return std::nullopt;
  return std::string(rest.substr(0, slash));
}

std::optional<std::string> fork_before_risky_step(const EngineContext& context, tools::ToolSession& session,
                                                  std::string_view ns, const RiskyStep& step) {
  BranchStore& store = *context.store;
  // 1. A fork that still exists protects the step already.
  const bool protected_already = session.autopilot.with([&](tools::SessionAutopilot& state) {
    if (!state.open_fork) return false;
    if (has_branch(store, state.open_fork->fork)) {
      ordered_json notice = ordered_json::object();
      notice["kind"] = "protected";
      notice["fork"] = state.open_fork->fork;
      notice["note"] = "already protected by fork `" + state.open_fork->fork + "`; `" + step.action + "` runs on it";
      state.notices.push_back(std::move(notice));
      return true;
    }
    // The recorded fork is gone from the store and protects nothing, so the record is cleared and
    // a new fork is made.
    state.open_fork.reset();
    return false;
  });
  if (protected_already) return std::nullopt;

  // 2-7. The fork at the parent's head, with its read marks; a name taken by
  // another writer between the choice and the creation moves on to the next.
  const std::string parent = tools::session_current_branch(session);
  // Only the name uses the base; the content comes from the parent. From "autopilot/main/3" the
  // new fork may be "autopilot/main/4", holding what number 3 holds.
  const std::string base = fork_base_name(parent).value_or(parent);
  uint32_t n = first_free_number(store, base, 1);
  std::string name = fork_name(base, n);
  StoreResult<CommitId> made = store_fork(store, parent, name);
  // Only a taken name is worth another try; any other error ends the loop. Counting starts at 1
  // because one attempt is already made, so store_fork runs at most 64 times.
  for (int attempt = 1; !made && made.error().as<StoreError::BranchExists>() && attempt < kForkNameAttempts &&
                        n < UINT32_MAX;
       ++attempt) {
    n = first_free_number(store, base, n + 1);
    name = fork_name(base, n);
    made = store_fork(store, parent, name);
  }
  const std::string detail = step.rule + ": " + step.action;
  // The session stays on its parent and has no open fork recorded.
  if (!made) {
    emit_autopilot_event(context.events, ns, "fork", name, detail, false);
    ordered_json notice = ordered_json::object();
    notice["kind"] = "fork";
    notice["note"] = "autopilot could not fork memory before `" + step.action + "`: " + made.error().text();
    tools::push_autopilot_note(session, std::move(notice));
    return std::nullopt;
  }
  tools::set_current_branch(session, name);

  // 8-9. Told to the agent, the event stream and the journal.
  const std::string note = "memory forked to `" + name + "` before `" + step.action + "` (rule: " + step.rule + ")";
  emit_autopilot_event(context.events, ns, "fork", name, detail, true);
  append_journal_entry(*context.sidecar, ns, "fork", name, note);
  // The notice and the open fork are written under one lock, so no reader sees one without the
  // other. OpenFork is filled by position, so the order here must match its fields.
  session.autopilot.with([&](tools::SessionAutopilot& state) {
    ordered_json notice = ordered_json::object();
    notice["kind"] = "fork";
    notice["fork"] = name;
    notice["parent"] = parent;
    notice["rule"] = step.rule;
    notice["note"] = note;
    state.notices.push_back(std::move(notice));
    state.open_fork = tools::OpenFork{name, parent, step.rule, step.action, step.tool_use_id, step.kind};
  });
  return name;
}

}  // namespace zelvane::autopilot
