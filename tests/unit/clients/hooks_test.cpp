// The autopilot's hook groups in a settings file: installed in place beside
// other tools' groups, removed without touching theirs, and their state.
#include "clients/hooks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "json/text.h"
#include "test_env.h"

namespace zelvane::clients {
namespace {

using testing::ScratchDir;

// Most tests work on strings: edit() passes text to install_hooks, and its result often goes back
// in as the next input, so installing, repeating and removing are checked as a chain. The last
// test goes through the disk instead: plan_hooks_file returns the new text, the test writes it,
// and hooks_installed reads the state back. Groups are recognised by their arguments through
// is_autopilot_group, so a changed program path or client name does not hide one.
const client::LaunchCommand kLaunch{"/opt/z/zelvane", {}};
// The same tool at another path, for checking that an installed group is updated and not added
// twice.
const client::LaunchCommand kMoved{"/new/zelvane", {}};

const char* kForeign = R"({"matcher": "Bash", "hooks": [{"type": "command", "command": "lint"}]})";

// A failure is recorded and an empty HookEdit returned, so the calling test runs on; ASSERT_TRUE
// cannot be used in a function that returns a value.
HookEdit edit(std::string_view text, bool remove = false, const client::LaunchCommand& launch = kLaunch) {
  auto out = install_hooks(text, launch, "claude-code", remove);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  return out.ok() ? *out : HookEdit{};
}

// Takes comments and trailing commas, but dereferences without a check, so the text must parse.
Json parsed(const std::string& text) { return *parse_fragment(text); }

TEST(Hooks, EntryShape) {
  // The launch command's own arguments come before `autopilot hook`. Comparing dumps also pins the
  // order of the keys.
  EXPECT_EQ(hook_entry(kAutopilotHooks[0], {"/p", {"-m", "z"}}, "claude-code").dump(),
            R"({"matcher":"Bash|PowerShell|Edit|Write|MultiEdit|NotebookEdit","hooks":[{"type":"command",)"
            R"("command":"/p","args":["-m","z","autopilot","hook","--client","claude-code"],"timeout":5}]})");
  EXPECT_EQ(hook_entry(kAutopilotHooks[3], kLaunch, "claude-code").dump(),
            R"({"hooks":[{"type":"command","command":"/opt/z/zelvane","args":["autopilot","hook","--client",)"
            R"("claude-code"],"async":true}]})");
  // A group is ours if it has at least one hook and none is foreign. The two words must come in
  // this order, but other arguments may precede them.
  EXPECT_TRUE(is_autopilot_group(Json::parse(R"({"hooks":[{"args":["x","autopilot","hook"]}]})")));
  EXPECT_FALSE(is_autopilot_group(Json::parse(R"({"hooks":[{"args":["autopilot","hook"]},{"command":"lint"}]})")));
  EXPECT_FALSE(is_autopilot_group(Json::parse(R"({"hooks":[]})")));
  EXPECT_FALSE(is_autopilot_group(Json::parse(R"({"hooks":[{"args":["hook","autopilot"]}]})")));
}

TEST(Hooks, InstallKinds) {
  const HookEdit created = edit("");
  EXPECT_EQ(created.kind, ChangeKind::kCreate);
  EXPECT_EQ(created.text.rfind("{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n", 0), 0u) << created.text;
  EXPECT_EQ(created.text.back(), '\n');
  // Text of nothing but whitespace counts as empty, while `{}` below is an existing document and
  // gives kAdd.
  EXPECT_EQ(edit(" \n").kind, ChangeKind::kCreate);

  const HookEdit added = edit("{}");
  EXPECT_EQ(added.kind, ChangeKind::kAdd);
  EXPECT_EQ(parsed(added.text), parsed(created.text));
  // Installing is idempotent: a second run finds nothing to change and returns the text byte for
  // byte.
  EXPECT_EQ(edit(added.text).kind, ChangeKind::kUpToDate);
  EXPECT_EQ(edit(added.text).text, added.text);

  const HookEdit tabs = edit("{\n\t\"model\": \"x\"\n}\n");
  // The indent unit is taken from the file, here one tab a level, so the group's brace sits three
  // tabs deep.
  EXPECT_NE(tabs.text.find("\n\t\"hooks\": {\n\t\t\"PreToolUse\": [\n\t\t\t{"), std::string::npos) << tabs.text;
}

TEST(Hooks, OursReplacedInPlaceForeignLeftAlone) {
  // Our group stands between two foreign ones, in text with a comment and trailing commas, so a
  // change of order or a rewrite of the whole file would show.
  const std::string text = std::string("{\n  // mine\n  \"hooks\": {\n    \"PreToolUse\": [\n      ") + kForeign +
                           ",\n      " + hook_entry(kAutopilotHooks[0], kLaunch, "claude-code").dump() + ",\n      " +
                           kForeign + ",\n    ],\n  },\n}\n";
  const HookEdit moved = edit(text, false, kMoved);
  EXPECT_EQ(moved.kind, ChangeKind::kUpdate);
  const Json pre = parsed(moved.text)["hooks"]["PreToolUse"];
  ASSERT_EQ(pre.size(), 3u);
  EXPECT_EQ(pre[0], Json::parse(kForeign));
  EXPECT_EQ(pre[1]["hooks"][0]["command"], "/new/zelvane");
  EXPECT_EQ(pre[2], Json::parse(kForeign));
  EXPECT_NE(moved.text.find("// mine"), std::string::npos);
  // PreToolUse was there already; installing adds the other three events beside it.
  EXPECT_EQ(parsed(moved.text)["hooks"].size(), 4u);

  // A mixed group is not ours: ours is appended beside it.
  const std::string mixed =
      R"({"hooks": {"Stop": [{"hooks": [{"args": ["autopilot", "hook"]}, {"command": "lint"}]}]}})";
  const Json stop = parsed(edit(mixed).text)["hooks"]["Stop"];
  ASSERT_EQ(stop.size(), 2u);
  EXPECT_TRUE(is_autopilot_group(stop[1]));
  // Removal leaves the mixed group whole, since dropping it would take the foreign `lint` hook
  // along.
  EXPECT_EQ(edit(mixed, true).kind, ChangeKind::kNothingToRemove);
}

TEST(Hooks, Remove) {
  const HookEdit installed = edit("{\"model\": \"x\"}");
  const HookEdit removed = edit(installed.text, true);
  EXPECT_EQ(removed.kind, ChangeKind::kRemove);
  // The `hooks` key goes too once removal has emptied it, which brings back the exact text from
  // before the install.
  EXPECT_EQ(removed.text, "{\"model\": \"x\"}");
  EXPECT_EQ(edit(edit("{}").text, true).text, "{}");

  // Ours under an event outside the table go too; foreign groups stay.
  const std::string other = std::string(R"({"hooks": {"Notify": [)") + kForeign + "," +
                            hook_entry(kAutopilotHooks[3], kLaunch, "claude-code").dump() + "]}}";
  const Json left = parsed(edit(other, true).text);
  EXPECT_EQ(left["hooks"]["Notify"].size(), 1u);
  EXPECT_EQ(edit("", true).kind, ChangeKind::kNothingToRemove);
  // Removal treats a `hooks` of the wrong type as holding nothing of ours; installing into the
  // same text is refused.
  EXPECT_EQ(edit(R"({"hooks": []})", true).kind, ChangeKind::kNothingToRemove);
}

TEST(Hooks, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Offsets count bytes from zero and point at each key's opening quote: in the fourth case the
  // first `hooks` starts at 1, after the brace, and the second at 14.
  const Case cases[] = {
      {R"({"hooks": []})", "`hooks` exists but is not an object"},
      {R"({"hooks": {"PreToolUse": {}}})", "`hooks.PreToolUse` exists but is not a list"},
      {"\xEF\xBB\xBF[]", "this file's top level is not a JSON object"},
      {R"({"hooks": {}, "hooks": {}})",
       "this file has `hooks` more than once (at bytes 1 and 14), so Zelvane will not touch it; fix it by hand"},
      {R"({"hooks": {"Stop": [], "Stop": []}})",
       "this file has `Stop` more than once (at bytes 11 and 23), so Zelvane will not touch it; fix it by hand"},
  };
  for (const Case& c : cases) {
    auto out = install_hooks(c.text, kLaunch, "claude-code", false);
    ASSERT_FALSE(out.ok()) << c.text;
    EXPECT_EQ(out.error(), c.error);
  }
}

TEST(Hooks, PlanFileAndState) {
  ScratchDir root;
  const std::string local = ".claude/settings.local.json";
  auto absent = plan_hooks_file(root.path(), local, "Claude Code", kLaunch, "claude-code", true);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->kind, ChangeKind::kNothingToRemove);
  EXPECT_EQ(absent->path, root / ".claude" / "settings.local.json");

