// The store-operation executor: runs one store operation of the command
// line, of a batch script or of the daemon's store-operation route against
// one store and gives back what the command prints, as text lines and as a
// JSON value.
// Most operations call the store directly; a put with sources, a discard with
// a lesson, find, task and plan go through one call of the tool layer, so they
// behave exactly as the same tool called by an agent.
//
// Threads: execute_operation runs on the caller's thread and never prints.
// Several operations may share a store and a shared tool state at once; the
// executor takes no lock of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command.h"
#include "json/value.h"
#include "persist/policy.h"
#include "render/operation_output.h"
#include "zelvane/result.h"
#include "zelvane/store.h"
#include "zelvane/store_error.h"

namespace zelvane::tools {
struct SharedToolState;
}

namespace zelvane::exec {

// What the caller knows about the run besides the command. Borrowed.
struct ExecContext {
  std::string ns;                                  // the run's project namespace
  std::optional<std::string> client_name;          // "zelvane-cli" on the store-operation route; none in process
  std::optional<std::filesystem::path> project_root;  // none on the daemon
  std::shared_ptr<tools::SharedToolState> shared;  // sidecar state and board; never null
  PolicyOutcome policy = machine_policy();          // what `maintain on` may do
  // The caller prints the lines only (a script's text output): a put made on
  // the store then leaves the JSON value null.
  bool lines_only = false;
};

// The result of one operation: the lines printed without --json (each one
// printed line, possibly holding line breaks) and the JSON value, an object
// whose first member "op" names the operation.
using Output = OperationOutput;

// Why an operation failed: a store error carried unchanged, or a text.
class ExecError {
 public:
  ExecError() = default;
  ExecError(std::string message) : value_(std::move(message)) {}  // NOLINT: implicit on purpose
  ExecError(StoreError error) : value_(std::move(error)) {}       // NOLINT

  std::string text() const;
  const StoreError* store_error() const { return std::get_if<StoreError>(&value_); }

 private:
  std::variant<std::string, StoreError> value_;
};

using ExecResult = Result<Output, ExecError>;

// The subcommand's word as typed: "crash-writer" for CrashWriter.
std::string command_word(const Command& command);
// True for the store operations, as each command's declaration says.
bool is_store_operation(const Command& command);
// True for the store operations that stay brief: one key's get, delete, or
// put without sources (which reads no file), whose only wait is the log's
// flush. A server may run these on a thread that also serves connections.
// When `writes_wait_for_flush` (the log shares one flush among its writers
// and each write waits for it) only the get is brief: a thread that serves
// connections must not sit through a flush while its other connections wait.
bool is_brief_operation(const Command& command, bool writes_wait_for_flush);

// Runs `command` on `branch` of `store`. Errors: "`run` cannot be executed
// from inside a script", "`zelvane {}` is not an operation on a database",
// the texts of the argument readers, the secret scan and the tools, and the
// store's own errors.
ExecResult execute_operation(const std::shared_ptr<BranchStore>& store, std::string_view branch,
                             const Command& command, const ExecContext& context);

// One call of the tool layer in a session made for it alone, as the command
// line ("zelvane-cli" unless the context names a client, client id "cli"),
// on `branch`. `arguments` must be an object.
Result<ordered_json, ExecError> run_tool(const ExecContext& context, const std::shared_ptr<BranchStore>& store,
                                         std::string_view branch, std::string_view tool, ordered_json arguments);

}  // namespace zelvane::exec
