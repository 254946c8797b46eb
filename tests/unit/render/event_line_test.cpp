// Event lines of `zelvane watch` with TZ=UTC, and event times in local time.
#include <gtest/gtest.h>

#include <cstdlib>

#include "render/event_line.h"
#include "render/event_time.h"

namespace zelvane::render {
namespace {

using std::string;

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  std::optional<string> old_;
};

Event operation(string client, string op) {
  Event e;
  e.time = "2026-12-17T14:03:07.250Z";
  e.kind = "operation";
  e.client = std::move(client);
  e.operation = std::move(op);
  e.ok = true;
  return e;
}

TermStyle plain(bool unicode = false) {
  TermStyle s;
  s.unicode = unicode;
  return s;
}

TEST(EventTime, LocalClockTimeOrTheTextUnchanged) {
  ScopedTz utc("UTC");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2026-12-17T14:03:07Z", "14:03:07"},
      {"2026-12-17t14:03:07.123456789z", "14:03:07"},
      {"2026-12-17T14:03:07+02:00", "12:03:07"},
      {"2026-12-17T23:30:00-01:15", "00:45:00"},
      {"2024-02-29T00:00:01Z", "00:00:01"},
      {"2026-02-29T00:00:01Z", "2026-02-29T00:00:01Z"},
      {"2026-12-17T14:03:07", "2026-12-17T14:03:07"},
      {"2026-12-17T24:00:00Z", "2026-12-17T24:00:00Z"},
      {"2026-12-17T14:03:07.Z", "2026-12-17T14:03:07.Z"},
      {"2026-12-17T14:03:07Zjunk", "2026-12-17T14:03:07Zjunk"},
      {"yesterday", "yesterday"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_event_time(c.in), c.out) << c.in;
}

TEST(EventTime, HonoursTz) {
  ScopedTz east("ABC-2");
  EXPECT_EQ(event_time_text("2026-12-17T14:03:07Z"), "16:03:07");
}

TEST(EventLine, OperationColumnsCountBytes) {
  ScopedTz utc("UTC");
  Event put = operation("agent-a", "put");
  put.key = "shop:fact:auth-entry";
  put.branch = "main";
  EXPECT_EQ(format_event_line(put, plain()), "14:03:07  agent-a         put        shop:fact:auth-entry  on main");

  Event refused = operation("a-client-named-long", "maintain");
  refused.ok = false;
  EXPECT_EQ(format_event_line(refused, plain()), "14:03:07  a-client-named-long  maintain   failed: unknown error");
  refused.error = "no such branch: x";
  refused.operation.reset();
  refused.client = "éé";  // four bytes: ten blanks of fill
  EXPECT_EQ(format_event_line(refused, plain()), "14:03:07  éé            ?          failed: no such branch: x");

  Event checked = operation("agent-b", "fact");
  checked.detail = "stale";
  checked.time = "not a time";
  EXPECT_EQ(format_event_line(checked, plain()), "not a time  agent-b         fact       stale");
}

TEST(EventLine, PresenceSentences) {
  ScopedTz utc("UTC");
  Event in = operation("Claude Code", "");
  in.kind = "connected";
  in.namespace_ = "shop";
  EXPECT_EQ(format_event_line(in, plain(true)), "14:03:07  ● Claude Code connected  project shop");
  in.namespace_.reset();
  EXPECT_EQ(format_event_line(in, plain(false)), "14:03:07  * Claude Code connected");
  in.kind = "disconnected";
  in.namespace_ = "shop";
  EXPECT_EQ(format_event_line(in, plain(true)), "14:03:07  ○ Claude Code disconnected");
  in.kind = "Connected";
  in.operation.reset();
  EXPECT_EQ(format_event_line(in, plain(true)), "14:03:07  Claude Code     ?        ");
}

TEST(EventLine, ColoursByOperationClassAndDetail) {
  ScopedTz utc("UTC");
  TermStyle colour;
  colour.colour = true;
  Event merge = operation("a", "merge");
  merge.detail = "fresh";
  EXPECT_EQ(format_event_line(merge, colour),
            "\x1b[38;2;28;114;147m14:03:07\x1b[0m  \x1b[38;2;158;179;194ma\x1b[0m" + string(13, ' ') +
                "  \x1b[38;2;61;220;151mmerge\x1b[0m      \x1b[38;2;61;220;151mfresh\x1b[0m");
  EXPECT_EQ(operation_role("discard"), Role::kWarn);
  EXPECT_EQ(operation_role("put"), Role::kSub);
  EXPECT_EQ(operation_role("Merge"), Role::kSub);
  EXPECT_EQ(operation_role("?"), Role::kSub);
}

TEST(EventLine, ControlCharactersFromPeersAreEscapedOnATerminal) {
  ScopedTz utc("UTC");
  TermStyle terminal;
  terminal.escape_controls = true;
  Event e = operation("evil\x1b]0;pwned\x07", "put");
  e.key = "k\r";
  EXPECT_EQ(format_event_line(e, terminal), "14:03:07  evil\\x1b]0;pwned\\x07  put        k\\x0d");
}

}  // namespace
}  // namespace zelvane::render
