// The handlers of the tools, one per tool, and the small helpers they
// share. Internal to the tool layer: call them only through dispatch_tool.
// Each handler reads its own arguments through its rows, in its fixed order,
// and stops at the first refusal; `branch` is the branch the dispatcher
// resolved.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"
#include "tools/args.h"
#include "tools/tool_args.h"
#include "tools/tool_result.h"
#include "tools/tool_rows.h"

namespace zelvane::upkeep {
struct FlagScan;
}  // namespace zelvane::upkeep

namespace zelvane::tools {

class ToolSession;

// Creates the project's maintenance tasks on the branch and, with an event
// sink, announces each one as a "maintain" event; the store's error else.
// With `scan`, the flag scan made on the way (if any) is left there.
Status<ToolError> refresh_maintenance(ToolSession& s, const std::string& branch, const std::string& ns,
                                      upkeep::FlagScan* scan = nullptr);

}  // namespace zelvane::tools

namespace zelvane::tools::arms {

inline Err<ToolError> message(std::string text) { return Err(ToolError(ToolError::Message{std::move(text)})); }
inline Err<ToolError> store_failure(StoreError error) {
  return Err(ToolError(ToolError::StoreFailure{std::move(error)}));
}

// Unwraps an argument reader's result into `out`, or returns its Message.
#define ZELVANE_ARG(out, expr)                                          \
  auto out##_read_ = (expr);                                            \
  if (!out##_read_.ok()) return ::zelvane::tools::arms::message(std::move(out##_read_).error()); \
  auto out = std::move(out##_read_).value()

// Unwraps a store result into `out`, or returns its StoreFailure.
#define ZELVANE_STORE(out, expr)                                        \
  auto out##_got_ = (expr);                                             \
  if (!out##_got_.ok()) return ::zelvane::tools::arms::store_failure(std::move(out##_got_).error()); \
  auto out = std::move(out##_got_).value()

ToolOutcome put(ToolSession& s, const std::string& branch, Args<PutArgs>& a);
ToolOutcome remove(ToolSession& s, const std::string& branch, Args<DeleteArgs>& a);
ToolOutcome get(ToolSession& s, const std::string& branch, Args<GetArgs>& a);
ToolOutcome list(ToolSession& s, const std::string& branch, Args<ListArgs>& a);
ToolOutcome search(ToolSession& s, const std::string& branch, Args<SearchArgs>& a);
ToolOutcome log(ToolSession& s, const std::string& branch, Args<LogArgs>& a);
ToolOutcome at(ToolSession& s, const std::string& branch, Args<AtArgs>& a);
ToolOutcome diff(ToolSession& s, const std::string& branch, Args<DiffArgs>& a);
ToolOutcome branches(ToolSession& s, const std::string& branch, Args<BranchesArgs>& a);
ToolOutcome fork(ToolSession& s, const std::string& branch, Args<ForkArgs>& a);
ToolOutcome checkout(ToolSession& s, const std::string& branch, Args<CheckoutArgs>& a);
ToolOutcome merge(ToolSession& s, const std::string& branch, Args<MergeArgs>& a);
ToolOutcome discard(ToolSession& s, const std::string& branch, Args<DiscardArgs>& a);
ToolOutcome resume(ToolSession& s, const std::string& branch, Args<ResumeArgs>& a);
ToolOutcome handoff(ToolSession& s, const std::string& branch, Args<HandoffArgs>& a);
// The task board (task_tool.cpp).
ToolOutcome task(ToolSession& s, const std::string& branch, Args<TaskArgs>& a);

}  // namespace zelvane::tools::arms
