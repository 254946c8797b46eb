// Writing: single-key puts and deletes, written in groups through each
// branch's queue; move_head, the one head check-and-move; and append_commit,
// the one way a single new commit enters the store.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "branch_store.h"

namespace zelvane {

// What waiting writes sleep on: a count that a writer bumps under the queue
// mutex and then wakes, so that one wake-up call reaches every write that
// shares it. A wake may find its write not done yet (it looks again). On
// Linux the sleep is the futex itself: std::atomic's wait first yields the
// processor a few times, and on a busy machine each yield is a switch.
struct WriteWake {
  std::atomic<uint32_t> count{0};
  std::atomic<uint32_t> sleepers{0};  // threads in wait(); none: wake_all makes no call

  // Sleeps while the count is `seen`.
  void wait(uint32_t seen) {
    sleepers.fetch_add(1);  // before the count is read: wake_all sees one or the other
#ifdef __linux__
    while (count.load() == seen) {
      ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
#else
    count.wait(seen);
#endif
    sleepers.fetch_sub(1);
  }
  // Marks a change, under the queue mutex.
  void bump() { count.fetch_add(1); }
  // Wakes every sleeper with one call; makes none when nobody sleeps.
  void wake_all() {
    if (sleepers.load() == 0) return;
#ifdef __linux__
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
#else
    count.notify_all();
#endif
  }
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// A single-key write waiting in its branch's queue. `result` is set, under
// the queue mutex, by the writer that wrote the group it was in; `wake`
// (guarded by the queue mutex) is what the write sleeps on.
struct QueuedWrite {
  std::string_view key;
  const PutRequest* request = nullptr;  // null for a delete
  std::optional<StoreResult<CommitId>> result;
  std::shared_ptr<WriteWake> wake;
};

namespace {

constexpr int kMaxAttempts = 1024;
// Bounds on one group: its writes (kMaxWriteGroup), and the bytes they carry
// once the first write is in. A write too large for the journal is therefore
// always alone in its group, and its refusal fails no other write.
constexpr size_t kMaxGroupBytes = 4u << 20;

size_t write_bytes(const QueuedWrite& w) {
  size_t bytes = w.key.size();
  if (const PutRequest* r = w.request) {
    if (r->value) bytes += r->value->size();
    if (r->embedding) bytes += r->embedding->size() * sizeof(float);
    for (const auto& [k, v] : r->meta) bytes += k.size() + v.size();
  }
  return bytes;
}

// The writes from the front of `queue` that go into one group.
std::vector<QueuedWrite*> front_group(const std::deque<QueuedWrite*>& queue) {
  std::vector<QueuedWrite*> group{queue.front()};
  size_t bytes = write_bytes(*queue.front());
  for (size_t i = 1; i < queue.size() && group.size() < kMaxWriteGroup; ++i) {
    bytes += write_bytes(*queue[i]);
    if (bytes > kMaxGroupBytes) break;
    group.push_back(queue[i]);
  }
  return group;
}

// Writes `group` on `branch`, in order, as a chain of commits each made on
// the one before ("put {key}" or "delete {key}", the ids a run of single
// writes would give), with one head move: the sink takes their records as one
// group, and none of them shows before all it took are journaled. Gives each
// write's result: its commit, the unchanged head for a delete of a missing key,
// its own check's error, or the move's error for every write whose commit (or
// the commit it stands on) was not made. Retried from the start while writers
// that do not take the writer mutex move the branch.
std::vector<StoreResult<CommitId>> write_group(BranchStore& store, std::string_view branch,
                                               std::span<QueuedWrite* const> group) {
  for (int attempt = 1;; ++attempt) {
    std::vector<std::optional<StoreResult<CommitId>>> results(group.size());
    auto finish = [&] {
      std::vector<StoreResult<CommitId>> out;
      out.reserve(results.size());
      for (auto& r : results) out.push_back(std::move(*r));
      return out;
    };
    auto head = branch_head_commit(store, branch);
    if (!head) {
      for (auto& r : results) r.emplace(Err(head.error()));
      return finish();
    }
    const CommitRef base = std::move(*head);
    CommitId tip = base->id;
    uint64_t seq = base->seq;
    Snapshot snapshot = base->snapshot;
    std::vector<JournalRecord> records;
    std::vector<std::shared_ptr<Commit>> added;
    // Per write: how many commits of the chain its result stands on.
    std::vector<size_t> stands_on(group.size(), 0);
    for (size_t i = 0; i < group.size(); ++i) {
      const QueuedWrite& w = *group[i];
      auto checked = w.request ? check_put(store, w.key, *w.request) : check_key(w.key);
      if (!checked.ok()) {
        results[i].emplace(Err(std::move(checked).error()));
        continue;
      }
      std::vector<Operation> ops;
      if (const PutRequest* r = w.request) {
        ops.push_back(Operation{Operation::Put{std::string(w.key), r->value, r->embedding, r->importance,
                                               r->ttl_commits, r->meta}});
      } else if (snapshot.find(w.key)) {
        ops.push_back(Operation{Operation::Delete{std::string(w.key)}});
      }
      if (ops.empty()) {
        stands_on[i] = added.size();
        results[i].emplace(tip);
        continue;
      }
      // Only genesis has seq 0: a new commit at 0 is the seq after 2^64 - 1,
      // wrapped.
      if (seq + 1 == 0) {
        results[i].emplace(Err(StoreError(StoreError::SeqExhausted{std::string(branch)})));
        continue;
      }
      ++seq;
      std::optional<std::string> message(std::in_place, w.request ? "put " : "delete ");
      message->append(w.key);
      std::vector<CommitId> parents{tip};
      auto commit = slab::make_pooled<Commit>();
      commit->id = commit_id(parents, message, ops);
      commit->seq = seq;
      commit->snapshot = apply_ops(snapshot, ops, seq, &commit->ops);
      snapshot = commit->snapshot;
      tip = commit->id;
      records.push_back(JournalRecord{
          JournalRecord::Commit{std::string(branch), std::move(parents), seq, std::move(message), std::move(ops)}});
      added.push_back(std::move(commit));
      stands_on[i] = added.size();
      results[i].emplace(tip);
    }
    if (added.empty()) return finish();

    const CommitId needed[] = {base->id};
    size_t made = 0;
    auto moved = move_head(store, branch, HeadMove{base->id, tip, needed, records, added}, &made);
    if (!moved.ok()) {
      if (moved.error().kind() == StoreErrorKind::BranchMoved && attempt < kMaxAttempts) {
        std::this_thread::yield();
        continue;
      }
      for (size_t i = 0; i < group.size(); ++i) {
        if (results[i]->ok() && stands_on[i] > made) results[i].emplace(Err(moved.error()));
      }
    }
    return finish();
  }
}

// Sleeps, with `queue` (b's queue mutex) released, until a writer wakes
// `me`. The first write to wait after the front took its group will be the
// next front: it sleeps alone. The later ones will be the next group: they
// share one wake, so that its writer wakes them with one call.
void wait_turn(Branch& b, QueuedWrite& me, std::unique_lock<std::mutex>& queue) {
  if (!b.next_front_waits) {
    b.next_front_waits = true;
    me.wake = std::make_shared<WriteWake>();
  } else {
    if (!b.next_group) b.next_group = std::make_shared<WriteWake>();
    me.wake = b.next_group;
  }
  const std::shared_ptr<WriteWake> wake = me.wake;
  const uint32_t seen = wake->count.load(std::memory_order_relaxed);
  queue.unlock();
  wake->wait(seen);
  queue.lock();
}

// Queues the write on its branch and waits: either an earlier writer writes
// it in its group, or it reaches the front and writes the group that starts
// with it (LevelDB's writer queue). The front wakes its group's writes and
// the next front once each, and nobody else.
StoreResult<CommitId> single_key_write(BranchStore& store, std::string_view branch, std::string_view key,
                                       const PutRequest* request, std::optional<StoreError>* eviction_error) {
  auto found = get_branch(store, branch);
  ZELVANE_TRY(found);
  BranchRef b = std::move(*found);
  QueuedWrite me{key, request, std::nullopt, nullptr};
  {
    std::unique_lock queue(b->queue_mutex);
    b->queue.push_back(&me);
    while (!me.result && b->queue.front() != &me) wait_turn(*b, me, queue);
    if (!me.result) {
      const std::vector<QueuedWrite*> group = front_group(b->queue);
      // The writes that wait from now on are the next front and group.
      b->next_front_waits = false;
      b->next_group.reset();
      queue.unlock();
      std::vector<StoreResult<CommitId>> results;
      {
        std::lock_guard writer(b->writer);
        results = write_group(store, branch, group);
      }
      queue.lock();
      // The wakes to bump: those of the group's writes (a write left out of a
      // full group looks again), and the next front's. Taken now: a write
      // may be gone once the mutex is released.
      std::vector<std::shared_ptr<WriteWake>> wakes;
      auto add_wake = [&](const QueuedWrite& w) {
        if (w.wake && std::find(wakes.begin(), wakes.end(), w.wake) == wakes.end()) wakes.push_back(w.wake);
      };
      for (size_t i = 0; i < group.size(); ++i) {
        group[i]->result.emplace(std::move(results[i]));
        add_wake(*group[i]);
        b->queue.pop_front();
      }
      if (!b->queue.empty()) add_wake(*b->queue.front());
      for (const auto& wake : wakes) wake->bump();
      queue.unlock();
      for (const auto& wake : wakes) wake->wake_all();
    }
  }
  b.reset();
  // The put is committed and journaled: an eviction failure is reported
  // beside its id, never as the put's failure (a caller retrying on an error
  // would write twice).
  if (request && me.result->ok()) {
    auto evicted = evict_over_budget(store, branch);
    if (!evicted.ok() && eviction_error) *eviction_error = std::move(evicted).error();
  }
  return std::move(*me.result);
}

}  // namespace

namespace {

// A put's fields come from an Operation::Put or from an entry (a merge's).
template <typename Fields>
EntryRef entry_from(const Fields& put, const EntryRef* existing, uint64_t seq) {
  auto entry = slab::make_pooled<Entry>();
  entry->value = put.value;
  entry->embedding = put.embedding;
  entry->importance = put.importance;
  entry->ttl_commits = put.ttl_commits;
  entry->meta = put.meta;
  entry->created_seq = existing ? (*existing)->created_seq : seq;
  entry->last_access_seq = seq;
  return entry;
}

}  // namespace

EntryRef entry_of_put(const Operation::Put& put, const EntryRef* existing, uint64_t seq) {
  return entry_from(put, existing, seq);
}

EntryRef entry_of_put(const Entry& fields, const EntryRef* existing, uint64_t seq) {
  return entry_from(fields, existing, seq);
}

Snapshot::Record put_into(Snapshot& snapshot, const Operation::Put& put, const EntryRef* existing, uint64_t seq) {
  Snapshot::Record record(put.key, entry_of_put(put, existing, seq));
  if (existing) snapshot.replace(*existing, record);
  else snapshot = snapshot.insert(record);
  return record;
}

CommitOps::Kind kept_kind(const Operation& op) {
  if (std::holds_alternative<Operation::Put>(op.body)) return CommitOps::Kind::Put;
  if (std::holds_alternative<Operation::Delete>(op.body)) return CommitOps::Kind::Delete;
  return CommitOps::Kind::Evict;
}

Snapshot apply_ops(Snapshot snapshot, const std::vector<Operation>& ops, uint64_t seq, CommitOps* kept) {
  std::vector<Snapshot::Record> records;
  if (kept && ops.size() > 1) records.reserve(ops.size());
  Snapshot::Record one;
  for (const Operation& op : ops) {
    Snapshot::Record record;
    if (const auto* put = std::get_if<Operation::Put>(&op.body)) {
      record = put_into(snapshot, *put, snapshot.find(put->key), seq);
    } else {
      snapshot = snapshot.erase(op.key());
      if (kept) record = Snapshot::Record(op.key(), nullptr);
    }
    if (!kept) continue;
    if (ops.size() == 1) one = std::move(record);
    else records.push_back(std::move(record));
  }
  if (kept) {
    *kept = CommitOps::build(ops.size(), [&](size_t i) {
      return std::pair{kept_kind(ops[i]), std::move(ops.size() == 1 ? one : records[i])};
    });
  }
  return snapshot;
}

Status<StoreError> move_head(BranchStore& store, std::string_view branch, HeadMove move, size_t* made) {
  if (made) *made = 0;
  std::vector<CommitRef> dropped;  // freed after the locks are released
  auto found = get_branch(store, branch);
  ZELVANE_TRY(found);
  Branch& b = **found;

  // Held shared so that a discard's pruning never runs between the checks
  // below and the head move.
  std::shared_lock moves(store.head_moves);
  std::lock_guard head(b.head_mutex);
  // A branch discarded meanwhile has its discard record journaled already;
  // moving it now would journal a head move after it.
  if (b.discarded) return Err(StoreError(StoreError::NoSuchBranch{std::string(branch)}));
  if (move.expected && b.head != *move.expected) {
    return Err(StoreError(StoreError::BranchMoved{std::string(branch), *move.expected, b.head}));
  }
  if (!move.needed.empty()) {
    uint64_t generation = 0;
    std::shared_lock lock(store.commits_lock);
    for (const CommitId& id : move.needed) {
      const CommitTable::Slot* slot = store.commits.find(id);
      if (!slot) return Err(StoreError(StoreError::NoSuchCommit{id}));
      generation = std::max(generation, slot->commit->generation + 1);
    }
    for (auto& commit : move.added) commit->generation = generation++;  // each a child of the one before
  }
  // How many of the new commits are made: those whose records the sink took.
  size_t keep = move.added.size();
  Status<StoreError> emitted;
  if (!move.records.empty()) {
    size_t taken = 0;
    emitted = emit_group(store, move.records, taken);
    if (taken == 0) return emitted;
    if (made) *made = taken;
    keep = std::min(keep, taken);
    for (size_t i = 0; i < keep; ++i) {
      if (auto* body = std::get_if<JournalRecord::Commit>(&move.records[i].body)) {
        move.added[i]->parents = std::move(body->parents);
        move.added[i]->message = std::move(body->message);
      }
    }
  }
  const CommitId to = keep ? move.added[keep - 1]->id : move.to;
  {
    // A reader sees the old head while it is still held, or the new one.
    std::lock_guard seen(b.head_read_mutex);
    std::unique_lock lock(store.commits_lock);
    for (size_t i = 0; i < keep; ++i) add_commit(store, std::move(move.added[i]));
    hold_commit(store, to);
    release_commit(store, b.head, dropped);
    b.head = to;
  }
  return emitted;
}

StoreResult<CommitId> append_commit(BranchStore& store, std::string_view branch, const CommitId& expected,
                                    NewCommit change) {
  // Only genesis has seq 0: a new commit at 0 is the seq after 2^64 - 1,
  // wrapped.
  if (change.seq == 0) return Err(StoreError(StoreError::SeqExhausted{std::string(branch)}));
  auto commit = slab::make_pooled<Commit>();
  commit->id = commit_id(change.parents, change.message, change.ops);
  commit->seq = change.seq;
  commit->ops = std::move(change.kept);
  commit->snapshot = std::move(change.snapshot);
  const CommitId id = commit->id;
  // A merge's second parent belongs to another branch, which a discard may
  // have pruned since the merge read it: never commit a dangling parent.
  const std::vector<CommitId> needed = change.parents;
  JournalRecord record{JournalRecord::Commit{std::string(branch), std::move(change.parents), change.seq,
                                             std::move(change.message), std::move(change.ops)}};
  ZELVANE_TRY(move_head(store, branch, HeadMove{expected, id, needed, {&record, 1}, {&commit, 1}}));
  return id;
}

StoreResult<CommitId> store_put(BranchStore& store, std::string_view branch, std::string_view key,
                                const PutRequest& request, std::optional<StoreError>* eviction_error) {
  if (eviction_error) eviction_error->reset();
  return single_key_write(store, branch, key, &request, eviction_error);
}

StoreResult<CommitId> store_delete(BranchStore& store, std::string_view branch, std::string_view key) {
  return single_key_write(store, branch, key, nullptr, nullptr);
}

}  // namespace zelvane
