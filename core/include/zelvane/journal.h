// JournalRecord: one change of the store as persistence receives it, and
// JournalSink: the interface through which the store hands records over.
// A sink is shared and called from any thread; it serialises its own writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zelvane/commit_id.h"
#include "zelvane/operation.h"
#include "zelvane/result.h"

namespace zelvane {

struct JournalRecord {
  // A new commit on `branch` (its id is recomputed from parents, message, ops).
  struct Commit {
    std::string branch;
    std::vector<CommitId> parents;
    uint64_t seq = 0;
    std::optional<std::string> message;
    std::vector<Operation> ops;
  };
  // A fork: `branch` now exists, starting at `start`.
  struct BranchCreated {
    std::string branch;
    CommitId start;
  };
  struct BranchDiscarded {
    std::string branch;
  };
  // A fast-forward: `branch`'s head is now `head`.
  struct HeadMoved {
    std::string branch;
    CommitId head;
  };

  std::variant<Commit, BranchCreated, BranchDiscarded, HeadMoved> body;
};

// Installed by persistence with set_journal_sink. Every change reaches
// append() or append_group() before it shows in memory; a refused record
// means the change is not made. Both may run on several threads at once.
class JournalSink {
 public:
  virtual ~JournalSink() = default;

  // A short description of the sink, for diagnostics only.
  virtual std::string fmt() const = 0;
  // Makes the record durable by the sink's own policy, or fails with a text
  // that the store returns to its caller unchanged.
  virtual Status<std::string> append(const JournalRecord& record) = 0;
  // Takes `records` in order as one group: under a policy that waits for the
  // disk, one wait covers them all. Sets `taken` to how many were taken, a
  // prefix of `records`; when that is fewer than all, the error is why the
  // next one was refused. The default appends them one by one; a sink that
  // overrides it may take all or none.
  virtual Status<std::string> append_group(std::span<const JournalRecord> records, size_t& taken);
};

}  // namespace zelvane
