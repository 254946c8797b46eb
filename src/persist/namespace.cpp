// Namespace rules and the walk up to the project root.
#include "persist/namespace.h"

#include <vector>

#include "platform/unicode.h"
#include "zelvane/utf8.h"

namespace zelvane::persist {
namespace {

bool namespace_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The path's components: empty ones dropped, "." dropped except as the first
// component of a relative path (as "./a" keeps its ".").
struct Components {
  bool absolute = false;
  // Views into the string given to split, which must outlive them; a temporary string would leave
  // them dangling.
  std::vector<std::string_view> parts;
};

// Purely textual: "/a//b/" gives absolute with "a" and "b", "./a" gives "." and "a". A ".." is
// kept as an ordinary component and not resolved.
Components split(const std::string& text) {
  Components out;
  const std::string_view view = text;
  out.absolute = !view.empty() && view.front() == '/';
  size_t start = 0;
  while (start <= view.size()) {
    const size_t slash = view.find('/', start);
    const size_t end = slash == std::string_view::npos ? view.size() : slash;
    const auto part = view.substr(start, end - start);
    if (!part.empty() && (part != "." || (out.parts.empty() && !out.absolute && start == 0))) {
      out.parts.push_back(part);
    }
    start = end + 1;
  }
  return out;
}

std::string_view trim_dashes_and_dots(std::string_view text) {
  while (!text.empty() && (text.front() == '-' || text.front() == '.')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '-' || text.back() == '.')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view namespace_source_phrase(NamespaceSource source) {
  switch (source) {
    case NamespaceSource::FromFlag: return "from --namespace";
    case NamespaceSource::FromEnvironment: return "from ZELVANE_NAMESPACE";
    case NamespaceSource::FromRepository: return "from the repository's directory name";
    case NamespaceSource::FromWorkingDirectory: return "from the working directory's name";
    case NamespaceSource::Default: return "nothing better could be worked out";
  }
  // Reached only by a value outside the enumerators; it keeps a return on every path.
  return "nothing better could be worked out";
}

// Drops the last component without touching the disk: "/a/b" gives "/a", then "/", then nothing;
// "a" gives "" and then nothing. A trailing ".." is dropped like any name, so the parent of "a/.."
// is "a".
std::optional<std::filesystem::path> lexical_parent(const std::filesystem::path& path) {
  Components c = split(path.native());
  if (c.parts.empty()) return std::nullopt;
  c.parts.pop_back();
  std::string text = c.absolute ? "/" : "";
  for (size_t i = 0; i < c.parts.size(); ++i) {
    if (i > 0) text += '/';
    text += c.parts[i];
  }
  return std::filesystem::path(text);
}

// Starts with `dir` itself and returns the nearest match. Each parent has one component fewer, so
// the walk ends. A relative path ends at "", where the test looks for ".git" in the current
// directory.
std::optional<std::filesystem::path> find_project_root(const std::filesystem::path& dir, platform::Env& env) {
  std::optional<std::filesystem::path> at = dir;
  while (at) {
    // Existence is enough, so the ".git" file of a linked worktree marks a root as well as a
    // directory does.
    if (platform::path_exists(env, *at / ".git")) return at;
    at = lexical_parent(*at);
  }
  return std::nullopt;
}

// A value here means refusal: it is the reason, worded to follow "is not a usable namespace: ".
// Nothing means the name is fine.
std::optional<std::string_view> check_namespace(std::string_view text) {
  if (text.empty()) return "it is empty";
  // Counts bytes and runs before the character test, so a long name in a non-Latin script is
  // reported as too long first.
  if (text.size() > kMaxNamespaceLength) return "it is longer than 64 characters";
  for (char c : text) {
    if (!namespace_byte(c)) return "only lowercase letters, digits, `.`, `_` and `-` are allowed";
  }
  const auto edge = [](char c) { return c == '.' || c == '-'; };
  if (edge(text.front()) || edge(text.back())) return "it may not start or end with `.` or `-`";
  return std::nullopt;
}

// "My Project (v2)" becomes "my-project-v2-" in the loop and "my-project-v2" after trimming. A
// non-empty result passes check_namespace.
std::optional<std::string> normalise_namespace(std::string_view name) {
  std::string out;
  std::string lower;
  for (size_t at = 0; at < name.size();) {
    lower.clear();
    platform::append_lowercase(lower, platform::next_code_point(name, at));
    for (char c : lower) {
      // '-' is sent to the other branch on purpose: there a run of dashes and refused bytes
      // shrinks to one dash, and none is written at the start.
      if (namespace_byte(c) && c != '-') {
        out.push_back(c);
      } else if (!out.empty() && out.back() != '-') {
        out.push_back('-');
      }
    }
  }
  // Non-ASCII output bytes never reach `out` (each gives '-'), so a cut at 64
  // bytes is a cut at 64 characters.
  std::string_view view = trim_dashes_and_dots(out);
  // Trimmed again because the cut can expose a new edge: 63 letters, a dash and more text are cut
  // to 64 bytes ending in '-', leaving 63.
  view = trim_dashes_and_dots(view.substr(0, std::min(view.size(), kMaxNamespaceLength)));
  // Happens for names such as "..." or ones written wholly in a script without ASCII letters or
  // digits.
  if (view.empty()) return std::nullopt;
  return std::string(view);
}

// With ".git" in "/src/My App", the directory "/src/My App/lib" gives "my-app" from the
// repository. If the root's name is unusable the default is used; the working directory's own name
// is not tried.
ResolvedNamespace namespace_from_dir(const std::filesystem::path& dir, platform::Env& env) {
  const auto root = find_project_root(dir, env);
  const auto source = root ? NamespaceSource::FromRepository : NamespaceSource::FromWorkingDirectory;
  const Components c = split((root ? *root : dir).native());
  if (!c.parts.empty()) {
    const std::string name(c.parts.back());
    if (name != "." && name != ".." && is_valid_utf8(name)) {
      if (auto ns = normalise_namespace(name)) return {std::move(*ns), source};
    }
  }
  return {std::string(kDefaultNamespace), NamespaceSource::Default};
}

// The flag wins over the variable, and the variable over the directory. A blank value counts as
// not given and falls through to the next source.
Result<ResolvedNamespace, std::string> namespace_from_args(const std::optional<std::string>& option,
                                                           const std::optional<std::string>& variable,
                                                           const std::filesystem::path& working_dir,
                                                           platform::Env& env) {
  struct Candidate {
    // Views into `option` or `variable`, both of which outlive the candidate.
    std::string_view text;
    std::string_view label;
    NamespaceSource source;
  };
  std::optional<Candidate> candidate;
  if (option) {
    if (auto trimmed = platform::trim_whitespace(*option); !trimmed.empty()) {
      candidate = Candidate{trimmed, "--namespace", NamespaceSource::FromFlag};
    }
  }
  if (!candidate && variable) {
    if (auto trimmed = platform::trim_whitespace(*variable); !trimmed.empty()) {
      candidate = Candidate{trimmed, "ZELVANE_NAMESPACE", NamespaceSource::FromEnvironment};
    }
  }
  if (!candidate) return namespace_from_dir(working_dir, env);
  // A name given explicitly is refused rather than quietly altered: `My App` is an error that
  // suggests `my-app`.
  if (auto reason = check_namespace(candidate->text)) {
    const std::string suggestion = normalise_namespace(candidate->text).value_or(std::string(kDefaultNamespace));
    return Err(std::string(candidate->label) + " `" + std::string(candidate->text) +
               "` is not a usable namespace: " + std::string(*reason) + ". Something like `" + suggestion +
               "` would be.");
  }
  return ResolvedNamespace{std::string(candidate->text), candidate->source};
}

// "proj" and "task" give "proj:task:". The closing colon keeps this from being a prefix of the key
// for "tasks", and a namespace that passed check_namespace holds no colon, so the first one ends
// it.
std::string ns_key(std::string_view ns, std::string_view kind) {
  std::string key;
  key.reserve(ns.size() + kind.size() + 2);
  key.append(ns).append(":").append(kind).append(":");
  return key;
}

}  // namespace zelvane::persist
