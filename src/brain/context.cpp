#include "brain/context.h"

#include <mutex>
#include <utility>

#include "board/claims.h"
#include "persist/namespace.h"
#include "platform/unicode.h"
#include "tools/events.h"
#include "upkeep/facts.h"

namespace zelvane::brain {
namespace {

// The kinds whose keys make a project show in the namespace picker.
bool is_memory_kind(std::string_view kind) {
  return kind == "fact" || kind == "task" || kind == "note" || kind == "lesson" || kind == "handoff" ||
         kind == "decision";
}

std::vector<std::string> inner_keys(const BrainContext& context, std::string_view ns, bool stale) {
  if (!context.shared || !context.shared->sidecar) return {};
  const SidecarState& state = *context.shared->sidecar;
  std::lock_guard lock(state.mu);
  const auto& table = stale ? state.data.stale : state.data.fresh;
  auto it = table.find(std::string(ns));
  if (it == table.end()) return {};
  return std::vector<std::string>(it->second.begin(), it->second.end());
}

}  // namespace

ordered_json empty_autopilot_view(std::string_view ns) {
  ordered_json view = ordered_json::object();
  append_member(view, "namespace", std::string(ns));
  append_member(view, "open", ordered_json::array());
  append_member(view, "kept_forks", ordered_json::array());
  append_member(view, "orphans", ordered_json::array());
  append_member(view, "journal", ordered_json::array());
  return view;
}

std::optional<std::string_view> query_param(const BrainQuery& query, std::string_view name) {
  auto it = query.find(std::string(name));
  if (it == query.end() || it->second.empty()) return std::nullopt;
  return std::string_view(it->second);
}

BrainResult<std::string> brain_branch(const BrainContext& context, const BrainQuery& query) {
  std::string branch(query_param(query, "branch").value_or(default_branch_name(*context.store)));
  if (!has_branch(*context.store, branch)) return Err(BrainError{404, "there is no branch `" + branch + "`"});
  return branch;
}

BrainResult<std::string> brain_namespace(const BrainContext& context, const BrainQuery& query,
                                         std::string_view branch) {
  if (auto ns = query_param(query, "ns")) {
    if (auto reason = persist::check_namespace(*ns)) return Err(BrainError{400, "`ns`: " + std::string(*reason)});
    return std::string(*ns);
  }
  std::vector<daemon::ClientEntry> clients = snapshot_table(context);
  if (!clients.empty()) return clients.front().namespace_;
  auto projects = projects_in_branch(context, branch);
  if (!projects) return Err(std::move(projects).error());
  if (!projects->empty()) return projects->front();
  return std::string(persist::kDefaultNamespace);
}

BrainResult<std::optional<uint64_t>> whole_number_param(const BrainQuery& query, std::string_view name) {
  auto text = query_param(query, name);
  if (!text) return std::optional<uint64_t>();
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint64_t number = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) {
      ok = false;
      break;
    }
    number = number * 10 + digit;
  }
  if (!ok)
    return Err(BrainError{400, "`" + std::string(name) + "` must be a whole number, got `" + std::string(*text) + "`"});
  return std::optional<uint64_t>(number);
}

BrainResult<std::vector<std::string>> projects_in_branch(const BrainContext& context, std::string_view branch) {
  auto head = head_commit(context, branch);
  if (!head) return Err(std::move(head).error());
  std::set<std::string, std::less<>> projects;
  (*head)->snapshot.for_each([&](std::string_view key, const EntryRef&) {
    auto colon = key.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    std::string_view rest = key.substr(colon + 1);
    std::string_view kind = rest.substr(0, rest.find(':'));
    if (is_memory_kind(kind) && !projects.contains(key.substr(0, colon))) projects.emplace(key.substr(0, colon));
  });
  return std::vector<std::string>(projects.begin(), projects.end());
}

BrainError store_error_reply(const StoreError& error) { return BrainError{404, error.text()}; }

