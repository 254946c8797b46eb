// Test helpers: structural equality of journal records and operations, with
// floats compared by their bits (so a NaN equals the same NaN), and a short
// description for failure messages. For tests and fuzz targets only.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <variant>

#include "zelvane/commit_id.h"
#include "zelvane/journal.h"

namespace zelvane::testing {

// Floats compare by their bits; with `any_nan`, every NaN equals every NaN
// (for records that went through the encoder, which canonicalises NaNs).
inline thread_local bool any_nan = false;

inline bool same_bits(float a, float b) {
  if (any_nan && a != a && b != b) return true;
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

inline bool same_operation(const Operation& a, const Operation& b) {
  if (a.body.index() != b.body.index() || a.key() != b.key()) return false;
  const auto* pa = std::get_if<Operation::Put>(&a.body);
  if (!pa) return true;
  const auto& pb = std::get<Operation::Put>(b.body);
  if (*pa->value != *pb.value || !same_bits(pa->importance, pb.importance) ||
      pa->ttl_commits != pb.ttl_commits || pa->meta != pb.meta)
    return false;
  if (!pa->embedding != !pb.embedding) return false;
  if (pa->embedding) {
    if (pa->embedding->size() != pb.embedding->size()) return false;
    for (std::size_t i = 0; i < pa->embedding->size(); ++i)
      if (!same_bits((*pa->embedding)[i], (*pb.embedding)[i])) return false;
  }
  return true;
}

inline bool same_record(const JournalRecord& a, const JournalRecord& b) {
  if (a.body.index() != b.body.index()) return false;
  if (const auto* ca = std::get_if<JournalRecord::Commit>(&a.body)) {
    const auto& cb = std::get<JournalRecord::Commit>(b.body);
    if (ca->branch != cb.branch || ca->parents != cb.parents || ca->seq != cb.seq ||
        ca->message != cb.message || ca->ops.size() != cb.ops.size())
      return false;
    for (std::size_t i = 0; i < ca->ops.size(); ++i)
      if (!same_operation(ca->ops[i], cb.ops[i])) return false;
    return true;
  }
  if (const auto* ra = std::get_if<JournalRecord::BranchCreated>(&a.body)) {
    const auto& rb = std::get<JournalRecord::BranchCreated>(b.body);
    return ra->branch == rb.branch && ra->start == rb.start;
  }
  if (const auto* ra = std::get_if<JournalRecord::BranchDiscarded>(&a.body))
    return ra->branch == std::get<JournalRecord::BranchDiscarded>(b.body).branch;
  const auto& ra = std::get<JournalRecord::HeadMoved>(a.body);
  const auto& rb = std::get<JournalRecord::HeadMoved>(b.body);
  return ra.branch == rb.branch && ra.head == rb.head;
}

}  // namespace zelvane::testing
