// Reading and writing PlanTask in JSON.
#include "records/plan_task.h"

#include "json/record.h"

namespace zelvane {

namespace {

using A = JsonAbsent;
constexpr JsonField<PlanTask> kPlanTaskJsonFields[] = {
    {"id", json_member<&PlanTask::id, &read_json_string>, A::kRequired, A::kRequired},
    {"title", json_member<&PlanTask::title, &read_json_string>, A::kRequired, A::kRequired},
    {"detail", json_member<&PlanTask::detail, read_json_optional_string>, A::kDefault, A::kDefault},
    {"depends_on", json_member<&PlanTask::depends_on, &read_json_string_list>, A::kDefault, A::kDefault},
    {"accept", json_member<&PlanTask::accept, read_json_optional_string>, A::kDefault, A::kDefault},
    {"timeout_seconds", json_member<&PlanTask::timeout_seconds, &read_json_optional<&read_json_u64>>,
     A::kDefault, A::kDefault},
};
constexpr JsonRecordShape<PlanTask> kPlanTaskJsonShape{"PlanTask", kPlanTaskJsonFields, /*refuse_unknown=*/true};

constexpr auto kPlanTaskOptStringValue = &optional_from_value<&string_from_value>;
constexpr JsonValueField<PlanTask> kPlanTaskValueFields[] = {
    {"id", json_value_member<&PlanTask::id, &string_from_value>, A::kRequired, A::kRequired},
    {"title", json_value_member<&PlanTask::title, &string_from_value>, A::kRequired, A::kRequired},
    {"detail", json_value_member<&PlanTask::detail, kPlanTaskOptStringValue>, A::kDefault, A::kDefault},
    {"depends_on", json_value_member<&PlanTask::depends_on, &string_list_from_value>, A::kDefault,
     A::kDefault},
    {"accept", json_value_member<&PlanTask::accept, kPlanTaskOptStringValue>, A::kDefault, A::kDefault},
    {"timeout_seconds",
     json_value_member<&PlanTask::timeout_seconds, &optional_from_value<&u64_from_value>>, A::kDefault,
     A::kDefault},
};
constexpr JsonValueShape<PlanTask> kPlanTaskValueShape{"PlanTask", kPlanTaskValueFields, /*refuse_unknown=*/true};

}  // namespace

Result<PlanTask, JsonError> read_plan_task_json(JsonReader& r) { return read_json_struct(r, kPlanTaskJsonShape); }

Result<std::optional<std::vector<PlanTask>>, JsonError> read_json_opt_plan_tasks(JsonReader& r) {
  return read_json_optional<&read_json_list<&read_plan_task_json>>(r);
}

Result<PlanTask, JsonError> plan_task_from_value(const ordered_json& v) {
  return read_json_value_struct(v, kPlanTaskValueShape);
}

Result<std::vector<PlanTask>, JsonError> plan_tasks_from_value(const ordered_json& v) {
  return list_from_value<&plan_task_from_value>(v);
}

Result<size_t, JsonError> plan_task_field(std::string_view key) {
  if (auto i = json_field_index(kPlanTaskJsonShape, key)) return *i;
  std::vector<std::string_view> names;
  for (const auto& f : kPlanTaskJsonFields) names.push_back(f.name);
  return Err(json_unknown_field(key, names));
}

ordered_json plan_task_to_json(const PlanTask& t) {
  ordered_json j = ordered_json::object();
  j["id"] = t.id;
  j["title"] = t.title;
  j["detail"] = t.detail ? ordered_json(*t.detail) : ordered_json(nullptr);
  j["depends_on"] = t.depends_on;
  j["accept"] = t.accept ? ordered_json(*t.accept) : ordered_json(nullptr);
  j["timeout_seconds"] = t.timeout_seconds ? ordered_json(*t.timeout_seconds) : ordered_json(nullptr);
  return j;
}

}  // namespace zelvane
