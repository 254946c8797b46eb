// Where a command's texts go: standard output for results, standard error
// for notes and the one failure line, behind one small interface so that the
// dispatcher's tests read what a handler printed. Results pass through one
// process-wide lock on standard output, held by the dispatcher for a
// handler's whole run; standard error is locked per line.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace zelvane::commands {

// A destination for text. Implementations are used by one thread at a time
// (the lock around standard output sees to that).
class Output {
 public:
  virtual ~Output() = default;
  // Writes every byte; a failure (a closed pipe included) is the system's.
  virtual platform::OsStatus write(std::string_view text) = 0;
  // Whether a write since the last call found the reader gone (a broken
  // pipe); clears the mark.
  virtual bool take_reader_gone() { return false; }
};

// A file descriptor the process owns for its life (1 or 2); writes retry
// after a signal and after short writes.
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  platform::OsStatus write(std::string_view text) override;
  bool take_reader_gone() override { return reader_gone_.exchange(false); }

 private:
  int fd_;
  std::atomic<bool> reader_gone_{false};
};

// Collects what is written; for tests.
class StringOutput final : public Output {
 public:
  platform::OsStatus write(std::string_view text) override {
    text_ += text;
    return {};
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Gathers what is written and passes it on to `dest` whenever `batch` bytes
// or more are waiting, and at flush(): one write for many short results. A
// write that passes text on gives that write's failure. `dest` must outlive
// this; what is still waiting when it is destroyed is dropped (flush first).
class BatchedOutput final : public Output {
 public:
  explicit BatchedOutput(Output& dest, size_t batch = size_t{64} << 10) : dest_(dest), batch_(batch) {}
  BatchedOutput(const BatchedOutput&) = delete;
  BatchedOutput& operator=(const BatchedOutput&) = delete;

  platform::OsStatus write(std::string_view text) override {
    waiting_ += text;
    return waiting_.size() >= batch_ ? flush() : platform::OsStatus{};
  }
  bool take_reader_gone() override { return dest_.take_reader_gone(); }
  // Passes on everything waiting.
  platform::OsStatus flush() {
    if (waiting_.empty()) return {};
    auto written = dest_.write(waiting_);
    waiting_.clear();
    return written;
  }

 private:
  Output& dest_;
  const size_t batch_;
  std::string waiting_;
};

// The process's standard output and standard error.
Output& stdout_output();
Output& stderr_output();

// The lock on standard output: held around every result a handler prints.
std::mutex& stdout_lock();
// The lock on standard error: held around each failure or note line.
std::mutex& stderr_lock();

}  // namespace zelvane::commands
