#include "brain/search_view.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "tools/word_score.h"
#include "tools/word_search.h"
#include "zelvane/utf8.h"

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
  if (!tools::query_words(text).empty()) {
    // In key order, so that a hit finds its text by binary search.
    auto entries = collect_prefix_entries((*head)->snapshot, *ns + ":");
    // A value that is valid UTF-8 is its own text and is read where it is
    // stored; only the others are copied, repaired.
    std::deque<std::string> repaired;
    std::vector<std::string_view> texts;
    texts.reserve(entries.size());
    for (const auto& [key, entry] : entries) {
      const std::string_view value = entry->value ? std::string_view(*entry->value) : std::string_view();
      texts.push_back(is_valid_utf8(value) ? value : std::string_view(repaired.emplace_back(value_text(*entry))));
    }
    std::vector<tools::WordCandidate> candidates;
    candidates.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) candidates.push_back({entries[i].first, texts[i]});
    for (const tools::WordHit& hit : tools::find_by_words(candidates, text, kSearchLimit)) {
      auto at = std::lower_bound(entries.begin(), entries.end(), hit.key,
                                 [](const auto& pair, const std::string& key) { return pair.first < key; });
      ordered_json row = ordered_json::object();
      append_member(row, "key", hit.key);
      append_member(row, "score", hit.score);
      const std::string_view value = texts[static_cast<size_t>(at - entries.begin())];
      append_member(row, "snippet", tools::excerpt_text(value, hit.position));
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
