// The tool dispatcher: the name check, the branch every tool resolves, and
// the tool's handler; the traits of a call; the texts and replies of tool
// errors.
#include "tools/dispatch.h"

#include "tools/table.h"
#include "tools/tool_rows.h"

namespace zelvane::tools {

namespace {

// The table's names in its order, taken once (the names are static texts).
const std::vector<std::string_view>& known_tool_names() {
  // Built by the first caller, while other threads arriving at that moment wait; later calls share
  // the finished list.
  static const std::vector<std::string_view> names = tool_names();
  return names;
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
  // Every alternative of the error needs an overload in Visitor, or this line does not compile.
  return std::visit(Visitor{}, data_);
}

const upkeep::SecretFinding* ToolError::secret_finding() const {
  // The pointer leads into this error, so it must not outlive it. It is null for the other kinds,
  // which lets callers test the pointer instead of the kind.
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
  auto ns = NamespaceCodec::read(arguments, "namespace");
  if (!ns.ok()) return Err(std::move(ns).error());
  // A read that succeeds can still hold no namespace; only then does the session's apply. An
  // unusable name was returned as an error above and does not fall back.
  return ns->value_or(session_namespace(session));
}

bool tool_may_wait(std::string_view name) {
  const auto* d = find_declaration(name);
  // An unknown name counts as not waiting.
  return d && d->waits;
}

bool declared_call_is_brief(const ToolDeclaration& d, bool slow_argument_given, bool writes_wait_for_flush) {
  // A read is brief whatever the two flags say. A write needs both to be false, and a tool of
  // another brevity is not brief at all.
  if (d.brevity == Brief::kRead) return true;
  return d.brevity == Brief::kWrite && !writes_wait_for_flush && !slow_argument_given;
}

bool tool_call_is_brief(std::string_view name, const ordered_json& arguments, bool writes_wait_for_flush) {
  const auto* d = find_declaration(name);
  if (!d) return false;
  bool slow = false;
  if (d->slow_if_given) {
    // Arguments that are not an object cannot show whether the slow argument is absent, so they
    // count as slow.
    slow = !arguments.is_object();
    // The declaration names the slow argument by its member, while the call uses the row's key, so
    // the rows translate one to the other. Presence alone counts, even with a null value.
    for (const auto& row : d->args)
      if (row.member == d->slow_if_given && arguments.is_object()) slow = arguments.contains(row.key);
  }
  return declared_call_is_brief(*d, slow, writes_wait_for_flush);
}

ToolOutcome dispatch_tool(ToolSession& session, std::string_view name, const ordered_json& args) {
  const auto* d = find_declaration(name);
  // The name is checked before the branch, so an unknown tool with a malformed branch is reported
  // as an unknown tool.
  if (!d) return Err(ToolError(ToolError::UnknownTool{std::string(name)}));
  std::string branch;
  if (const auto* given = find_arg(args, kBranchArg)) {
    // A branch of the wrong type is refused here, before the handler runs, and does not fall back
    // to the session's branch.
    if (!given->is_string()) return Err(ToolError(ToolError::Message{wrong_type_text(kBranchArg, kAString, *given)}));
    branch = given->get<std::string>();
  } else {
    branch = session_current_branch(session);
  }
  return d->run(*d, session, branch, args);
}

}  // namespace zelvane::tools
