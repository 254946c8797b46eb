// The commit table: every commit some head reaches, by id, with its count of
// references. A hash table that never rehashes in one step: when it fills it
// opens a table twice its size beside the old one and every later insert or
// erase moves a few of the old buckets across, so no single change pays for
// the whole table. Bucket arrays are kept in chunks of 32 links, freed as the
// move passes them; the chunks of the next table are taken one per insert
// during the inserts just before the table fills, so that neither opening nor
// closing a table touches all of its memory at once, and no insert of a move
// meets a chunk not yet allocated. The chunks of a table of kPooledBuckets
// or more are blocks of the slab pool, whose memory is faulted in ahead off
// the inserting thread, so that the megabytes of links a large table opens
// cost no insert a first touch of fresh memory; smaller tables' chunks come
// from the heap, so that a small store's freed chunks are not kept by the
// pool (which keeps whatever it was given).
//
// Threads: none of its own. BranchStore guards it with commits_lock; const
// members may run together, the others alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "zelvane/commit.h"

namespace zelvane {

// Commit ids are BLAKE3 digests, so any eight of their bytes are already a
// well-spread hash.
struct CommitIdHash {
  size_t operator()(const CommitId& id) const {
    size_t h;
    std::memcpy(&h, id.bytes.data(), sizeof h);
    return h;
  }
};

class CommitTable {
 public:
  struct Slot {
    CommitRef commit;
    // The commits of the table that name this one as a parent plus the
    // branches whose head it is.
    uint64_t refs = 0;
  };

  CommitTable() = default;
  CommitTable(const CommitTable&) = delete;
  CommitTable& operator=(const CommitTable&) = delete;
  ~CommitTable();

  size_t size() const { return size_; }

  // The slot of `id`, or null. A slot stays where it is until its commit is
  // erased.
  const Slot* find(const CommitId& id) const;
  Slot* find(const CommitId& id);
  bool contains(const CommitId& id) const { return find(id) != nullptr; }

  // Adds `commit` with no references unless a commit with its id is there
  // (that one stays); returns the slot and whether it was added.
  std::pair<Slot*, bool> insert(CommitRef commit);

  // Removes the slot of `id` and hands back its commit; null when absent.
  CommitRef erase(const CommitId& id);

  // Calls `f(const CommitRef&)` for every commit, in no particular order.
  template <typename F>
  void for_each(F&& f) const {
    for (const Table& t : tables_)
      for (Node* const* chunk : t.chunks)
        if (chunk)
          for (size_t i = 0; i < t.chunk_buckets(); ++i)
            for (const Node* n = chunk[i]; n; n = n->next) f(n->slot.commit);
  }

 private:
  struct Node {
    Slot slot;
    Node* next = nullptr;
  };

  // Power-of-two many buckets in chunks of chunk_buckets(); a chunk not
  // prepared ahead is null until something is linked into it.
  struct Table {
    size_t buckets = 0;
    std::vector<Node**> chunks;

    size_t chunk_buckets() const { return buckets < kChunkBuckets ? buckets : kChunkBuckets; }
    Node** head(size_t hash) const;  // the bucket's first link, or null when its chunk is absent
    Node*& head_for_insert(size_t hash);
    void free_chunks();
  };

  static constexpr size_t kFirstBuckets = 16;
  // Links a chunk holds: one block of the slab pool's largest class. Every
  // table after the first has whole chunks.
  static constexpr size_t kChunkBuckets = 32;
  static_assert(kFirstBuckets * 2 >= kChunkBuckets);
  static constexpr size_t kPooledBuckets = size_t{1} << 16;
  // Old buckets moved per insert or erase while a move is under way. With
  // the new table opened at one commit per bucket, the move ends long before
  // the new table reaches that load.
  static constexpr size_t kMoveSteps = 8;

  bool moving() const { return !tables_[1].chunks.empty(); }
  void grow();
  void move_some(size_t steps);
  // A step of preparing the next table when the inserts left before this
  // one fills call for it, and the step itself: one chunk taken and zeroed.
  void prepare_some();
  void prepare_step();
  // A zeroed chunk for a table of `buckets`, and its release (null is
  // ignored).
  static Node** new_chunk(size_t buckets);
  static void free_chunk(Node** chunk, size_t buckets);
  static Node** find_link(const Table& t, const CommitId& id);

  // tables_[0] is the old table during a move (its buckets below moved_ are
  // empty) and the only table otherwise; tables_[1] is the new one.
  Table tables_[2];
  size_t moved_ = 0;
  size_t size_ = 0;
  // The chunks of the next table (twice tables_[0]), allocated ahead while
  // no move is under way, and the buckets they cover; grow() hands them to
  // the new table.
  std::vector<Node**> ready_;
  size_t prepared_ = 0;
};

}  // namespace zelvane