  auto create = plan_hooks_file(root.path(), local, "Claude Code", kLaunch, "claude-code", false);
  ASSERT_TRUE(create.ok());
  EXPECT_EQ(create->kind, ChangeKind::kCreate);
  EXPECT_FALSE(create->old_text);
  EXPECT_EQ(create->clients, std::vector<std::string>{"Claude Code"});

  std::filesystem::create_directories(root / ".claude");
  const auto path = root / ".claude" / "settings.local.json";
  // Planning has written nothing, so the state is unchanged until the test itself stores new_text.
  EXPECT_EQ(hooks_installed(path), HookInstallState::kNotInstalled);
  // The temporary stream closes at the end of the statement, so the whole text is on disk before
  // the next line reads it.
  std::ofstream(path) << create->new_text;
  EXPECT_EQ(hooks_installed(path), HookInstallState::kInstalled);
  // One of the four events is enough for kPartial, even with another client name and with a
  // comment and a trailing comma in the file.
  std::ofstream(path) << R"({"hooks": {"PreToolUse": [)" << hook_entry(kAutopilotHooks[0], kLaunch, "x").dump()
                      << "]}, // c\n}";
  EXPECT_EQ(hooks_installed(path), HookInstallState::kPartial);
  // Text that does not parse is reported as not installed, not as an error.
  std::ofstream(path) << "{";
  EXPECT_EQ(hooks_installed(path), HookInstallState::kNotInstalled);

  // A byte-order mark stays where it is.
  std::ofstream(path) << "\xEF\xBB\xBF{}";
  auto marked = plan_hooks_file(root.path(), local, "Claude Code", kLaunch, "claude-code", false);
  ASSERT_TRUE(marked.ok());
  EXPECT_EQ(marked->kind, ChangeKind::kAdd);
  EXPECT_TRUE(marked->new_text.starts_with("\xEF\xBB\xBF{\n  \"hooks\": {"));
  // A lone \xE9 starts a multi-byte sequence that the quote after it breaks off, so the text is
  // not valid UTF-8.
  std::ofstream(path) << "{\"a\": \"\xE9\"}";
  EXPECT_EQ(plan_hooks_file(root.path(), local, "Claude Code", kLaunch, "claude-code", false).error(),
            ".claude/settings.local.json is not UTF-8 text, so Zelvane will not edit it");
}

}  // namespace
}  // namespace zelvane::clients
