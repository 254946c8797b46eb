#include "brain/search_view.h"

#include <utility>

#include "search/word_index.h"
#include "search/word_score.h"
#include "search/word_search.h"

namespace zelvane::brain {

BrainResult<ordered_json> brain_search(const BrainContext& context, const BrainQuery& query) {
  auto branch = brain_branch(context, query);
  if (!branch) return Err(std::move(branch).error());
  auto ns = brain_namespace(context, query, *branch);
  if (!ns) return Err(std::move(ns).error());
  auto head = head_commit(context, *branch);
  if (!head) return Err(std::move(head).error());
  auto q = query.find("q");
  const std::string text = q == query.end() ? std::string() : q->second;

  ordered_json hits = ordered_json::array();
  if (!search::query_words(text).empty()) {
    // The branch's word index, kept between searches with the memory tools'
    // search; a daemon without live state indexes for this request alone.
    search::WordIndexes own;
    search::WordIndexes& indexes = context.shared ? *context.shared->word_indexes : own;
    const search::WordSearch found =
        search::find_words(indexes, *branch, (*head)->snapshot, text, *ns + ":", kSearchLimit);
    for (const search::WordHit& hit : found.hits) {
      ordered_json row = ordered_json::object();
      append_member(row, "key", hit.key);
      append_member(row, "score", hit.score);
      const EntryRef entry = snapshot_get((*head)->snapshot, hit.key);
      append_member(row, "snippet", search::excerpt_text(entry ? value_text(*entry) : std::string(), hit.position));
      hits.push_back(std::move(row));
    }
  }
  ordered_json reply = ordered_json::object();
  append_member(reply, "namespace", *ns);
  append_member(reply, "branch", *branch);
  append_member(reply, "query", text);
  append_member(reply, "hits", std::move(hits));
  append_member(reply, "limit", kSearchLimit);
  return reply;
}

}  // namespace zelvane::brain
