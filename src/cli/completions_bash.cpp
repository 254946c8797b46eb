// The bash completion script. See completions.h.
#include "cli/completions.h"

namespace zelvane::cli {
namespace {

// Puts one space before each word once the result is non-empty, so {"add", "done"} gives "add
// done" and an empty list gives "". The words are not escaped, and the caller sets the result
// between double quotes in shell code, so they must hold no spaces and nothing the shell would
// expand.
std::string join_words(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

}  // namespace

// Collects the arms of five `case` tables in one pass over the levels, then wraps each table in a
// shell function that echoes the words for a level. The completion function at the end of the
// script calls those to find the level of the typed line and its candidates.
std::string bash_completion_script(const std::vector<CompletionNode>& nodes, std::string_view bin) {
  const std::string fn = "_" + std::string(bin);
  std::string subcommands, options, value_options, values, positional_values;
  for (const CompletionNode& n : nodes) {
    // The script builds the same key as it walks the line, by appending "__" and the subcommand
    // word to `cmd`, so the separator here must agree with the one there.
    const std::string key = n.key("__");
    std::vector<std::string> subs, opts, valued;
    for (const CommandSpec* c : n.subcommands) subs.push_back(c->name);
    // `help` is added by hand, and where there are no subcommands it is left out. The script's
    // walk breaks off at that word, so the level stays at the command before it.
    if (!subs.empty()) subs.push_back("help");
    for (const ArgSpec* a : n.options) {
      // The short and long spellings become separate entries, because the script compares a typed
      // word with whole table words.
      for (const auto& w : option_words(*a)) {
        opts.push_back(w);
        if (a->takes_value()) valued.push_back(w);
        // This table is matched on "$1 $2", level and option together: a choice option `--x` at
        // level zelvane__task gets the pattern "zelvane__task --x". The space is why the pattern
        // is quoted.
        if (a->kind == ValueKind::kChoice)
          values += "        \"" + key + " " + w + "\") echo \"" + join_words(a->choices) +
                    "\" ;;\n";
      }
    }
    opts.push_back("-h");
    opts.push_back("--help");
    if (n.has_version) {
      opts.push_back("-V");
      opts.push_back("--version");
    }
    // The choices of all the level's positionals go in one list, whichever positional the cursor
    // is at.
    std::vector<std::string> pos_choices;
    for (const ArgSpec* a : n.positionals)
      if (a->kind == ValueKind::kChoice)
        pos_choices.insert(pos_choices.end(), a->choices.begin(), a->choices.end());
    // A level without subcommands gets no arm; its lookup then prints nothing, which adds no words
    // to compgen's list. The options table needs no such test, since -h and --help are there at
    // every level.
    if (!subs.empty()) subcommands += "        " + key + ") echo \"" + join_words(subs) + "\" ;;\n";
    options += "        " + key + ") echo \"" + join_words(opts) + "\" ;;\n";
    if (!valued.empty())
      value_options += "        " + key + ") echo \"" + join_words(valued) + "\" ;;\n";
    if (!pos_choices.empty())
      positional_values += "        " + key + ") echo \"" + join_words(pos_choices) + "\" ;;\n";
  }

  std::string s;
  s += "# bash completion for " + std::string(bin) + "\n";
  s += "# Source this file, or put it where bash-completion looks for completions.\n\n";
  auto table = [&](const std::string& name, const std::string& body, const std::string& arg) {
    s += fn + "_" + name + "() {\n    case \"" + arg + "\" in\n" + body + "    esac\n}\n\n";
  };
  table("subcommands", subcommands, "$1");
  table("options", options, "$1");
  table("value_options", value_options, "$1");
  table("values", values, "$1 $2");
  table("positional_values", positional_values, "$1");
  // `$1` is left unquoted on purpose: the shell splits the echoed list into words there. Quoting
  // it would compare the whole list as one word.
  s += fn + "_has_word() {\n"
       "    local w\n"
       "    for w in $1; do [[ \"$w\" == \"$2\" ]] && return 0; done\n"
       "    return 1\n"
       "}\n\n";
  // The walk reads the words before the cursor. For `--opt=va` bash passes "--opt", "=" and "va":
  // `cur` is "va" and `prev` moves back from "=" to "--opt". In the loop an option followed by "="
  // does not set `skip`, the "=" does, so the value is passed over once in either spelling and
  // cannot be taken for a subcommand.
  s += fn + "() {\n"
       "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" cmd=\"" + std::string(bin) + "\"\n"
       "    local word i skip=0\n"
       "    ((COMP_CWORD > 0)) && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
       "    # --opt=value: bash splits the word at '='.\n"
       "    if [[ \"$cur\" == \"=\" ]]; then\n"
       "        cur=\"\"\n"
       "    elif [[ \"$prev\" == \"=\" ]] && ((COMP_CWORD > 1)); then\n"
       "        prev=\"${COMP_WORDS[COMP_CWORD-2]}\"\n"
       "    fi\n"
       "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
       "        word=\"${COMP_WORDS[i]}\"\n"
       "        if ((skip)); then skip=0; continue; fi\n"
       "        if [[ \"$word\" == -* ]]; then\n"
       "            if [[ \"${COMP_WORDS[i+1]}\" != \"=\" ]] &&\n"
       "                " + fn + "_has_word \"$(" + fn + "_value_options \"$cmd\")\" \"$word\"; then\n"
       "                skip=1\n"
       "            fi\n"
       "            continue\n"
       "        fi\n"
       "        [[ \"$word\" == \"=\" ]] && { skip=1; continue; }\n"
       "        if " + fn + "_has_word \"$(" + fn + "_subcommands \"$cmd\")\" \"$word\"; then\n"
       "            [[ \"$word\" == help ]] && break\n"
       "            cmd=\"${cmd}__${word}\"\n"
       "        fi\n"
       "    done\n"
       "    if [[ \"$prev\" == -* ]] && " + fn + "_has_word \"$(" + fn +
       "_value_options \"$cmd\")\" \"$prev\"; then\n"
       "        local values\n"
       "        values=\"$(" + fn + "_values \"$cmd\" \"$prev\")\"\n"
       "        [[ -n \"$values\" ]] && COMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))\n"
       "        return 0\n"
       "    fi\n"
       "    if [[ \"$cur\" == -* ]]; then\n"
       "        COMPREPLY=($(compgen -W \"$(" + fn + "_options \"$cmd\")\" -- \"$cur\"))\n"
       "        return 0\n"
       "    fi\n"
       "    COMPREPLY=($(compgen -W \"$(" + fn + "_subcommands \"$cmd\") $(" + fn +
       "_positional_values \"$cmd\")\" -- \"$cur\"))\n"
       "    return 0\n"
       "}\n\n";
  // With these two -o settings bash falls back to its own and readline's filename completion when
  // the function gives no match, as for an option value without a list of choices.
  s += "complete -F " + fn + " -o bashdefault -o default " + std::string(bin) + "\n";
  return s;
}

}  // namespace zelvane::cli
