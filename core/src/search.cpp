// Vector search: candidates from the head's snapshot (its map of the entries
// with an embedding), cut into slices that threads scan at once; each slice's
// entries are scored several at a time with the in-order cosine and the best
// k of each kept, then the best k of those chosen under a total order.
#include "zelvane/search.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "branch_store.h"
#include "read_marks_internal.h"
#include "search_internal.h"
#include "zelvane/cosine.h"
#include "zelvane/total_order.h"

namespace zelvane {
namespace {

struct Scored {
  std::string_view key;  // into the snapshot, which outlives the search
  const EmbeddedEntry* entry;
  std::int32_t rank;     // total_order_key(score)
  float score;
};

bool ranks_before(const Scored& a, const Scored& b) {
  if (a.rank != b.rank) return a.rank > b.rank;
  return a.key < b.key;
}

// Entries a thread gathers before scoring them together.
constexpr size_t kChunk = 128;

// The best `k` of one slice (the selected entries numbered first to
// first + count - 1), kept as a heap whose top ranks last.
class SliceScan {
 public:
  SliceScan(std::span<const float> query, float qq, size_t k) : query_(query), qq_(qq), k_(k) {}

  std::vector<Scored> run(const Snapshot::Embedded& embedded, size_t first, size_t count) {
    best_.reserve(std::min(k_, count));
    embedded.walk_counted(first, count, [&](std::string_view key, const EmbeddedEntry& entry) {
      chunk_[held_++] = {key, &entry, 0, 0.0f};
      if (held_ == kChunk) flush();
    });
    flush();
    return std::move(best_);
  }

 private:
  // Scores the gathered entries: those of the query's length in one batch,
  // any other length 0.
  void flush() {
    // The map's record holds each row's place: fetch the first line of every
    // row of the chunk (its norm sits just before its floats) before scoring,
    // so that the misses of different rows overlap. Rows stored one after
    // another then stream.
    for (size_t i = 0; i < held_; ++i) __builtin_prefetch(chunk_[i].entry->row.data() - 1);
    size_t batch = 0;
    for (size_t i = 0; i < held_; ++i) {
      const Embedding::Row& row = chunk_[i].entry->row;
      if (row.size() != query_.size()) continue;
      index_[batch] = i;
      vectors_[batch] = row.data();
      norms_[batch] = row.norm();
      ++batch;
    }
    cosine_scores(query_, qq_, std::span(vectors_, batch), std::span(norms_, batch), std::span(scores_, batch));
    for (size_t b = 0; b < batch; ++b) chunk_[index_[b]].score = scores_[b];
    for (size_t i = 0; i < held_; ++i) offer(chunk_[i]);
    held_ = 0;
  }

  void offer(Scored s) {
    s.rank = total_order_key(s.score);
    if (best_.size() < k_) {
      best_.push_back(s);
      std::push_heap(best_.begin(), best_.end(), ranks_before);
    } else if (ranks_before(s, best_.front())) {
      std::pop_heap(best_.begin(), best_.end(), ranks_before);
      best_.back() = s;
      std::push_heap(best_.begin(), best_.end(), ranks_before);
    }
  }

  std::span<const float> query_;
  float qq_;
  size_t k_;
  std::vector<Scored> best_;
  size_t held_ = 0;
  Scored chunk_[kChunk];
  size_t index_[kChunk];
  const float* vectors_[kChunk];
  float norms_[kChunk];
  float scores_[kChunk];
};

// The best k of the selected entries first to first + total - 1, scanned in
// slices on up to split.threads threads (this one included).
std::vector<Scored> scan(const Snapshot::Embedded& embedded, size_t first, size_t total, std::span<const float> query,
                         size_t k, SearchSplit split) {
  const float qq = dot_in_order(query, query);
  const size_t min_slice = std::max<size_t>(split.min_slice, 1);
  const size_t slices = std::max<size_t>(1, std::min<size_t>(std::max(split.threads, 1u), total / min_slice));
  auto slice_scan = [&](size_t s) {
    const size_t from = total * s / slices, to = total * (s + 1) / slices;
    return SliceScan(query, qq, k).run(embedded, first + from, to - from);
  };
  std::vector<std::vector<Scored>> parts(slices);
  std::vector<std::exception_ptr> failures(slices);
  std::vector<std::thread> workers;
  size_t started = 1;
  try {
    workers.reserve(slices - 1);
    for (; started < slices; ++started) {
      workers.emplace_back([&, s = started] {
        try {
          parts[s] = slice_scan(s);
        } catch (...) {
          failures[s] = std::current_exception();
        }
      });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: this thread scans the slices left over.
  }
  try {
    parts[0] = slice_scan(0);
    for (size_t s = started; s < slices; ++s) parts[s] = slice_scan(s);
  } catch (...) {
    failures[0] = std::current_exception();
  }
  for (std::thread& w : workers) w.join();
  for (const std::exception_ptr& f : failures) {
    if (f) std::rethrow_exception(f);
  }

  std::vector<Scored> scored = std::move(parts[0]);
  for (size_t s = 1; s < slices; ++s) scored.insert(scored.end(), parts[s].begin(), parts[s].end());
  const size_t keep = std::min(k, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(),
                    ranks_before);
  scored.resize(keep);
  return scored;
}

}  // namespace

bool hit_before(const Hit& a, const Hit& b) {
  std::int32_t ra = total_order_key(a.score), rb = total_order_key(b.score);
  if (ra != rb) return ra > rb;
  return a.key < b.key;
}

SearchSplit default_search_split() {
  // A slice of 4096 embeddings of a few hundred dimensions takes some hundred
  // microseconds to score, against tens to start a thread.
  return SearchSplit{std::max(std::thread::hardware_concurrency(), 1u), 4096};
}

StoreResult<std::vector<Hit>> store_search(BranchStore& store, std::string_view branch,
                                           std::span<const float> query, size_t k,
                                           std::optional<std::string_view> prefix) {
  return store_search_split(store, branch, query, k, prefix, default_search_split());
}

StoreResult<std::vector<Hit>> store_search_split(BranchStore& store, std::string_view branch,
                                                 std::span<const float> query, size_t k,
                                                 std::optional<std::string_view> prefix, SearchSplit split) {
  std::optional<uint64_t> dimension;
  {
    std::shared_lock lock(store.dimension_lock);
    dimension = store.dimension;
  }
  if (dimension && !query.empty() && query.size() != *dimension)
    return Err(StoreError(StoreError::QueryDimension{query.size(), *dimension}));
  auto head = branch_head_commit(store, branch);
  ZELVANE_TRY(head);
  const Commit& commit = **head;
  if (query.empty() || k == 0) return std::vector<Hit>();

  // Only the entries with an embedding are walked, in their own map.
  const Snapshot::Embedded& embedded = commit.snapshot.embedded();
  size_t first = 0, end = embedded.size();
  if (prefix) {
    const std::string_view p = *prefix;
    first = embedded.counted_below([p](std::string_view key) { return key < p; });
    end = embedded.counted_below(
        [p](std::string_view key) { return key < p || key.substr(0, p.size()) == p; });
  }
  const std::vector<Scored> best = scan(embedded, first, end - first, query, k, split);

  std::vector<Hit> hits;
  hits.reserve(best.size());
  for (const Scored& s : best) hits.push_back({std::string(s.key), s.entry->entry, s.score});

  if (retention_budget(store)) {
    std::vector<std::string> keys;
    keys.reserve(hits.size());
    for (const Hit& h : hits) keys.push_back(h.key);
    mark_read_keys(store, branch, commit.seq, keys);
  }
  return hits;
}

}  // namespace zelvane
