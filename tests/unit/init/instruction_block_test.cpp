// The managed instruction block: the file choice, the splice (fenced examples
// and regions not of Zelvane's writing included), planning (links out of the
// repository refused) and writing (links, modes, no temporary file left), and
// the diff of a change applied by GNU patch.
#include "init/instruction_block.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "file_bytes.h"
#include "test_env.h"

namespace zelvane::init {
namespace {

using testing::read_bytes;
using testing::ScratchDir;

std::vector<clients::Client> named(std::initializer_list<const char*> ids) {
  std::vector<clients::Client> out;
  for (const char* id : ids) out.push_back(*clients::find_client(id));
  return out;
}

TEST(InstructionFiles, GreedyChoice) {
  const auto all = init::instruction_files_for(clients::registry_clients());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].file, "AGENTS.md");
  EXPECT_EQ(all[0].clients.size(), 14u);
  EXPECT_EQ(all[1].file, "CLAUDE.md");
  EXPECT_EQ(all[1].clients, std::vector<std::string>{"claude-code"});
  EXPECT_EQ(all[2].file, "GEMINI.md");
  const auto two = instruction_files_for(named({"claude-code", "grok"}));
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].file, "CLAUDE.md");
  const auto ordered = instruction_files_for(named({"codex", "claude-code"}));
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(ordered[0].file, "CLAUDE.md");
  EXPECT_EQ(instruction_files_for(named({"copilot-cli", "vscode"}))[0].file, ".github/copilot-instructions.md");
  EXPECT_TRUE(instruction_files_for({}).empty());
}

