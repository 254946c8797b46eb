// The commit table (commit_table.h) and its reference counts: adding a
// commit, holding and releasing a head, and pruning what a release leaves
// unreachable.

#include "commit_table.h"

#include <algorithm>
#include <new>

#include "branch_store.h"
#include "zelvane/slab_pool.h"

namespace zelvane {

// Maps commit ids to commits and their reference counts in a chained hash table that grows a
// little at a time. Chunks for the doubled table are prepared during the inserts before the table
// fills; then each insert or erase moves some buckets from tables_[0] to tables_[1], and lookups
// search both. Nodes are relinked, never copied, so a slot keeps its address until its commit is
// erased. The functions at the end count references from heads and child commits, and erase what
// drops to zero.
CommitTable::Node** CommitTable::Table::head(size_t hash) const {
  const size_t i = hash & (buckets - 1);
  Node** chunk = chunks[i / kChunkBuckets];
  return chunk ? &chunk[i % kChunkBuckets] : nullptr;
}

// A chunk is allocated at the first insert into its range; until then head() returns null for it,
// which lookups read as empty.
CommitTable::Node*& CommitTable::Table::head_for_insert(size_t hash) {
  const size_t i = hash & (buckets - 1);
  Node**& chunk = chunks[i / kChunkBuckets];
  if (!chunk) chunk = new_chunk(buckets);
  return chunk[i % kChunkBuckets];
}

CommitTable::Node** CommitTable::new_chunk(size_t buckets) {
  static_assert(kChunkBuckets * sizeof(Node*) <= slab::kMaxBlock);
  const size_t links = std::min(buckets, kChunkBuckets);
  const size_t bytes = links * sizeof(Node*);
  Node** chunk = static_cast<Node**>(buckets >= kPooledBuckets ? slab::slab_allocate(bytes) : ::operator new(bytes));
  std::fill(chunk, chunk + links, nullptr);
  return chunk;
}

// buckets must be the value given to new_chunk, since it decides both the allocator and the block
// size.
void CommitTable::free_chunk(Node** chunk, size_t buckets) {
  if (!chunk) return;
  if (buckets >= kPooledBuckets)
    slab::slab_deallocate(chunk, std::min(buckets, kChunkBuckets) * sizeof(Node*));
  else
    ::operator delete(chunk);
}

void CommitTable::Table::free_chunks() {
  for (Node** chunk : chunks) free_chunk(chunk, buckets);
  chunks.clear();
  buckets = 0;
}

CommitTable::~CommitTable() {
  // Prepared chunks are for a table twice tables_[0], known only until that
  // is freed.
  for (Node** chunk : ready_) free_chunk(chunk, tables_[0].buckets * 2);
  for (Table& t : tables_) {
    for (Node** chunk : t.chunks) {
      if (!chunk) continue;
      // Buckets already moved are null in the old table, so a half-finished move frees each node
      // once.
      for (size_t i = 0; i < t.chunk_buckets(); ++i) {
        for (Node* n = chunk[i]; n;) {
          Node* next = n->next;
          n->~Node();
          slab::slab_deallocate(n, sizeof(Node));
          n = next;
        }
      }
    }
    t.free_chunks();
  }
}

CommitTable::Node** CommitTable::find_link(const Table& t, const CommitId& id) {
  if (t.chunks.empty()) return nullptr;
  Node** link = t.head(CommitIdHash{}(id));
  if (!link) return nullptr;
  for (; *link; link = &(*link)->next)
    if ((*link)->slot.commit->id == id) return link;
  return nullptr;
}

const CommitTable::Slot* CommitTable::find(const CommitId& id) const {
  for (const Table& t : tables_)
    if (Node** link = find_link(t, id)) return &(*link)->slot;
  return nullptr;
}

CommitTable::Slot* CommitTable::find(const CommitId& id) {
  return const_cast<Slot*>(std::as_const(*this).find(id));
}

std::pair<CommitTable::Slot*, bool> CommitTable::insert(CommitRef commit) {
  if (Slot* there = find(commit->id)) return {there, false};
  // This may finish a move and swap the tables, and grow() may start one, so moving() is asked
  // again after each.
  if (moving())
    move_some(kMoveSteps);
  else
    prepare_some();
  if (size_ >= tables_[moving() ? 1 : 0].buckets) grow();
  // During a move new commits go to the larger table. One put into an old bucket that has already
  // been moved would be left behind when the old table is freed.
  Table& t = tables_[moving() ? 1 : 0];
  const size_t hash = CommitIdHash{}(commit->id);
  Node*& head = t.head_for_insert(hash);
  Node* n = new (slab::slab_allocate(sizeof(Node))) Node{Slot{std::move(commit), 0}, head};
  head = n;
  ++size_;
  return {&n->slot, true};
}

CommitRef CommitTable::erase(const CommitId& id) {
  CommitRef out;
  for (Table& t : tables_) {
    if (Node** link = find_link(t, id)) {
      Node* n = *link;
      *link = n->next;
      // The commit is handed to the caller, who decides when it is freed, for instance after
      // releasing a lock.
      out = std::move(n->slot.commit);
      n->~Node();
      slab::slab_deallocate(n, sizeof(Node));
      --size_;
      break;
    }
  }
  move_some(kMoveSteps);
  return out;
}

void CommitTable::grow() {
  // A move still under way (only possible if a caller outran kMoveSteps) is
  // finished first, so at most two tables exist.
  if (moving()) move_some(tables_[0].buckets);
  Table& old = tables_[0];
  if (old.buckets == 0) {
    old.buckets = kFirstBuckets;
    old.chunks.assign(1, nullptr);
    return;
  }
  Table& next = tables_[1];
  next.buckets = old.buckets * 2;
  // The inserts before this one have prepared every chunk (each did a step
  // once the table was within the steps left of full); finishing here only
  // covers a table that grew some other way.
  while (prepared_ < next.buckets) prepare_step();
  next.chunks = std::move(ready_);
  ready_ = {};
  prepared_ = 0;
  moved_ = 0;
}

void CommitTable::prepare_some() {
  const size_t buckets = tables_[0].buckets;
  // One step per insert from the insert that leaves just enough of them
  // before the table fills.
  const size_t steps_left = (buckets * 2 - prepared_) / kChunkBuckets;
  // For a table of 4 * kChunkBuckets the next one needs 8 chunks, so the first step comes at 8
  // commits below full and the last at 1 below. If the doubled table is smaller than a chunk,
  // steps_left is 0 and grow() makes the single chunk itself.
  if (steps_left > 0 && size_ + steps_left >= buckets) prepare_step();
}

void CommitTable::prepare_step() {
  if (ready_.empty()) ready_.reserve(tables_[0].buckets * 2 / kChunkBuckets);
  ready_.push_back(new_chunk(tables_[0].buckets * 2));
  prepared_ += kChunkBuckets;
}

// A step is one bucket with its whole chain, however long. With 4 old buckets, a hash ending in
// binary 110 moves from bucket 2 to bucket 6 of 8.
void CommitTable::move_some(size_t steps) {
  if (!moving()) return;
  Table& old = tables_[0];
  Table& next = tables_[1];
  for (; steps > 0 && moved_ < old.buckets; --steps, ++moved_) {
    Node** chunk = old.chunks[moved_ / kChunkBuckets];
    if (chunk) {
      for (Node* n = chunk[moved_ % kChunkBuckets]; n;) {
        Node* rest = n->next;
        Node*& head = next.head_for_insert(CommitIdHash{}(n->slot.commit->id));
        n->next = head;
        head = n;
        n = rest;
      }
      // The nodes' links now run through the new table, so the old bucket must not lead to them
      // any more.
      chunk[moved_ % kChunkBuckets] = nullptr;
    }
    if ((moved_ + 1) % old.chunk_buckets() == 0) {
      free_chunk(chunk, old.buckets);
      // Nulled so that lookups skip the freed chunk and free_chunks() does not free it again.
      old.chunks[moved_ / kChunkBuckets] = nullptr;
    }
  }
  if (moved_ == old.buckets) {
    old.free_chunks();
    // The old table is empty with zero buckets by now, so the swap leaves the larger one in
    // tables_[0] and room for the next growth in tables_[1].
    std::swap(old, next);
    moved_ = 0;
  }
}

void add_commit(BranchStore& store, CommitRef commit) {
  auto [slot, added] = store.commits.insert(std::move(commit));
  // A commit already present has counted its parents before; counting them again would keep them
  // from ever being pruned.
  if (!added) return;
  for (const CommitId& parent : slot->commit->parents) {
    if (CommitTable::Slot* p = store.commits.find(parent)) ++p->refs;
  }
}

void hold_commit(BranchStore& store, const CommitId& id) {
  if (CommitTable::Slot* slot = store.commits.find(id)) ++slot->refs;
}

// Walks a list instead of recursing, so a long history cannot exhaust the stack. If two dropped
// commits share a parent with a count of 2, the first release leaves 1 and the second queues it.
// The dropped commits go to the caller, so freeing them can wait until the locks are released.
void release_commit(BranchStore& store, const CommitId& id, std::vector<CommitRef>& dropped) {
  std::vector<CommitId> gone;
  auto release = [&](const CommitId& c) {
    CommitTable::Slot* slot = store.commits.find(c);
    // A count of zero is left alone, as decrementing it would wrap around.
    if (!slot || slot->refs == 0) return;
    if (--slot->refs == 0) gone.push_back(c);
  };
  release(id);
  while (!gone.empty()) {
    const CommitId c = gone.back();
    gone.pop_back();
    CommitRef commit = store.commits.erase(c);
    if (!commit) continue;
    for (const CommitId& parent : commit->parents) release(parent);
    dropped.push_back(std::move(commit));
  }
}

}  // namespace zelvane
