// Help, usage and error texts. See help.h.
#include "cli/help.h"

#include <algorithm>

namespace zelvane::cli {
namespace {

constexpr const char* kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

bool has_version(const CommandPath& path) {
  for (const CommandSpec* c : path.chain)
    if (!c->version.empty()) return true;
  return false;
}

// The options shown for the leaf: its own (not hidden), then the global ones
// of its ancestors, nearest last as declared from the root down.
std::vector<const ArgSpec*> visible_options(const CommandPath& path) {
  std::vector<const ArgSpec*> out;
  const CommandSpec& leaf = path.leaf();
  for (const ArgSpec& a : leaf.args)
    if (!a.positional() && !a.hidden) out.push_back(&a);
  for (size_t i = path.chain.size() - 1; i-- > 0;)
    for (const ArgSpec& a : path.chain[i]->args)
      if (a.global && !a.positional() && !a.hidden) out.push_back(&a);
  return out;
}

std::vector<const ArgSpec*> visible_positionals(const CommandSpec& c) {
  std::vector<const ArgSpec*> out;
  for (const ArgSpec& a : c.args)
    if (a.positional() && !a.hidden) out.push_back(&a);
  return out;
}

std::string option_spec(const ArgSpec& a) {
  std::string s = a.short_name ? std::string("-") + a.short_name + ", " : std::string("    ");
  s += "--" + a.long_name;
  if (a.takes_value()) s += " <" + a.value_name + ">";
  return s;
}

std::string value_suffix(const ArgSpec& a) {
  std::string s;
  if (a.has_default && !a.default_value.empty() && a.takes_value())
    s += " [default: " + a.default_value + "]";
  if (a.kind == ValueKind::kChoice) {
    s += " [possible values: ";
    for (size_t i = 0; i < a.choices.size(); ++i) s += (i ? ", " : "") + a.choices[i];
    s += "]";
  }
  return s;
}

struct Row {
  std::string left;
  std::string help;  // short help with suffix
  std::string long_help;  // long help text (paragraphs), suffix lines apart
  std::string suffix;
};

void append_rows(std::string& out, const std::string& title, const std::vector<Row>& rows,
                 bool long_form) {
  if (rows.empty()) return;
  out += "\n" + title + ":\n";
  if (!long_form) {
    size_t width = 0;
    for (const Row& r : rows) width = std::max(width, r.left.size());
    for (const Row& r : rows) {
      std::string line = "  " + r.left;
      std::string text = r.help + r.suffix;
      if (!text.empty()) line += std::string(width - r.left.size() + 2, ' ') + text;
      out += line + "\n";
    }
    return;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    out += "  " + r.left + "\n";
    std::string text = r.long_help.empty() ? r.help : r.long_help;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
      size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      out += line.empty() ? "\n" : "          " + line + "\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    if (!r.suffix.empty()) {
      std::string suffix = r.suffix.substr(1);  // drop the leading space
      size_t pos;
      while ((pos = suffix.find("] [")) != std::string::npos) suffix.replace(pos, 3, "]\n          [");
      out += "\n          " + suffix + "\n";
    }
    if (i + 1 < rows.size()) out += "\n";
  }
}

bool has_long_text(const CommandPath& path) {
  if (!path.leaf().long_about.empty()) return true;
  for (const ArgSpec& a : path.leaf().args)
    if (!a.hidden && !a.long_help.empty()) return true;
  for (size_t i = 0; i + 1 < path.chain.size(); ++i)
    for (const ArgSpec& a : path.chain[i]->args)
      if (a.global && !a.hidden && !a.long_help.empty()) return true;
  return false;
}

}  // namespace

std::string CommandPath::joined() const {
  std::string out;
  for (const std::string& n : names) {
    if (n.empty()) continue;
    if (!out.empty()) out += " ";
    out += n;
  }
  return out;
}

std::string arg_display(const ArgSpec& a) {
  if (a.positional()) return "<" + a.value_name + ">";
  std::string s = "--" + a.long_name;
  if (a.takes_value()) s += " <" + a.value_name + ">";
  return s;
}

std::string render_usage(const CommandPath& path) {
  const CommandSpec& leaf = path.leaf();
  std::string s = path.joined();
  auto add = [&s](const std::string& part) {
    if (!s.empty()) s += " ";
    s += part;
  };
  add("[OPTIONS]");
  for (const ArgSpec& a : leaf.args)
    if (!a.positional() && a.required && !a.hidden) add(arg_display(a));
  for (const ArgSpec* a : visible_positionals(leaf))
    add(a->required ? "<" + a->value_name + ">" : "[" + a->value_name + "]");
  if (!leaf.subcommands.empty()) add(leaf.subcommand_required ? "<COMMAND>" : "[COMMAND]");
  return s;
}

std::string render_help(const CommandPath& path, bool long_form) {
  const CommandSpec& leaf = path.leaf();
  std::string out;
  const std::string& about = long_form && !leaf.long_about.empty() ? leaf.long_about : leaf.about;
  if (!about.empty()) out += about + "\n\n";
  out += "Usage: " + render_usage(path) + "\n";

  std::vector<Row> commands;
  for (const CommandSpec& c : leaf.subcommands)
    if (!c.hidden) commands.push_back({c.name, c.about, {}, {}});
  if (!leaf.subcommands.empty()) commands.push_back({"help", kHelpCommandAbout, {}, {}});
  append_rows(out, "Commands", commands, false);

  std::vector<Row> positionals;
  for (const ArgSpec* a : visible_positionals(leaf)) {
    std::string left = a->required ? "<" + a->value_name + ">" : "[" + a->value_name + "]";
    positionals.push_back({left, a->help, a->long_help, value_suffix(*a)});
  }
  append_rows(out, "Arguments", positionals, long_form);

  std::vector<Row> options;
  for (const ArgSpec* a : visible_options(path))
    options.push_back({option_spec(*a), a->help, a->long_help, value_suffix(*a)});
  std::string help_text = "Print help";
  if (has_long_text(path))
    help_text = long_form ? "Print help (see a summary with '-h')"
                          : "Print help (see more with '--help')";
  options.push_back({"-h, --help", help_text, {}, {}});
  if (has_version(path)) options.push_back({"-V, --version", "Print version", {}, {}});
  append_rows(out, "Options", options, long_form);
  return out;
}

std::string render_error(const CommandPath& path, std::string_view message) {
  std::string out = "error: ";
  out += message;
  out += "\n\nUsage: " + render_usage(path) + "\n\nFor more information, try '--help'.\n";
  return out;
}

ParseError make_error(const CommandPath& path, ParseErrorKind kind, std::string message) {
  std::string rendered = render_error(path, message);
  return ParseError{kind, std::move(message), std::move(rendered)};
}

}  // namespace zelvane::cli
