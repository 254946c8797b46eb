// The script runner; see script.h.
#include "commands/script.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "cli/parse.h"
#include "commands/store_ops.h"
#include "exec/execute.h"
#include "json/text.h"
#include "platform/streams.h"
#include "platform/unicode.h"
#include "zelvane/store.h"

namespace zelvane::commands {
namespace {

Result<std::string, std::string> read_script(std::string_view path, int stdin_fd, platform::Env& env) {
  if (path == "-") {
    if (env.is_terminal(stdin_fd)) return Err(std::string("reading a script from a terminal: pipe one in, or pass a file path"));
    std::string text;
    if (auto read = platform::read_to_end(stdin_fd, text); !read)
      return Err("cannot read standard input: " + read.error().message);
    return text;
  }
  auto text = platform::read_file(env, std::filesystem::path(path));
  if (!text) return Err("cannot read `" + std::string(path) + "`: " + text.error().message);
  return std::move(text).value();
}

// The first line of a parser message, trimmed.
std::string first_line(std::string_view message) {
  const size_t end = message.find('\n');
  return std::string(platform::trim_whitespace(message.substr(0, end)));
}

// Whether `text` holds nothing but white space: what trimming would empty,
// found at its first other character.
bool only_white_space(std::string_view text) {
  for (size_t at = 0; at < text.size();)
    if (!platform::is_whitespace(platform::next_code_point(text, at))) return false;
  return true;
}

// Keeps `store` (in memory only) for the process's end to take back: freeing
// a store of many commits node by node is a good part of a long script's
// run, and the command ends its process right after. Only the last one is kept, so a
// process that runs many scripts holds one; it stays reachable from a
// static, so the leak checker does not count it.
void keep_until_exit(std::shared_ptr<BranchStore> store) {
  static auto* const mutex = new std::mutex;
  static auto* const kept = new std::shared_ptr<BranchStore>;
  std::shared_ptr<BranchStore> previous;  // freed after the lock is let go
  const std::lock_guard lock(*mutex);
  previous = std::exchange(*kept, std::move(store));
}

// Runs the script's lines, printing to `out`; see run_script.
CommandStatus run_lines(Output& out, std::string_view text, const std::string& branch, bool json,
                        const OutputStyle& style, platform::Env& env) {
  const auto store = store_new("main");
  struct Keep {
    const std::shared_ptr<BranchStore>& store;
    ~Keep() { keep_until_exit(store); }
  } keep{store};
  exec::ExecContext context = local_run_context(env);
  context.lines_only = !json;
  ordered_json results = ordered_json::array();

  // The plain puts are read into one line whose buffers serve every such line.
  ScriptLine plain_line{ScriptGlobalArgs{}, Command(command::Put{})};
  command::Put& plain_put = std::get<command::Put>(plain_line.command);
  std::optional<ScriptLine> parsed_line;
  std::string_view rest = text;
  for (size_t number = 1; !rest.empty(); ++number) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto at = [number] { return "line " + std::to_string(number) + ": "; };

    const ScriptLine* current = &plain_line;
    if (!cli::read_plain_put(line, plain_put)) {
      const std::string_view code = cut_script_comment(line);
      if (only_white_space(code)) continue;
      auto words = cli::split_script_line(code);
      if (!words) return Err(CommandError(at() + words.error()));
      parsed_line = cli::plain_put_line(words.value());
      if (!parsed_line) {
        auto parsed = cli::parse_script_line(words.value());
        if (!parsed) return Err(CommandError(at() + first_line(parsed.error().message)));
        parsed_line = std::move(parsed).value();
      }
      current = &*parsed_line;
    }
    const ScriptLine& script_line = *current;
    if (!exec::is_store_operation(script_line.command)) {
      return Err(CommandError(at() + "`" + exec::command_word(script_line.command) + "` cannot be used inside a script"));
    }
    const std::string& line_branch = script_line.global.branch ? *script_line.global.branch : branch;
    auto result = exec::execute_operation(store, line_branch, script_line.command, context);
    if (!result) return Err(CommandError(at() + result.error().text()));
    if (json) {
      results.push_back(std::move(result.value().json));
      continue;
    }
    if (auto printed = print_operation_output(out, script_line.command, result.value(), false, style); !printed) {
      return Err(write_error_text(printed.error()));
    }
  }
  if (json) {
    if (auto written = out.write(json_compact_text(results) + "\n"); !written) {
      return Err(write_error_text(written.error()));
    }
  }
  return {};
}

}  // namespace

std::string_view cut_script_comment(std::string_view line) {
  enum class Quote { kNone, kSingle, kDouble } quote = Quote::kNone;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    switch (quote) {
      case Quote::kNone:
        if (c == '#') return line.substr(0, i);
        if (c == '\\') ++i;
        else if (c == '\'') quote = Quote::kSingle;
        else if (c == '"') quote = Quote::kDouble;
        break;
      case Quote::kDouble:
        if (c == '\\') ++i;
        else if (c == '"') quote = Quote::kNone;
        break;
      case Quote::kSingle:
        if (c == '\'') quote = Quote::kNone;
        break;
    }
  }
  return line;
}

CommandStatus run_script(Output& out, std::string_view path, const std::string& branch, bool json,
                         const OutputStyle& style, int stdin_fd, platform::Env& env) {
  auto text = read_script(path, stdin_fd, env);
  if (!text) return Err(CommandError(std::move(text).error()));
  BatchedOutput batched(out);
  CommandStatus status = run_lines(batched, text.value(), branch, json, style, env);
  // What a line printed goes out before the failure of a later line; a
  // failed write is the first thing that went wrong.
  if (auto flushed = batched.flush(); !flushed) return Err(write_error_text(flushed.error()));
  return status;
}

}  // namespace zelvane::commands
