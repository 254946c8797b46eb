// The command context: namespaces and the project root from the working
// directory, checked --data-dir values, paths
// normalised without the file system, and command-line tool sessions.
#include "commands/context.h"

#include <gtest/gtest.h>

#include <set>

#include "test_env.h"
#include "tools/session.h"

namespace zelvane::commands {
namespace {

using zelvane::testing::ScratchDir;
using zelvane::testing::TestEnv;

TEST(CommandContext, NamespaceSkipsABlankVariableAndReadsTheRepository) {
  ScratchDir dir;
  // The `.git` folder marks the repository. From `shop/src/deep` the search goes up two levels and
  // takes both the root and the name from `shop`.
  std::filesystem::create_directories(dir / "shop" / ".git");
  std::filesystem::create_directories(dir / "shop" / "src" / "deep");
  TestEnv env;
  env.cwd = dir / "shop" / "src" / "deep";
  env.vars["ZELVANE_NAMESPACE"] = "  ";
  auto ns = resolve_namespace(std::nullopt, env);
  ASSERT_TRUE(ns.ok()) << ns.error();
  EXPECT_EQ(ns.value().name, "shop");
  EXPECT_EQ(project_root_of_cwd(env), dir / "shop");

  env.vars["ZELVANE_NAMESPACE"] = std::string("caf\xff");  // not UTF-8: as if unset
  EXPECT_EQ(resolve_namespace(std::nullopt, env).value().name, "shop");
  // A name given as an option is refused when it does not fit; it is not skipped like an unusable
  // variable.
  EXPECT_EQ(resolve_namespace(std::string("Web App"), env).error().rfind("--namespace `Web App` is not", 0), 0u);

  env.cwd = dir.path();
  // With no repository above it, the working directory itself is the project root.
  EXPECT_EQ(project_root_of_cwd(env), dir.path());
  // The variable still holds the unusable bytes, so the namespace has to come from the working
  // directory, and that failure is reported.
  env.cwd_fails = true;
  EXPECT_EQ(resolve_namespace(std::nullopt, env).error().rfind("cannot read the working directory: ", 0), 0u);
}

TEST(CommandContext, DataDirOptionIsRefusedEmptyAndMadeAbsolute) {
  TestEnv env;
  env.cwd = "/home/ana/shop";
  EXPECT_EQ(checked_data_dir_option(std::nullopt, env).value(), std::nullopt);
  EXPECT_EQ(checked_data_dir_option(std::string("/srv/z"), env).value(), "/srv/z");
  // `.` is dropped and `..` cancels `data`, which leaves `store` below the working directory.
  EXPECT_EQ(checked_data_dir_option(std::string("./data/../store"), env).value(), "/home/ana/shop/store");
  EXPECT_EQ(checked_data_dir_option(std::string(""), env).error(),
            "--data-dir is empty; name a directory, or leave the option out");
}

TEST(CommandContext, APersistentStoreIsOpenedWhereThePolicyPinsIt) {
  TestEnv env;
  MachinePolicy policy;
  policy.data_dir = "/srv/pinned";
  const PolicyOutcome pinned(&policy);
  PersistArgs asked;
  asked.data_dir = "/srv/asked";
  // Asking for a directory other than the pinned one is an error, not a silent switch.
  EXPECT_EQ(pin_persist_data_dir(asked, pinned, env).error().rfind(
                "the machine policy pins the data directory to /srv/pinned, so /srv/asked cannot be used.", 0),
            0u);
  PersistArgs unnamed;
  ASSERT_TRUE(pin_persist_data_dir(unnamed, pinned, env).ok());
  // The arguments are filled in place, so code that runs later finds the pinned directory there.
  EXPECT_EQ(unnamed.data_dir, "/srv/pinned");
  PersistArgs ephemeral;
  ephemeral.ephemeral = true;
  ASSERT_TRUE(pin_persist_data_dir(ephemeral, pinned, env).ok());
  // An ephemeral store has no directory, so the pin leaves the field unset.
  EXPECT_EQ(ephemeral.data_dir, std::nullopt);
}

TEST(CommandContext, NormalisePathWithoutTheFileSystem) {
  EXPECT_EQ(normalise_path("/a/./b/../c"), "/a/c");
  // A `..` with nothing before it to cancel is dropped. In `a/../../b/.` the first `..` removes
  // `a`, the second has nothing left, and `b` remains.
  EXPECT_EQ(normalise_path("../x"), "x");
  EXPECT_EQ(normalise_path("a/../../b/."), "b");
}

TEST(CommandContext, StyledNoteIsPlainWithoutColour) {
  EXPECT_EQ(styled_note_text(OutputStyle{}, "note"), "note");
  OutputStyle colour;
  colour.colour = true;
  // The note is wrapped in a 24-bit foreground colour and ends with a reset, so text after it is
  // not coloured.
  EXPECT_EQ(styled_note_text(colour, "note"), "\x1b[38;2;28;114;147mnote\x1b[0m");
}

TEST(CommandContext, CliToolSessionsHaveTheirNamespaceAndTheirOwnClientIds) {
  auto store = store_new("main");
  auto a = new_cli_tool_context(store, "shop");
  auto b = new_cli_tool_context(store, "shop");
  EXPECT_EQ(tools::session_namespace(*a), "shop");
  EXPECT_EQ(tools::session_current_branch(*a), "main");
  EXPECT_EQ(tools::session_client_id(*a).size(), 32u);
  // Both sessions share one store and one namespace, yet each gets its own id.
  EXPECT_NE(tools::session_client_id(*a), tools::session_client_id(*b));
  EXPECT_EQ(a->events, nullptr);
}

}  // namespace
}  // namespace zelvane::commands
