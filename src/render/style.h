// What every renderer is told about the terminal, and how it paints: the
// terminal's facts (`colour_support`), the decision made from them once per
// run (`decide_term_style`), the process-wide colour choice (`ColourMode`),
// the palette with its escape sequences, and the escaping of control
// characters in text bound for a terminal.
// Everything here is a pure function of its arguments except
// `colour_support` (reads the standard handles and the environment) and the
// `ColourMode` cell (set once, read from any thread without locking).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/streams.h"

namespace zelvane::render {

// The facts about the terminal that the colour decision needs.
struct ColourSupport {
  bool stdout_terminal = false;
  bool stderr_terminal = false;
  bool ci = false;               // CI set, not empty, not "false", not "0"
  bool no_color = false;         // NO_COLOR set and not empty
  bool dumb_term = false;        // TERM exactly "dumb"
  bool modern_terminal = false;  // may show non-ASCII glyphs
  bool operator==(const ColourSupport&) const = default;
};

// The value of `--color`. The numbers are the ones the process-wide output
// setting stores.
enum class ColourChoice : uint8_t { kAuto = 0, kAlways = 1, kNever = 2 };
// What a run prints: text for people, JSON (`--json`), or a server protocol
// (`mcp`, `serve`, `crash-writer`).
enum class OutputKind : uint8_t { kText = 0, kJson = 1, kServer = 2 };

struct ColourMode {
  ColourChoice choice = ColourChoice::kNever;
  OutputKind kind = OutputKind::kServer;
  bool operator==(const ColourMode&) const = default;
};

// "auto", "always", "never"; nothing for any other word (the parser has
// refused those already).
std::optional<ColourChoice> colour_choice_from_text(std::string_view word);

// Fixes the process-wide ColourMode; a later call changes nothing.
void fix_colour_mode(ColourMode mode);
// The fixed ColourMode, or never/server while none is fixed.
ColourMode colour_mode();

// What a renderer knows about where its text goes. Built once per run.
struct TermStyle {
  // Columns of the terminal window; only when standard output is a terminal,
  // `--json` is not given and the size could be read.
  std::optional<unsigned> width;
  bool colour = false;   // paint with the escape sequences below
  bool unicode = false;  // non-ASCII glyphs allowed ("…" rather than "...")
  // Standard output is a terminal (and not --json): control characters in
  // outside text are shown as visible escapes. Off for a pipe, so piped
  // output stays byte for byte what the store holds.
  bool escape_controls = false;
  bool operator==(const TermStyle&) const = default;
};

// Reads the standard handles and the environment of `env`; changes nothing.
ColourSupport colour_support(platform::Env& env);

// The run's TermStyle. `read_width` is asked for the window's columns only
// when standard output is a terminal.
TermStyle decide_term_style(ColourChoice choice, bool json, const ColourSupport& support,
                            const std::function<std::optional<unsigned>()>& read_width = platform::terminal_width);

// Whether the progress spinner may draw on standard error.
bool spinner_allowed(ColourMode mode, const ColourSupport& support);

// --- palette -----------------------------------------------------------------

enum class Role : uint8_t {
  kDim,     // 28, 114, 147: notes, hints, ids, sequence numbers, writers
  kAccent,  // 61, 220, 151: good news
  kWarn,    // 232, 163, 61: needs a look
  kSub,     // 158, 179, 194: names; bold for headings
};
enum class Badge : uint8_t {
  kDefault,  // the default branch: on 33, 41, 92
  kOther,    // any other branch in the history graph: on 6, 90, 130
};

// Appends `text` painted in `role` (foreground) when style.colour is on,
// else the text unchanged. The text is appended as given: outside text goes
// through append_shown first.
void append_painted(std::string& out, const TermStyle& style, Role role, std::string_view text);
void append_bold(std::string& out, const TermStyle& style, Role role, std::string_view text);
// With colour: the badge colours around " text "; without: "[text]".
void append_badge(std::string& out, const TermStyle& style, Badge badge, std::string_view text);

std::string paint(const TermStyle& style, Role role, std::string_view text);
std::string paint_bold(const TermStyle& style, Role role, std::string_view text);
std::string paint_badge(const TermStyle& style, Badge badge, std::string_view text);

// The four named painters.
std::string print_note_line(const TermStyle& style, std::string_view text);  // dim
std::string paint_warn(const TermStyle& style, std::string_view text);
std::string paint_accent(const TermStyle& style, std::string_view text);
std::string paint_sub(const TermStyle& style, std::string_view text);

// --- control characters ------------------------------------------------------

// The text as a terminal may show it: bytes read as UTF-8 (each invalid
// sequence becomes U+FFFD), and every C0 control but tab, DEL and every C1
// control written as a visible escape: "\x1b" for U+001B, "\x0a" for a line
// feed, "\x7f" for DEL, "\u009b" for U+009B.
std::string escape_controls(std::string_view text);

// As escape_controls, and a tab, the bidirectional controls (U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069) and the zero-width characters
// (U+200B..U+200D, U+2060, U+FEFF) escaped too ("\t" as "\x09", U+202E as
// "\u202e"): for a cell of a table or log row, which must stay one cell of
// one row and show its characters in their stored order.
std::string escape_row_text(std::string_view text);

// A cell of a table or log row as the style shows it: escape_row_text when
// style.escape_controls is on, else byte for byte.
std::string shown_cell(const TermStyle& style, std::string_view text);

// As escape_controls, but a line feed stays a line break: for a message or
// a printed value that may span several lines.
std::string escape_controls_in_lines(std::string_view text);

// True when escape_controls would change the text.
bool needs_escaping(std::string_view text);

// Appends outside text (a key, a value, a name, a message) as the style
// shows it: escaped when style.escape_controls is on, else byte for byte.
void append_shown(std::string& out, const TermStyle& style, std::string_view text);
std::string shown(const TermStyle& style, std::string_view text);

// The executor's finished lines as the style shows them. A line may hold
// line feeds (a stored value of several lines): they stay line breaks, and
// each piece between them is shown as append_shown shows it.
std::vector<std::string> shown_lines(const std::vector<std::string>& lines, const TermStyle& style);
// Appends one such line as shown_lines shows it.
void append_shown_line(std::string& out, const TermStyle& style, std::string_view line);

}  // namespace zelvane::render
