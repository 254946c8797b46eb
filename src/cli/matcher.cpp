// The matcher of argument lists. See matcher.h.
#include "cli/matcher.h"

#include "base/version.h"
#include "cli/help.h"
#include "cli/values.h"

namespace zelvane::cli {
namespace {

// One command level being matched.
struct Level {
  const CommandSpec* decl;
  Matches* matches;
  size_t next_positional = 0;
  bool saw_any = false;  // any word matched while this level was current
};

bool looks_like_negative_number(std::string_view w) {
  return w.size() >= 2 && w[0] == '-' && ((w[1] >= '0' && w[1] <= '9') || w[1] == '.');
}

class Matcher {
 public:
  Matcher(const CommandSpec& root, std::string_view program, std::span<const std::string> words)
      : root_(root), words_(words) {
    root_matches_.decl = &root;
    root_matches_.path.push_back(std::string(program));
    path_.chain.push_back(&root);
    path_.names.push_back(std::string(program));
    levels_.push_back({&root, &root_matches_});
  }

  Result<Matches, ParseError> run() {
    if (words_.empty() && root_.help_when_empty)
      return Err(ParseError{ParseErrorKind::kDisplayHelpOnMissing, render_help(path_, false),
                            render_help(path_, false)});
    bool only_positional = false;
    for (pos_ = 0; pos_ < words_.size(); ++pos_) {
      const std::string& w = words_[pos_];
      Level& cur = levels_.back();
      if (!only_positional) {
        if (w == "--") {
          only_positional = true;
          cur.saw_any = true;
          continue;
        }
        if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
          ZELVANE_TRY(long_option(w));
          continue;
        }
        if (w.size() > 1 && w[0] == '-' &&
            !(looks_like_negative_number(w) && wants_positional(cur))) {
          ZELVANE_TRY(short_option(w));
          continue;
        }
      }
      ZELVANE_TRY(positional_or_subcommand(w));
    }
    ZELVANE_TRY(finish());
    return std::move(root_matches_);
  }

 private:
  static bool wants_positional(const Level& l) {
    size_t n = 0;
    for (const ArgSpec& a : l.decl->args)
      if (a.positional()) ++n;
    return l.next_positional < n;
  }

  ParseError error(ParseErrorKind kind, std::string message) const {
    return make_error(path_, kind, std::move(message));
  }

  bool any_version() const {
    for (const Level& l : levels_)
      if (!l.decl->version.empty()) return true;
    return false;
  }

  // Finds an option by its long name or short letter on the current level
  // or among the global options of the levels above; returns its owner.
  std::pair<const ArgSpec*, Matches*> find_option(std::string_view long_name, char short_name) {
    for (size_t i = levels_.size(); i-- > 0;) {
      bool own = i + 1 == levels_.size();
      for (const ArgSpec& a : levels_[i].decl->args) {
        if (a.positional() || (!own && !a.global)) continue;
        if ((!long_name.empty() && a.long_name == long_name) ||
            (short_name && a.short_name == short_name))
          return {&a, levels_[i].matches};
      }
    }
    return {nullptr, nullptr};
  }

  Status<ParseError> store(const ArgSpec& a, Matches& m, std::string value) {
    if (a.kind != ValueKind::kFlag) ZELVANE_TRY(check_value(a, value));
    if (m.given.count(a.id) && !a.repeatable)
      return Err(error(ParseErrorKind::kDuplicateArgument,
                       "the argument '" + arg_display(a) + "' cannot be used multiple times"));
    m.given.insert(a.id);
    m.values[a.id].push_back(std::move(value));
    return {};
  }

