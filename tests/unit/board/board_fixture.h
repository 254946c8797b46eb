// A board to act on in tests: a fresh store on "main", a claims table with a
// clock the test moves by hand, and helpers that read a task back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "board/claims.h"
#include "board/task_record.h"
#include "zelvane/store.h"

namespace zelvane::board {

class ManualClock final : public Clock {
 public:
  std::string debug_text() const override { return "ManualClock"; }
  Ticks now() const override { return ticks_.load(); }
  void advance_seconds(int64_t s) { ticks_ += s * kTicksPerSecond; }
  void advance_ticks(int64_t t) { ticks_ += t; }

 private:
  std::atomic<Ticks> ticks_{133'000'000'000'000'000};
};

struct BoardFixture : ::testing::Test {
  std::shared_ptr<BranchStore> store = store_new("main");
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ClaimTable claims{clock};
  const std::string ns = "proj";

  // The stored record of a task, or null when absent.
  ordered_json stored(const std::string& id) {
    auto e = store_get(*store, "main", task_key(ns, id));
    if (!e.ok() || !e.value()) return nullptr;
    return read_task_value(*e.value()->value);
  }
  EntryRef entry(const std::string& id) { return store_get(*store, "main", task_key(ns, id)).value(); }
  std::string head_message() {
    return branch_head_commit(*store, "main").value()->message.value_or("");
  }
  std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }
};

using Keys = std::vector<std::string>;

}  // namespace zelvane::board
