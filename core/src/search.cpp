// Vector search: candidates from the head's snapshot (the entries with an
// embedding alone), scored several at a time with the in-order cosine, then
// the best k chosen under a total order.
#include "zelvane/search.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "branch_store.h"
#include "read_marks_internal.h"
#include "zelvane/cosine.h"
#include "zelvane/total_order.h"

namespace zelvane {
namespace {

struct Scored {
  std::string_view key;  // into the snapshot, which outlives the search
  const EntryRef* entry;
  std::int32_t rank;     // total_order_key(score)
  float score;
};

bool ranks_before(const Scored& a, const Scored& b) {
  if (a.rank != b.rank) return a.rank > b.rank;
  return a.key < b.key;
}

}  // namespace

bool hit_before(const Hit& a, const Hit& b) {
  std::int32_t ra = total_order_key(a.score), rb = total_order_key(b.score);
  if (ra != rb) return ra > rb;
  return a.key < b.key;
}

StoreResult<std::vector<Hit>> store_search(BranchStore& store, std::string_view branch,
                                           std::span<const float> query, size_t k,
                                           std::optional<std::string_view> prefix) {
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

  // Candidates with an embedding; those of the query's length are scored in
  // batches, any other length scores 0.
  std::vector<Scored> scored;
  std::vector<const float*> vectors;
  std::vector<size_t> batch_index;
  auto collect = [&](std::string_view key, const EntryRef& entry) {
    const Embedding& e = entry->embedding;
    if (!e) return true;
    if (e->size() == query.size()) {
      batch_index.push_back(scored.size());
      vectors.push_back(e->data());
    }
    scored.push_back({key, &entry, 0, 0.0f});
    return true;
  };
  // Only the entries with an embedding are walked; subtrees without one are
  // passed over.
  const Snapshot& snapshot = commit.snapshot;
  size_t first = 0, end = snapshot.counted();
  if (prefix) {
    const std::string_view p = *prefix;
    first = snapshot.counted_below([p](std::string_view key) { return key < p; });
    end = snapshot.counted_below(
        [p](std::string_view key) { return key < p || key.substr(0, p.size()) == p; });
  }
  scored.reserve(end - first);
  snapshot.walk_counted(first, end - first, collect);
  std::vector<float> scores(vectors.size());
  cosine_scores(query, dot_in_order(query, query), vectors, scores);
  for (size_t i = 0; i < batch_index.size(); ++i) scored[batch_index[i]].score = scores[i];
  for (Scored& s : scored) s.rank = total_order_key(s.score);

  size_t keep = std::min(k, scored.size());
  if (keep < scored.size()) {
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(),
                      ranks_before);
  } else {
    std::sort(scored.begin(), scored.end(), ranks_before);
  }

  std::vector<Hit> hits;
  hits.reserve(keep);
  for (size_t i = 0; i < keep; ++i) hits.push_back({std::string(scored[i].key), *scored[i].entry, scored[i].score});

  if (retention_budget(store)) {
    std::vector<std::string> keys;
    keys.reserve(hits.size());
    for (const Hit& h : hits) keys.push_back(h.key);
    mark_read_keys(store, branch, commit.seq, keys);
  }
  return hits;
}

}  // namespace zelvane
