// The daemon's open connections, capped: when a new one would pass the cap,
// the connection that has waited longest for its next request is taken out
// and asked to close to make room, and when every connection is busy the new
// one is refused. Any thread; one mutex guards the table and is never held
// while a connection is asked to close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace zelvane::daemon {

// The cap for a process that may open `open_file_limit` files: half of what
// is left after a reserve for the store's own files, within [16, 4096].
size_t connection_cap(uint64_t open_file_limit);

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  // `close` asks one connection to end; it is called without the table's
  // lock, from whichever thread made room, so it must hand the work to the
  // connection's strand. A request may have begun on the connection since it
  // was found idle: the connection then ends after that request's answer.
  using Close = std::function<void()>;

  // A connection's place in the table; dropping it takes the connection out.
  class Entry {
   public:
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // Waiting for a request (idle), or working on one.
    void set_idle(bool idle);

   private:
    friend class ConnectionTable;
    Entry(std::shared_ptr<ConnectionTable> table, Close close) : table_(std::move(table)), close_(std::move(close)) {}
    std::shared_ptr<ConnectionTable> table_;
    Close close_;
    uint64_t idle_since_ = 0;  // guarded by table_->mu_; 0 while busy
    bool listed_ = false;      // guarded by table_->mu_; `at_` is valid while set
    std::list<Entry*>::iterator at_;
  };

  explicit ConnectionTable(size_t cap) : cap_(cap) {}

  // A place for a new connection (busy at first), closing the longest idle
  // one when the table is full; nothing when every connection is busy.
  std::unique_ptr<Entry> admit(Close close);

  size_t size() const;

 private:
  size_t cap_;
  mutable std::mutex mu_;
  std::list<Entry*> entries_;  // guarded by mu_
  uint64_t clock_ = 0;         // guarded by mu_; orders the moments connections went idle
};

}  // namespace zelvane::daemon
