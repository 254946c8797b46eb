// Answers of a Brain route kept between requests, each with the inputs it
// was made from and its JSON text as the route writes it: a request whose
// inputs equal a kept answer's is given that answer, the same bytes, without
// making it again. The last few views are kept, newest first; the oldest is
// forgotten. Any thread; the list is guarded by the object's own lock, and a
// kept answer is never changed once kept but for what the export learns of
// it (an atomic).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "json/value.h"

namespace zelvane::brain {

template <typename Inputs>
class KeptAnswers {
 public:
  static constexpr size_t kMaxViews = 4;

  struct Kept {
    Inputs inputs;
    ordered_json value;
    std::shared_ptr<const std::string> text;  // never null
    // Whether a string or a name in `value` looks like a credential, as the
    // first export that took this answer found it: -1 while not known, else
    // 0 or 1 (the secret rules do not change while the program runs).
    mutable std::atomic<int> holds_credential{-1};
  };

  // A new answer with its text written out (not yet kept).
  static std::shared_ptr<const Kept> made(Inputs inputs, ordered_json value) {
    auto kept = std::make_shared<Kept>();
    kept->text = std::make_shared<const std::string>(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    kept->value = std::move(value);
    kept->inputs = std::move(inputs);
    return kept;
  }

  // The kept answer made from equal inputs, if any.
  std::shared_ptr<const Kept> find(const Inputs& inputs) const {
    std::lock_guard lock(mu_);
    for (const auto& kept : kept_)
      if (kept->inputs == inputs) return kept;
    return nullptr;
  }

  void keep(std::shared_ptr<const Kept> kept) {
    std::lock_guard lock(mu_);
    kept_.push_front(std::move(kept));
    if (kept_.size() > kMaxViews) kept_.pop_back();
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<const Kept>> kept_;
};

}  // namespace zelvane::brain
