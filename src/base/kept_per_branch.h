// KeptPerBranch<T>: one T per branch name, kept between calls for the few
// branches used last (the least recently used goes first), such as an index
// that a caller brings to the branch's head before reading it. Any thread:
// calls on one branch take turns on its T; other branches' run at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvane {

template <typename T>
class KeptPerBranch {
 public:
  explicit KeptPerBranch(size_t branches = 4) : branches_(std::max<size_t>(1, branches)) {}
  KeptPerBranch(const KeptPerBranch&) = delete;
  KeptPerBranch& operator=(const KeptPerBranch&) = delete;

  // f(T&) on the T kept for `branch` (a new one when none is), under that T's
  // own lock; gives what f gives.
  template <typename F>
  decltype(auto) with(std::string_view branch, F&& f) {
    std::shared_ptr<Held> held = find_or_make(branch);
    std::lock_guard lock(held->mu);
    return std::forward<F>(f)(held->value);
  }

 private:
  struct Held {
    std::mutex mu;  // held by one call for as long as it uses `value`
    T value;
  };
  struct Kept {
    std::string branch;
    std::shared_ptr<Held> held;  // a call still using a dropped one keeps it alive
    uint64_t used = 0;
  };

  std::shared_ptr<Held> find_or_make(std::string_view branch) {
    std::lock_guard lock(mu_);
    auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.branch == branch; });
    if (it == kept_.end()) {
      if (kept_.size() >= branches_)
        kept_.erase(std::min_element(kept_.begin(), kept_.end(),
                                     [](const Kept& a, const Kept& b) { return a.used < b.used; }));
      kept_.push_back(Kept{std::string(branch), std::make_shared<Held>(), 0});
      it = kept_.end() - 1;
    }
    it->used = ++clock_;
    return it->held;
  }

  const size_t branches_;
  std::mutex mu_;  // guards kept_ and clock_; never held together with a Held's lock
  std::vector<Kept> kept_;
  uint64_t clock_ = 0;
};

}  // namespace zelvane
