// The fish completion script. See completions.h.
#include "cli/completions.h"

namespace zelvane::cli {
namespace {

// Inside fish single quotes just the backslash and the quote need escaping: it's becomes 'it\'s'.
// A line feed becomes a space, so that each `complete` command stays on one line.
std::string fish_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out + "'";
}

// Each word brings its own leading space, so the result can follow directly after the printf
// format.
std::string words(const std::vector<std::string>& ws) {
  std::string s;
  for (const auto& w : ws) s += " " + fish_quoted(w);
  return s;
}

}  // namespace

// The script has two lookup tables, a function that walks the typed line to a level key, and then
// one `complete` command per candidate, each guarded by a test for its level.
std::string fish_completion_script(const std::vector<CompletionNode>& nodes, std::string_view bin) {
  const std::string b(bin);
  const std::string fn = "__" + b;
  std::string s = "# fish completion for " + b + "\n\n";

  // Tables the path walk needs: subcommands and value-taking options by level.
  s += "function " + fn + "_subcommands\n    switch $argv[1]\n";
  for (const CompletionNode& n : nodes) {
    // No arm is written for an empty list: printf '%s\n' without arguments would print one blank
    // line, while a switch with no matching case prints nothing.
    if (n.subcommands.empty()) continue;
    std::vector<std::string> subs;
    // The added `help` is not listed, so the path walk passes over that word and stays at the same
    // level.
    for (const CommandSpec* c : n.subcommands) subs.push_back(c->name);
    s += "        case " + fish_quoted(n.key("__")) + "\n            printf '%s\\n'" + words(subs) +
         "\n";
  }
  s += "    end\nend\n\n";
  s += "function " + fn + "_value_options\n    switch $argv[1]\n";
  for (const CompletionNode& n : nodes) {
    // The walk uses this table to skip the word after such an option, unless the option was typed
    // with "=".
    const std::vector<std::string> valued = value_option_words(n);
    if (valued.empty()) continue;
    s += "        case " + fish_quoted(n.key("__")) + "\n            printf '%s\\n'" + words(valued) +
         "\n";
  }
  s += "    end\nend\n\n";
  // The command level the line is at, as "bin__sub__action".
  s += "function " + fn + "_path\n"
       "    set -l tokens (commandline -opc)\n"
       "    set -l path " + b + "\n"
       "    set -l skip 0\n"
       "    for token in $tokens[2..-1]\n"
       "        if test $skip = 1\n"
       "            set skip 0\n"
       "            continue\n"
       "        end\n"
       "        if string match -q -- '-*' $token\n"
       "            if not string match -q -- '*=*' $token\n"
       "                and contains -- $token (" + fn + "_value_options $path)\n"
       "                set skip 1\n"
       "            end\n"
       "            continue\n"
       "        end\n"
       "        if contains -- $token (" + fn + "_subcommands $path)\n"
       "            set path $path\"__\"$token\n"
       "        end\n"
       "    end\n"
       "    echo $path\n"
       "end\n\n";
  // The guard compares whole keys, so on `zelvane task ` the path is "zelvane__task" and the
  // candidates of "zelvane" no longer apply. The path comes from the tokens before the cursor; the
  // word being typed does not change it.
  s += "function " + fn + "_at\n    test (" + fn + "_path) = $argv[1]\nend\n\n";

  for (const CompletionNode& n : nodes) {
    // Guard and key are quoted together because -n takes one argument, a command that fish runs to
    // decide whether the entry applies.
    const std::string cond = "complete -c " + b + " -n " + fish_quoted(fn + "_at " + n.key("__"));
    for (const ArgSpec* a : n.options) {
      std::string line = cond;
      if (a->short_name) line += std::string(" -s ") + a->short_name;
      line += " -l " + a->long_name;
      // -x asks for a value and turns file names off. The choices go to -a as one quoted string,
      // which fish splits at spaces, so a choice must not contain one.
      if (a->kind == ValueKind::kChoice) {
        std::string list;
        for (const auto& c : a->choices) list += (list.empty() ? "" : " ") + c;
        line += " -x -a " + fish_quoted(list);
      } else if (a->takes_value()) {
        // -r asks for a value too but leaves file completion on, as there is no list to offer.
        line += " -r";
      }
      line += " -d " + fish_quoted(a->help);
      s += line + "\n";
    }
    s += cond + " -s h -l help -d 'Print help'\n";
    if (n.has_version) s += cond + " -s V -l version -d 'Print version'\n";
    // -a without -s or -l offers the word as an argument, and -f keeps file names out.
    for (const CommandSpec* c : n.subcommands)
      s += cond + " -f -a " + fish_quoted(c->name) + " -d " + fish_quoted(c->about) + "\n";
    if (!n.subcommands.empty())
      s += cond + " -f -a help -d " +
           fish_quoted("Print this message or the help of the given subcommand(s)") + "\n";
    for (const ArgSpec* a : n.positionals) {
      // Positionals without choices add no line. For the others, every choice gets its own entry
      // with the positional's help as its description.
      if (a->kind != ValueKind::kChoice) continue;
      for (const auto& c : a->choices) s += cond + " -f -a " + fish_quoted(c) + " -d " + fish_quoted(a->help) + "\n";
    }
  }
  return s;
}

}  // namespace zelvane::cli
