/*
 * Answers, by the table's own clock, whether a task key is held, by whom and for how much longer.
 * Both lookups lock the table's mutex, which is not recursive, so a board action already holding
 * it must search the map itself instead of calling them.
 */
#include "board/claims.h"

#include <algorithm>

#include "platform/env.h"

namespace zelvane::board {

Ticks SystemClock::now() const { return static_cast<Ticks>(platform::Env::system().now_ticks_1601()); }

uint64_t clamp_lease(uint64_t seconds) { return std::clamp<uint64_t>(seconds, 1, kMaxLeaseSeconds); }

uint64_t seconds_left(Ticks expires, Ticks now) {
  if (expires <= now) return 0;
  const uint64_t ticks = static_cast<uint64_t>(expires) - static_cast<uint64_t>(now);
  // Rounding up keeps a live claim from showing 0 seconds: 1 tick left gives (1 + 9999999) /
  // 10000000 = 1, and 10000001 ticks give 2.
  return (ticks + kTicksPerSecond - 1) / kTicksPerSecond;
}

std::shared_ptr<ClaimTable> new_claims_state() {
  return std::make_shared<ClaimTable>(std::make_shared<SystemClock>());
}

std::optional<LiveClaim> live_claim(ClaimTable& table, std::string_view key) {
  std::lock_guard lock(table.mutex());
  const Ticks now = table.now();
  const auto it = table.claims().find(key);
  if (it == table.claims().end() || !claim_live(it->second, now)) return std::nullopt;
  return LiveClaim{it->second.holder, seconds_left(it->second.expires, now)};
}

std::optional<std::string> other_live_holder(ClaimTable& table, std::string_view key, const Claimant& claimant) {
  std::lock_guard lock(table.mutex());
  const Ticks now = table.now();
  const auto it = table.claims().find(key);
  if (it == table.claims().end() || !claim_live(it->second, now) || claimant.same_as(it->second))
    return std::nullopt;
  return it->second.holder;
}

}  // namespace zelvane::board
