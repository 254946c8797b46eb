// Fact rows; see facts.h.
#include "exec/facts.h"

#include "exec/readers.h"
#include "tools/fact_records.h"
#include "tools/rows.h"

namespace zelvane::exec {

std::optional<ordered_json> next_fact_row(const std::string& key, const Entry& entry, const SidecarState& state) {
  if (!tools::entry_has_sources(entry.meta)) return std::nullopt;
  ordered_json row = ordered_json::object();
  row["key"] = key;
  row["value"] = tools::value_text(entry);
  const auto by = entry.meta.find(std::string(tools::kMetaBy));
  row["by"] = by != entry.meta.end() ? ordered_json(by->second) : ordered_json(nullptr);
  tools::fact_view_of_entry(row, key, entry, state);
  return row;
}

}  // namespace zelvane::exec
