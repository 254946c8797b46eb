// The actions of `autopilot`: one declaration each, with its fields.
// Everything else about them (grammar, conversion, JSON form) is generic
// code over this table.
#include "cli/command_json.h"
#include "cli/declarations.h"
#include "cli/variant_table.h"

namespace zelvane::cli {
namespace {

const auto& autopilot_actions() {
  using namespace autopilot_action;
  static const auto table = make_variant_table<AutopilotAction>(
      "AutopilotAction",
      variant<autopilot_action::Status>(
          "status", "Status",
          "What is in force for this repository: the file, each half, the check, which "
          "clients' hooks are installed, forks left open, memory branches whose git branch is "
          "gone, and what autopilot did lately"),
      variant<On>("on", "On",
                  "Switch autopilot on again in an existing `zelvane-autopilot.toml`"),
      variant<Off>("off", "Off",
                   "Switch autopilot off for this repository: one command, nothing removed. "
                   "`zelvane init --project --autopilot --remove` uninstalls"),
      variant<Rules>("rules", "Rules",
                     "The rules that make a shell command risky, with an example each"),
      variant<Check>(
          "check", "Check",
          "Which rule, if any, a command matches, so nobody has to guess why memory was forked",
          {positional<&Check::command>("command", "COMMAND")
               .required()
               .help("The command line to judge")}),
      variant<Hook>("hook", "Hook",
                    "What a client's hook runs, with the event as JSON on stdin. Prints nothing "
                    "and always exits 0; when Zelvane is not running it does nothing at all",
                    {option<&Hook::client>("client", "client", "ID")
                         .help("The client whose hook this is, by registry id")})
          .hide());
  return table;
}

}  // namespace

std::vector<CommandSpec> autopilot_action_specs() { return autopilot_actions().specs(); }

Result<AutopilotAction, ConvertError> autopilot_action_from_matches(const Matches& autopilot) {
  return autopilot_actions().from_matches(autopilot);
}

}  // namespace zelvane::cli

namespace zelvane {

ordered_json autopilot_action_serialize(const AutopilotAction& a) {
  return cli::autopilot_actions().to_json(a);
}

Result<AutopilotAction, JsonError> autopilot_action_deserialize(JsonReader& r) {
  return cli::autopilot_actions().read_json(r);
}

}  // namespace zelvane
