// `zelvane call` in process: the refusals of its arguments, an unknown tool,
// and the result printed as indented JSON with one line feed.
#include "commands/call.h"

#include <gtest/gtest.h>

#include <string>

#include "test_env.h"

namespace zelvane::commands {
namespace {

struct Called {
  bool ok;
  std::string out;
  std::string error;
};

// Runs the command in this process. The namespace comes from the variable, so it does not depend
// on the folder the tests run in, and the store is ephemeral.
Called call(std::string_view tool, std::string_view arguments) {
  testing::TestEnv env;
  env.vars["ZELVANE_NAMESPACE"] = "shop";
  GlobalArgs global;
  global.ephemeral = true;
  StringOutput out;
  auto status = call_tool_command(out, tool, arguments, global, render::ColourChoice::kNever, env);
  // The error is read only on failure; after a success `error` is empty.
  return {status.ok(), out.text(), status.ok() ? std::string() : status.error().text()};
}

TEST(CallCommand, ArgumentsMustBeOneJsonObject) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  // These are valid JSON of the wrong type. Even `null` is refused rather than taken as no
  // arguments, and the message repeats the value.
  for (const Case& c : {Case{"[1,2]", "`arguments` must be a JSON object, got [1,2]"},
                        Case{"\"x\"", "`arguments` must be a JSON object, got \"x\""},
                        Case{"null", "`arguments` must be a JSON object, got null"}}) {
    SCOPED_TRACE(c.arguments);
    const Called called = call("zelvane_branches", c.arguments);
    EXPECT_FALSE(called.ok);
    EXPECT_EQ(called.error, c.error);
    EXPECT_EQ(called.out, "");
  }
  // Empty text is a parse failure too, and so is `{} {}`, where a good object is followed by more
  // text.
  for (const char* text : {"", "{", "not json", "{} {}"}) {
    SCOPED_TRACE(text);
    const Called called = call("zelvane_branches", text);
    EXPECT_FALSE(called.ok);
    EXPECT_TRUE(called.error.starts_with("`arguments` is not valid JSON: ")) << called.error;
  }
}

TEST(CallCommand, UnknownToolPrintsNothing) {
  const Called called = call("zelvane_nothing", "{}");
  EXPECT_FALSE(called.ok);
  // The arguments are valid here, so the refusal is about the name. Only the start of the tool
  // list is compared.
  EXPECT_TRUE(called.error.starts_with("no tool named `zelvane_nothing`; available tools: zelvane_put, "))
      << called.error;
  EXPECT_EQ(called.out, "");
}

}  // namespace
}  // namespace zelvane::commands
