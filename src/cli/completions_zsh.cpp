// The zsh completion script. See completions.h.
#include "cli/completions.h"

namespace zelvane::cli {
namespace {

// A text inside a single-quoted _arguments item: brackets, colons and
// backslashes are escaped for _arguments, single quotes for the shell.
std::string spec_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '[': out += "\\["; break;
      case ']': out += "\\]"; break;
      case ':': out += "\\:"; break;
      // A single quote cannot be escaped inside single quotes: the text closes the quote, adds an
      // escaped one and opens it again, so it's becomes it'\''s.
      case '\'': out += "'\\''"; break;
      // Keeps the item on one line, as the specs are joined by line continuations.
      case '\n': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

// A "name:description" item of _describe, single-quoted.
std::string describe_item(std::string_view name, std::string_view about) {
  std::string out;
  // Just the quote is escaped here. _describe splits at the first colon, so colons in the
  // description are harmless, but the name must not contain one.
  for (char c : about) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "'" + std::string(name) + ":" + out + "'";
}

// The action part of an _arguments spec: "(a b)" lists the literal matches, and "_default" calls
// zsh's default completion. Choices are not escaped, so they must be plain words.
std::string value_action(const ArgSpec& a) {
  if (a.kind == ValueKind::kChoice) {
    std::string s = "(";
    for (size_t i = 0; i < a.choices.size(); ++i) s += (i ? " " : "") + a.choices[i];
    return s + ")";
  }
  return "_default";
}

// Each line ends in a backslash that continues the _arguments call, so the caller must write at
// least one more line after these.
std::string option_specs(const CompletionNode& n, const std::string& indent) {
  std::string s;
  for (const ArgSpec* a : n.options) {
    // Without the leading "*" _arguments stops offering an option once it is on the line.
    std::string repeat = a->repeatable ? "*" : "";
    std::string help = "[" + spec_text(a->help) + "]";
    std::string tail;
    if (a->takes_value()) tail = ":" + spec_text(a->value_name) + ":" + value_action(*a);
    // "+" lets the value follow in the same word or in the next one; "=" on the long form does the
    // same with `--opt=value`. A choice option -x with value name V becomes '-x+[help]:V:(a b)'.
    if (a->short_name)
      s += indent + "'" + repeat + "-" + a->short_name + (a->takes_value() ? "+" : "") + help +
           tail + "' \\\n";
    s += indent + "'" + repeat + "--" + a->long_name + (a->takes_value() ? "=" : "") + help +
         tail + "' \\\n";
  }
  // "(- *)" rules out all other options and arguments once this one is given. The braces stand
  // outside the quotes, so the shell expands the line to two specs, -h and --help.
  s += indent + "'(- *)'{-h,--help}'[Print help]' \\\n";
  if (n.has_version) s += indent + "'(- *)'{-V,--version}'[Print version]' \\\n";
  return s;
}

}  // namespace

// Writes one shell function per level. A level without subcommands completes its own arguments;
// the others complete the subcommand word and then hand over to the function of the chosen one.
std::string zsh_completion_script(const std::vector<CompletionNode>& nodes, std::string_view bin) {
  const std::string b(bin);
  // compinit looks for the #compdef tag on the first line of a file in $fpath, so nothing may come
  // before it.
  std::string s = "#compdef " + b + "\n\n";
  s += "# zsh completion for " + b + ": put it in a directory of $fpath as _" + b +
       ", or source it.\n\n";
  for (const CompletionNode& n : nodes) {
    const std::string fn = "_" + n.key("__");
    s += fn + "() {\n";
    if (n.subcommands.empty()) {
      s += "    _arguments -s -S \\\n" + option_specs(n, "        ");
      // One colon marks a required positional, two an optional one. The order of the specs is the
      // order of the arguments on the line.
      for (const ArgSpec* a : n.positionals)
        s += "        '" + std::string(a->required ? ":" : "::") + spec_text(a->value_name) +
             ":" + value_action(*a) + "' \\\n";
      s += "        && return 0\n    return 1\n}\n\n";
      continue;
    }
    // _arguments fills `state` and `line`, so they are made local here. `ret` stays 1 until some
    // step reports a match.
    s += "    local curcontext=\"$curcontext\" state line ret=1\n";
    s += "    local -a commands\n";
    s += "    commands=(\n";
    for (const CommandSpec* c : n.subcommands) s += "        " + describe_item(c->name, c->about) + "\n";
    s += "        " + describe_item("help", "Print this message or the help of the given subcommand(s)") + "\n";
    s += "    )\n";
    const std::string describe = "_describe -t commands '" + n.key(" ") + " command' commands && ret=0";
    s += "    _arguments -C -s -S \\\n" + option_specs(n, "        ");
    s += "        ':command:->commands' \\\n";
    // With "*::" the action sees `words` and CURRENT cut down to the remaining arguments, so the
    // subcommand's function finds its own name as the first word, as if it were the command.
    s += "        '*::arg:->args' && ret=0\n";
    s += "    case $state in\n";
    s += "        commands)\n";
    s += "            " + describe + "\n";
    s += "            ;;\n";
    s += "        args)\n";
    s += "            curcontext=\"${curcontext%:*:*}:" + n.key("-") + "-$line[1]:\"\n";
    s += "            case $line[1] in\n";
    // After the cut `help` is word 1, so CURRENT == 2 is the word directly after it, and the
    // subcommand names are offered there once more.
    s += "                help) (( CURRENT == 2 )) && " + describe + " ;;\n";
    // "_zelvane" plus "__" plus "task" is the name that the node of that subcommand gets from
    // key("__"), so every visible subcommand needs its own node in `nodes`.
    for (const CommandSpec* c : n.subcommands)
      s += "                " + c->name + ") " + fn + "__" + c->name + " && ret=0 ;;\n";
    s += "            esac\n";
    s += "            ;;\n";
    s += "    esac\n";
    s += "    return ret\n}\n\n";
  }
  // When autoloaded from $fpath, the file runs as the body of the completion function itself, so
  // it must complete at once. When sourced, it only registers the function with compdef.
  s += "if [[ \"${funcstack[1]}\" == \"_" + b + "\" ]]; then\n";
  s += "    _" + b + " \"$@\"\n";
  s += "else\n";
  s += "    compdef _" + b + " " + b + "\n";
  s += "fi\n";
  return s;
}

}  // namespace zelvane::cli
