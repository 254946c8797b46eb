#include "records/plan_file.h"

#include "toml/document.h"
#include "toml/record.h"

namespace zelvane::toml {
namespace {

constexpr TomlField<PlanTask> kPlanTaskFields[] = {
    {"id", FieldMode::kRequired, toml_member<&PlanTask::id, &read_toml_text>},
    {"title", FieldMode::kRequired, toml_member<&PlanTask::title, &read_toml_text>},
    {"detail", FieldMode::kDefaulted, toml_member<&PlanTask::detail, &read_toml_text>},
    {"depends_on", FieldMode::kDefaulted, toml_member<&PlanTask::depends_on, &read_toml_text_list>},
    {"accept", FieldMode::kDefaulted, toml_member<&PlanTask::accept, &read_toml_text>},
    {"timeout_seconds", FieldMode::kDefaulted, toml_member<&PlanTask::timeout_seconds, &read_toml_u64>},
};
constexpr TomlRecordShape<PlanTask> kPlanTask{"PlanTask", kPlanTaskFields, true};

constexpr TomlField<PlanFile> kPlanFileFields[] = {
    {"description", FieldMode::kOptional, toml_member<&PlanFile::description, &read_toml_text>},
    {"task", FieldMode::kDefaulted, toml_member<&PlanFile::task, &read_plan_task_list>},
};
constexpr TomlRecordShape<PlanFile> kPlanFile{"PlanFile", kPlanFileFields, true};

}  // namespace

TomlResult<size_t> plan_task_field_bytes(std::string_view key) { return toml_field_index(kPlanTask, key); }

TomlResult<PlanTask> read_plan_task(const TomlNode& value) { return read_toml_struct(value, kPlanTask); }

TomlResult<std::vector<PlanTask>> read_plan_task_list(const TomlNode& value) {
  return read_toml_list<PlanTask>(value, read_plan_task);
}

TomlResult<PlanFile> read_plan_file(const TomlNode& root) { return read_toml_struct(root, kPlanFile); }

TomlResult<PlanFile> read_plan_text(std::string_view text) {
  return read_toml_document<PlanFile>(text, read_plan_file);
}

}  // namespace zelvane::toml
