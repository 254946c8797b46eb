// The client's step around a write; see write_step.h.
#include "client/write_step.h"

#include <map>
#include <variant>

#include "client/source_hashes.h"
#include "tools/board_helpers.h"
#include "tools/task_tool.h"

namespace zelvane::client {

std::optional<DoneTask> WriteStep::prepare_tool_call(std::string_view tool, ordered_json& args, std::string_view ns) {
  tools::drop_agent_acceptance(tool, args);
  add_source_hashes(tool, args, root_, cache_, env_);
  return done_task(tool, args, ns);
}

Status<std::string> WriteStep::prepare_command(Command& command) {
  auto* put = std::get_if<command::Put>(&command);
  if (put == nullptr || put->sources.empty()) return {};
  auto paths = upkeep::check_source_paths(put->sources);
  if (!paths) return Err(std::move(paths).error());
  ordered_json value = source_hashes_value(*paths, root_, cache_, env_);
  std::map<std::string, std::optional<std::string>> map;
  for (auto& [path, hash] : value.items())
    map[path] = hash.is_string() ? std::optional<std::string>(hash.get<std::string>()) : std::nullopt;
  put->source_hashes = std::move(map);
  return {};
}

Result<std::optional<Acceptance>, std::string> WriteStep::acceptance(std::string_view id,
                                                                     const std::optional<ordered_json>& record) const {
  if (!record) return std::optional<Acceptance>();
  return tools::run_acceptance(root_, id, *record);
}

std::optional<protocol::FactReport> WriteStep::fact_report(ordered_json& value, std::string client,
                                                           std::optional<std::string> ns) {
  upkeep::FactTally tally = upkeep::fact_freshness_of(value, root_, cache_, env_);
  if (tally.facts.empty()) return std::nullopt;
  return protocol::FactReport{std::move(client), std::move(ns), std::move(tally.facts)};
}

}  // namespace zelvane::client
