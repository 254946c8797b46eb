// The elvish completion script. See completions.h.
#include <algorithm>

#include "cli/completions.h"

namespace zelvane::cli {
namespace {

// An elvish list literal: {"a", "b"} gives ['a' 'b'], and no items give [].
std::string list(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? " " : "") + quote_doubling(items[i]);
  return s + "]";
}

}  // namespace

// The script holds its tables as maps inside the completer function. The function first walks the
// words to find the level, then looks up either the choices of a pending option or the candidates
// of that level.
std::string elvish_completion_script(const std::vector<CompletionNode>& nodes,
                                     std::string_view bin) {
  const std::string b(bin);
  std::string s = "# elvish completion for " + b + ": eval (slurp < this-file), or put it in rc.elv\n";
  s += "use str\n\n";
  s += "set edit:completion:arg-completer[" + b + "] = {|@words|\n";
  // value-taking options and subcommands by level
  s += "    var value-options = [\n";
  for (const CompletionNode& n : nodes) {
    // Levels without such options still get an entry, with an empty list. The script indexes this
    // map by path with no check, and elvish raises an exception for a missing key.
    s += "        &" + quote_doubling(n.key(";")) + "=" + list(value_option_words(n)) + "\n";
  }
  s += "    ]\n";
  s += "    var subcommands = [\n";
  for (const CompletionNode& n : nodes) {
    std::vector<std::string> subs;
    for (const CommandSpec* c : n.subcommands) subs.push_back(c->name);
    // The added `help` candidate is not put in this table, so typing it does not move the path to
    // a level that the maps have no key for.
    s += "        &" + quote_doubling(n.key(";")) + "=" + list(subs) + "\n";
  }
  s += "    ]\n";
  s += "    var option-values = [\n";
  for (const CompletionNode& n : nodes)
    for (const ArgSpec* a : n.options) {
      // Options without choices have no entry here; the script asks has-key before it reads this
      // map, so for them it offers nothing.
      if (a->kind != ValueKind::kChoice) continue;
      // Level and option are joined by "|", as in "zelvane;task|-x". The script builds the same
      // key from $path and $pending, so both spellings need an entry.
      if (a->short_name)
        s += "        &" + quote_doubling(n.key(";") + "|-" + a->short_name) + "=" + list(a->choices) + "\n";
      s += "        &" + quote_doubling(n.key(";") + "|--" + a->long_name) + "=" + list(a->choices) + "\n";
    }
  s += "    ]\n";
  // candidates by level: [text description]
  s += "    var candidates = [\n";
  for (const CompletionNode& n : nodes) {
    s += "        &" + quote_doubling(n.key(";")) + "=[\n";
    // The order in the pair matters: the script reads the text as $c[0] and the description as
    // $c[1].
    auto cand = [&](const std::string& text, const std::string& about) {
      s += "            [" + quote_doubling(text) + " " + quote_doubling(about) + "]\n";
    };
    for (const ArgSpec* a : n.options) {
      if (a->short_name) cand(std::string("-") + a->short_name, a->help);
      cand("--" + a->long_name, a->help);
    }
    cand("-h", "Print help");
    cand("--help", "Print help");
    if (n.has_version) {
      cand("-V", "Print version");
      cand("--version", "Print version");
    }
    for (const CommandSpec* c : n.subcommands) cand(c->name, c->about);
    if (!n.subcommands.empty())
      cand("help", "Print this message or the help of the given subcommand(s)");
    for (const ArgSpec* a : n.positionals)
      if (a->kind == ValueKind::kChoice)
        for (const auto& c : a->choices) cand(c, a->help);
    s += "        ]\n";
  }
  s += "    ]\n\n";
  s += "    var path = " + quote_doubling(b) + "\n";
  s += "    var pending = ''\n";
  // The slice leaves out the command itself and the last word, which is the one being completed.
  s += "    for word $words[1..-1] {\n";
  // The word after a value-taking option is used up here, so a value that equals a subcommand name
  // does not change the level.
  s += "        if (not-eq $pending '') {\n";
  s += "            set pending = ''\n";
  s += "            continue\n";
  s += "        }\n";
  s += "        if (str:has-prefix $word '-') {\n";
  // `--opt=value` carries its value in the same word, so nothing after it may be skipped.
  s += "            if (and (not (str:contains $word '=')) (has-value $value-options[$path] $word)) {\n";
  s += "                set pending = $word\n";
  s += "            }\n";
  s += "            continue\n";
  s += "        }\n";
  s += "        if (has-value $subcommands[$path] $word) {\n";
  // Must give the same text as n.key(";"): "zelvane" and the word "task" make "zelvane;task".
  s += "            set path = $path';'$word\n";
  s += "        }\n";
  s += "    }\n";
  // An option still pending after the loop means that the word at the cursor is its value, so
  // subcommands and options are not offered.
  s += "    if (not-eq $pending '') {\n";
  s += "        var key = $path'|'$pending\n";
  s += "        if (has-key $option-values $key) {\n";
  s += "            for value $option-values[$key] { edit:complex-candidate $value }\n";
  s += "        }\n";
  s += "    } else {\n";
  s += "        for c $candidates[$path] {\n";
  // $c[0] is what gets inserted; the description is shown beside it in the menu. Elvish itself
  // matches the candidates against the typed text, so there is no filter here.
  s += "            edit:complex-candidate $c[0] &display=$c[0]' '$c[1]\n";
  s += "        }\n";
  s += "    }\n";
  s += "}\n";
  return s;
}

}  // namespace zelvane::cli
