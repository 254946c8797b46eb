// Reading git's own files: .git pointers, HEAD, refs, packed-refs, logs/HEAD.
#include "persist/git.h"

#include <algorithm>
#include <string_view>

#include "platform/unicode.h"

namespace zelvane::persist {
namespace {

// A repository's files are outside input: a FIFO, a device or a link to one
// in their place must neither block nor feed a read without end.
constexpr size_t kMaxHeadBytes = 1024;
constexpr size_t kMaxPointerBytes = 4096;  // .git's "gitdir:" line, commondir
constexpr size_t kMaxRefLine = 4096;       // one line of packed-refs or of the reflog

// Bytes that are not valid UTF-8 give the same empty answer as a failed read, so callers need a
// single test for "no usable text".
std::optional<std::string> read_text(platform::Env& env, const std::filesystem::path& path, size_t cap) {
  auto file = platform::read_regular_file(env, path, cap);
  if (!file || !is_valid_utf8(file->bytes)) return std::nullopt;
  return std::move(file->bytes);
}

// Opens a regular file for reading without waiting; nothing for anything else.
std::unique_ptr<platform::File> open_regular(platform::Env& env, const std::filesystem::path& path) {
  auto file = env.open_file(path, platform::kRead | platform::kNonBlock);
  if (!file) return nullptr;
  // The kind is asked of the opened handle, not of the path, so the file that is checked is the
  // file that is read even if the path is replaced meanwhile.
  auto info = (*file)->info();
  if (!info || info->kind != platform::FileKind::Regular) return nullptr;
  return std::move(*file);
}

// Joins without normalising: base "/r/.git/worktrees/a" and text "../.." give
// "/r/.git/worktrees/a/../..", which the file system resolves on use.
std::filesystem::path resolve_against(const std::filesystem::path& base, std::string_view text) {
  std::filesystem::path path(text);
  return path.is_absolute() ? path : base / path;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr std::string_view kCheckoutPrefix = "checkout: moving from ";
constexpr std::string_view kMergePrefix = "merge ";
constexpr std::string_view kFastForward = "Fast-forward";
constexpr std::string_view kMergeMadeBy = "Merge made by";

// Depth-first walk that builds branch names from the path: file "x" in directory "a" becomes
// "a/x". Sorting is per directory, so the whole list need not be in byte order: "a/x" comes before
// "a-b", although '-' sorts below '/'. `full` is shared by all levels of the recursion, so
// reaching the cap deep down also ends the loops above.
void walk_loose(platform::Env& env, const std::filesystem::path& dir, const std::string& prefix,
                std::vector<std::string>& names, bool& full) {
  auto listed = env.list_dir(dir);
  if (!listed) return;
  std::vector<std::string> entries = std::move(*listed);
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (names.size() >= kMaxListedBranches) {
      full = true;
    }
    if (full) return;
    const std::string name = prefix.empty() ? entry : prefix + "/" + entry;
    if (platform::is_directory(env, dir / entry)) {
      walk_loose(env, dir / entry, name, names, full);
    } else if (!name.empty() && !name.ends_with(".lock")) {
      // Git writes "<ref>.lock" beside a ref while updating it, and no valid branch name ends that
      // way, so such files are left out.
      names.push_back(name);
    }
  }
}

}  // namespace

// Accepts both forms of ".git": the directory itself, or a small text file "gitdir: <path>" as
// linked worktrees have. A pointer whose target is not a directory gives nothing.
std::optional<RepoDirs> find_git_dir(const std::filesystem::path& work_tree, platform::Env& env) {
  const auto dot_git = work_tree / ".git";
  std::filesystem::path git_dir;
  if (platform::is_directory(env, dot_git)) {
    git_dir = dot_git;
  } else {
    const auto text = read_text(env, dot_git, kMaxPointerBytes);
    if (!text) return std::nullopt;
    const std::string_view trimmed = platform::trim_whitespace(*text);
    constexpr std::string_view kPrefix = "gitdir:";
    if (!trimmed.starts_with(kPrefix)) return std::nullopt;
    // A relative pointer counts from the working tree that holds the ".git" file, not from the
    // process's current directory.
    git_dir = resolve_against(work_tree, platform::trim_whitespace(trimmed.substr(kPrefix.size())));
    if (!platform::is_directory(env, git_dir)) return std::nullopt;
  }
  // Without a "commondir" file both paths are the same. In a linked worktree that file usually
  // holds "../..", taken relative to git_dir, and leads to the main repository's refs.
  std::filesystem::path common_dir = git_dir;
  if (const auto text = read_text(env, git_dir / "commondir", kMaxPointerBytes)) {
    common_dir = resolve_against(git_dir, platform::trim_whitespace(*text));
  }
  return RepoDirs{git_dir, common_dir};
}

// "ref: refs/heads/feature/x" gives OnBranch with "feature/x"; 40 or more hex digits give
// Detached. A missing file, a ref outside refs/heads/ or other text gives the default,
// Unrecognised.
GitHead read_git_head(const std::filesystem::path& git_dir, platform::Env& env) {
  const auto text = read_text(env, git_dir / "HEAD", kMaxHeadBytes);
  if (!text) return {};
  const std::string_view head = platform::trim_whitespace(*text);
  if (head.size() >= 4 && head.starts_with("ref:")) {
    const std::string_view target = platform::trim_whitespace(head.substr(4));
    constexpr std::string_view kHeads = "refs/heads/";
    // A reftable repository's HEAD names "refs/heads/.invalid": not a branch.
    if (target.starts_with(kHeads) && target.size() > kHeads.size() && target != "refs/heads/.invalid") {
      return {GitHead::Kind::OnBranch, std::string(target.substr(kHeads.size()))};
    }
    return {};
  }
  if (is_commit_id(head)) return {GitHead::Kind::Detached, std::string(head)};
  return {};
}

bool is_git_branch_name(std::string_view name) {
  if (name.empty() || name == "@" || name.front() == '-' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) return false;
  for (const char c : name) {
    // Plain char may be signed; without the cast the bytes of a UTF-8 name (0x80 and up) could
    // turn negative and be refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || std::string_view(" ~^:?*[\\").find(c) != std::string_view::npos) return false;
  }
  size_t start = 0;
  // Checks one component per round. In "a/" the last round starts at the end of the name and sees
  // an empty part, which is how a trailing slash is refused.
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// There is no upper limit, so 64-digit SHA-256 ids pass too. The length test also keeps out empty
// text, for which all_of alone would be true.
bool is_commit_id(std::string_view text) { return text.size() >= 40 && std::all_of(text.begin(), text.end(), is_hex); }

std::vector<std::string> list_local_branches(const RepoDirs& dirs, platform::Env& env) {
  std::vector<std::string> names;
  bool full = false;
  walk_loose(env, dirs.common_dir / "refs" / "heads", "", names, full);

  // packed-refs is read a piece at a time, never whole: with many tags it is
  // large, and reading stops once the list is full.
  auto file = open_regular(env, dirs.common_dir / "packed-refs");
  if (!file) return names;
  constexpr std::string_view kHeads = "refs/heads/";
  // Holds what has been read but not yet parsed, chiefly the start of a line whose end comes with
  // the next piece.
  std::string pending;
  bool skipping = false;  // inside a line longer than kMaxRefLine: dropped up to its end
  char piece[65536];
  while (names.size() < kMaxListedBranches) {
    auto read = file->read(piece);
    // A read error is treated as the end of the file: the names gathered so far are still
    // returned.
    const bool at_end = !read || *read == 0;
    if (!at_end) pending.append(piece, *read);
    if (skipping) {
      const size_t newline = pending.find('\n');
      pending.erase(0, newline == std::string::npos ? pending.size() : newline + 1);
      skipping = newline == std::string::npos;
    }
    std::string_view rest = pending;
    size_t used = 0;
    while (!rest.empty() && names.size() < kMaxListedBranches) {
      const size_t newline = rest.find('\n');
      // At the end of the file an unterminated last line is parsed as it stands; before that it
      // must wait, or half a ref name would be listed.
      if (newline == std::string_view::npos && !at_end) break;  // the rest of this line is still to come
      std::string_view line = rest.substr(0, newline);
      const size_t taken = newline == std::string_view::npos ? rest.size() : newline + 1;
      rest.remove_prefix(taken);
      used += taken;
      if (line.ends_with('\r')) line.remove_suffix(1);
      // '#' starts the header line and '^' the peeled commit of the annotated tag above it;
      // neither names a ref.
      if (line.starts_with('#') || line.starts_with('^')) continue;
      const size_t space = line.find(' ');
      if (space == std::string_view::npos) continue;
      const std::string_view ref = platform::trim_whitespace(line.substr(space + 1));
      if (ref.starts_with(kHeads)) names.emplace_back(ref.substr(kHeads.size()));
    }
    // `rest` and `line` are views into `pending`, so the parsed bytes may be removed only here,
    // after the inner loop has finished with them.
    pending.erase(0, used);
    // Only the unfinished remainder is measured. With 5000 bytes and no newline yet, the text is
    // dropped and later pieces are discarded up to the next newline, which bounds the memory one
    // line can take.
    if (pending.size() > kMaxRefLine) {
      pending.clear();
      skipping = true;
    }
    if (at_end) break;
  }
  return names;
}

std::vector<std::string> sorted_local_branches(const RepoDirs& dirs, platform::Env& env) {
  std::vector<std::string> names = list_local_branches(dirs, env);
  std::sort(names.begin(), names.end());
  // std::unique removes only neighbouring equals, hence the sort before it. A branch both loose
  // and packed was counted twice towards the cap, so fewer than kMaxListedBranches names can
  // remain.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string git_dir_text(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error_code overload does not throw; canonical fails, for one, when the directory does not
  // exist. Links are resolved, so two routes to one repository give the same text.
  const std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
  std::string text = platform::utf8_lossy((ec ? dir : canonical).native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

ReflogTail read_reflog_tail(const std::filesystem::path& git_dir, std::optional<uint64_t> cursor,
                            platform::Env& env) {
  ReflogTail tail;
  auto file = open_regular(env, git_dir / "logs" / "HEAD");
  if (!file) return tail;
  // Set before the early returns below, so that the caller gets a new cursor even when no messages
  // come back.
  tail.size = file->size().value_or(0);
  if (!cursor || *cursor == tail.size) return tail;
  if (*cursor > tail.size) {
    tail.reset = true;
    return tail;
  }
  // With cursor 100 and a size of 100000 the start is max(100, 34464) = 34464: the older part of
  // the new text is skipped. With cursor 90000 it is 90000 and everything new is read.
  const uint64_t start = std::max(*cursor, tail.size > kMaxReflogRead ? tail.size - kMaxReflogRead : 0);
  // Sized from the length measured above, so lines appended since then are not read now; they lie
  // beyond tail.size and fall to the next call.
  std::string bytes(tail.size - start, '\0');
  auto seeked = file->seek(start);
  if (!seeked) return tail;
  auto read = platform::read_fully(*file, bytes);
  if (!read) return tail;
  bytes.resize(*read);

  std::string text = platform::utf8_lossy(bytes);
  std::string_view rest = text;
  if (start > *cursor) {
    // Reading began inside the new text: its first line is a fragment.
    const size_t newline = rest.find('\n');
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  }
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t tab = line.find('\t');
    // A reflog line holds the ids, the identity and the time, then a tab and the message; a line
    // without a tab has no message to report.
    if (line.empty() || line.size() > kMaxRefLine || tab == std::string_view::npos) continue;
    tail.messages.emplace_back(platform::trim_end_whitespace(line.substr(tab + 1)));
  }
  return tail;
}

// "checkout: moving from main to feature/x" gives from "main" and to "feature/x". The first " to "
// is a sound place to split because branch names hold no spaces.
std::optional<ReflogCheckout> parse_reflog_checkout(std::string_view message) {
  if (!message.starts_with(kCheckoutPrefix)) return std::nullopt;
  const std::string_view rest = message.substr(kCheckoutPrefix.size());
  const size_t to = rest.find(" to ");
  if (to == std::string_view::npos) return std::nullopt;
  return ReflogCheckout{std::string(rest.substr(0, to)), std::string(rest.substr(to + 4))};
}

// "merge topic: Fast-forward" gives "topic". A branch name cannot contain ':', so the first ": "
// ends it; several names merged at once come back as one string, spaces included.
std::optional<std::string> parse_reflog_merge(std::string_view message) {
  if (!message.starts_with(kMergePrefix)) return std::nullopt;
  const std::string_view rest = message.substr(kMergePrefix.size());
  const size_t colon = rest.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view how = platform::trim_whitespace(rest.substr(colon + 2));
  // "Fast-forward" must be the whole text, while "Merge made by" need only begin it, since the
  // strategy's name follows.
  if (how != kFastForward && !(how.size() >= 13 && how.starts_with(kMergeMadeBy))) return std::nullopt;
  return std::string(rest.substr(0, colon));
}

}  // namespace zelvane::persist
