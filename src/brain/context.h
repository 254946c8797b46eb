// What every Brain route works with: the context of handles it reads, the
// decoded query, the refusal and the answer, and the shared rules that settle
// a request's branch, namespace and whole-number parameters. Also the read
// side of the daemon's live tables (connected clients, the sidecar's stale
// and fresh sets and briefings, the board's claims): each view takes one lock,
// copies what was asked for and releases it, so no route works on shared
// state while it builds its answer. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/event_hub.h"
#include "json/value.h"
#include "records/sidecar_records.h"
#include "tools/session.h"
#include "zelvane/result.h"
#include "zelvane/store.h"

namespace zelvane::brain {

// The autopilot panel of a namespace: {"namespace", "open", "kept_forks",
// "orphans", "journal"}.
using AutopilotView = std::function<ordered_json(std::string_view ns)>;

// The panel of a daemon without an autopilot: every list empty.
ordered_json empty_autopilot_view(std::string_view ns);

// The sequence number of the oldest commit on the first-parent line from a
// commit, remembered by commit id (ids never change, and neither does the line
// behind one), so that a summary walks only the commits made since the last.
// Any thread; `mu` guards the map.
struct HistoryCache {
  static constexpr size_t kMaxEntries = 4096;  // forgotten all at once beyond this
  std::mutex mu;
  std::map<CommitId, uint64_t> oldest_seq;
};

struct SummaryCache;  // brain/summary.h
struct GraphCache;    // brain/graph.h
struct FlagCache;     // brain/attention.h

// The handles every route reads; copied into each request.
struct BrainContext {
  std::shared_ptr<BranchStore> store;               // never null
  std::shared_ptr<daemon::EventHub> clients;        // null: nobody connected
  std::shared_ptr<tools::SharedToolState> shared;   // the sidecar and the claims; null: no live state
  uint16_t port = 0;
  AutopilotView autopilot;                          // null: empty_autopilot_view
  std::shared_ptr<HistoryCache> history;            // null: every summary walks the whole line
  std::shared_ptr<SummaryCache> summaries;          // null: every summary is made afresh
  std::shared_ptr<GraphCache> graphs;               // null: every graph is made afresh
  std::shared_ptr<FlagCache> flags;                 // null: every attention list scans the flags afresh
};

// Decoded query: one value per key, keys in byte order.
using BrainQuery = std::map<std::string, std::string>;

struct BrainError {
  unsigned status = 404;
  std::string message;
  bool operator==(const BrainError&) const = default;
};

template <typename T>
using BrainResult = Result<T, BrainError>;

// The download of an export: the page with its data.
struct BrainHtml {
  std::string text;
};

// A JSON answer already written out (a kept answer's text).
struct BrainJsonText {
  std::shared_ptr<const std::string> text;  // never null
};

// What a route answers: a JSON value (200), JSON text (200), an HTML
// download (200) or a refusal.
using BrainReply = std::variant<ordered_json, BrainJsonText, BrainHtml, BrainError>;

// --- parameters ----------------------------------------------------------------

// The parameter's value when it is present and not empty.
std::optional<std::string_view> query_param(const BrainQuery& query, std::string_view name);

// `branch`, else the store's default branch; 404 "there is no branch `{}`"
// when the store has no such branch.
BrainResult<std::string> brain_branch(const BrainContext& context, const BrainQuery& query);

// `ns` (checked: 400 "`ns`: {reason}"), else the namespace of the client
// that connected first, else the first project of the branch, else "default".
BrainResult<std::string> brain_namespace(const BrainContext& context, const BrainQuery& query,
                                         std::string_view branch);

// Nothing when absent or empty; an optional "+" and decimal digits that fit
// in 64 bits; else 400 "`{name}` must be a whole number, got `{value}`".
BrainResult<std::optional<uint64_t>> whole_number_param(const BrainQuery& query, std::string_view name);

// The projects of the branch head (keys "<project>:<kind>..." of the six
// memory kinds, project not empty), sorted by bytes, each once.
BrainResult<std::vector<std::string>> projects_in_branch(const BrainContext& context, std::string_view branch);

// 404 with the store's message.
BrainError store_error_reply(const StoreError& error);

// The texts sorted by bytes, each once.
template <typename Range>
std::set<std::string> collect_string_set(const Range& texts) {
  return std::set<std::string>(std::begin(texts), std::end(texts));
}

// The head commit of the branch, or its store error as a refusal.
BrainResult<CommitRef> head_commit(const BrainContext& context, std::string_view branch);

// The commit the branch had at `at` (following first parents from the head),
// else its head.
StoreResult<CommitRef> commit_as_of(const BranchStore& store, std::string_view branch, std::optional<uint64_t> at);

// The view of a route that can look back: `branch`, `ns` and `at`, settled
// in that order by the rules above; the first refusal.
struct BrainScope {
  std::string branch;
  std::string ns;
  std::optional<uint64_t> at;
};
BrainResult<BrainScope> brain_scope(const BrainContext& context, const BrainQuery& query);

// --- live views -------------------------------------------------------------------

// The connected clients (display name, namespace) in the order they connected.
std::vector<daemon::ClientEntry> snapshot_table(const BrainContext& context);

// The namespace's fact keys last found stale, or fresh, in byte order.
std::vector<std::string> stale_keys(const BrainContext& context, std::string_view ns);
std::vector<std::string> fresh_keys(const BrainContext& context, std::string_view ns);

// "stale" when the key is in the stale set, else "fresh" when it is in the
// fresh set, else "unverified".
std::string_view freshness_word(const std::set<std::string>& stale, const std::set<std::string>& fresh,
                                const std::string& key);

// A copy of the namespace's briefing records, oldest first.
std::vector<Briefing> namespace_briefings(const BrainContext& context, std::string_view ns);

struct HeldClaim {
  std::string holder;  // the client name as it claimed
  uint64_t seconds_left = 0;
};
// The live claim on a task key, if any.
std::optional<HeldClaim> live_claim(const BrainContext& context, std::string_view key);

// The live claims on the namespace's keys: (key, holder) in key order.
std::vector<std::pair<std::string, std::string>> namespace_live_claims(const BrainContext& context,
                                                                       std::string_view ns);

// The autopilot panel of the namespace (the empty one without an autopilot).
ordered_json autopilot_panel(const BrainContext& context, std::string_view ns);

// --- texts ----------------------------------------------------------------------

// The first `n` characters of the text, "…" after them when something was cut.
std::string truncate_with_ellipsis(std::string_view text, size_t n);

// The value bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string value_text(const Entry& entry);

// The display name of the entry's writer stamp, if it has one.
std::optional<std::string> writer_name(const Meta& meta);

// The entry's metadata as an object: every meta key but `zelvane.sources`
// (shown as the entry's sources instead), in key order.
ordered_json meta_to_json(const Meta& meta);

// A text, or JSON null.
ordered_json json_opt_string(const std::optional<std::string>& text);

}  // namespace zelvane::brain
