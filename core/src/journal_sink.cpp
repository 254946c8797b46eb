// Installing the journal sink and handing records to it.

#include "branch_store.h"

namespace zelvane {

void set_journal_sink(BranchStore& store, std::shared_ptr<JournalSink> sink) {
  std::unique_lock lock(store.sink_lock);
  store.sink.swap(sink);
  sink.reset();  // the previous sink goes while the lock keeps new appends out
}

Status<StoreError> emit_record(const BranchStore& store, const JournalRecord& record) {
  std::shared_lock lock(store.sink_lock);
  if (!store.sink) return {};
  auto appended = store.sink->append(record);
  if (!appended.ok()) return Err(StoreError(StoreError::Journal{std::move(appended).error()}));
  return {};
}

}  // namespace zelvane
