// The PowerShell completion script. See completions.h.
#include "cli/completions.h"

namespace zelvane::cli {
namespace {

// The four constructor arguments are the inserted text, the text shown in the list, the result
// type and the tooltip. `type` is pasted in unquoted, so it must be the name of a
// CompletionResultType member. The constructor throws on an empty text or tooltip, so neither may
// be empty.
std::string result(std::string_view text, const char* type, std::string_view tip) {
  return "            [CompletionResult]::new(" + quote_doubling(text) + ", " + quote_doubling(text) +
         ", [CompletionResultType]::" + type + ", " + quote_doubling(tip) + ")\n";
}

}  // namespace

// The script block holds three hashtables keyed by level. It walks the command's elements to find
// the level, then returns either the choices of the option before the cursor or the candidates of
// that level.
std::string powershell_completion_script(const std::vector<CompletionNode>& nodes,
                                         std::string_view bin) {
  const std::string b(bin);
  std::string s;
  s += "# PowerShell completion for " + b + "\n";
  // PowerShell accepts `using` statements only before all other statements of a script, so nothing
  // but comments may be written above these two.
  s += "using namespace System.Management.Automation\n";
  s += "using namespace System.Management.Automation.Language\n\n";
  // -Native is for commands that are not cmdlets or functions: the block then receives the word,
  // the command's syntax tree and the cursor position.
  s += "Register-ArgumentCompleter -Native -CommandName " + quote_doubling(b) + " -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  // Which options take a value, by level, so that their values are skipped.
  s += "    $valueOptions = @{\n";
  for (const CompletionNode& n : nodes) {
    std::string list;
    // The comma goes before each item after the first: two words give @('-x', '--long'), and a
    // level without value options gets the empty array @().
    for (const std::string& w : value_option_words(n)) list += (list.empty() ? "" : ", ") + quote_doubling(w);
    s += "        " + quote_doubling(n.key(";")) + " = @(" + list + ")\n";
  }
  s += "    }\n";
  s += "    $subcommands = @{\n";
  for (const CompletionNode& n : nodes) {
    std::string list;
    // As in the other walks, the added `help` is not a level: it is missing here and appears among
    // the candidates.
    for (const CommandSpec* c : n.subcommands) list += (list.empty() ? "" : ", ") + quote_doubling(c->name);
    s += "        " + quote_doubling(n.key(";")) + " = @(" + list + ")\n";
  }
  s += "    }\n";
  s += "    $optionValues = @{\n";
  for (const CompletionNode& n : nodes)
    for (const ArgSpec* a : n.options) {
      // Options without choices get no key; the lookup then yields $null and the script returns no
      // results for their values.
      if (a->kind != ValueKind::kChoice) continue;
      std::string list;
      for (const auto& c : a->choices) list += (list.empty() ? "" : ", ") + quote_doubling(c);
      // Keys look like "zelvane;task|-x" and "zelvane;task|--long", because the script looks up
      // the option as it was typed.
      if (a->short_name)
        s += "        " + quote_doubling(n.key(";") + "|-" + a->short_name) + " = @(" + list +
             ")\n";
      s += "        " + quote_doubling(n.key(";") + "|--" + a->long_name) + " = @(" + list + ")\n";
    }
  s += "    }\n\n";
  s += "    $path = " + quote_doubling(b) + "\n";
  // $skip says that the next word is a value, $pending which option it belongs to. They are set
  // and cleared together.
  s += "    $pending = $null\n";
  s += "    $skip = $false\n";
  s += "    $elements = $commandAst.CommandElements\n";
  s += "    for ($i = 1; $i -lt $elements.Count; $i++) {\n";
  s += "        $element = $elements[$i]\n";
  // Elements that start at or after the cursor are ignored, so text to its right has no effect on
  // the level.
  s += "        if ($element.Extent.StartOffset -ge $cursorPosition) { break }\n";
  // The word being completed must not be consumed. With `zelvane task` and the cursor right after
  // it, the last element ends at 12, the cursor is at 12 and the text equals the word: the loop
  // stops, the path stays "zelvane", and "task" is still offered.
  s += "        if ($element.Extent.EndOffset -ge $cursorPosition -and $element.Extent.Text -eq $wordToComplete) { break }\n";
  s += "        $text = $element.Extent.Text\n";
  // Comes before the tests for options and subcommands, so that a value such as "task" or "-1" is
  // not read as either.
  s += "        if ($skip) { $skip = $false; $pending = $null; continue }\n";
  s += "        if ($text.StartsWith('-')) {\n";
  s += "            if (-not $text.Contains('=') -and $valueOptions[$path] -contains $text) {\n";
  s += "                $skip = $true\n";
  s += "                $pending = $text\n";
  s += "            }\n";
  s += "            continue\n";
  s += "        }\n";
  // The ";" has to match the separator given to key() for the tables above.
  s += "        if ($subcommands[$path] -contains $text) { $path = $path + ';' + $text }\n";
  s += "    }\n\n";
  // $skip is still true when the loop ended right after a value-taking option, with no word used
  // up as its value.
  s += "    if ($skip) {\n";
  s += "        # The word is the value of an option.\n";
  s += "        $values = $optionValues[$path + '|' + $pending]\n";
  s += "        if ($null -eq $values) { return }\n";
  // PowerShell does not filter what a completer returns, so the script compares the results with
  // the typed word itself, here and for the candidates below.
  s += "        $values | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n";
  s += "            [CompletionResult]::new($_, $_, [CompletionResultType]::ParameterValue, $_)\n";
  s += "        }\n";
  s += "        return\n";
  s += "    }\n\n";
  // @( ) makes the result an array even when the switch yields one result or none.
  s += "    $candidates = @(switch ($path) {\n";
  for (const CompletionNode& n : nodes) {
    s += "        " + quote_doubling(n.key(";")) + " {\n";
    for (const ArgSpec* a : n.options) {
      if (a->short_name) s += result(std::string("-") + a->short_name, "ParameterName", a->help);
      s += result("--" + a->long_name, "ParameterName", a->help);
    }
    s += result("-h", "ParameterName", "Print help");
    s += result("--help", "ParameterName", "Print help");
    if (n.has_version) {
      s += result("-V", "ParameterName", "Print version");
      s += result("--version", "ParameterName", "Print version");
    }
    for (const CommandSpec* c : n.subcommands) s += result(c->name, "ParameterValue", c->about);
    if (!n.subcommands.empty())
      s += result("help", "ParameterValue",
                  "Print this message or the help of the given subcommand(s)");
    for (const ArgSpec* a : n.positionals)
      if (a->kind == ValueKind::kChoice)
        for (const auto& c : a->choices) s += result(c, "ParameterValue", a->help);
    // `break` leaves the switch once the arm of the level has run, so the remaining arms are not
    // tested.
    s += "            break\n        }\n";
  }
  s += "    })\n\n";
  s += "    $candidates | Where-Object { $_.CompletionText -like \"$wordToComplete*\" }\n";
  s += "}\n";
  return s;
}

}  // namespace zelvane::cli
