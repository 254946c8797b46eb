// Namespace rules: validation reasons, normalisation of directory names, the
// order of the sources, and the walk up to the project root.
#include <fstream>

#include "persist/namespace.h"
#include "test_env.h"

namespace zelvane::persist {
namespace {

using testing::ScratchDir;
using testing::TestEnv;

// The cases pin both sides of the length limit: 64 characters pass and 65 are refused. `-x-` and
// `x.` use only allowed characters, so the rule about the ends is what refuses them. `_x_` passes
// because an underscore may stand at either end.
TEST(CheckNamespace, FirstReasonThatApplies) {
  const std::string sixty_five(65, 'a');
  // A missing reason means the name is accepted. Otherwise the reason is compared whole, since the
  // refusal message of `namespace_from_args` carries this wording to the user.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"proj", std::nullopt},
      {"team.alpha", std::nullopt},
      {"_x_", std::nullopt},
      {"a", std::nullopt},
      {std::string(64, 'z'), std::nullopt},
      {"", "it is empty"},
      {sixty_five, "it is longer than 64 characters"},
      {std::string(65, 'A'), "it is longer than 64 characters"},  // length is tested before the characters
      {"Beta", "only lowercase letters, digits, `.`, `_` and `-` are allowed"},
      {"a b", "only lowercase letters, digits, `.`, `_` and `-` are allowed"},
      {"caf\xc3\xa9", "only lowercase letters, digits, `.`, `_` and `-` are allowed"},
      {"-x-", "it may not start or end with `.` or `-`"},
      {".x", "it may not start or end with `.` or `-`"},
      {"x.", "it may not start or end with `.` or `-`"},
  };
  for (const auto& [text, reason] : cases) EXPECT_EQ(check_namespace(text), reason) << text;
}

// Letters are lowered, and a run of unusable characters and dashes shrinks to one dash, so `a  --
// b` gives `a-b`, while the double underscore in `foo__bar` is kept. Trimming the ends has to
// follow the cut to 64: 63 letters plus `.b` are cut to 63 letters and a dot, and only a later
// trim takes that dot away.
TEST(NormaliseNamespace, NearestValidNamespace) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"My Project", "my-project"},
      {"--Foo__Bar..", "foo__bar"},
      {"\xc3\xbc" "ber-app", "ber-app"},  // über-app: the leading ü vanishes
      {"\xc3\x85\xc3\x84\xc3\x96", std::nullopt},  // ÅÄÖ
      {"Web App", "web-app"},
      {"a  --  b", "a-b"},
      {".hidden", "hidden"},
      {"x\xc4\xb0y", "xi-y"},  // İ lower-cases to i and a combining dot
      {std::string(64, 'a') + "-b", std::string(64, 'a')},
      {std::string(63, 'a') + ".b", std::string(63, 'a')},  // the cut exposes a trailing '.'
      {"", std::nullopt},
      {"---", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    const auto got = normalise_namespace(name);
    EXPECT_EQ(got, want) << name;
    // Ties the two functions together: whatever is suggested must itself pass `check_namespace`,
    // or a user who follows the suggestion would be refused again.
    if (got) {
      EXPECT_EQ(check_namespace(*got), std::nullopt) << *got;
    }
  }
}

// The last two cases expect the working directory as the source, which holds only while no
// directory above the scratch directory has a `.git` entry. With one there, the walk up would find
// a project root first.
TEST(NamespaceFromArgs, OptionThenVariableThenDirectory) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "my-tool");
  struct Case {
    std::optional<std::string> option;
    std::optional<std::string> variable;
    std::string want;
    NamespaceSource source;
  };
  // Values are trimmed before use, and one that is blank after trimming counts as not given. So
  // the option of three spaces falls through to `beta` instead of being refused, and a blank
  // variable falls through to the directory.
  const Case cases[] = {
      {"  team.alpha\t", "beta", "team.alpha", NamespaceSource::FromFlag},
      {"   ", "beta", "beta", NamespaceSource::FromEnvironment},
      {"", " beta ", "beta", NamespaceSource::FromEnvironment},
      {std::nullopt, "beta", "beta", NamespaceSource::FromEnvironment},
      {std::nullopt, "  ", "my-tool", NamespaceSource::FromWorkingDirectory},
      {std::nullopt, std::nullopt, "my-tool", NamespaceSource::FromWorkingDirectory},
  };
  for (const auto& c : cases) {
    TestEnv env;
    auto ns = namespace_from_args(c.option, c.variable, dir / "my-tool", env);
    // Stops the test on a refusal, because the lines below read through the result and need it to
    // hold a value.
    ASSERT_TRUE(ns.ok()) << ns.error();
    EXPECT_EQ(ns->name, c.want);
    EXPECT_EQ(ns->source, c.source);
  }
}

