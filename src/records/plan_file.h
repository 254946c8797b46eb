// Reader of plan documents (the project's zelvane-plan.toml and the plan
// templates): the root record PlanFile and its PlanTask records. Both records
// are strict. Stateless; any thread may call.
#pragma once

#include <string_view>
#include <vector>

#include "records/plan_task.h"
#include "toml/readers.h"

namespace zelvane::toml {

// Root record reader, for read_document_record.
TomlResult<PlanFile> read_plan_file(const TomlNode& root);
TomlResult<std::vector<PlanTask>> read_plan_task_list(const TomlNode& value);
// One task: a table, or an array in the array form (id, title, ...).
TomlResult<PlanTask> read_plan_task(const TomlNode& value);
// The index of a task key in declaration order, or the unknown-field refusal.
TomlResult<size_t> plan_task_field_bytes(std::string_view key);

// Parses and reads a whole plan text.
TomlResult<PlanFile> read_plan_text(std::string_view text);

}  // namespace zelvane::toml
