// Claims of the task board: who is working on which task right now, for how
// long. Kept only in memory, one ClaimTable per shared tool context (the
// daemon's, shared by all its sessions, or an in-process one); never stored,
// so a restart forgets every claim. Any thread may use a table: its mutex
// guards the map, and the board actions that write tasks hold it across their
// store transaction so that they never interleave on one table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane::board {

// 100-nanosecond ticks since 1601-01-01 UTC.
using Ticks = int64_t;
inline constexpr Ticks kTicksPerSecond = 10'000'000;

// The board's time source; shared by every session of a process.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::string debug_text() const = 0;
  virtual Ticks now() const = 0;
};

// The system's wall clock.
class SystemClock final : public Clock {
 public:
  std::string debug_text() const override { return "SystemClock"; }
  Ticks now() const override;
};

// One live or run-out claim of a task key.
struct Claim {
  std::string holder;     // the claimant's label
  std::string holder_id;  // the claimant's client id, may be empty
  Ticks expires = 0;
  uint64_t seconds = 0;   // the lease the claim was made with
};

// The identity a board action runs under.
struct Claimant {
  std::string label;  // the client's name, or kUnknownClient
  std::string id;     // the client's id, or empty

  bool same_as(const Claim& claim) const { return claim.holder == label && claim.holder_id == id; }
};

inline constexpr std::string_view kUnknownClient = "unknown client";

// Lease limits of a claim, in seconds.
inline constexpr uint64_t kDefaultLeaseSeconds = 300;
inline constexpr uint64_t kMaxLeaseSeconds = 3600;
// 0 becomes 1, above kMaxLeaseSeconds becomes kMaxLeaseSeconds.
uint64_t clamp_lease(uint64_t seconds);

// Whole seconds from `now` until `expires`, rounded up.
uint64_t seconds_left(Ticks expires, Ticks now);

// A claim counts while `now` is strictly before its expiry.
inline bool claim_live(const Claim& claim, Ticks now) { return now < claim.expires; }

class ClaimTable {
 public:
  // `clock` is shared with whoever else reads it.
  explicit ClaimTable(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}
  ClaimTable(const ClaimTable&) = delete;
  ClaimTable& operator=(const ClaimTable&) = delete;

  const Clock& clock() const { return *clock_; }
  Ticks now() const { return clock_->now(); }

  // The table's lock; board actions hold it across a whole action.
  std::mutex& mutex() { return mutex_; }
  // The map; only with mutex() held.
  std::map<std::string, Claim, std::less<>>& claims() { return claims_; }

 private:
  std::shared_ptr<const Clock> clock_;
  std::mutex mutex_;
  std::map<std::string, Claim, std::less<>> claims_;  // task key -> claim
};

// A new table with a SystemClock.
std::shared_ptr<ClaimTable> new_claims_state();

struct LiveClaim {
  std::string holder;
  uint64_t seconds_left = 0;
};

// The holder and seconds left of the key's claim while it is live; takes the
// table's lock for the lookup only.
std::optional<LiveClaim> live_claim(ClaimTable& table, std::string_view key);

// Under the lock: the holder of a live claim on the key that is not the
// claimant's own, or nothing.
std::optional<std::string> other_live_holder(ClaimTable& table, std::string_view key, const Claimant& claimant);

}  // namespace zelvane::board
