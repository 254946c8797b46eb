// The project a command or session works on: finding the project's top
// directory, working out its namespace (from --namespace, ZELVANE_NAMESPACE or
// a directory name), checking namespaces that arrive from outside, and the key
// prefix of one kind of entry. Pure apart from looking for ".git" entries;
// safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "zelvane/result.h"

namespace zelvane::persist {

// A namespace is 1 to 64 bytes of a-z, 0-9, '.', '_' and '-', neither
// starting nor ending with '.' or '-'.
inline constexpr size_t kMaxNamespaceLength = 64;
inline constexpr std::string_view kDefaultNamespace = "default";

// Where a namespace came from, in order of precedence.
enum class NamespaceSource { FromFlag, FromEnvironment, FromRepository, FromWorkingDirectory, Default };

// The phrase shown beside the namespace: "from --namespace", ...
std::string_view namespace_source_phrase(NamespaceSource source);

struct ResolvedNamespace {
  std::string name;
  NamespaceSource source = NamespaceSource::Default;
};

// The nearest directory at or above `dir` that holds a ".git" entry of any
// kind; parents are taken lexically (no links resolved).
std::optional<std::filesystem::path> find_project_root(const std::filesystem::path& dir, platform::Env& env);

// The namespace of a command or session from the --namespace value, the
// ZELVANE_NAMESPACE value and the working directory; or the refusal text.
Result<ResolvedNamespace, std::string> namespace_from_args(const std::optional<std::string>& option,
                                                           const std::optional<std::string>& variable,
                                                           const std::filesystem::path& working_dir,
                                                           platform::Env& env);

// The namespace that a directory's name (or its project root's) gives.
ResolvedNamespace namespace_from_dir(const std::filesystem::path& dir, platform::Env& env);

// Nothing when the text is a valid namespace, else the first reason it is not.
std::optional<std::string_view> check_namespace(std::string_view text);

// The nearest valid namespace to a name, or nothing.
std::optional<std::string> normalise_namespace(std::string_view name);

// "<namespace>:<kind>:", the prefix under which one kind of entry is listed.
std::string ns_key(std::string_view ns, std::string_view kind);

// The parent of a path taken lexically: the path without its last component;
// nothing for a root or an empty path.
std::optional<std::filesystem::path> lexical_parent(const std::filesystem::path& path);

}  // namespace zelvane::persist
