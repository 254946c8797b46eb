// The capped table of open connections; see connection_table.h.
#include "daemon/connection_table.h"

#include <algorithm>

namespace zelvane::daemon {

namespace {

// Descriptors kept for the store, its log and snapshot, the sidecar, the
// Brain's files and the blocking pool's work.
constexpr uint64_t kReservedFiles = 128;
constexpr size_t kFewestConnections = 16;
constexpr size_t kMostConnections = 4096;

}  // namespace

size_t connection_cap(uint64_t open_file_limit) {
  const uint64_t left = open_file_limit > kReservedFiles ? open_file_limit - kReservedFiles : 0;
  return static_cast<size_t>(std::clamp<uint64_t>(left / 2, kFewestConnections, kMostConnections));
}

ConnectionTable::Entry::~Entry() {
  std::lock_guard lock(table_->mu_);
  if (listed_) table_->entries_.erase(at_);
}

void ConnectionTable::Entry::set_idle(bool idle) {
  std::lock_guard lock(table_->mu_);
  idle_since_ = idle ? ++table_->clock_ : 0;
}

std::unique_ptr<ConnectionTable::Entry> ConnectionTable::admit(Close close) {
  Close evict;
  std::unique_ptr<Entry> entry(new Entry(shared_from_this(), std::move(close)));
  {
    std::lock_guard lock(mu_);
    if (entries_.size() >= cap_) {
      Entry* oldest = nullptr;
      for (Entry* e : entries_)
        if (e->idle_since_ != 0 && (oldest == nullptr || e->idle_since_ < oldest->idle_since_)) oldest = e;
      if (oldest == nullptr) return nullptr;
      // Out of the table now, so that it is not chosen twice; it is closed
      // below and drops its entry when its coroutine ends.
      entries_.erase(oldest->at_);
      oldest->listed_ = false;
      evict = oldest->close_;
    }
    entry->at_ = entries_.insert(entries_.end(), entry.get());
    entry->listed_ = true;
  }
  if (evict) evict();
  return entry;
}

size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace zelvane::daemon
