// The colour decision, the palette's escape sequences and control-character
// escaping.
#include "render/style.h"

#include <charconv>

#include "base/output_mode.h"
#include "platform/env.h"
#include "platform/streams.h"
#include "platform/unicode.h"
#include "zelvane/utf8.h"

namespace zelvane::render {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kDimRgb{28, 114, 147};
constexpr Rgb kAccentRgb{61, 220, 151};
constexpr Rgb kWarnRgb{232, 163, 61};
constexpr Rgb kSubRgb{158, 179, 194};
constexpr Rgb kBadgeText{242, 246, 249};
constexpr Rgb kBadgeDefaultBack{33, 41, 92};
constexpr Rgb kBadgeOtherBack{6, 90, 130};

constexpr std::string_view kReset = "\x1b[0m";

Rgb rgb_of(Role role) {
  switch (role) {
    case Role::kDim: return kDimRgb;
    case Role::kAccent: return kAccentRgb;
    case Role::kWarn: return kWarnRgb;
    case Role::kSub: return kSubRgb;
  }
  return kSubRgb;
}

void append_number(std::string& out, unsigned n) {
  char buf[4];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

// ";R;G;B" as decimal numbers.
void append_rgb(std::string& out, Rgb c) {
  out += ';';
  append_number(out, c.r);
  out += ';';
  append_number(out, c.g);
  out += ';';
  append_number(out, c.b);
}

void append_sgr(std::string& out, std::string_view lead, Rgb c, std::string_view text) {
  out += lead;
  append_rgb(out, c);
  out += 'm';
  out += text;
  out += kReset;
}

bool is_escaped_code_point(char32_t c) {
  return (c < 0x20 && c != U'\t') || (c >= 0x7f && c <= 0x9f);
}

// Besides the controls: a tab, which would split a cell, and the characters
// that reorder or hide the text around them (bidirectional embeddings,
// overrides, isolates and marks; zero-width spaces, joiners and the BOM).
bool is_escaped_in_row(char32_t c) {
  return c == U'\t' || is_escaped_code_point(c) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2060 || c == 0xfeff;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::optional<ColourChoice> colour_choice_from_text(std::string_view word) {
  if (word == "auto") return ColourChoice::kAuto;
  if (word == "always") return ColourChoice::kAlways;
  if (word == "never") return ColourChoice::kNever;
  return std::nullopt;
}

void fix_colour_mode(ColourMode mode) {
  set_command_output_mode({static_cast<uint8_t>(mode.choice), static_cast<uint8_t>(mode.kind)});
}

ColourMode colour_mode() {
  OutputMode stored = command_output_mode();
  ColourMode mode;
  if (stored[0] <= 2) mode.choice = static_cast<ColourChoice>(stored[0]);
  if (stored[1] <= 2) mode.kind = static_cast<OutputKind>(stored[1]);
  return mode;
}

ColourSupport colour_support(platform::Env& env) {
  ColourSupport s;
  // env_text gives nothing for a variable that is unset, empty or not UTF-8.
  auto var = [&env](const char* name) { return platform::env_text(env, name); };
  s.stdout_terminal = env.is_terminal(platform::kStdoutFd);
  s.dumb_term = var("TERM") == "dumb";
  s.stderr_terminal = env.is_terminal(platform::kStderrFd);
  auto ci = var("CI");
  s.ci = ci && *ci != "false" && *ci != "0";
  s.no_color = var("NO_COLOR").has_value();
  if (s.stdout_terminal && !s.dumb_term)
    s.modern_terminal = var("WT_SESSION") || var("TERM_PROGRAM") || var("ConEmuANSI");
  return s;
}

TermStyle decide_term_style(ColourChoice choice, bool json, const ColourSupport& support,
                            const std::function<std::optional<unsigned>()>& read_width) {
  TermStyle style;
  if (json) return style;
  switch (choice) {
    case ColourChoice::kNever: style.colour = false; break;
    case ColourChoice::kAlways: style.colour = true; break;
    case ColourChoice::kAuto:
      style.colour = support.stdout_terminal && !support.ci && !support.no_color && !support.dumb_term;
      break;
  }
  // A POSIX terminal needs no switching on for escape sequences.
  if (support.stdout_terminal && read_width) style.width = read_width();
  style.unicode = support.modern_terminal;
  style.escape_controls = support.stdout_terminal;
  return style;
}

bool spinner_allowed(ColourMode mode, const ColourSupport& support) {
  if (mode.kind != OutputKind::kText || !support.stderr_terminal || support.dumb_term) return false;
  switch (mode.choice) {
    case ColourChoice::kAlways: return true;
    case ColourChoice::kNever: return false;
    case ColourChoice::kAuto: return support.stdout_terminal && !support.ci && !support.no_color;
  }
  return false;
}

void append_painted(std::string& out, const TermStyle& style, Role role, std::string_view text) {
  if (!style.colour) {
    out += text;
    return;
  }
  append_sgr(out, "\x1b[38;2", rgb_of(role), text);
}

void append_bold(std::string& out, const TermStyle& style, Role role, std::string_view text) {
  if (!style.colour) {
    out += text;
    return;
  }
  append_sgr(out, "\x1b[1;38;2", rgb_of(role), text);
}

void append_badge(std::string& out, const TermStyle& style, Badge badge, std::string_view text) {
  if (!style.colour) {
    out += '[';
    out += text;
    out += ']';
    return;
  }
  out += "\x1b[38;2";
  append_rgb(out, kBadgeText);
  out += ";48;2";
  append_rgb(out, badge == Badge::kDefault ? kBadgeDefaultBack : kBadgeOtherBack);
  out += "m ";
  out += text;
  out += ' ';
  out += kReset;
}

std::string paint(const TermStyle& style, Role role, std::string_view text) {
  std::string out;
  append_painted(out, style, role, text);
  return out;
}

std::string paint_bold(const TermStyle& style, Role role, std::string_view text) {
  std::string out;
  append_bold(out, style, role, text);
  return out;
}

std::string paint_badge(const TermStyle& style, Badge badge, std::string_view text) {
  std::string out;
  append_badge(out, style, badge, text);
  return out;
}

std::string print_note_line(const TermStyle& style, std::string_view text) { return paint(style, Role::kDim, text); }
std::string paint_warn(const TermStyle& style, std::string_view text) { return paint(style, Role::kWarn, text); }
std::string paint_accent(const TermStyle& style, std::string_view text) { return paint(style, Role::kAccent, text); }
std::string paint_sub(const TermStyle& style, std::string_view text) { return paint(style, Role::kSub, text); }

bool needs_escaping(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 && b != '\t') return true;
    if (b == 0x7f) return true;
    if (b >= 0x80) {
      // U+0080..U+009F are C2 80..C2 9F; anything ill-formed is replaced.
      if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
      size_t at = i;
      if (decode_utf8(text, at) < 0) return true;
      i = at - 1;
    }
  }
  return false;
}

namespace {

// `raw` read as UTF-8 (each invalid sequence becomes U+FFFD), with every
// code point that `escaped` picks written as "\xNN" below U+0080 and as
// "\uNNNN" from there.
template <typename Pick>
std::string escape_picked(std::string_view raw, Pick escaped) {
  std::string lossy;
  std::string_view text = raw;
  if (!is_valid_utf8(raw)) {
    lossy = platform::utf8_lossy(raw);
    text = lossy;
  }
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = platform::next_code_point(text, i);
    if (!escaped(c)) {
      append_utf8(out, c);
      continue;
    }
    if (c < 0x80) {
      out += "\\x";
    } else {
      out += "\\u";
      out += kHex[(c >> 12) & 0xf];
      out += kHex[(c >> 8) & 0xf];
    }
    out += kHex[(c >> 4) & 0xf];
    out += kHex[c & 0xf];
  }
  return out;
}

}  // namespace

