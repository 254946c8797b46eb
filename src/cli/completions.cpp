// The shared part of the completion generators and the `completions`
// command. See completions.h.
#include "cli/completions.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace zelvane::cli {
namespace {

// Flattens the command tree into a list of nodes and turns that list into a completion script for
// one shell. The recursion writes a parent before its children and passes down the path, the
// visible global options and the version flag. completions_command looks up the shell, has
// completion_script build the nodes and call the generator, then writes the text. Nodes hold
// pointers into the specs, so the tree must outlive them.
void collect(const CommandSpec& decl, std::vector<std::string> path,
             std::vector<const ArgSpec*> inherited, bool has_version,
             std::vector<CompletionNode>& out) {
  CompletionNode node;
  node.path = path;
  node.has_version = has_version || !decl.version.empty();
  for (const ArgSpec& a : decl.args) {
    if (a.hidden) continue;
    if (a.positional())
      node.positionals.push_back(&a);
    else
      node.options.push_back(&a);
  }
  for (const ArgSpec* a : inherited) node.options.push_back(a);
  for (const CommandSpec& c : decl.subcommands)
    if (!c.hidden) node.subcommands.push_back(&c);
  // Copied, not moved, because the loop below still reads node.subcommands. Pushing before the
  // recursion is what puts the parent first.
  out.push_back(node);
  std::vector<const ArgSpec*> below = inherited;
  // Collected apart from node.options: the command lists its own globals already, and only its
  // descendants get them from here.
  for (const ArgSpec& a : decl.args)
    if (a.global && !a.hidden) below.push_back(&a);
  for (const CommandSpec* c : node.subcommands) {
    std::vector<std::string> sub_path = path;
    sub_path.push_back(c->name);
    collect(*c, sub_path, below, node.has_version, out);
  }
}

}  // namespace

std::vector<std::string> option_words(const ArgSpec& option) {
  std::vector<std::string> words;
  if (option.short_name) words.push_back(std::string("-") + option.short_name);
  words.push_back("--" + option.long_name);
  return words;
}

std::vector<std::string> value_option_words(const CompletionNode& node) {
  std::vector<std::string> words;
  for (const ArgSpec* a : node.options) {
    if (!a->takes_value()) continue;
    for (std::string& w : option_words(*a)) words.push_back(std::move(w));
  }
  return words;
}

// Wraps the text in single quotes and doubles those inside, so it's becomes 'it''s'. A newline
// turns into a space to keep the result on one line.
std::string quote_doubling(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c == '\n' ? ' ' : c;
  }
  return out + "'";
}

std::string CompletionNode::key(std::string_view separator) const {
  std::string k;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) k += separator;
    k += path[i];
  }
  return k;
}

std::vector<CompletionNode> completion_nodes(const CommandSpec& root, std::string_view bin) {
  std::vector<CompletionNode> out;
  collect(root, {std::string(bin)}, {}, false, out);
  return out;
}

std::optional<Shell> shell_from_name(std::string_view name) {
  std::string lower;
  // The cast is needed because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "bash") return Shell::kBash;
  if (lower == "elvish") return Shell::kElvish;
  if (lower == "fish") return Shell::kFish;
  if (lower == "powershell") return Shell::kPowerShell;
  if (lower == "zsh") return Shell::kZsh;
  return std::nullopt;
}

std::string completion_script(Shell shell, const CommandSpec& root, std::string_view bin) {
  auto nodes = completion_nodes(root, bin);
  switch (shell) {
    case Shell::kBash: return bash_completion_script(nodes, bin);
    case Shell::kElvish: return elvish_completion_script(nodes, bin);
    case Shell::kFish: return fish_completion_script(nodes, bin);
    case Shell::kPowerShell: return powershell_completion_script(nodes, bin);
    case Shell::kZsh: return zsh_completion_script(nodes, bin);
  }
  return {};
}

Status<std::string> completions_command(std::ostream& out, std::string_view shell_name) {
  auto shell = shell_from_name(shell_name);
  if (!shell) return Err("no completion script for `" + std::string(shell_name) + "`");
  std::string script = completion_script(*shell, cli_command(), "zelvane");
  // Cleared so that an older error is not reported as the reason. The flush makes a buffered write
  // fail here, before the stream is tested.
  errno = 0;
  out << script;
  out.flush();
  if (!out) {
    std::string reason = errno ? std::strerror(errno) : "the output stream failed";
    return Err("cannot write output: " + reason);
  }
  return {};
}

}  // namespace zelvane::cli