BrainResult<CommitRef> head_commit(const BrainContext& context, std::string_view branch) {
  auto id = branch_head_id(*context.store, branch);
  if (!id) return Err(store_error_reply(id.error()));
  auto commit = commit_by_id(*context.store, *id);
  if (!commit) return Err(store_error_reply(commit.error()));
  return std::move(commit).value();
}

StoreResult<CommitRef> commit_as_of(const BranchStore& store, std::string_view branch, std::optional<uint64_t> at) {
  return at ? store_at(store, branch, *at) : branch_head_commit(store, branch);
}

BrainResult<BrainScope> brain_scope(const BrainContext& context, const BrainQuery& query) {
  auto branch = brain_branch(context, query);
  if (!branch) return Err(std::move(branch).error());
  auto ns = brain_namespace(context, query, *branch);
  if (!ns) return Err(std::move(ns).error());
  auto at = whole_number_param(query, "at");
  if (!at) return Err(std::move(at).error());
  return BrainScope{std::move(branch).value(), std::move(ns).value(), *at};
}

std::vector<daemon::ClientEntry> snapshot_table(const BrainContext& context) {
  if (!context.clients) return {};
  return context.clients->snapshot_clients();
}

std::vector<std::string> stale_keys(const BrainContext& context, std::string_view ns) {
  return inner_keys(context, ns, true);
}

std::vector<std::string> fresh_keys(const BrainContext& context, std::string_view ns) {
  return inner_keys(context, ns, false);
}

std::string_view freshness_word(const std::set<std::string>& stale, const std::set<std::string>& fresh,
                                const std::string& key) {
  return stale.count(key) ? "stale" : fresh.count(key) ? "fresh" : "unverified";
}

std::vector<Briefing> namespace_briefings(const BrainContext& context, std::string_view ns) {
  if (!context.shared || !context.shared->sidecar) return {};
  const SidecarState& state = *context.shared->sidecar;
  std::lock_guard lock(state.mu);
  auto it = state.data.briefings.find(std::string(ns));
  if (it == state.data.briefings.end()) return {};
  return it->second;
}

std::optional<HeldClaim> live_claim(const BrainContext& context, std::string_view key) {
  if (!context.shared || !context.shared->claims) return std::nullopt;
  auto claim = board::live_claim(*context.shared->claims, key);
  if (!claim) return std::nullopt;
  return HeldClaim{std::move(claim->holder), claim->seconds_left};
}

std::vector<std::pair<std::string, std::string>> namespace_live_claims(const BrainContext& context,
                                                                       std::string_view ns) {
  std::vector<std::pair<std::string, std::string>> live;
  if (!context.shared || !context.shared->claims) return live;
  board::ClaimTable& table = *context.shared->claims;
  const std::string prefix = std::string(ns) + ":";
  std::lock_guard lock(table.mutex());
  const board::Ticks now = table.now();
  for (auto it = table.claims().lower_bound(prefix); it != table.claims().end() && it->first.starts_with(prefix); ++it)
    if (board::claim_live(it->second, now)) live.emplace_back(it->first, it->second.holder);
  return live;
}

ordered_json autopilot_panel(const BrainContext& context, std::string_view ns) {
  return context.autopilot ? context.autopilot(ns) : empty_autopilot_view(ns);
}

std::string truncate_with_ellipsis(std::string_view text, size_t n) {
  size_t at = 0;
  size_t taken = 0;
  while (at < text.size() && taken < n) {
    platform::next_code_point(text, at);
    ++taken;
  }
  std::string out(text.substr(0, at));
  if (at < text.size()) out += "\u2026";
  return out;
}

std::string value_text(const Entry& entry) {
  return entry.value ? platform::utf8_lossy(*entry.value) : std::string();
}

std::optional<std::string> writer_name(const Meta& meta) {
  auto it = meta.find(std::string(kWriterStamp));
  if (it == meta.end()) return std::nullopt;
  return tools::client_display_name(it->second);
}

ordered_json meta_to_json(const Meta& meta) {
  ordered_json object = ordered_json::object();
  for (const auto& [name, value] : meta)
    if (name != upkeep::kMetaSources) append_member(object, name, value);
  return object;
}

ordered_json json_opt_string(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace zelvane::brain
