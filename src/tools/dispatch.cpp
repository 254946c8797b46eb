// The tool dispatcher: the name check, the branch every tool resolves, and
// the choice of the tool's arm; the texts and replies of tool errors.
#include "tools/dispatch.h"

#include <unordered_map>

#include "persist/namespace.h"
#include "tools/arms.h"
#include "tools/table.h"
#include "tools/task_tool.h"

namespace zelvane::tools {

namespace {

// The table's names in its order, taken once (the names are static texts).
const std::vector<std::string_view>& known_tool_names() {
  static const std::vector<std::string_view> names = tool_names();
  return names;
}

enum class Arm { Put, Get, Delete, List, Search, Fork, Checkout, Merge, Discard, Branches, Log, At, Resume, Task,
                 Handoff, Diff };

// The arm of each tool of the table (table_test ties the two lists).
std::optional<Arm> arm_of(std::string_view name) {
  static const std::unordered_map<std::string_view, Arm> arms = {
      {"zelvane_put", Arm::Put},           {"zelvane_get", Arm::Get},         {"zelvane_delete", Arm::Delete},
      {"zelvane_list", Arm::List},         {"zelvane_search", Arm::Search},   {"zelvane_fork", Arm::Fork},
      {"zelvane_checkout", Arm::Checkout}, {"zelvane_merge", Arm::Merge},     {"zelvane_discard", Arm::Discard},
      {"zelvane_branches", Arm::Branches}, {"zelvane_log", Arm::Log},         {"zelvane_at", Arm::At},
      {"zelvane_resume", Arm::Resume},     {"zelvane_task", Arm::Task},       {"zelvane_handoff", Arm::Handoff},
      {"zelvane_diff", Arm::Diff}};
  auto it = arms.find(name);
  if (it == arms.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string ToolError::text() const {
  struct Visitor {
    std::string operator()(const UnknownTool& u) const {
      std::string names;
      for (auto n : known_tool_names()) names += (names.empty() ? "" : ", ") + std::string(n);
      return "no tool named `" + u.name + "`; available tools: " + names;
    }
    std::string operator()(const Message& m) const { return m.text; }
    std::string operator()(const StoreFailure& s) const { return s.error.text(); }
    std::string operator()(const SecretRefused& s) const { return s.error.text(); }
  };
  return std::visit(Visitor{}, data_);
}

const upkeep::SecretFinding* ToolError::secret_finding() const {
  const auto* s = as<SecretRefused>();
  return s ? s->error.finding() : nullptr;
}

ordered_json secret_finding_json(const upkeep::SecretFinding& f) {
  ordered_json o = ordered_json::object();
  o["rule"] = f.rule;
  o["field"] = f.field;
  o["line"] = f.line;
  o["column"] = f.column;
  return o;
}

ordered_json tool_error_object(const ToolError& error, std::string_view tool) {
  ordered_json o = ordered_json::object();
  o["error"] = error.text();
  o["tool"] = std::string(tool);
  if (const auto* f = error.secret_finding()) o["secret"] = secret_finding_json(*f);
  return o;
}

Result<std::string, std::string> namespace_argument(const ToolSession& session, const ordered_json& arguments) {
  const auto* v = find_arg(arguments, "namespace");
  if (!v) return session_namespace(session);
  if (!v->is_string()) return Err(wrong_type_text("namespace", kAString, *v));
  const auto& text = v->get_ref<const std::string&>();
  if (auto why = persist::check_namespace(text)) return Err("`namespace` `" + text + "` is not usable: " + std::string(*why));
  return text;
}

bool tool_may_wait(std::string_view name) { return arm_of(name) == Arm::Task; }

bool tool_call_is_brief(std::string_view name, const ordered_json& arguments, bool writes_wait_for_flush) {
  const auto arm = arm_of(name);
  if (arm == Arm::Get) return true;
  if (writes_wait_for_flush) return false;
  if (arm == Arm::Put) return arguments.is_object() && !arguments.contains("sources");
  return arm == Arm::Delete;
}

ToolOutcome dispatch_tool(ToolSession& session, std::string_view name, const ordered_json& args) {
  const auto arm = arm_of(name);
  if (!arm) return Err(ToolError(ToolError::UnknownTool{std::string(name)}));
  std::string branch;
  if (const auto* given = find_arg(args, "branch")) {
    if (!given->is_string()) return arms::message(wrong_type_text("branch", kAString, *given));
    branch = given->get<std::string>();
  } else {
    branch = session_current_branch(session);
  }
  switch (*arm) {
    case Arm::Put: return arms::put(session, branch, args);
    case Arm::Get: return arms::get(session, branch, args);
    case Arm::Delete: return arms::remove(session, branch, args);
    case Arm::List: return arms::list(session, branch, args);
    case Arm::Search: return arms::search(session, branch, args);
    case Arm::Fork: return arms::fork(session, branch, args);
    case Arm::Checkout: return arms::checkout(session, args);
    case Arm::Merge: return arms::merge(session, branch, args);
    case Arm::Discard: return arms::discard(session, args);
    case Arm::Branches: return arms::branches(session);
    case Arm::Log: return arms::log(session, branch, args);
    case Arm::At: return arms::at(session, branch, args);
    case Arm::Diff: return arms::diff(session, args);
    case Arm::Task: return task_tool(session, branch, args);
    case Arm::Resume: return arms::resume(session, branch, args);
    case Arm::Handoff: return arms::handoff(session, branch, args);
  }
  return Err(ToolError(ToolError::UnknownTool{std::string(name)}));  // every arm is handled above
}

}  // namespace zelvane::tools
