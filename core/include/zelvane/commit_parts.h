// The parents and the message of a commit as the commit keeps them: a single
// parent inside the commit, a message in one block of the slab pool at its
// exact size, so that a commit of one put keeps no block of the heap besides
// its own. They read as the std::vector<CommitId> and the
// std::optional<std::string> that journal records carry, and convert to
// them. Immutable once built; any thread may read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvane/commit_id.h"

namespace zelvane {

// A commit's parents, first parent first: none for genesis, one for most
// commits (kept inline), two for a merge.
class CommitParents {
 public:
  CommitParents() noexcept = default;
  CommitParents(const std::vector<CommitId>& ids);  // NOLINT: converts implicitly
  CommitParents(const CommitParents& o) : CommitParents(o.data(), o.size()) {}
  CommitParents(CommitParents&& o) noexcept { swap(o); }
  CommitParents& operator=(CommitParents o) noexcept {
    swap(o);
    return *this;
  }
  ~CommitParents();
  void swap(CommitParents& o) noexcept;

  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  const CommitId* data() const noexcept { return n_ > 1 ? many_ : &one_; }
  const CommitId* begin() const noexcept { return data(); }
  const CommitId* end() const noexcept { return data() + n_; }
  const CommitId& front() const noexcept { return *data(); }
  const CommitId& operator[](size_t i) const noexcept { return data()[i]; }

  operator std::vector<CommitId>() const { return {begin(), end()}; }  // NOLINT: converts implicitly
  friend bool operator==(const CommitParents& a, const CommitParents& b) noexcept;
  friend bool operator==(const CommitParents& a, const std::vector<CommitId>& b) noexcept;

 private:
  CommitParents(const CommitId* ids, size_t n);

  size_t n_ = 0;
  union {
    CommitId one_{};  // when n_ <= 1
    CommitId* many_;  // when n_ > 1, from the slab pool
  };
};

// A commit's message, or none.
class CommitMessage {
 public:
  CommitMessage() noexcept = default;
  CommitMessage(std::nullopt_t) noexcept {}                // NOLINT: converts implicitly
  CommitMessage(const std::optional<std::string>& text);  // NOLINT: converts implicitly
  CommitMessage(const std::string& text) : CommitMessage(std::string_view(text)) {}  // NOLINT
  CommitMessage(const char* text) : CommitMessage(std::string_view(text)) {}         // NOLINT
  explicit CommitMessage(std::string_view text);
  CommitMessage(const CommitMessage& o);
  CommitMessage(CommitMessage&& o) noexcept : text_(std::exchange(o.text_, std::string_view())) {}
  CommitMessage& operator=(CommitMessage o) noexcept {
    std::swap(text_, o.text_);
    return *this;
  }
  ~CommitMessage();

  bool has_value() const noexcept { return text_.data() != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  // The text of a message that is there.
  const std::string_view& operator*() const noexcept { return text_; }
  const std::string_view* operator->() const noexcept { return &text_; }
  std::string value_or(std::string_view otherwise) const { return std::string(has_value() ? text_ : otherwise); }

  operator std::optional<std::string>() const {  // NOLINT: converts implicitly
    return has_value() ? std::optional<std::string>(std::in_place, text_) : std::nullopt;
  }
  // A message that is there and equals `text`.
  friend bool operator==(const CommitMessage& m, std::string_view text) noexcept {
    return m.has_value() && m.text_ == text;
  }

 private:
  std::string_view text_;  // data() null: no message; else in the pool unless empty
};

}  // namespace zelvane
