// Handoff notes: the numbered notes `<namespace>:handoff:<number>` an agent
// leaves when it stops, and the helpers that find the latest note and the
// next free number under a prefix of numbered keys. Any thread; the handoff
// writes of one process are serialised by one lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "tools/dispatch.h"
#include "tools/rows.h"
#include "zelvane/store.h"

namespace zelvane::tools {

inline constexpr float kHandoffImportance = 0.9f;

struct HandoffNote {
  std::string summary;
  std::vector<std::string> done;
  std::vector<std::string> next;
  std::vector<std::string> blockers;
  std::vector<std::string> questions;
};

struct HandoffWritten {
  std::string key;
  uint64_t number = 0;
  CommitId commit;
};

// The number of a key that is `prefix` followed by one or more ASCII digits
// whose value fits in 64 bits; nothing for any other key.
std::optional<uint64_t> numbered_key(std::string_view key, std::string_view prefix);
// The index of the entry with the greatest number (the later one among
// equal numbers), or nothing when no key is numbered.
std::optional<size_t> latest_numbered(const KeyedEntries& entries, std::string_view prefix);
// The greatest number among the numbered keys, or `start` when greater.
uint64_t highest_number(const KeyedEntries& entries, std::string_view prefix, uint64_t start);

// `prefix` and the number, zero-padded to at least 8 digits.
std::string numbered_key_text(std::string_view prefix, uint64_t number);

// The note's value: {"summary", "done", "next", "blockers", "questions"}.
ordered_json handoff_value(const HandoffNote& note);

// Writes the note under the branch's next handoff number (one more than the
// highest), importance 0.9, the writer in `zelvane.by`. When the highest
// number is already the largest that fits, nothing is written and the
// refusal says which key holds it.
Result<HandoffWritten, ToolError> record_handoff(BranchStore& store, std::string_view branch, std::string_view ns,
                                                 const HandoffNote& note, std::optional<std::string_view> client);

}  // namespace zelvane::tools
