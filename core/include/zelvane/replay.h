// Journal replay: rebuilds a store from the records it once emitted, one
// record at a time, as persistence reads them back on open (before it
// installs itself as the sink). Any thread may call; records must be replayed
// in the order they were emitted.
#pragma once

#include "zelvane/journal.h"
#include "zelvane/store.h"

namespace zelvane {

// Applies one record: a commit is rebuilt and its branch's head set (the
// branch created when missing); a branch creation, discard or head move is
// redone. Makes no head check, records no read marks and never evicts. The
// first embedding replayed fixes the store's embedding dimension when none is
// fixed yet. On failure the records replayed before stay applied.
Status<StoreError> replay_record(BranchStore& store, const JournalRecord& record);

}  // namespace zelvane