// An unusable option is refused outright, even though the variable `ok` beside it would do. The
// suggestion follows the normalising rules: 65 letters are cut to 64, and a name that normalises
// to nothing gets `default`. The text quoted is the trimmed one, so ` -x- ` shows as `-x-`.
TEST(NamespaceFromArgs, RefusalsNameTheLabelReasonAndSuggestion) {
  struct Case {
    std::optional<std::string> option;
    std::optional<std::string> variable;
    std::string want;
  };
  const std::string sixty_five(65, 'q');
  const Case cases[] = {
      {"Beta", "ok",
       "--namespace `Beta` is not a usable namespace: only lowercase letters, digits, `.`, `_` and `-` are "
       "allowed. Something like `beta` would be."},
      {std::nullopt, " -x- ",
       "ZELVANE_NAMESPACE `-x-` is not a usable namespace: it may not start or end with `.` or `-`. Something like "
       "`x` would be."},
      {sixty_five, std::nullopt,
       "--namespace `" + sixty_five + "` is not a usable namespace: it is longer than 64 characters. Something like `" +
           std::string(64, 'q') + "` would be."},
      {"\xc3\x85\xc3\x84", std::nullopt,
       "--namespace `\xc3\x85\xc3\x84` is not a usable namespace: only lowercase letters, digits, `.`, `_` and `-` "
       "are allowed. Something like `default` would be."},
  };
  for (const auto& c : cases) {
    TestEnv env;
    // Each case gives an option or a variable that is not blank, so the directory `/` has no say
    // in the result.
    auto ns = namespace_from_args(c.option, c.variable, "/", env);
    ASSERT_FALSE(ns.ok());
    EXPECT_EQ(ns.error(), c.want);
  }
}

TEST(NamespaceFromDir, TheProjectRootsNameWins) {
  ScratchDir dir;
  const auto root = dir / "Web App";
  std::filesystem::create_directories(root / ".git");
  std::filesystem::create_directories(root / "src" / "deep");
  TestEnv env;
  // The walk starts two levels down and passes `deep` and `src`, both usable names, before it
  // reaches the directory that holds `.git`. The name found there is then normalised, from `Web
  // App` to `web-app`.
  const auto ns = namespace_from_dir(root / "src" / "deep", env);
  EXPECT_EQ(ns.name, "web-app");
  EXPECT_EQ(ns.source, NamespaceSource::FromRepository);
}

TEST(NamespaceFromDir, AGitFileMarksAWorktreeRoot) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "wt" / "sub");
  // In a linked worktree git keeps `.git` as a plain file that points to the real repository, so a
  // test for a directory alone would walk past this root.
  std::ofstream(dir / "wt" / ".git") << "gitdir: /somewhere/.git/worktrees/wt\n";
  TestEnv env;
  EXPECT_EQ(find_project_root(dir / "wt" / "sub", env), dir / "wt");
  EXPECT_EQ(namespace_from_dir(dir / "wt" / "sub", env).name, "wt");
}

// Once a root is found, its name is the only candidate. `fine-name` would be valid, but using it
// would give each subdirectory of one project a namespace of its own.
TEST(NamespaceFromDir, ARootWhoseNameGivesNothingFallsToDefault) {
  ScratchDir dir;
  const auto root = dir / "\xc3\x85\xc3\x84";
  std::filesystem::create_directories(root / ".git");
  std::filesystem::create_directories(root / "fine-name");
  TestEnv env;
  const auto ns = namespace_from_dir(root / "fine-name", env);
  EXPECT_EQ(ns.name, "default");
  EXPECT_EQ(ns.source, NamespaceSource::Default);
}

TEST(NamespaceFromDir, FilesystemRootGivesDefault) {
  TestEnv env;
  // The machine that runs the test must have no `/.git`, or the walk would end at a project root
  // there.
  ASSERT_FALSE(std::filesystem::exists("/.git"));
  const auto ns = namespace_from_dir("/", env);
  EXPECT_EQ(ns.name, "default");
  EXPECT_EQ(ns.source, NamespaceSource::Default);
  EXPECT_EQ(namespace_source_phrase(NamespaceSource::Default), "nothing better could be worked out");
  EXPECT_EQ(namespace_source_phrase(NamespaceSource::FromRepository), "from the repository's directory name");
}

TEST(FindProjectRoot, WalksParentsLexically) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "repo" / ".git");
  std::filesystem::create_directories(dir / "elsewhere" / "x");
  // "repo/link/.." is repo/ lexically, though the link leads elsewhere.
  std::filesystem::create_directory_symlink(dir / "elsewhere" / "x", dir / "repo" / "link");
  TestEnv env;
  // The path is shortened as text and links are not resolved. From `repo/link` the next step is
  // `repo`, which has `.git`; a resolved path would go on through `elsewhere` and find none.
  EXPECT_EQ(find_project_root(dir / "repo" / "link", env), dir / "repo");
  EXPECT_EQ(find_project_root(dir / "elsewhere" / "x", env), std::nullopt);
  // A dangling link named .git does not count.
  std::filesystem::create_symlink(dir / "nowhere", dir / "elsewhere" / ".git");
  // Existence is judged by following the link, and its target `nowhere` was never created.
  EXPECT_EQ(find_project_root(dir / "elsewhere" / "x", env), std::nullopt);
}

// This differs from `std::filesystem::path::parent_path`, which turns `/a/b/` into `/a/b` and
// gives `/` for `/` again. Here a trailing slash costs no extra step, and the root has no parent,
// which is what lets a walk upwards end.
TEST(LexicalParent, DropsTheLastComponent) {
  EXPECT_EQ(lexical_parent("/a/b"), std::filesystem::path("/a"));
  EXPECT_EQ(lexical_parent("/a/b/"), std::filesystem::path("/a"));
  EXPECT_EQ(lexical_parent("/a"), std::filesystem::path("/"));
  EXPECT_EQ(lexical_parent("/"), std::nullopt);
  EXPECT_EQ(lexical_parent("a"), std::filesystem::path(""));
  EXPECT_EQ(lexical_parent(""), std::nullopt);
}

// The closing colon belongs to the prefix: without it, a search for `proj:task` would also match
// keys of a kind such as `tasks`.
TEST(NsKey, PrefixOfOneKind) { EXPECT_EQ(ns_key("proj", "task"), "proj:task:"); }

}  // namespace
}  // namespace zelvane::persist
