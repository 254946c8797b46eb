// Vector search: candidates from the head's snapshot (its map of the entries
// with an embedding), cut into blocks that the caller and the search's worker
// threads claim in turn; each thread scores its blocks' entries several at a
// time with the in-order cosine and keeps its best k, then the best k of
// those are chosen under a total order.
#include "zelvane/search.h"

#include <algorithm>
#include <atomic>
#include <shared_mutex>
#include <thread>

#include "branch_store.h"
#include "read_marks_internal.h"
#include "search_internal.h"
#include "search_pool.h"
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

// The best `k` of the entries one thread scores, from the blocks it claims,
// kept as a heap whose top ranks last.
class SliceScan {
 public:
  SliceScan(std::span<const float> query, float qq, size_t k) : query_(query), qq_(qq), k_(k) {}

  // Scores the selected entries numbered first to first + count - 1.
  void add(const Snapshot::Embedded& embedded, size_t first, size_t count) {
    if (best_.capacity() == 0) best_.reserve(std::min(k_, count));
    embedded.walk_counted(first, count, [&](std::string_view key, const EmbeddedEntry& entry) {
      chunk_[held_++] = {key, &entry, 0, 0.0f};
      if (held_ == kChunk) flush();
    });
    flush();
  }

  std::vector<Scored> take() { return std::move(best_); }

 private:
  // Scores the gathered entries: those of the query's length in one batch,
  // any other length 0.
  void flush() {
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

// The best k of the selected entries first to first + total - 1: cut into
// blocks that this thread and up to split.threads - 1 helpers claim in turn,
// so that a thread held up (or never started) leaves its share to the others.
std::vector<Scored> scan(const Snapshot::Embedded& embedded, size_t first, size_t total, std::span<const float> query,
                         size_t k, SearchSplit split) {
  const float qq = dot_in_order(query, query);
  const size_t threads = std::max(split.threads, 1u);
  const size_t block = std::max(split.min_slice, size_t{1});
  const size_t blocks = std::max<size_t>(1, total / block);

  struct Blocks final : ScanWork {
    const Snapshot::Embedded& embedded;
    size_t first, total, blocks;
    std::span<const float> query;
    float qq;
    size_t k;
    std::atomic<size_t> next{0};
    std::vector<std::vector<Scored>> parts;

    Blocks(const Snapshot::Embedded& e, size_t f, size_t t, size_t b, std::span<const float> q, float qq_, size_t k_,
           size_t slots)
        : embedded(e), first(f), total(t), blocks(b), query(q), qq(qq_), k(k_), parts(slots) {}

    void operator()(unsigned slot) override {
      SliceScan scan(query, qq, k);
      for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
        const size_t from = total * b / blocks, to = total * (b + 1) / blocks;
        scan.add(embedded, first + from, to - from);
      }
      parts[slot] = scan.take();
    }
  };
  const unsigned helpers = static_cast<unsigned>(std::min(threads, blocks) - 1);
  Blocks work(embedded, first, total, blocks, query, qq, k, helpers + 1);
  run_with_helpers(helpers, work);

  std::vector<Scored> scored = std::move(work.parts[0]);
  for (size_t s = 1; s < work.parts.size(); ++s) scored.insert(scored.end(), work.parts[s].begin(), work.parts[s].end());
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
  // A block of 512 embeddings of a few hundred dimensions takes some tens of
  // microseconds to score: small enough that the threads end together, long
  // enough that claiming it (one descent of the map) costs little beside.
  return SearchSplit{std::max(std::thread::hardware_concurrency(), 1u), 512};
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
