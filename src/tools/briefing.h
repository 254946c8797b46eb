// The resume briefing: one short JSON object that tells an agent where a
// project stands (the latest handoff, lessons, decisions, facts, open tasks,
// flags and what changed since it last looked), ranked by the agent's task
// and trimmed to a byte budget; what does not fit is counted, never silently
// lost. Also the small views that other results reuse (value_preview,
// briefing_entry_view) and the record kept of a served briefing.
// Read only (it never writes to the store); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "records/sidecar_records.h"
#include "tools/session.h"
#include "tools/since_last.h"
#include "upkeep/flags.h"
#include "zelvane/store.h"

namespace zelvane::tools {

inline constexpr uint64_t kDefaultBriefingBytes = 6144;
inline constexpr uint64_t kMinBriefingBytes = 1024;
inline constexpr uint64_t kMaxBriefingBytes = 65536;
inline constexpr size_t kMaxPreviewChars = 300;

struct ResumeOptions {
  std::optional<uint64_t> budget;
  std::optional<std::string> task;
  std::optional<std::string> current_branch;
  std::optional<SeenPoint> last_seen;
  std::optional<std::string> client;
  bool since_last_only = false;
  // A flag scan made just before, reused while no branch has moved since.
  const upkeep::FlagScan* flags = nullptr;
};

// The byte limit of a briefing: 6144 when not given, else clamped to [1024, 65536].
uint64_t briefing_limit(std::optional<uint64_t> budget);
// (bytes + 3) / 4.
uint64_t approx_tokens(uint64_t bytes);

// At most 300 characters: longer texts become their first 299 and "…", and
// raise `truncated`.
std::string value_preview(std::string_view text, bool& truncated);
// {"key", "value" (the preview of the value as text), "by" (the writer or null)}.
ordered_json briefing_entry_view(std::string_view key, const Entry& entry, bool& truncated);
// A copy in which every object holding "recorded" has it replaced by
// "fact": "unverified" and "stale_sources" (a copy of its "sources"): the
// largest a briefing can grow once its facts are marked.
ordered_json worst_case_facts(const ordered_json& value);
// Sets `budget`.`bytes` and `approx_tokens` to the object's real compact size
// (up to four rounds); nothing for a value without `budget`.`limit_bytes`.
void update_briefing_budget(ordered_json& value);

// The briefing, or the store's error from a listing or the flag scan.
// `shared` gives the task board's views, the facts' recorded hashes and the
// since-last delta; without it there are none of those.
StoreResult<ordered_json> resume_briefing(BranchStore& store, std::string_view branch, std::string_view ns,
                                          const ResumeOptions& options, const SharedToolState* shared);

// The record kept of a served briefing (its `order` left at 0).
Briefing briefing_record(const ordered_json& briefing, std::string_view branch, std::string_view recipient,
                         uint64_t bytes, uint64_t head_seq);

}  // namespace zelvane::tools
