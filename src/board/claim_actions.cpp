#include "board/claim_actions.h"

#include "board/task_actions.h"
#include "platform/unicode.h"
#include "zelvane/transaction.h"

namespace zelvane::board {
namespace {

ordered_json result_head(std::string_view action, std::string_view key) {
  ordered_json result = ordered_json::object();
  append_member(result, "action", std::string(action));
  append_member(result, "key", std::string(key));
  return result;
}

const Claim* other_live_claim(ClaimTable& claims, std::string_view key, const Claimant& claimant, Ticks now) {
  const auto it = claims.claims().find(key);
  if (it == claims.claims().end() || !claim_live(it->second, now) || claimant.same_as(it->second)) return nullptr;
  return &it->second;
}

// One transaction that reads the task under `key`, lets `change` edit its
// record, writes it back with the claimant as writer and commits `message`.
// `change` may end the attempt with a result instead (nothing is written).
template <typename Change>
BoardResult<std::variant<CommitId, ordered_json>> rewrite_task(const std::shared_ptr<BranchStore>& store,
                                                               std::string_view branch, std::string_view key,
                                                               const std::string& missing, const Claimant& claimant,
                                                               const std::string& message, Change&& change) {
  using Written = std::variant<CommitId, ordered_json>;
  return with_transaction_retries([&](TxMode mode) -> BoardResult<Written> {
    auto tx = tx_begin(store, branch, mode);
    if (!tx.ok()) return Err(BoardError(std::move(tx).error()));
    const EntryRef entry = tx_get(tx.value(), key);
    if (!entry) return board_message(missing);
    ordered_json record = read_task_value(*entry->value);
    if (std::optional<ordered_json> early = change(record)) return Written(std::move(*early));
    ZELVANE_TRY(tx_put(tx.value(), key, task_write_request(record, claimant.label)));
    auto commit = tx_commit(std::move(tx).value(), message);
    if (!commit.ok()) return Err(BoardError(std::move(commit).error()));
    return Written(commit.value());
  });
}

std::string no_task(std::string_view key, std::string_view branch) {
  return "there is no task `" + std::string(key) + "` on `" + std::string(branch) + "`";
}

}  // namespace

ClaimOutcome task_claim(ClaimTable& claims, const std::shared_ptr<BranchStore>& store, std::string_view branch,
                        std::string_view key, const Claimant& claimant, uint64_t lease_seconds) {
  const uint64_t lease = clamp_lease(lease_seconds);
  std::lock_guard lock(claims.mutex());
  if (const Claim* other = other_live_claim(claims, key, claimant, claims.now())) {
    ordered_json result = result_head("claim", key);
    append_member(result, "claimed", false);
    append_member(result, "held_by", other->holder);
    append_member(result, "same_client", other->holder == claimant.label);
    append_member(result, "seconds_left", seconds_left(other->expires, claims.now()));
    append_member(result, "hint",
                  "Somebody else is working on this. Pick another task, or wait for the claim to be released or "
                  "to run out.");
    return {std::move(result), ClaimKind::HeldByOther};
  }
  auto written = rewrite_task(store, branch, key, no_task(key, branch) + "; add it first", claimant,
                              "claim " + std::string(key), [&](ordered_json& record) -> std::optional<ordered_json> {
                                if (task_status(record) == "done") {
                                  ordered_json result = result_head("claim", key);
                                  append_member(result, "claimed", false);
                                  append_member(result, "status", "done");
                                  append_member(result, "hint", "This task is already done.");
                                  return result;
                                }
                                uint64_t count = 1;
                                if (const auto it = record.find("claims");
                                    it != record.end() && it->is_number_integer() &&
                                    (it->is_number_unsigned() || it->get<int64_t>() >= 0))
                                  count = it->get<uint64_t>() + 1;
                                set_field(record, "status", "claimed");
                                set_field(record, "holder", claimant.label);
                                set_field(record, "claims", count);
                                return std::nullopt;
                              });
  if (!written.ok()) return {Err(std::move(written).error()), std::nullopt};
  if (auto* early = std::get_if<ordered_json>(&written.value())) return {std::move(*early), ClaimKind::AlreadyDone};
  claims.claims().insert_or_assign(std::string(key),
                                   Claim{claimant.label, claimant.id,
                                         claims.now() + static_cast<Ticks>(lease) * kTicksPerSecond, lease});
  ordered_json result = result_head("claim", key);
  append_member(result, "claimed", true);
  append_member(result, "lease_seconds", lease);
  append_member(result, "commit", commit_id_hex(std::get<CommitId>(written.value())));
  return {std::move(result), ClaimKind::Claimed};
}

ordered_json task_renew(ClaimTable& claims, std::string_view key, const Claimant& claimant) {
  std::lock_guard lock(claims.mutex());
  const Ticks now = claims.now();
  ordered_json result = result_head("renew", key);
  const auto it = claims.claims().find(key);
  if (it != claims.claims().end() && claimant.same_as(it->second)) {
    it->second.expires = now + static_cast<Ticks>(it->second.seconds) * kTicksPerSecond;
    append_member(result, "renewed", true);
    append_member(result, "lease_seconds", it->second.seconds);
    return result;
  }
  append_member(result, "renewed", false);
  append_member(result, "hint", "You do not hold this task any more. Claim it again before carrying on with it.");
  return result;
}

BoardOutcome task_release_or_done(ClaimTable& claims, const std::shared_ptr<BranchStore>& store,
                                  std::string_view branch, std::string_view key, const Claimant& claimant,
                                  NewStatus status) {
  const char* word = status == NewStatus::Open ? "release" : status == NewStatus::Done ? "done" : "reopen";
  const char* stored = status == NewStatus::Done ? "done" : "open";
  std::lock_guard lock(claims.mutex());
  if (const Claim* other = other_live_claim(claims, key, claimant, claims.now())) {
    ordered_json result = result_head(word, key);
    append_member(result, "changed", false);
    append_member(result, "held_by", other->holder);
    append_member(result, "hint",
                  "Somebody else holds this task; only the holder can release it or mark it done while the claim "
                  "lasts.");
    return result;
  }
  auto written = rewrite_task(store, branch, key, no_task(key, branch), claimant,
                              std::string(word) + " " + std::string(key),
                              [&](ordered_json& record) -> std::optional<ordered_json> {
                                set_field(record, "status", stored);
                                set_field(record, "holder", nullptr);
                                if (status == NewStatus::Done) set_field(record, "done_by", claimant.label);
                                return std::nullopt;
                              });
  if (!written.ok()) return Err(std::move(written).error());
  claims.claims().erase(std::string(key));
  ordered_json result = result_head(word, key);
  append_member(result, "changed", true);
  append_member(result, "status", stored);
  append_member(result, "commit", commit_id_hex(std::get<CommitId>(written.value())));
  return result;
}

std::optional<std::string> task_accept_command(const ordered_json& record) {
  const auto it = record.find("accept");
  if (it == record.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = platform::trim_whitespace(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

BoardOutcome task_done_accept(ClaimTable& claims, const std::shared_ptr<BranchStore>& store, std::string_view branch,
                              std::string_view key, const Claimant& claimant,
                              const std::optional<Acceptance>& acceptance) {
  auto entry = store_get(*store, branch, key);
  if (!entry.ok()) return Err(BoardError(std::move(entry).error()));
  if (!entry.value()) return board_message(no_task(key, branch));
  const auto command = task_accept_command(read_task_value(*entry.value()->value));
  if (!command) return task_release_or_done(claims, store, branch, key, claimant, NewStatus::Done);
  if (!acceptance)
    return board_message("`" + std::string(key) + "` is done only when its acceptance command (`" + *command +
                         "`) exits 0 in the project, and it runs where the project is: mark it done through "
                         "`zelvane mcp` or `zelvane task done`, which run it and send the result");
  if (acceptance->command != *command)
    return board_message("the acceptance result sent was for `" + acceptance->command + "`, but `" +
                         std::string(key) + "` now says `" + *command + "`; mark it done again");
  const bool passed = acceptance->exit_code == 0 && !acceptance->timed_out;
  auto outcome =
      task_release_or_done(claims, store, branch, key, claimant, passed ? NewStatus::Done : NewStatus::Reopen);
  if (!outcome.ok()) return outcome;
  append_member(outcome.value(), "accepted", passed);
  if (!passed) {
    append_member(outcome.value(), "exit_code",
                  acceptance->exit_code ? ordered_json(*acceptance->exit_code) : ordered_json(nullptr));
    append_member(outcome.value(), "timed_out", acceptance->timed_out);
    append_member(outcome.value(), "output", acceptance->output);
  }
  return outcome;
}

}  // namespace zelvane::board
