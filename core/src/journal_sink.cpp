// Installing the journal sink and handing records to it, one or a group at a
// time.

#include "branch_store.h"

namespace zelvane {

Status<std::string> JournalSink::append_group(std::span<const JournalRecord> records, size_t& taken) {
  for (taken = 0; taken < records.size(); ++taken) ZELVANE_TRY(append(records[taken]));
  return {};
}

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

Status<StoreError> emit_group(const BranchStore& store, std::span<const JournalRecord> records, size_t& taken) {
  std::shared_lock lock(store.sink_lock);
  taken = records.size();
  if (!store.sink) return {};
  auto appended = store.sink->append_group(records, taken);
  if (!appended.ok()) return Err(StoreError(StoreError::Journal{std::move(appended).error()}));
  return {};
}

}  // namespace zelvane