std::string escape_controls(std::string_view raw) { return escape_picked(raw, is_escaped_code_point); }

std::string escape_row_text(std::string_view raw) { return escape_picked(raw, is_escaped_in_row); }

std::string shown_cell(const TermStyle& style, std::string_view text) {
  return style.escape_controls ? escape_row_text(text) : std::string(text);
}

void append_shown(std::string& out, const TermStyle& style, std::string_view text) {
  if (style.escape_controls && needs_escaping(text)) {
    out += escape_controls(text);
  } else {
    out += text;
  }
}

std::string shown(const TermStyle& style, std::string_view text) {
  std::string out;
  append_shown(out, style, text);
  return out;
}

std::string escape_controls_in_lines(std::string_view text) {
  std::string out;
  for (size_t feed; (feed = text.find('\n')) != std::string_view::npos; text.remove_prefix(feed + 1)) {
    out += escape_controls(text.substr(0, feed));
    out += '\n';
  }
  out += escape_controls(text);
  return out;
}

std::vector<std::string> shown_lines(const std::vector<std::string>& lines, const TermStyle& style) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) {
    out.emplace_back();
    append_shown_line(out.back(), style, line);
  }
  return out;
}

void append_shown_line(std::string& out, const TermStyle& style, std::string_view line) {
  if (style.escape_controls && needs_escaping(line)) {
    out += escape_controls_in_lines(line);
  } else {
    out += line;
  }
}

}  // namespace zelvane::render
