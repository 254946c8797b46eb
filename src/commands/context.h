// What the command's handlers share to learn where and for whom they work:
// the failure a handler returns (CommandError), the project namespace and
// root, the data directory of a command, the machine policy's switches, the
// styled note line, and the tool-session context that command-line and stdio
// runs hand to the tool layer. Plain functions without state of their own;
// any thread may call them (the policy is read through its once-loaded copy).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command.h"
#include "persist/namespace.h"
#include "persist/policy.h"
#include "platform/env.h"
#include "render/style.h"
#include "zelvane/result.h"
#include "zelvane/store.h"
#include "zelvane/store_error.h"

namespace zelvane::tools {
class ToolSession;
}

namespace zelvane::commands {

class Output;

// The failure a handler returns: a message, or a store error shown by its own
// text. The dispatcher, not the handler, prints it.
class CommandError {
 public:
  CommandError() = default;
  CommandError(std::string message) : value_(std::move(message)) {}  // NOLINT: implicit on purpose
  CommandError(const char* message) : value_(std::string(message)) {}  // NOLINT
  CommandError(StoreError error) : value_(std::move(error)) {}         // NOLINT

  std::string text() const;
  // The store error, when the failure is one.
  const StoreError* store_error() const { return std::get_if<StoreError>(&value_); }

 private:
  std::variant<std::string, StoreError> value_;
};

using CommandStatus = Status<CommandError>;

// How a handler renders text for standard output; worked out once per run.
using OutputStyle = render::TermStyle;

// The project namespace from `--namespace` (when given), ZELVANE_NAMESPACE
// (unset or not UTF-8 counts as absent) and the working directory, with where
// it came from; or the refusal text.
Result<persist::ResolvedNamespace, std::string> resolve_namespace(const std::optional<std::string>& option,
                                                                  platform::Env& env = platform::Env::system());

// The nearest directory at or above the working directory that holds ".git",
// else the working directory (the empty path when it cannot be read).
std::filesystem::path project_root_of_cwd(platform::Env& env = platform::Env::system());

// A data directory named on the command line (`--data-dir`), checked where it
// is read: an empty one is refused, a relative one is made absolute against
// the working directory, once. Nothing stays nothing.
Result<std::optional<std::string>, std::string> checked_data_dir_option(const std::optional<std::string>& text,
                                                                        platform::Env& env = platform::Env::system());

// The data directory of a command from its global `--data-dir`, under the
// machine policy's pin; or the refusal's text.
Result<std::filesystem::path, std::string> command_data_dir(const GlobalArgs& global,
                                                            platform::Env& env = platform::Env::system());

// The data directory of a command that opens its store itself (`mcp`,
// `serve`, `crash-writer`), settled under the machine policy's pin into
// `args.data_dir`; nothing changes for an in-memory store. Error: the
// refusal's text.
Status<std::string> pin_persist_data_dir(PersistArgs& args, const PolicyOutcome& policy = machine_policy(),
                                         platform::Env& env = platform::Env::system());

// The machine policy's switches, as loaded once for the process (the forms
// under a given policy outcome live beside the policy).
using zelvane::policy_allows;
using zelvane::policy_refusal_text;
bool policy_allows(PolicyFeature feature);
bool policy_switched_off(PolicyFeature feature);
std::string policy_refusal_text(PolicyFeature feature);

// A note as it is to be printed (dim when the style has colour); the caller
// writes it and a newline.
std::string styled_note_text(const OutputStyle& style, std::string_view text);

// "cannot write output: {}": every handler's failure to write its results.
CommandError write_error_text(const platform::OsError& error);
// Writes `text` to the output; a failed write is the handler's error.
CommandStatus print_text(Output& out, std::string_view text);

// The items with `separator` between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator);
// `text` with blanks after it up to `width` bytes.
std::string padded(std::string_view text, size_t width);

// The path rebuilt component by component without touching the file system:
// the root kept, "." dropped, ".." taking away the component before it
// (nothing when there is none).
std::filesystem::path normalise_path(const std::filesystem::path& path);

// A tool session of the tool layer on `store` whose namespace is `ns` (which
// must be a valid namespace); no event sink.
std::shared_ptr<tools::ToolSession> new_cli_tool_context(std::shared_ptr<BranchStore> store, std::string ns);

}  // namespace zelvane::commands
