// The arguments record of each MCP tool: one member per argument, bound to
// its JSON key by the tool's rows (table.cpp). The command line fills these
// to call a tool (tool_call in tool_rows.h); the handlers read them.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/acceptance.h"
#include "records/plan_task.h"
#include "tools/args.h"

namespace zelvane::tools {

struct PutArgs {
  std::string key;
  std::string value;
  std::optional<float> importance;
  std::optional<std::vector<float>> embedding;
  std::optional<uint64_t> ttl_commits;
  TextPairs meta;
  std::optional<std::vector<std::string>> sources;
  std::optional<std::string> allow_secret;
  // The sources' hashes as the command line found them: path to hex text or
  // null. Without it the tool hashes them under the session's project root.
  std::optional<ordered_json> source_hashes;
};
struct GetArgs {
  std::string key;
};
struct DeleteArgs {
  std::string key;
};
struct ListArgs {
  std::optional<std::string> prefix;
  std::optional<uint64_t> limit;
};
struct SearchArgs {
  std::optional<std::string> text;
  std::optional<std::vector<float>> embedding;
  std::optional<uint64_t> k;
  std::optional<std::string> prefix;
};
struct ForkArgs {
  std::string name;
  std::optional<std::string> from;
  std::optional<uint64_t> at_seq;
};
struct CheckoutArgs {
  std::string name;
};
struct MergeArgs {
  std::string source;
  std::optional<std::string> target;
  std::optional<std::string> policy;
};
struct DiscardArgs {
  std::string name;
  std::optional<std::string> lesson;
  std::optional<std::string> allow_secret;
};
struct BranchesArgs {};
struct LogArgs {
  std::optional<uint64_t> limit;
};
struct AtArgs {
  uint64_t seq = 0;
  std::optional<std::string> key;
  std::optional<std::string> prefix;
};
struct ResumeArgs {
  std::optional<std::string> task;
  std::optional<uint64_t> budget;
  std::optional<bool> since_last_only;
  std::optional<std::string> namespace_;
};
// The task tool's name: its callers tell its calls apart by it.
inline constexpr std::string_view kTaskToolName = "zelvane_task";
struct TaskArgs {
  std::string action;
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> detail;
  std::vector<std::string> depends_on;
  std::optional<std::string> accept;
  std::optional<uint64_t> timeout_seconds;
  std::optional<std::vector<PlanTask>> tasks;
  std::optional<uint64_t> lease_seconds;
  std::optional<std::string> fork;
  std::optional<std::string> status;
  std::optional<std::string> allow_secret;
  std::optional<std::string> namespace_;
  // Sent by the command line only: the plan file the tasks came from, and
  // the acceptance run it made for a done.
  std::optional<std::string> plan_file;
  std::optional<Acceptance> acceptance;
};
struct HandoffArgs {
  std::string summary;
  std::vector<std::string> done;
  std::vector<std::string> next;
  std::vector<std::string> blockers;
  std::vector<std::string> questions;
  std::optional<std::string> allow_secret;
  std::optional<std::string> namespace_;
};
struct DiffArgs {
  std::string a;
  std::string b;
};

}  // namespace zelvane::tools
