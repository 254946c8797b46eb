#include "clients/status.h"

#include <algorithm>

#include "clients/client_output.h"
#include "clients/server_entry.h"
#include "render/style.h"

namespace zelvane::clients {

namespace {

std::string slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool delimits(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' || c == '\'' ||
         c == '`' || c == ',' || c == ':' || c == '=';
}

// `word` stands in `text` with a delimiter or an end on either side.
bool has_whole_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || delimits(text[at - 1])) && (end == text.size() || delimits(text[end]))) return true;
  }
  return false;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trim_quotes(std::string_view word) {
  const auto strip = [](char c) { return c == '"' || c == ',' || c == '\''; };
  while (!word.empty() && strip(word.front())) word.remove_prefix(1);
  while (!word.empty() && strip(word.back())) word.remove_suffix(1);
  return std::string(word);
}

RegistrationStatus no_answer(std::string reason, StatusSource source = {}) {
  RegistrationStatus s;
  s.state = StatusState::kNoAnswer;
  s.reason = std::move(reason);
  s.source = std::move(source);
  return s;
}

RegistrationStatus from_command(const StatusCommand& command, const client::LaunchCommand& launch,
                                CommandRunner& runner, const std::string& display, const std::string& working_dir) {
  const StatusSource source{StatusSource::Kind::kCommandLine, command.shown};
  const std::string message = std::string(kAskingPrefix) + display + std::string(kAskingSuffix);
  const platform::CapturedRun run = runner.run(command.program, command.args, kStatusLimit, message, working_dir);
  const std::string shown = "`" + command.shown + "`";
  switch (run.end) {
    case platform::RunEnd::NotStarted:
      return no_answer(shown + " could not be run: " + (run.start_error ? run.start_error->message : ""), source);
    case platform::RunEnd::TimedOut: {
      RegistrationStatus s = no_answer(shown + " " + did_not_answer_text(), source);
      s.timed_out = true;
      return s;
    }
    case platform::RunEnd::WaitFailed:
      return no_answer(shown + " could not be watched to its end", source);
    case platform::RunEnd::Exited:
      break;
  }
  if (run.overflowed) return no_answer(shown + " printed more than 1 MiB", source);
  RegistrationStatus status;
  if (run.exit_code != 0) {
    status.state = StatusState::kNotRegistered;
  } else {
    status = read_status_output(
        plain_client_output(run.stdout_tail) + "\n" + plain_client_output(run.stderr_tail), launch.program,
        launch.after);
  }
  status.source = source;
  return status;
}

RegistrationStatus from_file(const Client& client, Scope scope, const std::string& home,
                             const client::LaunchCommand& launch, platform::Env& env) {
  if (!client.file) return no_answer("this client has no command and no config file");
  const auto path = client_config_path(*client.file, scope, path_vars(home, env), env);
  if (!path) {
    return no_answer(
        "Zelvane does not read this client's user configuration; install its command to have it answer for itself");
  }
  const StatusSource source{StatusSource::Kind::kConfigPath, *path};
  RegistrationStatus status;
  status.source = source;
  if (!env.stat(*path, true).ok()) {
    status.state = StatusState::kNotRegistered;
    return status;
  }
  auto plan = apply_client_entry(*client.file, *path, launch, env);
  if (!plan) return no_answer(render::escape_controls(plan.error()), source);
  switch (plan->outcome) {
    case EntryOutcome::kUnchanged:
      status.state = StatusState::kRegistered;
      break;
    case EntryOutcome::kUpdated:
      status.state = StatusState::kElsewhere;
      status.other = registered_command(*client.file, *path, env);
      if (status.other) status.other = output_word(*status.other);
      break;
    case EntryOutcome::kAdded:
      status.state = StatusState::kNotRegistered;
      break;
  }
  return status;
}

}  // namespace

platform::CapturedRun QuietRunner::run(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::seconds limit, const std::string&,
                                       const std::string& working_dir) {
  platform::SpawnRequest request;
  request.program = program;
  request.working_dir = working_dir;
  request.argv.push_back(program);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.whole_output_limit = platform::kWholeOutputBytes;
  return platform::run_captured(request, std::chrono::steady_clock::now() + limit);
}

std::optional<StatusCommand> status_command(const Client& client, platform::Env& env) {
  if (!client.cli || !client.cli->status) return std::nullopt;
  auto program = client::find_on_path(client.cli->binary, env);
  if (!program) return std::nullopt;
  StatusCommand command;
  command.binary = client.cli->binary;
  command.program = program->string();
  command.args = expand_arguments(*client.cli->status, {}, client::LaunchCommand{});
  command.shown = command.binary;
  for (const std::string& a : command.args) command.shown += " " + a;
  return command;
}

std::string did_not_answer_text() { return "did not answer in " + std::to_string(kStatusLimit.count()) + " s"; }

RegistrationStatus read_status_output(std::string_view text, std::string_view program,
                                      const std::vector<std::string>& after) {
  RegistrationStatus status;
  // The server's name as a word of its own: a client may print paths that
  // merely hold it (Codex warns about its home directory on every run).
  if (!has_whole_word(text, kServerName)) {
    status.state = StatusState::kNotRegistered;
    return status;
  }
  const std::string normal = slashes(text);
  bool ours = has_whole_word(normal, slashes(program));
  for (const std::string& a : after) ours = ours && has_whole_word(normal, slashes(a));
  if (after.empty()) ours = ours && !has_whole_word(normal, "--data-dir");
  if (ours) {
    status.state = StatusState::kRegistered;
    return status;
  }
  status.state = StatusState::kElsewhere;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (start == i) break;
    const std::string word = trim_quotes(text.substr(start, i - start));
    if (ascii_lower(word).find(kServerName) != std::string::npos && word.find_first_of("/\\") != std::string::npos) {
      status.other = output_word(word);
      break;
    }
  }
  return status;
}

RegistrationStatus registration_status(const Client& client, Scope scope, const std::string& home,
                                       const client::LaunchCommand& launch, CommandRunner& runner,
                                       platform::Env& env) {
  // A client's status command lists the servers of every scope it sees, so
  // only the scope's own file can tell a project registration from a user one.
  RegistrationStatus file = from_file(client, scope, home, launch, env);
  if (scope == Scope::kProject) return file;
  const bool settled = file.state == StatusState::kRegistered ||
                       (file.state == StatusState::kElsewhere && file.other != output_word(launch.program));
  if (settled) return file;
  auto command = status_command(client, env);
  if (!command) return file;
  // From the home directory the client lists no project's servers.
  const std::string working_dir = platform::is_directory(env, home) ? home : std::string();
  return from_command(*command, launch, runner, client.display, working_dir);
}

}  // namespace zelvane::clients
