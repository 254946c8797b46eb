// The arms of the memory tools: put and delete (writes), get, list, search,
// log, at, diff and branches (reads).
#include <optional>

#include "persist/namespace.h"
#include "search/word_index.h"
#include "tools/arms.h"
#include "tools/fact_records.h"
#include "tools/rows.h"
#include "tools/usage.h"
#include "tools/write_gates.h"
#include "upkeep/facts.h"
#include "upkeep/flags.h"
#include "upkeep/sibling_index.h"
#include "zelvane/search.h"

namespace zelvane::tools::arms {

namespace {

constexpr uint64_t kDefaultK = 10;
constexpr uint64_t kMaxWordHits = 50;

// The recorded hashes of a put's sources: from the call's `source_hashes`
// object, else hashed under the session's project root, else none.
std::optional<RecordedHashes> source_hashes_for(ToolSession& s, const ordered_json& args,
                                                const std::vector<std::string>& sources) {
  auto given = args.find("source_hashes");
  if (given != args.end() && given->is_object()) return hashes_from_argument(sources, *given);
  if (!s.project_root) return std::nullopt;
  return hashes_from_argument(sources, upkeep::source_hashes_value(*s.project_root, *s.hash_cache, sources));
}

}  // namespace

ToolOutcome put(ToolSession& s, const std::string& branch, const ordered_json& args) {
  ZELVANE_ARG(key, required_string_arg(args, "key"));
  ZELVANE_ARG(value, required_string_arg(args, "value"));
  if (auto refused = value_size_refusal(value.size())) return message(std::move(*refused));
  ZELVANE_ARG(meta, meta_arg(args));
  ZELVANE_TRY(scan_put_fields(args, key, value, meta));

  PutRequest request(value);
  ZELVANE_ARG(importance, importance_arg(args));
  if (importance) request.importance = *importance;
  ZELVANE_ARG(embedding, embedding_arg(args));
  if (embedding) request = put_with_embedding(std::move(request), std::move(*embedding));
  ZELVANE_ARG(ttl, whole_arg(args, "ttl_commits"));
  request.ttl_commits = ttl;
  for (auto& [name, text] : meta) {
    if (name.starts_with(upkeep::kReservedMetaPrefix))
      return message("`meta." + name + "` is reserved: keys starting with `" +
                     std::string(upkeep::kReservedMetaPrefix) + "` are set by Zelvane itself");
    request.meta[name] = std::move(text);
  }
  const auto client = session_client_name(s);
  if (client) request.meta[std::string(kMetaBy)] = *client;

  ZELVANE_ARG(given_sources, optional_string_list_arg(args, "sources"));
  std::optional<std::vector<std::string>> sources;
  if (given_sources && !given_sources->empty()) {
    auto checked = upkeep::check_source_paths(*given_sources);
    if (!checked.ok()) return message(std::move(checked).error());
    sources = std::move(checked).value();
    request.meta[std::string(kMetaSources)] = sources_text(*sources);
  }

  ZELVANE_STORE(before, store_get(*s.store, branch, key));
  bool sources_recorded = false;
  if (sources) {
    if (auto hashes = source_hashes_for(s, args, *sources)) {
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
  out["sources_recorded"] = sources ? ordered_json(sources_recorded) : ordered_json(nullptr);
  auto similar = upkeep::similar_siblings(*s.store, branch, key, value, *s.shared->sibling_indexes);
  if (!similar.empty()) out["similar"] = similar;
  if (key.starts_with(persist::ns_key(session_namespace(s), "decision"))) {
    auto conflicts = upkeep::decision_conflicts(
        *s.store, key, branch, client ? std::optional<std::string_view>(*client) : std::nullopt);
    if (!conflicts.empty()) out["conflicts"] = std::move(conflicts);
  }
  return out;
}

ToolOutcome remove(ToolSession& s, const std::string& branch, const ordered_json& args) {
  ZELVANE_ARG(key, required_string_arg(args, "key"));
  ZELVANE_STORE(before, store_get(*s.store, branch, key));
  ZELVANE_STORE(commit, store_delete(*s.store, branch, key));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["key"] = key;
  out["deleted"] = before != nullptr;
  out["commit"] = commit_id_hex(commit);
  return out;
}

ToolOutcome get(ToolSession& s, const std::string& branch, const ordered_json& args) {
  ZELVANE_ARG(key, required_string_arg(args, "key"));
  ZELVANE_STORE(entry, store_get(*s.store, branch, key));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["key"] = key;
  out["found"] = entry != nullptr;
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
  fact_view_of_entry(out, key, *entry, *s.shared->sidecar);
  return out;
}

ToolOutcome list(ToolSession& s, const std::string& branch, const ordered_json& args) {
  ZELVANE_ARG(prefix, string_arg(args, "prefix"));
  ZELVANE_ARG(limit, whole_arg(args, "limit"));
  const std::string used = prefix.value_or("");
  std::optional<size_t> cap;
  if (limit) cap = static_cast<size_t>(*limit);
  ZELVANE_STORE(entries, store_list(*s.store, branch, used, cap));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["prefix"] = used;
  out["count"] = entries.size();
  out["entries"] = list_rows_json(entries);
  return out;
}

ToolOutcome search(ToolSession& s, const std::string& branch, const ordered_json& args) {
  const bool has_text = find_arg(args, "text") != nullptr;
  if (has_text && find_arg(args, "embedding") != nullptr)
    return message("give either `text` or `embedding`, not both");
  if (has_text) {
    ZELVANE_ARG(text, required_string_arg(args, "text"));
    ZELVANE_ARG(k, whole_arg(args, "k"));
    ZELVANE_ARG(prefix, string_arg(args, "prefix"));
    const uint64_t limit = std::clamp<uint64_t>(k.value_or(kDefaultK), 1, kMaxWordHits);
    if (retention_budget(*s.store)) {
      // Under a memory budget a listing marks what it lists as read, and the
      // search reads every entry under the prefix: it lists them too.
      ZELVANE_STORE(listed, store_list(*s.store, branch, prefix.value_or(""), std::nullopt));
      static_cast<void>(listed);
    }
    ZELVANE_STORE(head, branch_head_commit(*s.store, branch));
    const search::WordSearch found = search::find_words(*s.shared->word_indexes, branch, head->snapshot, text,
                                                        prefix.value_or(""), static_cast<size_t>(limit));
    KeyedEntries entries;
    for (const auto& hit : found.hits) entries.emplace_back(hit.key, snapshot_get(head->snapshot, hit.key));
    count_find(*s.shared->sidecar, session_namespace(s), session_client_label(s));
    ordered_json out = ordered_json::object();
    out["branch"] = branch;
    out["text"] = text;
    out["count"] = found.hits.size();
    out["searched"] = found.searched;
    out["hits"] = word_hit_rows_json(found.hits, entries, *s.shared->sidecar);
    return out;
  }
  ZELVANE_ARG(embedding, embedding_arg(args));
  if (!embedding) return message("give `text` to search by words, or `embedding` to search by a vector");
  ZELVANE_ARG(k, whole_arg(args, "k"));
  ZELVANE_ARG(prefix, string_arg(args, "prefix"));
  std::optional<std::string_view> within;
  if (prefix) within = *prefix;
  ZELVANE_STORE(hits, store_search(*s.store, branch, *embedding, static_cast<size_t>(k.value_or(kDefaultK)), within));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["count"] = hits.size();
  out["hits"] = hit_rows_json(hits);
  return out;
}

ToolOutcome log(ToolSession& s, const std::string& branch, const ordered_json& args) {
  ZELVANE_ARG(limit, whole_arg(args, "limit"));
  std::optional<size_t> cap;
  if (limit) cap = static_cast<size_t>(*limit);
  ZELVANE_STORE(items, store_log(*s.store, branch, cap));
  ordered_json out = ordered_json::object();
  out["branch"] = branch;
  out["entries"] = log_rows_json(*s.store, items);
  return out;
}

ToolOutcome at(ToolSession& s, const std::string& branch, const ordered_json& args) {
  ZELVANE_ARG(seq, required_whole_arg(args, "seq"));
  ZELVANE_ARG(key, string_arg(args, "key"));
  std::optional<std::string> prefix;
  if (!key) {
    ZELVANE_ARG(given, string_arg(args, "prefix"));
    prefix = std::move(given);
  }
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

ToolOutcome diff(ToolSession& s, const ordered_json& args) {
  ZELVANE_ARG(a, required_string_arg(args, "a"));
  ZELVANE_ARG(b, required_string_arg(args, "b"));
  ZELVANE_STORE(changes, store_diff(*s.store, a, b));
  ordered_json out = ordered_json::object();
  out["a"] = a;
  out["b"] = b;
  out["count"] = changes.size();
  out["changes"] = diff_rows_json(changes);
  return out;
}

ToolOutcome branches(ToolSession& s) {
  ordered_json out = ordered_json::object();
  out["branches"] = branch_rows_json(store_branches(*s.store), session_current_branch(s));
  return out;
}

}  // namespace zelvane::tools::arms