  Status<ParseError> check_value(const ArgSpec& a, const std::string& v) const {
    std::string reason;
    switch (a.kind) {
      case ValueKind::kFlag:
      case ValueKind::kText:
        return {};
      case ValueKind::kU64:
      case ValueKind::kCount: {
        auto r = parse_u64_value(v);
        if (r.ok()) return {};
        reason = r.error();
        break;
      }
      case ValueKind::kPort: {
        auto r = parse_port_value(v);
        if (r.ok()) return {};
        reason = r.error();
        break;
      }
      case ValueKind::kF32: {
        auto r = parse_f32_value(v);
        if (r.ok()) return {};
        reason = r.error();
        break;
      }
      case ValueKind::kF64: {
        auto r = parse_f64_value(v);
        if (r.ok()) return {};
        reason = r.error();
        break;
      }
      case ValueKind::kChoice: {
        for (const std::string& c : a.choices)
          if (c == v) return {};
        std::string list;
        for (size_t i = 0; i < a.choices.size(); ++i) list += (i ? ", " : "") + a.choices[i];
        return Err(error(ParseErrorKind::kInvalidValue, "invalid value '" + v + "' for '" +
                                                            arg_display(a) +
                                                            "'\n  [possible values: " + list +
                                                            "]"));
      }
    }
    return Err(error(ParseErrorKind::kInvalidValue,
                     "invalid value '" + v + "' for '" + arg_display(a) + "': " + reason));
  }

  ParseError help(bool long_form) const {
    std::string text = render_help(path_, long_form);
    return ParseError{ParseErrorKind::kDisplayHelp, text, text};
  }

  ParseError version() const {
    std::string text = "zelvane " + std::string(kZelvaneVersion) + "\n";
    for (const Level& l : levels_)
      if (!l.decl->version.empty()) text = "zelvane " + l.decl->version + "\n";
    return ParseError{ParseErrorKind::kDisplayVersion, text, text};
  }

  // Takes the value of an option from the next word, when there is one that
  // can be a value.
  Status<ParseError> take_next_value(const ArgSpec& a, Matches& m) {
    if (pos_ + 1 < words_.size()) {
      const std::string& next = words_[pos_ + 1];
      bool float_value = (a.kind == ValueKind::kF32 || a.kind == ValueKind::kF64) &&
                         parse_f64_value(next).ok();
      if (next.empty() || next[0] != '-' || next == "-" || looks_like_negative_number(next) ||
          float_value) {
        ++pos_;
        return store(a, m, next);
      }
    }
    return Err(error(ParseErrorKind::kMissingValue,
                     "a value is required for '" + arg_display(a) + "' but none was supplied"));
  }

  Status<ParseError> long_option(const std::string& w) {
    levels_.back().saw_any = true;
    std::string_view body = std::string_view(w).substr(2);
    std::optional<std::string> inline_value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      inline_value = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    if (body == "help" && !inline_value) return Err(help(true));
    if (body == "version" && !inline_value && any_version()) return Err(version());
    auto [arg, owner] = find_option(body, 0);
    if (!arg)
      return Err(error(ParseErrorKind::kUnknownArgument, "unexpected argument '" +
                                                             std::string(inline_value ? w.substr(0, w.find('=')) : w) +
                                                             "' found"));
    if (!arg->takes_value()) {
      if (inline_value)
        return Err(error(ParseErrorKind::kUnexpectedValue,
                         "unexpected value '" + *inline_value + "' for '" + arg_display(*arg) +
                             "' found; no more were expected"));
      return store(*arg, *owner, "true");
    }
    if (inline_value) return store(*arg, *owner, *inline_value);
    return take_next_value(*arg, *owner);
  }

  Status<ParseError> short_option(const std::string& w) {
    levels_.back().saw_any = true;
    char letter = w[1];
    std::string rest = w.substr(2);
    if (letter == 'h' && rest.empty()) return Err(help(false));
    if (letter == 'V' && rest.empty() && any_version()) return Err(version());
    auto [arg, owner] = letter == '-' ? std::pair<const ArgSpec*, Matches*>{nullptr, nullptr}
                                      : find_option({}, letter);
    if (!arg)
      return Err(error(ParseErrorKind::kUnknownArgument,
                       "unexpected argument '" + (rest.empty() ? w : w.substr(0, 2)) +
                           "' found"));
    if (!arg->takes_value()) {
      if (!rest.empty())
        return Err(error(ParseErrorKind::kUnknownArgument,
                         "unexpected argument '-" + rest.substr(0, 1) + "' found"));
      return store(*arg, *owner, "true");
    }
    if (!rest.empty()) {
      if (rest[0] == '=') rest.erase(0, 1);
      return store(*arg, *owner, rest);
    }
    return take_next_value(*arg, *owner);
  }

