// The actions of `task`, `plan` and `autopilot`: one declaration each, with
// its fields. Everything else about them (grammar, conversion, JSON form)
// is generic code over these tables.
#include "cli/command_json.h"
#include "cli/declarations.h"
#include "cli/variant_table.h"
#include "records/acceptance.h"
#include "records/plan_task.h"

namespace zelvane::cli {
namespace {

constexpr std::string_view kTaskStatuses[] = {"ready",   "blocked",    "open", "claimed",
                                              "done",    "unfinished", "all"};

Json acceptance_json(const std::optional<Acceptance>& a) {
  return a ? acceptance_to_json(*a) : Json(nullptr);
}

Json plan_tasks_json(const std::optional<std::vector<PlanTask>>& tasks) {
  if (!tasks) return nullptr;
  Json out = Json::array();
  for (const auto& t : *tasks) out.push_back(plan_task_to_json(t));
  return out;
}

const auto& task_actions() {
  using namespace task_action;
  static const auto table = make_variant_table<TaskAction>(
      "TaskAction",
      variant<Add>(
          "add", "Add", "Add a task",
          {positional<&Add::title>("title", "TITLE").required().help("What the task is, in a line"),
           option<&Add::id>("id", "id", "ID").help("Its id. Leave it out for the next number"),
           option<&Add::detail>("detail", "detail", "DETAIL").help("Anything more it needs"),
           option<&Add::depends_on>("depends_on", "depends-on", "ID")
               .help("A task that must be done first; repeat for several"),
           option<&Add::accept>("accept", "accept", "COMMAND")
               .help("A command that exits 0 in the project when the task is done. It runs only "
                     "if the repository's plan file holds the same command"),
           option<&Add::timeout_seconds>("timeout_seconds", "timeout", "SECONDS")
               .help("How long that command may take, in seconds (at most 3600)")}),
      variant<Claim>("claim", "Claim", "Claim a task, so nobody else starts it",
                     {positional<&Claim::id>("id", "ID").required().help("The task's id"),
                      option<&Claim::lease>("lease", "lease", "LEASE")
                          .help("How long the claim lasts, in seconds")}),
      variant<Renew>("renew", "Renew", "Keep a claim alive",
                     {positional<&Renew::id>("id", "ID").required().help("The task's id")}),
      variant<Release>("release", "Release", "Give a claimed task back, still open",
                       {positional<&Release::id>("id", "ID").required().help("The task's id")}),
      variant<Done>(
          "done", "Done",
          "Mark a task done. A task with an acceptance command is done only when that command "
          "exits 0 here; if it fails the task is reopened and a lesson recorded",
          {positional<&Done::id>("id", "ID").required().help("The task's id"),
           option<&Done::fork>("fork", "fork", "BRANCH")
               .help("For a maintenance task: the fork the work was done on, to be checked and "
                     "merged"),
           sender<&Done::acceptance, &acceptance_from_json, &acceptance_json>("acceptance")}),
      variant<List>("list", "List", "List tasks",
                    {option<&List::status>("status", "status", "STATUS")
                         .choices(kTaskStatuses)
                         .help("Which: ready, blocked, open, claimed, done, unfinished or all")}));
  return table;
}

constexpr const char* kPlanFileHelp =
    "The plan file. Defaults to zelvane-plan.toml at the top of the project";

const auto& plan_actions() {
  using namespace plan_action;
  static const auto table = make_variant_table<PlanAction>(
      "PlanAction",
      variant<Write>(
          "write", "Write",
          "Put a plan file's tasks on the board, in one step. A task already there is replaced "
          "only while it is open and unclaimed",
          {positional<&Write::file>("file", "FILE").help(kPlanFileHelp),
           sender<&Write::tasks, &read_json_opt_plan_tasks, &plan_tasks_json>("tasks"),
           sender<&Write::plan_file, &read_json_optional<&read_json_string>,
                  &Optional<Text>::to_json>("plan_file")}),
      variant<Check>(
          "check", "Check",
          "Check a plan file without writing anything: its shape, its ids, and that it has no "
          "cycle",
          {positional<&Check::file>("file", "FILE").help(kPlanFileHelp)}),
      variant<Show>("show", "Show",
                    "Show the board as a plan: what is ready, what is blocked and by what, who "
                    "holds what, and what is done"),
      variant<New>(
          "new", "New", "Start a plan file from a template, to fill in and then write",
          {option<&New::template_>("template", "template", "TEMPLATE")
               .required()
               .help("Which template; `zelvane plan templates` lists them"),
           positional<&New::file>("file", "FILE")
               .help("Where to write it. Defaults to zelvane-plan.toml at the top of the "
                     "project"),
           flag<&New::force>("force", "force").help("Replace a file that is already there")}),
      variant<Templates>(
          "templates", "Templates",
          "List the templates `zelvane plan new` can start from: the built-in ones and any of "
          "your own in the data directory's `plans` folder"));
  return table;
}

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

std::vector<CommandSpec> task_action_specs() { return task_actions().specs(); }
std::vector<CommandSpec> plan_action_specs() { return plan_actions().specs(); }
std::vector<CommandSpec> autopilot_action_specs() { return autopilot_actions().specs(); }

Result<TaskAction, ConvertError> task_action_from_matches(const Matches& task) {
  return task_actions().from_matches(task);
}
Result<PlanAction, ConvertError> plan_action_from_matches(const Matches& plan) {
  return plan_actions().from_matches(plan);
}
Result<AutopilotAction, ConvertError> autopilot_action_from_matches(const Matches& autopilot) {
  return autopilot_actions().from_matches(autopilot);
}

}  // namespace zelvane::cli

namespace zelvane {

ordered_json task_action_serialize(const TaskAction& a) { return cli::task_actions().to_json(a); }
ordered_json plan_action_serialize(const PlanAction& a) { return cli::plan_actions().to_json(a); }
ordered_json autopilot_action_serialize(const AutopilotAction& a) {
  return cli::autopilot_actions().to_json(a);
}
ordered_json acceptance_serialize(const Acceptance& a) { return acceptance_to_json(a); }

Result<TaskAction, JsonError> task_action_deserialize(JsonReader& r) {
  return cli::task_actions().read_json(r);
}
Result<PlanAction, JsonError> plan_action_deserialize(JsonReader& r) {
  return cli::plan_actions().read_json(r);
}
Result<AutopilotAction, JsonError> autopilot_action_deserialize(JsonReader& r) {
  return cli::autopilot_actions().read_json(r);
}

}  // namespace zelvane
