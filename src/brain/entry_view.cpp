#include "brain/entry_view.h"

#include <cmath>
#include <utility>

#include "upkeep/facts.h"
#include "tools/events.h"
#include "zelvane/commit_id.h"

namespace zelvane::brain {
namespace {

// "stale", "fresh" or "unverified", as the sidecar last recorded the key.
std::string_view freshness(const BrainContext& context, const std::string& key) {
  auto colon = key.find(':');
  std::string_view ns = colon == std::string::npos ? std::string_view() : std::string_view(key).substr(0, colon);
  return freshness_word(collect_string_set(stale_keys(context, ns)), collect_string_set(fresh_keys(context, ns)), key);
}

struct History {
  ordered_json rows = ordered_json::array();
  bool truncated = false;
};

// From the head along first parents; a commit that cannot be read ends the
// walk quietly.
History entry_history(const BrainContext& context, std::string_view branch, std::string_view key) {
  History history;
  auto id = branch_head_id(*context.store, branch);
  if (!id) return history;
  std::optional<CommitId> next = *id;
  for (size_t visited = 0; next && visited < kEntryHistoryCommits && history.rows.size() < kEntryHistoryRows;
       ++visited) {
    auto commit = commit_by_id(*context.store, *next);
    if (!commit) break;
    const Commit& c = **commit;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      if (c.ops.key(i) != key) continue;
      ordered_json row = ordered_json::object();
      append_member(row, "seq", c.seq);
      append_member(row, "commit", commit_id_hex(c.id));
      ordered_json by = nullptr;
      if (c.ops.kind(i) == CommitOps::Kind::Put) {
        append_member(row, "what", "written");
        if (auto name = writer_name(c.ops.entry(i)->meta)) by = *name;
      } else if (c.ops.kind(i) == CommitOps::Kind::Delete) {
        append_member(row, "what", "deleted");
      } else {
        append_member(row, "what", "evicted to stay in budget");
      }
      append_member(row, "by", std::move(by));
      append_member(row, "message", json_opt_string(c.message));
      history.rows.push_back(std::move(row));
    }
    next = c.parents.empty() ? std::nullopt : std::optional<CommitId>(c.parents.front());
  }
  history.truncated = history.rows.size() >= kEntryHistoryRows;
  return history;
}

}  // namespace

ordered_json entry_fields(const std::string& key, const Entry& entry, std::string_view branch,
                          std::optional<uint64_t> at, std::string value, std::string_view state, bool with_ttl) {
  ordered_json sources = nullptr;
  if (auto paths = upkeep::entry_sources(entry.meta)) {
    sources = ordered_json::array();
    for (const std::string& path : *paths) {
      ordered_json row = ordered_json::object();
      append_member(row, "path", path);
      append_member(row, "state", std::string(state));
      sources.push_back(std::move(row));
    }
  }
  const double importance = entry.importance;
  ordered_json fields = ordered_json::object();
  append_member(fields, "key", key);
  append_member(fields, "branch", std::string(branch));
  append_member(fields, "at", at ? ordered_json(*at) : ordered_json(nullptr));
  append_member(fields, "value", std::move(value));
  append_member(fields, "bytes", entry.value ? entry.value->size() : 0);
  append_member(fields, "by", json_opt_string(writer_name(entry.meta)));
  append_member(fields, "importance", std::isfinite(importance) ? ordered_json(importance) : ordered_json(nullptr));
  append_member(fields, "created_seq", entry.created_seq);
  append_member(fields, "last_seq", entry.last_access_seq);
  if (with_ttl)
    append_member(fields, "ttl_commits", entry.ttl_commits ? ordered_json(*entry.ttl_commits) : ordered_json(nullptr));
  append_member(fields, "meta", meta_to_json(entry.meta));
  append_member(fields, "sources", std::move(sources));
  return fields;
}

BrainResult<ordered_json> brain_entry(const BrainContext& context, const BrainQuery& query) {
  auto branch = brain_branch(context, query);
  if (!branch) return Err(std::move(branch).error());
  auto key_param = query_param(query, "key");
  if (!key_param) return Err(BrainError{400, "`key` is needed"});
  const std::string key(*key_param);
  auto at = whole_number_param(query, "at");
  if (!at) return Err(std::move(at).error());

  auto commit = commit_as_of(*context.store, *branch, *at);
  if (!commit) return Err(store_error_reply(commit.error()));
  EntryRef entry = snapshot_get((*commit)->snapshot, key);
  if (!entry) return Err(BrainError{404, "there is no `" + key + "` on " + *branch});

  History history = entry_history(context, *branch, key);
  ordered_json reply = entry_fields(key, *entry, *branch, *at, truncate_with_ellipsis(value_text(*entry), kEntryValueChars),
                                    freshness(context, key), true);
  append_member(reply, "history", std::move(history.rows));
  append_member(reply, "history_truncated", history.truncated);
  return reply;
}

}  // namespace zelvane::brain
