// A journal sink for tests: keeps every record it is handed, or refuses them
// all with a fixed text. Safe to call from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zelvane/store.h"

namespace zelvane::test {

class RecordingSink : public JournalSink {
 public:
  explicit RecordingSink(std::optional<std::string> refusal = std::nullopt) : refusal_(std::move(refusal)) {}
  std::string fmt() const override { return "recording sink"; }
  Status<std::string> append(const JournalRecord& record) override {
    std::lock_guard lock(mutex_);
    if (refusal_) return Err(*refusal_);
    records_.push_back(record);
    return {};
  }
  std::vector<JournalRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
  std::vector<JournalRecord> records_;
};

}  // namespace zelvane::test
