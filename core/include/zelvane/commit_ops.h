// CommitOps: the operations of one commit as the commit keeps them. Each is
// its kind and a record of the map of entries: the key and, for a put, the
// entry the put wrote, whose value, embedding, importance, ttl_commits and
// meta are the put's own. A put's record is the very one its snapshot holds,
// so a commit keeps neither the key nor the put's fields a second time.
//
// Immutable once built; any thread may read it. The Operation values
// (operator[], begin and end) are built from the records the first time they
// are asked for and kept with the commit from then on; size, kind, key and
// entry read the records and build nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvane/entry.h"
#include "zelvane/operation.h"
#include "zelvane/pmap.h"

namespace zelvane {

class CommitOps {
 public:
  using Record = PMap<EntryRef>::Record;
  enum class Kind : uint8_t { Put, Delete, Evict };

  CommitOps() noexcept = default;
  // One operation: a put holding `record` (key and the entry it wrote), or a
  // delete or evict of the record's key (its entry is null).
  CommitOps(Kind kind, Record record);
  // n operations; item(i) gives the i-th as a (Kind, Record) pair.
  template <typename ItemOf>
  static CommitOps build(size_t n, ItemOf&& item);

  CommitOps(const CommitOps& o);
  CommitOps(CommitOps&& o) noexcept : word_(o.word_.exchange(0, std::memory_order_relaxed)) {}
  CommitOps& operator=(CommitOps o) noexcept {
    swap(o);
    return *this;
  }
  ~CommitOps();
  void swap(CommitOps& o) noexcept;

  size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  Kind kind(size_t i) const noexcept { return kind_of(item(i)); }
  std::string_view key(size_t i) const noexcept { return rec_of(item(i))->key(); }
  // The entry the i-th operation wrote; null unless it is a put.
  const EntryRef& entry(size_t i) const noexcept { return rec_of(item(i))->value; }

  // The i-th operation as an Operation value.
  Operation operation(size_t i) const;
  // Every operation as Operation values, built once (see above).
  const std::vector<Operation>& operations() const;
  const Operation& operator[](size_t i) const { return operations()[i]; }
  std::vector<Operation>::const_iterator begin() const { return operations().begin(); }
  std::vector<Operation>::const_iterator end() const { return operations().end(); }

 private:
  using Rec = pmap_detail::Rec<EntryRef>;
  // A kept operation: its record's address with the kind in the low bits
  // (records are kGrain-aligned).
  using Item = uintptr_t;
  static constexpr uintptr_t kKindBits = 3;
  // word_ is 0 (no operation), one Item with kOneBit set, or a Block's address.
  static constexpr uintptr_t kOneBit = 4;
  static_assert(alignof(Rec) >= 8 && alignof(Rec) <= slab::kGrain);

  struct Block {
    std::atomic<const std::vector<Operation>*> built{nullptr};
    size_t size = 0;
    Item items[1];  // `size` of them
  };
  static size_t block_bytes(size_t n) noexcept { return sizeof(Block) + (n > 0 ? n - 1 : 0) * sizeof(Item); }
  static Block* new_block(size_t n);
  static void free_block(Block* b) noexcept;

  static Item item_of(Kind kind, Record record) noexcept {
    return reinterpret_cast<uintptr_t>(record.take()) | static_cast<uintptr_t>(kind);
  }
  static Kind kind_of(Item item) noexcept { return static_cast<Kind>(item & kKindBits); }
  static const Rec* rec_of(Item item) noexcept { return reinterpret_cast<const Rec*>(item & ~(kKindBits | kOneBit)); }
  static Operation operation_of(Item item);

  Item item(size_t i) const noexcept {
    const uintptr_t w = word_.load(std::memory_order_acquire);
    if (w & kOneBit) return w;
    return reinterpret_cast<const Block*>(w)->items[i];
  }

  // The operations' records; a Block once operations() has been called on
  // a single operation (the block then owns the record).
  mutable std::atomic<uintptr_t> word_{0};
};

template <typename ItemOf>
CommitOps CommitOps::build(size_t n, ItemOf&& item) {
  CommitOps ops;
  if (n == 0) return ops;
  if (n == 1) {
    auto [kind, record] = item(size_t{0});
    return CommitOps(kind, std::move(record));
  }
  Block* b = new_block(n);
  ops.word_.store(reinterpret_cast<uintptr_t>(b), std::memory_order_relaxed);
  for (size_t i = 0; i < n; ++i) {
    auto [kind, record] = item(i);
    b->items[i] = item_of(kind, std::move(record));
    b->size = i + 1;  // freed with what it holds should item() throw
  }
  return ops;
}

}  // namespace zelvane
