/*
 * Handles one hook event, given as JSON text, and returns a short text saying what came of it.
 * autopilot_hook checks its conditions in turn, from the event's name to a running daemon, and the
 * first that fails ends the run with its own text. An event before a tool leads to a fork or edit
 * request; one after a tool, or at stop, goes to settle_step, which asks for the open forks, works
 * out an outcome and sends it. The forks are known to the daemon alone, so the requests carry the
 * client, the namespace and, except at stop, the tool use id to find them by.
 */
#include "autopilot/hook.h"

#include <charconv>
#include <vector>

#include "autopilot/json_members.h"
#include "autopilot/trust.h"
#include "client/daemon_client.h"
#include "json/text.h"
#include "persist/autopilot_file.h"
#include "persist/datadir.h"
#include "persist/namespace.h"
#include "persist/policy.h"
#include "platform/unicode.h"
#include "records/daemon_protocol.h"
#include "records/risky_rules.h"

namespace zelvane::autopilot {
namespace {

using board::CheckOutcome;

// "+"? or "-"? then digits only, within the signed 64-bit range.
std::optional<int64_t> decimal_i64(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so the plus is removed and remembered. That
  // makes "+-5" fail: after a plus the digit loop starts at the first character and meets the
  // minus.
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  if (text.empty() || text == "-") return std::nullopt;
  for (size_t i = text.starts_with('-') && !plus ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits that overflow, such as 9223372036854775808, end here as no number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The lines of a text (a "\r" before "\n" dropped), each trimmed.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A final newline yields one
  // more, empty line: "a\n" gives "a" and "".
  std::vector<std::string_view> lines;
  while (true) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(platform::trim_whitespace(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string tool_output(const HookEvent& event) {
  const std::string out = event.stdout_text.value_or("");
  const std::string err = event.stderr_text.value_or("");
  // Standard error goes last, so when both have text, the last line that exit_code_from_output
  // looks at normally comes from it.
  if (!out.empty() && !err.empty()) return out + "\n" + err;
  return out.empty() ? err : out;
}

// An event without a tool name compares unequal to both texts, so it counts as no shell tool.
bool is_shell_tool(const std::optional<std::string>& tool) { return tool == "Bash" || tool == "PowerShell"; }

bool is_edit_tool(const std::optional<std::string>& tool) {
  return tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit";
}

// Everything a run has found out before it acts on the event.
struct HookSetup {
  std::filesystem::path root;
  toml::FileShape shape;
  std::string ns;
  client::DaemonAddress address;
  std::filesystem::path data_dir;
};

std::string before_shell_command(platform::Runtime& runtime, const HookSetup& setup, const HookEvent& event,
                                 std::string_view client) {
  if (!event.command) return "no command";
  auto rules = toml::compile_project_rules(setup.shape.fork.extra_rules, setup.shape.fork.ignore_rules);
  // Rules that do not compile end the step before the daemon is asked for anything.
  if (!rules) return "the project's rules do not compile";
  const toml::RiskyRule* rule = toml::first_matching_rule(*rules, *event.command);
  // The rules are matched here, so a command that matches none causes no request at all.
  if (!rule) return "not risky";
  const protocol::ForkRequest request{{std::string(client), setup.ns, event.tool_use_id}, rule->name, *event.command};
  auto reply = post_autopilot_request(runtime, setup.address, request);
  if (!reply) return "the daemon could not be told";
  return "forked " + protocol::reply_member_text(reply, protocol::kForkedKey);
}

std::string before_file_edit(platform::Runtime& runtime, const HookSetup& setup, const HookEvent& event,
                             std::string_view client) {
  const std::optional<std::string>& file = event.file_path ? event.file_path : event.notebook_path;
  if (!file) return "no file";
  // Unlike commands, edits are reported without a test here; the limit on files travels along with
  // each. The path is made relative to the root so that one file has one name, whether the event
  // gave "/w/app/x.py" or "x.py".
  const protocol::EditRequest request{{std::string(client), setup.ns, event.tool_use_id},
                                      relative_file_path(setup.root, *file),
                                      setup.shape.fork.max_files.value_or(kDefaultMaxFiles)};
  auto reply = post_autopilot_request(runtime, setup.address, request);
  if (!reply) return "the daemon could not be told";
  return "edit noted; forked " + protocol::reply_member_text(reply, protocol::kForkedKey);
}

// The open forks for `tool_use_id`, the outcome and the settlement; `stop`
// settles every open fork, and with no check keeps them.
std::string settle_step(platform::Runtime& runtime, const HookSetup& setup, const HookEvent& event,
                        std::string_view client, bool stop, platform::Env& env) {
  // Leaving out the tool use id at stop widens the request from the forks of one action to all
  // that are open for this client and namespace.
  const protocol::HookSubject subject{std::string(client), setup.ns, stop ? std::nullopt : event.tool_use_id};
  const std::optional<ordered_json> open =
      open_forks_in_reply(post_autopilot_request(runtime, setup.address, protocol::OpenRequest{subject}));
  // This comes before the check, so a project's check is not run when there is nothing to settle.
  // A failed request ends here too, with the same text.
  if (!open) return stop ? "nothing is open" : "no fork is open for this action";
  // A check runs only where this user switched autopilot on with that
  // check; otherwise the forks are kept and the notice says why.
  const std::optional<std::string> refused =
      setup.shape.fork.check ? untrusted_check_reason(setup.data_dir, setup.root, *setup.shape.fork.check, env)
                             : std::nullopt;
  CheckOutcome outcome;
  // The order decides which evidence wins. A refusal comes first, so that run_check is never
  // reached; then the check's own result; and only without a check does the tool's result count,
  // which a stop event does not have.
  if (refused) {
    outcome.outcome = "none";
  } else if (auto checked = board::run_check(setup.root, setup.shape.fork)) {
    outcome = std::move(*checked);
  } else if (stop) {
    outcome.outcome = "none";
  } else {
    outcome = outcome_from_tool_result(event);
  }
  const protocol::SettleRequest request{subject, outcome, refused};
  auto reply = post_autopilot_request(runtime, setup.address, request);
  if (!reply) return "the daemon could not be told";
  const std::string settled = protocol::reply_member_text(reply, protocol::kSettledKey);
  if (stop) return "settled at stop as " + outcome.outcome + ": " + settled;
  // The number counts the forks listed by the earlier open request, while the text after the colon
  // comes from the reply to the settlement.
  const size_t forks = protocol::list_reply_from_json(*open, protocol::kOpenKey).size();
  return "settled " + std::to_string(forks) + " as " + outcome.outcome + ": " + settled;
}

}  // namespace

std::optional<HookEvent> read_hook_event(std::string_view input) {
  auto parsed = parse_json_text(input);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const ordered_json& v = *parsed;
  // The event name is the only member that must be there; the others stay empty when they are
  // missing, and each later step tests for what it needs.
  auto name = string_member(v, "hook_event_name");
  if (!name) return std::nullopt;
  HookEvent event;
  event.hook_event_name = std::move(*name);
  event.cwd = string_member(v, "cwd");
  event.tool_name = string_member(v, "tool_name");
  event.tool_use_id = string_member(v, "tool_use_id");
  event.error = string_member(v, "error");
  if (const ordered_json* input_object = object_member(v, "tool_input")) {
    event.command = string_member(*input_object, "command");
    event.file_path = string_member(*input_object, "file_path");
    event.notebook_path = string_member(*input_object, "notebook_path");
  }
  if (const ordered_json* response = object_member(v, "tool_response")) {
    // Set for any response object, even one with none of the members read below.
    event.has_tool_response = true;
    event.stdout_text = string_member(*response, "stdout");
    event.stderr_text = string_member(*response, "stderr");
    if (const ordered_json* code = member(*response, "exit_code")) event.exit_code = whole_i64(*code);
  }
  return event;
}

std::optional<ordered_json> post_autopilot_request(platform::Runtime& runtime, const client::DaemonAddress& address,
                                                   const protocol::AutopilotRequest& request) {
  // The client is declared before the task and block_on waits for the task, so the client outlives
  // the request that uses it.
  client::DaemonClient daemon(address);
  auto task = client::daemon_request(daemon, protocol::Route::kAutopilot, protocol::autopilot_request_to_json(request),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(kHookRequestLimit));
  auto ran = runtime.block_on(std::move(task));
  // Three things can go wrong: the runtime, the request itself, or a status other than 200. All
  // give none, so a refusal by the daemon looks the same to callers as no answer.
  if (!ran || !*ran || (*ran)->status != 200) return std::nullopt;
  return std::move((*ran)->body);
}

CheckOutcome outcome_from_tool_result(const HookEvent& event) {
  CheckOutcome outcome;
  // Evidence is taken in a fixed order: the event's error, an "exit:" line at the end of the
  // output, the exit code member, and last the absence of all these, which counts as passed.
  if (event.error) {
    outcome.outcome = "failed";
    // The code may be missing when the error text does not start with one; the outcome is "failed"
    // all the same.
    outcome.exit_code = exit_code_from_error(*event.error);
    outcome.last_line = board::last_nonblank_line(*event.error);
    return outcome;
  }
  const std::string output = tool_output(event);
  // This line outranks the response's exit code: "exit: 2" means failed even if that member says
  // 0.
  if (auto code = exit_code_from_output(output)) {
    outcome.exit_code = code;
    outcome.outcome = *code == 0 ? "passed" : "failed";
    if (*code != 0) {
      // The nearest non-blank line before the "exit:" line.
      std::vector<std::string_view> lines = trimmed_lines(output);
      while (!lines.empty() && lines.back().empty()) lines.pop_back();
      // Removes the "exit:" line itself, once the blank lines after it are gone. For
      // "boom\n\nexit: 2\n" the loops around it drop the blanks on both sides and leave "boom" as
      // the last line.
      if (!lines.empty()) lines.pop_back();
      while (!lines.empty() && lines.back().empty()) lines.pop_back();
      if (!lines.empty()) outcome.last_line = std::string(lines.back());
    }
    return outcome;
  }
  // An exit code of 0 is not handled here but falls through to the passed outcome below.
  if (event.exit_code && *event.exit_code != 0) {
    outcome.outcome = "failed";
    outcome.exit_code = event.exit_code;
    outcome.last_line = board::last_nonblank_line(output);
    return outcome;
  }
  outcome.outcome = "passed";
  outcome.exit_code = 0;
  return outcome;
}

std::optional<int64_t> exit_code_from_error(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  first = platform::trim_whitespace(first);
  constexpr std::string_view kPrefix = "Exit code ";
  if (!first.starts_with(kPrefix)) return std::nullopt;
  // The whole rest of the first line must be a number: "Exit code 2" gives 2, while "Exit code 2:
  // stopped" gives none.
  return decimal_i64(platform::trim_whitespace(first.substr(kPrefix.size())));
}

std::optional<int64_t> exit_code_from_output(std::string_view text) {
  const std::optional<std::string> last = board::last_nonblank_line(text);
  constexpr std::string_view kPrefix = "exit:";
  // Only the last non-blank line is looked at, so an "exit:" line further up is ordinary output.
  // Space after the colon is optional: "exit:0" and "exit: 0" both give 0.
  if (!last || !std::string_view(*last).starts_with(kPrefix)) return std::nullopt;
  return decimal_i64(platform::trim_whitespace(std::string_view(*last).substr(kPrefix.size())));
}

std::string relative_file_path(const std::filesystem::path& root, std::string_view file) {
  const std::string root_text = root.native();
  // The comparison is made on the text alone, without resolving links or "..". A file outside the
  // root keeps the path it came with. With root "/w/app", "/w/app/src/x.py" becomes "src/x.py".
  if (root_text.empty() || !file.starts_with(root_text)) return std::string(file);
  std::string_view rest = file.substr(root_text.size());
  // The root ends at a separator: /w/app does not hold /w/app2/x.py.
  if (!rest.empty() && !rest.starts_with('/') && !root_text.ends_with('/')) return std::string(file);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // A path equal to the root would leave nothing, so the full text is given instead of an empty
  // name.
  return rest.empty() ? std::string(file) : std::string(rest);
}

std::optional<ordered_json> open_forks_in_reply(const std::optional<ordered_json>& reply) {
  // A failed request and an empty list both become none, which lets settle_step test for just one
  // case.
  if (!reply || protocol::list_reply_from_json(*reply, protocol::kOpenKey).empty()) return std::nullopt;
  return reply;
}

std::string autopilot_hook(std::string_view client, std::string_view input, platform::Env& env) {
  const std::optional<HookEvent> event = read_hook_event(input);
  if (!event) return "the event could not be read";
  const std::string& name = event->hook_event_name;
  // Other events end here, before any file or the daemon is touched.
  if (name != "PreToolUse" && name != "PostToolUse" && name != "PostToolUseFailure" && name != "Stop")
    return "not an event autopilot acts on";

  std::filesystem::path project;
  // The event's own directory comes first, then the environment variable, then the process's
  // directory, which need not lie in the project.
  if (event->cwd) {
    project = *event->cwd;
  } else if (auto dir = env.get_var("CLAUDE_PROJECT_DIR")) {
    project = *dir;
  } else if (auto cwd = env.current_dir()) {
    project = *cwd;
  } else {
    return "no working directory";
  }
  const std::optional<std::filesystem::path> root = persist::find_project_root(project, env);
  if (!root) return "not in a repository";
  auto loaded = load_autopilot_file(env, *root);
  // Loading may fail or may find no file; both count as not switched on.
  if (!loaded || !*loaded) return "autopilot is not switched on here";
  const toml::FileShape& shape = (*loaded)->shape;
  // A setting missing from the file counts as false, so forks need both switches set to true.
  if (!shape.enabled.value_or(false) || !shape.fork.before_risky.value_or(false))
    return "automatic forks are off here";
  if (!policy_allows(machine_policy(), PolicyFeature::Autopilot)) return "the machine policy switches autopilot off";
  auto ns = persist::namespace_from_args(std::nullopt, platform::env_text(env, "ZELVANE_NAMESPACE"), project, env);
  if (!ns) return "no usable namespace";
  auto data_dir = persist::resolve_data_dir(machine_policy(), env);
  if (!data_dir) return "no data directory";
  auto running = client::running_daemon_version(data_dir->path, env);
  // The hook only uses a daemon that is already running; it does not start one.
  if (!running || !*running || !client::endpoint_serves(**running)) return "no daemon is running";
  auto address = client::daemon_endpoint_url(**running);
  if (!address) return "the endpoint file is unusable";

  // The runtime is started last, so runs that end at an earlier condition do not pay for it.
  auto runtime = platform::Runtime::start(1, 1);
  if (!runtime) return "no runtime";
  const HookSetup setup{*root, shape, ns->name, *address, data_dir->path};
  if (name == "PreToolUse") {
    if (is_shell_tool(event->tool_name)) return before_shell_command(**runtime, setup, *event, client);
    if (is_edit_tool(event->tool_name)) return before_file_edit(**runtime, setup, *event, client);
    return "not a tool autopilot watches";
  }
  // Stop is handled before the tool test because it settles whatever is open, whichever tool
  // opened it.
  if (name == "Stop") return settle_step(**runtime, setup, *event, client, true, env);
  // The result of an edit settles nothing here. A failed tool takes the same path as a finished
  // one; outcome_from_tool_result tells them apart by the event's content, not its name.
  if (!is_shell_tool(event->tool_name)) return "not a tool autopilot settles by";
  return settle_step(**runtime, setup, *event, client, false, env);
}

}  // namespace zelvane::autopilot
