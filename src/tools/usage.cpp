/*
 * Changes and reads the usage data held in a SidecarState. The counting functions differ in the
 * callback they hand to change_counters, which finds the pair's Counters under the lock. Briefings
 * and seen marks take their order from one sequence, next_order, so a smaller order means an older
 * record. record_seen also keeps the seen_by_order index in step with the marks, and calls
 * ensure_indexed first because eviction picks its victim from that index.
 */
#include "tools/usage.h"

#include <mutex>

namespace zelvane::tools {

namespace {

template <typename Change>
void change_counters(SidecarState& state, std::string_view ns, std::string_view client, Change change) {
  // The lock is held while the callback runs, so readers that take it see all of a call's
  // additions or none, as with the several fields of count_briefing.
  std::lock_guard lock(state.mu);
  change(state.data.stats[std::string(ns)][std::string(client)]);
  state.changed = true;
}

}  // namespace

void ensure_indexed(SidecarState& state) {
  if (state.indexed) return;
  // Leftover entries would point at records that data may no longer hold, so both indexes start
  // empty. The changed flag stays untouched, since they are derived from data.
  state.seen_by_order.clear();
  state.facts_by_order.clear();
  for (const auto& [ns, clients] : state.data.seen)
    for (const auto& [client, branches] : clients)
      for (const auto& [branch, rec] : branches) state.seen_by_order[rec.order] = {ns, client, branch};
  for (const auto& [digest, rec] : state.data.facts) state.facts_by_order[rec.order] = digest;
  state.indexed = true;
}

void count_find(SidecarState& s, std::string_view ns, std::string_view client) {
  change_counters(s, ns, client, [](Counters& c) { ++c.finds; });
}

void count_claim(SidecarState& s, std::string_view ns, std::string_view client) {
  change_counters(s, ns, client, [](Counters& c) { ++c.claims; });
}

void count_claim_conflict(SidecarState& s, std::string_view ns, std::string_view client) {
  change_counters(s, ns, client, [](Counters& c) { ++c.claim_conflicts; });
}

void count_lesson_recorded(SidecarState& s, std::string_view ns, std::string_view client) {
  change_counters(s, ns, client, [](Counters& c) { ++c.lessons_recorded; });
}

void count_briefing(SidecarState& s, std::string_view ns, std::string_view client, uint64_t briefing_bytes,
                    uint64_t memory_bytes, uint64_t lessons_served, bool first_handoff_delivery) {
  change_counters(s, ns, client, [&](Counters& c) {
    ++c.briefings;
    c.briefing_bytes += briefing_bytes;
    c.memory_bytes += memory_bytes;
    c.lessons_served += lessons_served;
    if (first_handoff_delivery) ++c.handoffs_picked_up;
  });
}

void count_fact_marks(SidecarState& s, std::string_view ns, std::string_view client, uint64_t fresh, uint64_t stale,
                      uint64_t unverified) {
  change_counters(s, ns, client, [&](Counters& c) {
    c.facts_fresh += fresh;
    c.facts_stale += stale;
    c.facts_unverified += unverified;
  });
}

void mark_facts_stale_or_fresh(SidecarState& s, std::string_view ns,
                               const std::vector<std::pair<std::string, std::string>>& facts) {
  std::lock_guard lock(s.mu);
  auto& stale = s.data.stale[std::string(ns)];
  auto& fresh = s.data.fresh[std::string(ns)];
  for (const auto& [key, mark] : facts) {
    if (mark == "stale") {
      // A full set refuses the key, yet the erase below still happens: with 1000 stale keys, a
      // fresh key marked stale ends up in neither set. Pairs apply in order, so the last mark of a
      // repeated key decides.
      if (stale.size() < kMaxFactSetKeys) stale.insert(key);
      fresh.erase(key);
    } else if (mark == "fresh") {
      stale.erase(key);
      if (fresh.size() < kMaxFactSetKeys) fresh.insert(key);
    }
  }
  s.changed = true;
}

bool record_briefing(SidecarState& s, std::string_view ns, Briefing briefing) {
  std::lock_guard lock(s.mu);
  briefing.order = s.data.next_order++;
  auto& list = s.data.briefings[std::string(ns)];
  bool first = false;
  if (briefing.handoff) {
    // The scan runs before the append, or the briefing would match itself. It compares with the
    // briefings still kept for this namespace.
    first = true;
    for (const auto& b : list)
      if (b.to == briefing.to && b.handoff == briefing.handoff) first = false;
  }
  list.push_back(std::move(briefing));
  // Drops from the front, where the oldest are: at 101 entries one goes.
  if (list.size() > kMaxBriefingsPerNamespace)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxBriefingsPerNamespace));
  s.changed = true;
  return first;
}

void record_seen(SidecarState& s, std::string_view ns, std::string_view client, std::string_view branch,
                 std::string commit_hex, uint64_t seq) {
  std::lock_guard lock(s.mu);
  ensure_indexed(s);
  auto& marks = s.data.seen[std::string(ns)][std::string(client)];
  auto it = marks.find(std::string(branch));
  if (it != marks.end()) {
    // Returns before seq and order are touched, so seeing the same commit again does not make the
    // mark younger for eviction.
    if (it->second.commit == commit_hex) return;
    // The mark is about to get a new order; its old index entry would otherwise remain as a second
    // one for the same branch.
    s.seen_by_order.erase(it->second.order);
  }
  const uint64_t order = s.data.next_order++;
  marks[std::string(branch)] = SeenRecord{std::move(commit_hex), seq, order};
  s.seen_by_order[order] = {std::string(ns), std::string(client), std::string(branch)};
  if (s.seen_by_order.size() > kMaxSeenMarks) {
    auto oldest = s.seen_by_order.begin();
    // These names refer into the index entry, so that entry is erased last. Emptied client and
    // namespace maps go too, inner before outer.
    const auto& [ons, oclient, obranch] = oldest->second;
    auto nsit = s.data.seen.find(ons);
    auto cit = nsit->second.find(oclient);
    cit->second.erase(obranch);
    if (cit->second.empty()) nsit->second.erase(cit);
    if (nsit->second.empty()) s.data.seen.erase(nsit);
    s.seen_by_order.erase(oldest);
  }
  s.changed = true;
}

std::optional<std::pair<std::string, uint64_t>> seen_lookup(const SidecarState& s, std::string_view ns,
                                                            std::string_view client, std::string_view branch) {
  std::lock_guard lock(s.mu);
  // Uses find at each level, so a lookup creates no empty maps.
  auto nsit = s.data.seen.find(std::string(ns));
  if (nsit == s.data.seen.end()) return std::nullopt;
  auto cit = nsit->second.find(std::string(client));
  if (cit == nsit->second.end()) return std::nullopt;
  auto bit = cit->second.find(std::string(branch));
  if (bit == cit->second.end()) return std::nullopt;
  // The pair holds copies, which stay valid after the lock is released.
  return std::make_pair(bit->second.commit, bit->second.seq);
}

}  // namespace zelvane::tools
