// The option default texts, each taken from the default of the field it fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_table.h"

namespace zelvane::cli {
namespace {

// The default text of the argument `id` under the subcommand path.
std::string default_of(std::vector<std::string> path, std::string_view id) {
  const CommandSpec* c = &cli_command();
  for (const auto& name : path) {
    c = c->find_subcommand(name);
    if (!c) return "<no subcommand " + name + ">";
  }
  const ArgSpec* a = c->find_arg(id);
  if (!a) return "<no argument>";
  return a->has_default ? a->default_value : "<none>";
}

TEST(DefaultTexts, AreTheFieldDefaults) {
  EXPECT_EQ(default_of({"task", "claim"}, "lease"), "300");
  EXPECT_EQ(default_of({"serve"}, "retention"), "10000");
  EXPECT_EQ(default_of({"mcp"}, "idle_timeout"), "600");
  EXPECT_EQ(default_of({"crash-writer"}, "half_life"), "1000");
  EXPECT_EQ(default_of({"serve"}, "fsync"), "always");
  EXPECT_EQ(default_of({"search"}, "k"), "10");
  EXPECT_EQ(default_of({"find"}, "k"), "10");
  EXPECT_EQ(default_of({"crash-writer"}, "limit"), "100000");
  EXPECT_EQ(default_of({"serve"}, "port"), "0");
  EXPECT_EQ(default_of({"serve"}, "session_timeout"), "1800");
  EXPECT_EQ(default_of({"merge"}, "policy"), "fail");
  EXPECT_EQ(default_of({"init"}, "scope"), "user");
  EXPECT_EQ(default_of({}, "color"), "auto");
  EXPECT_EQ(default_of({"ls"}, "prefix"), "");
  // Required, optional, repeated and flag arguments have none.
  EXPECT_EQ(default_of({"put"}, "key"), "<none>");
  EXPECT_EQ(default_of({"put"}, "ttl_commits"), "<none>");
  EXPECT_EQ(default_of({"put"}, "meta"), "<none>");
  EXPECT_EQ(default_of({"ls"}, "full"), "<none>");
}

}  // namespace
}  // namespace zelvane::cli
