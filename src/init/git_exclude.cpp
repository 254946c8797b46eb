/*
 * Edits the exclude file of a git work tree by asking git where it is and then rewriting its whole
 * text. Both public functions first go through exclude_file, and an empty result there ends them
 * with no edit and no error. exclude_from_git then asks git whether the name is ignored and
 * appends a line if not; stop_excluding reads the file itself and drops matching lines. A git call
 * that fails counts as nothing to do, while a failed read or write of the exclude file is returned
 * as an error.
 */
#include "init/git_exclude.h"

#include <chrono>
#include <vector>

#include "client/daemon_start.h"
#include "clients/file_writes.h"
#include "platform/process.h"
#include "platform/replace_file.h"

namespace zelvane::init {

namespace {

// git answers a repository question well within this.
constexpr std::chrono::seconds kGitLimit{30};

// A default GitRun has no exit code, and an empty optional compares unequal to every number.
// Callers can therefore test against the one code they want, and a run that never finished fails
// that test.
struct GitRun {
  std::optional<int32_t> exit_code;  // none: git could not be run to its end
  std::string out;
};

// Runs git in `root`, which decides the repository asked about and what relative paths mean. A
// missing git, a run past the deadline and any other end than a normal exit all give the empty
// GitRun. The time limit is for each call, not for a whole edit.
GitRun run_git(const std::filesystem::path& root, std::vector<std::string> args, platform::Env& env) {
  const auto git = client::find_on_path("git", env);
  if (!git) return {};
  platform::SpawnRequest request;
  request.program = git->string();
  request.argv = {"git"};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.working_dir = root;
  request.whole_output_limit = 1 << 16;
  const platform::CapturedRun run = platform::run_captured(request, std::chrono::steady_clock::now() + kGitLimit);
  if (run.end != platform::RunEnd::Exited) return {};
  return GitRun{run.exit_code, run.stdout_tail};
}

// Without a line break find_first_of gives npos, and substr then keeps the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// The exclude file of the work tree at `root`, or nothing when git does not
// take `root` for one.
std::optional<std::filesystem::path> exclude_file(const std::filesystem::path& root, platform::Env& env) {
  // The work tree must be this root itself, not one around it.
  GitRun top = run_git(root, {"rev-parse", "--show-toplevel"}, env);
  std::error_code same_error;
  // Compares the directories themselves, not their spelling, so a symbolic link or a different
  // form of the path still matches. An error in the comparison counts as no match.
  if (top.exit_code != 0 || !std::filesystem::equivalent(first_line(top.out), root, same_error)) return std::nullopt;
  GitRun where = run_git(root, {"rev-parse", "--git-path", "info/exclude"}, env);
  const std::filesystem::path file(first_line(where.out));
  if (where.exit_code != 0 || file.empty()) return std::nullopt;
  // git may print a path relative to its working directory, which was `root`, so it is joined to
  // that and not to this process's own directory.
  return file.is_absolute() ? file : root / file;
}

Status<std::string> write_exclude(const std::filesystem::path& file, std::string_view text, platform::Env& env) {
  const auto fail = [&](const platform::OsError& e) { return Err("cannot write " + file.string() + ": " + e.message); };
  // The directory of the exclude file may not exist yet, so it is made before the file is
  // replaced.
  if (auto made = platform::create_dirs(env, file.parent_path(), 0755); !made) return fail(made.error());
  if (auto replaced = platform::replace_file(env, file, text); !replaced) return fail(replaced.error().cause);
  return {};
}

// The exclude file's text; a missing one reads as empty.
Result<std::string, std::string> read_exclude(const std::filesystem::path& file, platform::Env& env) {
  auto text = clients::read_config_bytes(env, file);
  if (text) return std::move(text).value();
  if (text.error().not_found()) return std::string();
  return Err("cannot read " + file.string() + ": " + text.error().message);
}

}  // namespace

Result<std::optional<ExcludeEdit>, std::string> exclude_from_git(const std::filesystem::path& root,
                                                                 std::string_view name, bool dry_run,
                                                                 platform::Env& env) {
  const auto file = exclude_file(root, env);
  if (!file) return std::optional<ExcludeEdit>();
  // 0: ignored already (by any rule, ours included); 1: not ignored.
  if (run_git(root, {"check-ignore", "-q", "--", std::string(name)}, env).exit_code != 1) {
    // Any code but 1 stops here: 0 for ignored, but also git's error codes and a run without a
    // code, so no line is added on a doubtful answer.
    return std::optional<ExcludeEdit>();
  }
  // A dry run ends before the file is read, so a read error can show up only in the real run.
  if (!dry_run) {
    auto text = read_exclude(*file, env);
    if (!text) return Err(std::move(text).error());
    std::string updated = std::move(text).value();
    // Without this a last line "foo" and the new "/bar" would merge into the one pattern
    // "foo/bar".
    if (!updated.empty() && updated.back() != '\n') updated += '\n';
    updated += "/" + std::string(name) + "\n";
    if (auto written = write_exclude(*file, updated, env); !written) return Err(std::move(written).error());
  }
  return std::optional<ExcludeEdit>(ExcludeEdit{*file, false});
}

Result<std::optional<ExcludeEdit>, std::string> stop_excluding(const std::filesystem::path& root,
                                                               std::string_view name, bool dry_run,
                                                               platform::Env& env) {
  const auto file = exclude_file(root, env);
  if (!file) return std::optional<ExcludeEdit>();
  auto text = read_exclude(*file, env);
  if (!text) return Err(std::move(text).error());
  const std::string line = "/" + std::string(name);
  std::string kept;
  bool found = false;
  for (size_t start = 0; start < text->size();) {
    size_t end = text->find('\n', start);
    // The line break stays part of the line, so kept lines are copied byte for byte. With the name
    // "x", "a\n/x\r\nb" becomes "a\nb".
    end = end == std::string::npos ? text->size() : end + 1;
    std::string_view l = std::string_view(*text).substr(start, end - start);
    // Only the comparison uses this trimmed copy. Spaces at the front are not trimmed, so an
    // indented line is kept.
    std::string_view bare = l;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r' || bare.back() == ' ')) bare.remove_suffix(1);
    if (bare == line) {
      found = true;
    } else {
      kept += l;
    }
    start = end;
  }
  if (!found) return std::optional<ExcludeEdit>();
  // The search above also runs in a dry run, so the edit is reported only when a line would really
  // go.
  if (!dry_run) {
    if (auto written = write_exclude(*file, kept, env); !written) return Err(std::move(written).error());
  }
  return std::optional<ExcludeEdit>(ExcludeEdit{*file, true});
}

}  // namespace zelvane::init