TEST(InstructionBlock, Splice) {
  const std::string block = build_block("\n");
  const std::string crlf_block = build_block("\r\n");
  const std::string example = "```md\n<!-- zelvane:begin (shown) -->\nexample\n<!-- zelvane:end -->\n```\n";
  EXPECT_EQ(block.substr(0, block.find('\n')).size(), 102u);
  struct Case {
    std::string text;
    bool remove;
    ChangeKind kind;
    std::string want;
  };
  const Case cases[] = {
      {"", false, ChangeKind::kAdd, block + "\n"},
      {"# T\n", false, ChangeKind::kAdd, "# T\n\n" + block + "\n"},
      {"# T", false, ChangeKind::kAdd, "# T\n\n" + block + "\n"},
      {"# T\r\n", false, ChangeKind::kAdd, "# T\r\n\r\n" + crlf_block + "\r\n"},
      {"\xEF\xBB\xBF# T\n", false, ChangeKind::kAdd, "\xEF\xBB\xBF# T\n\n" + block + "\n"},
      {"# T\n\n" + block + "\n", false, ChangeKind::kUpToDate, "# T\n\n" + block + "\n"},
      {"a\n  <!-- zelvane:begin old -->\nold\n<!-- zelvane:end -->  \nb\n", false, ChangeKind::kUpdate,
       "a\n" + block + "\nb\n"},
      {"# T\n\n" + block + "\n", true, ChangeKind::kRemove, "# T\n"},
      {"a\n" + block + "\nb\n", true, ChangeKind::kRemove, "a\nb\n"},
      {block + "\n", true, ChangeKind::kRemove, ""},
      {"# T\n", true, ChangeKind::kNothingToRemove, "# T\n"},
      // Markers in fenced code are the example's.
      {"# T\n" + example, false, ChangeKind::kAdd, "# T\n" + example + "\n" + block + "\n"},
      {"# T\n" + example, true, ChangeKind::kNothingToRemove, "# T\n" + example},
      {example + "\n" + block + "\n", false, ChangeKind::kUpToDate, example + "\n" + block + "\n"},
      {example + "\n" + block + "\n", true, ChangeKind::kRemove, example},
      // A longer fence is closed only by one at least as long; tildes as well.
      {"````\n```\n<!-- zelvane:end -->\n```\n````\n", false, ChangeKind::kAdd,
       "````\n```\n<!-- zelvane:end -->\n```\n````\n\n" + block + "\n"},
      {"  ~~~\n<!-- zelvane:begin\n  ~~~\n", false, ChangeKind::kAdd, "  ~~~\n<!-- zelvane:begin\n  ~~~\n\n" + block + "\n"},
      // A fence never closed would hide the block added after it from every later run.
      {"```\nopen\n", false, ChangeKind::kAdd, "```\nopen\n\n" + block + "\n"},
      {"```\nopen\n\n" + block + "\n", false, ChangeKind::kUpToDate, "```\nopen\n\n" + block + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto edit = splice_block(c.text, c.remove);
    ASSERT_TRUE(edit.ok()) << edit.error();
    EXPECT_EQ(edit->kind, c.kind);
    EXPECT_EQ(edit->text, c.want);
  }
  struct Refusal {
    std::string text;
    const char* error;
  };
  const Refusal refusals[] = {
      {block + "\n" + block + "\n", "it has more than one Zelvane block; leave one and run this again"},
      {"<!-- zelvane:end -->\n", "it has a Zelvane end marker with no begin marker; fix it by hand"},
      {"<!-- zelvane:begin\nx\n", "it has a Zelvane begin marker with no end marker; fix it by hand"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(splice_block(r.text, false).error(), r.error);
  // A marker with text before it on its line is not a marker.
  EXPECT_EQ(splice_block("x <!-- zelvane:end -->\n", false)->kind, ChangeKind::kAdd);
}

TEST(InstructionBlock, PlanAndWrite) {
  ScratchDir root;
  std::ofstream(root / "AGENTS.md") << "# Agents\n";
  ::symlink("AGENTS.md", (root / "CLAUDE.md").c_str());
  ::chmod((root / "AGENTS.md").c_str(), 0640);
  auto planned = plan_instruction_files(root.path(), {{"CLAUDE.md", {"Claude Code"}}, {".github/copilot-instructions.md", {"x"}}},
                                        false);
  ASSERT_TRUE(planned.ok()) << planned.error();
  ASSERT_EQ(planned->size(), 2u);
  EXPECT_EQ((*planned)[0].kind, ChangeKind::kAdd);
  EXPECT_EQ((*planned)[1].kind, ChangeKind::kCreate);
  EXPECT_FALSE((*planned)[1].old_text);
  for (const auto& c : *planned) ASSERT_TRUE(write_via_temp(c).ok());
  // The link still leads to AGENTS.md, which took the block and kept its mode.
  EXPECT_TRUE(std::filesystem::is_symlink(root / "CLAUDE.md"));
  EXPECT_EQ(read_bytes(root / "AGENTS.md"), "# Agents\n\n" + build_block("\n") + "\n");
  struct stat st{};
  ASSERT_EQ(::stat((root / "AGENTS.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(read_bytes(root / ".github" / "copilot-instructions.md"), build_block("\n") + "\n");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
    EXPECT_EQ(entry.path().string().find("zelvane-tmp"), std::string::npos) << entry.path();
  }
  auto again = plan_instruction_file(root.path(), {"CLAUDE.md", {}}, false);
  EXPECT_EQ(again->kind, ChangeKind::kUpToDate);

  std::ofstream(root / "bad.md") << "\xE9";
  EXPECT_EQ(plan_instruction_file(root.path(), {"bad.md", {}}, false).error(),
            "bad.md is not UTF-8 text, so Zelvane will not edit it");
  std::filesystem::create_directory(root / "dir.md");
  EXPECT_EQ(plan_instruction_file(root.path(), {"dir.md", {}}, false).error().rfind("cannot read dir.md: ", 0), 0u);
  EXPECT_EQ(plan_instruction_file(root.path(), {"none.md", {}}, true)->kind, ChangeKind::kNothingToRemove);
}

TEST(InstructionBlock, DiffAppliesWithPatch) {
  ScratchDir root;
  const std::string old_text = "# Title\n\nSome text\nmore\n";
  std::ofstream(root / "AGENTS.md") << old_text;
  auto change = plan_instruction_file(root.path(), {"AGENTS.md", {}}, false);
  ASSERT_TRUE(change.ok());
  const std::string diff = clients::render_change_diff(*change);
  EXPECT_EQ(diff.rfind("--- a/AGENTS.md\n+++ b/AGENTS.md\n@@ -2,3 +2,16 @@\n", 0), 0u) << diff;
  std::ofstream(root / "change.diff") << diff;
  const std::string check = "cd " + root.path().string() + " && git apply --check change.diff";
  ASSERT_EQ(std::system(check.c_str()), 0);
  const std::string cmd = "cd " + root.path().string() + " && patch -s -p1 < change.diff";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_bytes(root / "AGENTS.md"), change->new_text);

  clients::FileChange created{"CLAUDE.md", root / "CLAUDE.md", {}, "a\nb\nc\n", std::nullopt, ChangeKind::kCreate};
  EXPECT_EQ(clients::render_change_diff(created), "--- /dev/null\n+++ b/CLAUDE.md\n@@ -0,0 +1,3 @@\n+a\n+b\n+c\n");
  created.kind = ChangeKind::kUpToDate;
  EXPECT_EQ(clients::render_change_diff(created), "");
}

TEST(InstructionBlock, ARegionThatIsNotZelvanesOwnIsBackedUpFirst) {
  const std::string block = build_block("\n");
  const std::string mine = "<!-- zelvane:begin (mine) -->\nmy own lines\n<!-- zelvane:end -->\n";
  struct Case {
    std::string text;
    bool remove;
    bool foreign;
  };
  const Case cases[] = {
      {"# T\n\n" + block + "\n", true, false},
      {"# T\n\n" + block + "\n", false, false},
      {"# T\n" + mine, true, true},
      {"# T\n" + mine, false, true},
      {"# T\n\n" + block.substr(0, block.size() - 30) + "edited\n<!-- zelvane:end -->\n", false, true},
      {"# T\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto edit = splice_block(c.text, c.remove);
    ASSERT_TRUE(edit.ok()) << edit.error();
    EXPECT_EQ(edit->replaces_foreign, c.foreign);
  }
  ScratchDir root;
  std::ofstream(root / "AGENTS.md") << "# T\n" + mine;
  auto planned = plan_instruction_file(root.path(), {"AGENTS.md", {}}, true);
  ASSERT_TRUE(planned.ok());
  EXPECT_TRUE(planned->backup_first);
}

TEST(InstructionBlock, LinksOutOfTheRepositoryAreRefused) {
  ScratchDir dir;
  const auto root = dir / "repo";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "victim-bashrc") << "export A=1\n";
  std::filesystem::create_symlink("../outside/victim-bashrc", root / "AGENTS.md");
  std::filesystem::create_symlink("../outside/none.md", root / "CLAUDE.md");
  std::filesystem::create_symlink("none.md", root / "GEMINI.md");
  const std::string out = std::filesystem::canonical(dir / "outside").string();
  struct Case {
    const char* file;
    bool remove;
    std::string error;  // empty: planned
  };
  const Case cases[] = {
      {"AGENTS.md", false,
       "`AGENTS.md` is a link to " + out + "/victim-bashrc, outside the project at " + root.string() +
           "; Zelvane writes only inside it"},
      {"AGENTS.md", true,
       "`AGENTS.md` is a link to " + out + "/victim-bashrc, outside the project at " + root.string() +
           "; Zelvane writes only inside it"},
      {"CLAUDE.md", false,
       "`CLAUDE.md` is a link to " + out + "/none.md, outside the project at " + root.string() +
           "; Zelvane writes only inside it"},
      {"GEMINI.md", false,
       "`GEMINI.md` is a link to " + std::filesystem::canonical(root).string() +
           "/none.md, which does not exist; Zelvane will not create a file through a link"},
      {"GEMINI.md", true, ""},
  };
  for (const Case& c : cases) {
    auto planned = plan_instruction_file(root, {c.file, {}}, c.remove);
    EXPECT_EQ(planned.ok() ? std::string() : planned.error(), c.error) << c.file;
  }
  EXPECT_EQ(read_bytes(dir / "outside" / "victim-bashrc"), "export A=1\n");
}

}  // namespace
}  // namespace zelvane::init
