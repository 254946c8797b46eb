// The arms of the memory tools: put and delete (writes), get, list, search,
// log, at, diff and branches (reads).
#include <optional>

#include "persist/namespace.h"
#include "search/word_index.h"
#include "tools/arms.h"
#include "tools/fact_records.h"
#include "tools/rows.h"
#include "tools/session.h"
#include "tools/usage.h"
#include "tools/write_gates.h"
#include "upkeep/facts.h"
#include "upkeep/flags.h"
#include "upkeep/sibling_index.h"
#include "zelvane/search.h"

namespace zelvane::tools::arms {

namespace {

constexpr uint64_t kDefaultK = 10;
// Caps the word search only; the vector search passes its k on uncapped.
constexpr uint64_t kMaxWordHits = 50;

// The recorded hashes of a put's sources: from the call's `source_hashes`
// object, else hashed under the session's project root, else none.
std::optional<RecordedHashes> source_hashes_for(ToolSession& s, const std::optional<ordered_json>& given,
                                                const std::vector<std::string>& sources) {
  // Hashes given by the caller win over the project root, so a session without a root can still
  // record them. Both routes go through hashes_from_argument and therefore yield the same form.
  if (given) return hashes_from_argument(sources, *given);
  if (!s.project_root) return std::nullopt;
  return hashes_from_argument(sources, upkeep::source_hashes_value(*s.project_root, *s.hash_cache, sources));
}

}  // namespace

// Checks come first and writes last: size, scan, request and source paths are settled before the
// sidecar or the store is touched. After the commit the result is filled with what the write
// replaced, which sources were recorded, and any similar or conflicting entries.
ToolOutcome put(ToolSession& s, const std::string& branch, Args<PutArgs>& a) {
  ZELVANE_READ(a, &PutArgs::key, &PutArgs::value);
  if (auto refused = value_size_refusal(a->value.size())) return message(std::move(*refused));
  const auto client = session_client_name(s);
  ZELVANE_TRY(scan_put(a));
  auto prepared = put_request(a, client, "meta.");
  if (!prepared.ok()) return Err(std::move(prepared).error());
  PutRequest request = std::move(prepared).value();
  const std::string& key = a->key;
  // Refers into the request, which is why the request is handed to store_put without being moved:
  // the value is still needed for the result and the sibling check.
  const std::string& value = *request.value;

  ZELVANE_READ(a, &PutArgs::sources, &PutArgs::source_hashes);
  std::optional<std::vector<std::string>> sources;
  // An empty source list counts as no sources, so the entry gets no sources meta and the result
  // shows null for both source members.
  if (a->sources && !a->sources->empty()) {
    auto checked = upkeep::check_source_paths(*a->sources);
    if (!checked.ok()) return message(std::move(checked).error());
    sources = std::move(checked).value();
    request.meta[std::string(kMetaSources)] = sources_text(*sources);
  }

  // Has to be read before the put, since afterwards the key would return the new entry and
  // replaced would be true even for a first write.
  ZELVANE_STORE(before, store_get(*s.store, branch, key));
  bool sources_recorded = false;
  if (sources) {
    if (auto hashes = source_hashes_for(s, a->source_hashes, *sources)) {
      // The record is filed under a digest of key, value and sources together, so the same key
      // with another value gets a different digest. It is written ahead of the commit.
      record_fact(*s.shared->sidecar, fact_digest(key, value, *sources), std::move(*hashes));
      sources_recorded = true;
    }
  }
  ZELVANE_STORE(commit, store_put(*s.store, branch, key, request));

  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["key"] = key;
  out["stored"] = true;
  out["value"] = lossy_text(value);
  out["replaced"] = before != nullptr;
  out["commit"] = commit_id_hex(commit);
  out["sources"] = sources ? ordered_json(*sources) : ordered_json(nullptr);
  // Three outcomes: null when no sources were given, false when they were but no hashes could be
  // had, for instance with neither source_hashes nor a project root, and true when the hashes were
  // recorded.
  out["sources_recorded"] = sources ? ordered_json(sources_recorded) : ordered_json(nullptr);
  auto similar = upkeep::similar_siblings(*s.store, branch, key, value, *s.shared->sibling_indexes);
  if (!similar.empty()) out["similar"] = similar;
  // Conflicts are looked up only for keys under the decision prefix of the session's current
  // namespace, and the member is left out when there are none.
  if (key.starts_with(persist::ns_key(session_namespace(s), "decision"))) {
    auto conflicts = upkeep::decision_conflicts(
        *s.store, key, branch, client ? std::optional<std::string_view>(*client) : std::nullopt);
    if (!conflicts.empty()) out["conflicts"] = std::move(conflicts);
  }
  return out;
}

// The earlier entry is fetched first because only it can tell whether there was anything to
// delete. The store's delete is called even for an absent key, so the result then carries deleted
// false next to a commit id.
ToolOutcome remove(ToolSession& s, const std::string& branch, Args<DeleteArgs>& a) {
  ZELVANE_READ(a, &DeleteArgs::key);
  const std::string& key = a->key;
  ZELVANE_STORE(before, store_get(*s.store, branch, key));
  ZELVANE_STORE(commit, store_delete(*s.store, branch, key));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["key"] = key;
  out["deleted"] = before != nullptr;
  out["commit"] = commit_id_hex(commit);
  return out;
}

ToolOutcome get(ToolSession& s, const std::string& branch, Args<GetArgs>& a) {
  ZELVANE_READ(a, &GetArgs::key);
  const std::string& key = a->key;
  ZELVANE_STORE(entry, store_get(*s.store, branch, key));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["key"] = key;
  out["found"] = entry != nullptr;
  // A missing key is a normal result, not an error: it holds just branch, key and found false, so
  // callers must check found before reading the other members.
  if (!entry) return out;
  out["value"] = value_text(*entry);
  out["importance"] = float_json(entry->importance);
  out["created_seq"] = entry->created_seq;
  out["ttl_commits"] = entry->ttl_commits ? ordered_json(*entry->ttl_commits) : ordered_json(nullptr);
  out["has_embedding"] = entry->embedding != nullptr;
  out["written_by"] = written_by_json(*entry);
  ordered_json meta = ordered_json::object();
  for (const auto& [name, text] : entry->meta) append_member(meta, name, lossy_text(text));
  out["meta"] = std::move(meta);
  // Adds the fact members straight into the result, using the sidecar's records for this key and
  // entry.
  fact_view_of_entry(out, key, *entry, *s.shared->sidecar);
  return out;
}

ToolOutcome list(ToolSession& s, const std::string& branch, Args<ListArgs>& a) {
  ZELVANE_READ(a, &ListArgs::prefix, &ListArgs::limit);
  // Without a prefix the empty string is used, which matches every key, and without a limit the
  // listing is not capped.
  const std::string used = a->prefix.value_or("");
  std::optional<size_t> cap;
  if (a->limit) cap = static_cast<size_t>(*a->limit);
  ZELVANE_STORE(entries, store_list(*s.store, branch, used, cap));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["prefix"] = used;
  out["count"] = entries.size();
  out["entries"] = list_rows_json(entries);
  return out;
}

ToolOutcome search(ToolSession& s, const std::string& branch, Args<SearchArgs>& a) {
  // Which of the two is given decides what is read; a wrong kind of either
  // is refused after that.
  const bool has_text = a.given<&SearchArgs::text>();
  if (has_text && a.given<&SearchArgs::embedding>()) return message("give either `text` or `embedding`, not both");
  if (has_text) {
    ZELVANE_READ(a, &SearchArgs::text, &SearchArgs::k, &SearchArgs::prefix);
    const std::string& text = *a->text;
    const auto& k = a->k;
    const auto& prefix = a->prefix;
    // A missing k becomes 10, a k of 0 becomes 1 and a k of 200 becomes 50.
    const uint64_t limit = std::clamp<uint64_t>(k.value_or(kDefaultK), 1, kMaxWordHits);
    if (retention_budget(*s.store)) {
      // Under a memory budget a listing marks what it lists as read, and the
      // search reads every entry under the prefix: it lists them too.
      ZELVANE_STORE(listed, store_list(*s.store, branch, prefix.value_or(""), std::nullopt));
      static_cast<void>(listed);
    }
    // The head is taken once and its snapshot serves both the search and the lookup of the hit
    // entries. A write that lands in between therefore cannot pair a score with a different value.
    ZELVANE_STORE(head, branch_head_commit(*s.store, branch));
    const search::WordSearch found = search::find_words(*s.shared->word_indexes, branch, head->snapshot, text,
                                                        prefix.value_or(""), static_cast<size_t>(limit));
    KeyedEntries entries;
    for (const auto& hit : found.hits) entries.emplace_back(hit.key, snapshot_get(head->snapshot, hit.key));
    // Counted per namespace and client label, and only for word searches that got this far; the
    // vector search below is not counted.
    count_find(*s.shared->sidecar, session_namespace(s), session_client_label(s));
    ordered_json out = ordered_json::object();
    out["branch"] = branch;
    out["text"] = text;
    out["count"] = found.hits.size();
    out["searched"] = found.searched;
    out["hits"] = word_hit_rows_json(found.hits, entries, *s.shared->sidecar);
    return out;
  }
  ZELVANE_READ(a, &SearchArgs::embedding);
  if (!a->embedding) return message("give `text` to search by words, or `embedding` to search by a vector");
  ZELVANE_READ(a, &SearchArgs::k, &SearchArgs::prefix);
  // An absent prefix stays absent here, whereas the word search turns it into an empty string. The
  // view points into the arguments, which outlive the call.
  std::optional<std::string_view> within;
  if (a->prefix) within = *a->prefix;
  ZELVANE_STORE(hits, store_search(*s.store, branch, *a->embedding, static_cast<size_t>(a->k.value_or(kDefaultK)),
                                   within));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["count"] = hits.size();
  out["hits"] = hit_rows_json(hits);
  return out;
}

ToolOutcome log(ToolSession& s, const std::string& branch, Args<LogArgs>& a) {
  ZELVANE_READ(a, &LogArgs::limit);
  std::optional<size_t> cap;
  if (a->limit) cap = static_cast<size_t>(*a->limit);
  ZELVANE_STORE(items, store_log(*s.store, branch, cap));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["entries"] = log_rows_json(*s.store, items);
  return out;
}

// Works in two modes on the commit found for seq. With a key it answers for that one entry, giving
// found false and a null value when it is absent; without one it lists the entries under the
// prefix and adds the commit id and count.
ToolOutcome at(ToolSession& s, const std::string& branch, Args<AtArgs>& a) {
  ZELVANE_READ(a, &AtArgs::seq, &AtArgs::key);
  // A prefix only matters when listing.
  if (!a->key) ZELVANE_READ(a, &AtArgs::prefix);
  const uint64_t seq = a->seq;
  const auto& key = a->key;
  const auto& prefix = a->prefix;
  ZELVANE_STORE(commit, store_at(*s.store, branch, seq));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["seq"] = seq;
  if (key) {
    auto entry = snapshot_get(commit->snapshot, *key);
    out["key"] = *key;
    out["found"] = entry != nullptr;
    out["value"] = entry ? ordered_json(value_text(*entry)) : ordered_json(nullptr);
    return out;
  }
  const auto entries = collect_prefix_entries(commit->snapshot, prefix.value_or(""));
  out["commit"] = commit_id_hex(commit->id);
  out["count"] = entries.size();
  out["entries"] = at_rows_json(entries);
  return out;
}

// The two sides come from the arguments a and b, so the branch handed to the arm is not used.
ToolOutcome diff(ToolSession& s, const std::string&, Args<DiffArgs>& args) {
  ZELVANE_READ(args, &DiffArgs::a, &DiffArgs::b);
  ZELVANE_STORE(changes, store_diff(*s.store, args->a, args->b));
  ordered_json out = ordered_json::object();
  out["a"] = args->a;
  out["b"] = args->b;
  out["count"] = changes.size();
  out["changes"] = diff_rows_json(changes);
  return out;
}

ToolOutcome branches(ToolSession& s, const std::string&, Args<BranchesArgs>&) {
  ordered_json out = ordered_json::object();
  // The current mark follows the session's own branch, not the branch parameter, which is ignored.
  out["branches"] = branch_rows_json(store_branches(*s.store), session_current_branch(s));
  return out;
}

}  // namespace zelvane::tools::arms
