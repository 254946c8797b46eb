// A commit's parents and message as the commit keeps them (commit_parts.h).

#include "zelvane/commit_parts.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "zelvane/slab_pool.h"

namespace zelvane {

// Stores a commit's parents and message compactly, with slab memory only where it is needed. A
// single parent id lies inside the object and two or more in a slab array, n_ telling which; a
// message owns a slab copy of its text unless that is empty. Slab blocks are freed by size, so the
// stored counts must stay equal to the allocated ones.
CommitParents::CommitParents(const std::vector<CommitId>& ids) : CommitParents(ids.data(), ids.size()) {}

CommitParents::CommitParents(const CommitId* ids, size_t n) {
  if (n > 1) {
    auto* many = static_cast<CommitId*>(slab::slab_allocate(n * sizeof(CommitId)));
    std::memcpy(static_cast<void*>(many), ids, n * sizeof(CommitId));
    many_ = many;
  } else if (n == 1) {
    one_ = ids[0];
  }
  n_ = n;
}

CommitParents::~CommitParents() {
  if (n_ > 1) slab::slab_deallocate(many_, n_ * sizeof(CommitId));
}

void CommitParents::swap(CommitParents& o) noexcept {
  // CommitId is trivially copyable: the union swaps as bytes.
  static_assert(std::is_trivially_copyable_v<CommitId>);
  // The bytes hold either an id or the array pointer, so the array changes owner without being
  // copied. The counts must swap too, since they say how to read those bytes.
  unsigned char mine[sizeof one_];
  std::memcpy(mine, &one_, sizeof one_);
  std::memcpy(static_cast<void*>(&one_), &o.one_, sizeof one_);
  std::memcpy(static_cast<void*>(&o.one_), mine, sizeof one_);
  std::swap(n_, o.n_);
}

// Order counts: the same parents in another sequence compare unequal.
bool operator==(const CommitParents& a, const CommitParents& b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const CommitParents& a, const std::vector<CommitId>& b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

namespace {
constexpr char kEmpty[] = "";
}

CommitMessage::CommitMessage(std::string_view text) {
  if (text.empty()) {
    // A present but empty message points at a static byte instead of null and owns no memory; the
    // destructor skips it by its zero length.
    text_ = std::string_view(kEmpty, 0);
    return;
  }
  char* bytes = static_cast<char*>(slab::slab_allocate(text.size()));
  std::memcpy(bytes, text.data(), text.size());
  text_ = std::string_view(bytes, text.size());
}

CommitMessage::CommitMessage(const std::optional<std::string>& text) {
  if (text) *this = CommitMessage(std::string_view(*text));
}

CommitMessage::CommitMessage(const CommitMessage& o) {
  // Copies the text into a new block, so that each message frees its own.
  if (o.has_value()) *this = CommitMessage(*o);
}

CommitMessage::~CommitMessage() {
  if (!text_.empty()) slab::slab_deallocate(const_cast<char*>(text_.data()), text_.size());
}

}  // namespace zelvane
