#include "records/plan_file.h"

#include "toml/document.h"

namespace zelvane::toml {
namespace {

const RecordDecl& plan_file_decl() {
  static const RecordDecl decl{"PlanFile",
                               {{"description", FieldMode::kOptional}, {"task", FieldMode::kDefaulted}},
                               true};
  return decl;
}

const RecordDecl& plan_task_decl() {
  static const RecordDecl decl{"PlanTask",
                               {{"id", FieldMode::kRequired},
                                {"title", FieldMode::kRequired},
                                {"detail", FieldMode::kDefaulted},
                                {"depends_on", FieldMode::kDefaulted},
                                {"accept", FieldMode::kDefaulted},
                                {"timeout_seconds", FieldMode::kDefaulted}},
                               true};
  return decl;
}

}  // namespace

TomlResult<size_t> plan_task_field_bytes(std::string_view key) {
  const RecordDecl& decl = plan_task_decl();
  std::vector<std::string_view> keys;
  for (size_t i = 0; i < decl.fields.size(); ++i) {
    if (decl.fields[i].key == key) return i;
    keys.push_back(decl.fields[i].key);
  }
  return Err(TomlReadError("unknown field `" + std::string(key) + "`, expected " + expected_words(keys)));
}

TomlResult<PlanTask> read_plan_task(const TomlNode& value) {
  PlanTask task;
  auto st = read_toml_record(value, plan_task_decl(), [&](size_t field, const TomlNode& v) -> TomlStatus {
    switch (field) {
      case 0: return assign_to(task.id, read_toml_text(v));
      case 1: return assign_to(task.title, read_toml_text(v));
      case 2: return assign_to(task.detail, read_toml_text(v));
      case 3: return assign_to(task.depends_on, read_toml_text_list(v));
      case 4: return assign_to(task.accept, read_toml_text(v));
      default: return assign_to(task.timeout_seconds, read_toml_u64(v));
    }
  });
  if (!st.ok()) return Err(std::move(st).error());
  return task;
}

TomlResult<std::vector<PlanTask>> read_plan_task_list(const TomlNode& value) {
  return read_toml_list<PlanTask>(value, read_plan_task);
}

TomlResult<PlanFile> read_plan_file(const TomlNode& root) {
  PlanFile plan;
  auto st = read_toml_record(root, plan_file_decl(), [&](size_t field, const TomlNode& v) -> TomlStatus {
    if (field == 0) return assign_to(plan.description, read_toml_text(v));
    return assign_to(plan.task, read_plan_task_list(v));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return plan;
}

TomlResult<PlanFile> read_plan_text(std::string_view text) {
  return read_toml_document<PlanFile>(text, read_plan_file);
}

}  // namespace zelvane::toml
