// The operations a commit keeps (commit_ops.h): records shared with the
// snapshot, and the Operation values built from them when asked for.

#include "zelvane/commit_ops.h"

#include <new>

#include "zelvane/slab_pool.h"

namespace zelvane {

// Keeps a commit's operations behind one atomic word: zero for none, a record tagged with kOneBit
// for a single operation, otherwise a pointer to a block of items. Each item holds one reference
// to its record, which copies share and the destructor gives back. Operation values are built from
// the records on request; operations() caches the whole list in a block, first turning a lone
// record into a block of one, so readers may race on the word but see the same operations.
CommitOps::CommitOps(Kind kind, Record record) {
  word_.store(item_of(kind, std::move(record)) | kOneBit, std::memory_order_relaxed);
}

CommitOps::Block* CommitOps::new_block(size_t n) {
  Block* b = new (slab::slab_allocate(block_bytes(n))) Block;
  b->size = 0;
  return b;
}

// Gives back one reference per item counted in size, so size must match the items the block really
// owns. The byte count is taken before the destructor ends the life of b->size.
void CommitOps::free_block(Block* b) noexcept {
  for (size_t i = 0; i < b->size; ++i) const_cast<Rec*>(rec_of(b->items[i]))->release();
  delete b->built.load(std::memory_order_acquire);
  const size_t bytes = block_bytes(b->size);
  b->~Block();
  slab::slab_deallocate(b, bytes);
}

CommitOps::CommitOps(const CommitOps& o) {
  const size_t n = o.size();
  *this = build(n, [&](size_t i) {
    const Item it = o.item(i);
    Rec* rec = const_cast<Rec*>(rec_of(it));
    // The copy shares the record, so it takes its own reference here and adopt hands that one
    // over.
    rec->retain();
    return std::pair{kind_of(it), Record::adopt(rec)};
  });
}

CommitOps::~CommitOps() {
  const uintptr_t w = word_.load(std::memory_order_acquire);
  if (w == 0) return;
  if (w & kOneBit) {
    const_cast<Rec*>(rec_of(w))->release();
  } else {
    free_block(reinterpret_cast<Block*>(w));
  }
}

// Two separate loads and stores, not one atomic exchange: no other thread may use either object
// meanwhile.
void CommitOps::swap(CommitOps& o) noexcept {
  const uintptr_t mine = word_.load(std::memory_order_relaxed);
  word_.store(o.word_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  o.word_.store(mine, std::memory_order_relaxed);
}

size_t CommitOps::size() const noexcept {
  const uintptr_t w = word_.load(std::memory_order_acquire);
  if (w == 0) return 0;
  if (w & kOneBit) return 1;
  return reinterpret_cast<const Block*>(w)->size;
}

Operation CommitOps::operation_of(Item item) {
  const Rec* rec = rec_of(item);
  switch (kind_of(item)) {
    case Kind::Put: {
      const Entry& e = *rec->value;
      return Operation{Operation::Put{std::string(rec->key()), e.value, e.embedding, e.importance, e.ttl_commits,
                                      e.meta}};
    }
    case Kind::Delete: return Operation{Operation::Delete{std::string(rec->key())}};
    case Kind::Evict: break;
  }
  return Operation{Operation::Evict{std::string(rec->key())}};
}

Operation CommitOps::operation(size_t i) const { return operation_of(item(i)); }

// The reference stays valid as long as the block that caches it. Readers may build the list at the
// same time; one compare-exchange picks the list that stays and the others are deleted.
const std::vector<Operation>& CommitOps::operations() const {
  static const std::vector<Operation> kNone;
  uintptr_t w = word_.load(std::memory_order_acquire);
  if (w == 0) return kNone;
  if (!(w & kOneBit)) {
    if (const auto* built = reinterpret_cast<const Block*>(w)->built.load(std::memory_order_acquire)) return *built;
  }
  const size_t n = size();
  auto* built = new std::vector<Operation>();
  built->reserve(n);
  for (size_t i = 0; i < n; ++i) built->push_back(operation(i));
  if (w & kOneBit) {
    // A single operation moves into a block, which has room for the values.
    Block* b = new_block(1);
    // Only the tag is cleared, and the word's reference passes to the block without a retain.
    b->items[0] = w & ~kOneBit;
    b->size = 1;
    // Relaxed is enough, as the exchange on word_ publishes the block with its list already set.
    b->built.store(built, std::memory_order_relaxed);
    if (word_.compare_exchange_strong(w, reinterpret_cast<uintptr_t>(b), std::memory_order_acq_rel)) return *built;
    // Another reader moved it first: its block stands, holding the record.
    b->size = 0;
    free_block(b);  // deletes `built` too
    built = nullptr;
  } else {
    const std::vector<Operation>* expected = nullptr;
    Block* b = reinterpret_cast<Block*>(w);
    if (b->built.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) return *built;
    delete built;
    // The failed exchange has put the winner's list in expected.
    return *expected;
  }
  return *reinterpret_cast<const Block*>(word_.load(std::memory_order_acquire))->built.load(std::memory_order_acquire);
}

}  // namespace zelvane