  Status<ParseError> positional_or_subcommand(const std::string& w) {
    Level& cur = levels_.back();
    cur.saw_any = true;
    const CommandSpec& decl = *cur.decl;
    if (!decl.subcommands.empty()) {
      if (w == "help") return Err(help_subcommand());
      const CommandSpec* sub = decl.find_subcommand(w);
      if (!sub)
        return Err(error(ParseErrorKind::kInvalidSubcommand,
                         "unrecognized subcommand '" + w + "'"));
      cur.matches->sub_name = sub->name;
      cur.matches->sub = std::make_unique<Matches>();
      Matches* m = cur.matches->sub.get();
      m->decl = sub;
      m->path = cur.matches->path;
      m->path.push_back(sub->name);
      path_.chain.push_back(sub);
      path_.names.push_back(sub->name);
      levels_.push_back({sub, m});
      return {};
    }
    size_t index = 0;
    for (const ArgSpec& a : decl.args) {
      if (!a.positional()) continue;
      if (index++ == cur.next_positional) {
        ++cur.next_positional;
        return store(a, *cur.matches, w);
      }
    }
    return Err(error(ParseErrorKind::kUnknownArgument, "unexpected argument '" + w + "' found"));
  }

  // `help [COMMAND]...`: the long help of the named command.
  ParseError help_subcommand() {
    for (size_t i = pos_ + 1; i < words_.size(); ++i) {
      const CommandSpec* sub = path_.leaf().find_subcommand(words_[i]);
      if (!sub)
        return error(ParseErrorKind::kInvalidSubcommand,
                     "unrecognized subcommand '" + words_[i] + "'");
      path_.chain.push_back(sub);
      path_.names.push_back(sub->name);
    }
    return help(true);
  }

  // Checks what each level requires, root first, and fills defaults.
  Status<ParseError> finish() {
    CommandPath upto;
    for (size_t i = 0; i < levels_.size(); ++i) {
      Level& l = levels_[i];
      upto.chain.push_back(path_.chain[i]);
      upto.names.push_back(path_.names[i]);
      Matches& m = *l.matches;
      for (const ArgSpec& a : l.decl->args) {
        if (!m.given.count(a.id)) continue;
        for (const std::string& other : a.conflicts_with)
          if (m.given.count(other))
            return Err(make_error(upto, ParseErrorKind::kArgumentConflict,
                                  "the argument '" + arg_display(a) + "' cannot be used with '" +
                                      arg_display(*l.decl->find_arg(other)) + "'"));
        for (const std::string& other : a.requires_)
          if (!m.given.count(other))
            return Err(make_error(upto, ParseErrorKind::kMissingRequiredArgument,
                                  "the following required arguments were not provided:\n  " +
                                      arg_display(*l.decl->find_arg(other))));
      }
      std::string missing;
      for (const ArgSpec& a : l.decl->args)
        if (a.required && !m.given.count(a.id)) missing += "\n  " + arg_display(a);
      if (!missing.empty())
        return Err(make_error(upto, ParseErrorKind::kMissingRequiredArgument,
                              "the following required arguments were not provided:" + missing));
      if (l.decl->subcommand_required && !m.sub) {
        if (l.decl->help_when_empty && !l.saw_any) {
          std::string text = render_help(upto, false);
          return Err(ParseError{ParseErrorKind::kDisplayHelpOnMissing, text, text});
        }
        std::string list;
        for (const CommandSpec& c : l.decl->subcommands)
          if (!c.hidden) list += c.name + ", ";
        list += "help";
        return Err(make_error(upto, ParseErrorKind::kMissingSubcommand,
                              "'" + upto.joined() +
                                  "' requires a subcommand but one was not provided\n"
                                  "  [subcommands: " + list + "]"));
      }
      for (const ArgSpec& a : l.decl->args) {
        if (m.given.count(a.id)) continue;
        if (a.kind == ValueKind::kFlag)
          m.values[a.id] = {"false"};
        else if (a.has_default)
          m.values[a.id] = {a.default_value};
      }
    }
    return {};
  }

  const CommandSpec& root_;
  std::span<const std::string> words_;
  size_t pos_ = 0;
  Matches root_matches_;
  CommandPath path_;
  std::vector<Level> levels_;
};

}  // namespace

Result<Matches, ParseError> match_arguments(const CommandSpec& root, std::string_view program,
                                            std::span<const std::string> words) {
  return Matcher(root, program, words).run();
}

}  // namespace zelvane::cli
