#include "brain/diff_view.h"

#include <utility>

#include "base/value_preview.h"

namespace zelvane::brain {
namespace {

ordered_json side_preview(const Snapshot& side, const std::string& key) {
  EntryRef entry = snapshot_get(side, key);
  return entry ? ordered_json(value_preview(entry)) : ordered_json(nullptr);
}

}  // namespace

void brain_diff_rows(const std::vector<DiffChange>& changes, size_t limit, const Snapshot& a, const Snapshot& b,
                     ordered_json& rows) {
  for (size_t i = 0; i < changes.size() && i < limit; ++i) {
    ordered_json row = ordered_json::object();
    append_member(row, "key", changes[i].key);
    append_member(row, "kind", diff_kind_word(changes[i].kind));
    append_member(row, "a", side_preview(a, changes[i].key));
    append_member(row, "b", side_preview(b, changes[i].key));
    rows.push_back(std::move(row));
  }
}

BrainResult<ordered_json> brain_diff(const BrainContext& context, const BrainQuery& query) {
  auto a = query_param(query, "a");
  if (!a) return Err(BrainError{400, "`a` is needed"});
  auto b = query_param(query, "b");
  if (!b) return Err(BrainError{400, "`b` is needed"});
  for (std::string_view name : {*a, *b}) {
    if (!has_branch(*context.store, name)) return Err(BrainError{404, "there is no branch `" + std::string(name) + "`"});
  }
  std::optional<std::string> ns;
  if (auto given = query_param(query, "ns")) ns = std::string(*given);

  auto changes = store_diff(*context.store, *a, *b);
  if (!changes) return Err(store_error_reply(changes.error()));
  auto head_a = head_commit(context, *a);
  if (!head_a) return Err(std::move(head_a).error());
  auto head_b = branch_head_commit(*context.store, *b);
  if (!head_b) return Err(store_error_reply(head_b.error()));

  std::vector<DiffChange> kept;
  if (ns) {
    const std::string prefix = *ns + ":";
    for (DiffChange& change : *changes)
      if (change.key.starts_with(prefix)) kept.push_back(std::move(change));
  } else {
    kept = std::move(changes).value();
  }
  ordered_json rows = ordered_json::array();
  brain_diff_rows(kept, kDiffRowLimit, (*head_a)->snapshot, (*head_b)->snapshot, rows);

  ordered_json reply = ordered_json::object();
  append_member(reply, "a", std::string(*a));
  append_member(reply, "b", std::string(*b));
  append_member(reply, "namespace", json_opt_string(ns));
  append_member(reply, "count", kept.size());
  append_member(reply, "changes", std::move(rows));
  append_member(reply, "omitted", kept.size() > kDiffRowLimit ? kept.size() - kDiffRowLimit : 0);
  return reply;
}

}  // namespace zelvane::brain
