// Fact rows; see facts.h.
#include "exec/facts.h"

#include "tools/fact_records.h"
#include "tools/rows.h"

namespace zelvane::exec {

// Builds a row for an entry that names sources and returns nothing for others; fact_view_of_entry
// comes last because it completes the row already begun.
std::optional<ordered_json> next_fact_row(const std::string& key, const Entry& entry, const SidecarState& state) {
  if (!tools::entry_has_sources(entry.meta)) return std::nullopt;
  ordered_json row = ordered_json::object();
  row["key"] = key;
  row["value"] = tools::value_text(entry);
  row["by"] = tools::written_by_json(entry);
  tools::fact_view_of_entry(row, key, entry, state);
  return row;
}

}  // namespace zelvane::exec
