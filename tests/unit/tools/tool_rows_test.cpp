// The tools' declaration rows: a record the command line fills is written as
// a call that the tool reads back unchanged; a handler reads only what the
// call needs; and the traits the servers ask about.
#include "tools/tool_rows.h"

#include <gtest/gtest.h>

#include "tool_fixture.h"
#include "tools/tool_args.h"

namespace zelvane::tools {
namespace {

// Reads every member of a put from `json` through the put's rows.
Args<PutArgs> read_put(const ordered_json& json) {
  Args<PutArgs> a(find_declaration("zelvane_put")->args, json);
  EXPECT_TRUE((a.read<&PutArgs::key, &PutArgs::value, &PutArgs::importance, &PutArgs::embedding,
                      &PutArgs::ttl_commits, &PutArgs::meta, &PutArgs::sources, &PutArgs::allow_secret,
                      &PutArgs::source_hashes>()
                   .ok()));
  return a;
}

TEST(ToolRows, ARecordWrittenAsACallReadsBackTheSame) {
  PutArgs put;
  put.key = "p:fact:a";
  put.value = "v";
  put.importance = 0.25f;
  put.embedding = std::vector<float>{1.0f, 0.5f};
  put.ttl_commits = 3;
  put.meta = {{"b", "1"}, {"a", "2"}};
  put.sources = std::vector<std::string>{"src/a.rs"};
  put.allow_secret = "jwt";
  put.source_hashes = ordered_json::parse(R"({"src/a.rs": null})");
  const ToolCall call = tool_call(put);
  EXPECT_EQ(call.name, "zelvane_put");
  EXPECT_EQ(call.arguments.dump(),
            R"({"key":"p:fact:a","value":"v","importance":0.25,"embedding":[1.0,0.5],"ttl_commits":3,)"
            R"("meta":{"b":"1","a":"2"},"sources":["src/a.rs"],"allow_secret":"jwt",)"
            R"("source_hashes":{"src/a.rs":null}})");
  const auto back = read_put(call.arguments);
  EXPECT_EQ(back->meta, put.meta);
  EXPECT_EQ(back->embedding, put.embedding);
  EXPECT_EQ(back->source_hashes, put.source_hashes);

  // Absent members are left out, so the tool sees what it would from an agent that omits them.
  PutArgs bare;
  bare.key = "k";
  EXPECT_EQ(tool_call(bare).arguments.dump(), R"({"key":"k","value":""})");

  TaskArgs done;
  done.action = "done";
  done.id = "7";
  done.acceptance = Acceptance{};
  const ToolCall task = tool_call(done);
  EXPECT_EQ(task.name, "zelvane_task");
  EXPECT_EQ(task.arguments["action"], "done");
  EXPECT_EQ(task.arguments["id"], "7");
  EXPECT_TRUE(task.arguments.contains("acceptance"));
  EXPECT_FALSE(task.arguments.contains("depends_on"));
}

TEST(ToolRows, ArgumentsOnlyWrittenByTheCommandLineAreNotListed) {
  for (const char* tool : {"zelvane_put", "zelvane_task"}) {
    const auto schema = find_tool(tool)->input_schema["properties"];
    for (const char* hidden : {"source_hashes", "plan_file", "acceptance"})
      EXPECT_FALSE(schema.contains(hidden)) << tool << " " << hidden;
  }
}

TEST_F(ToolTest, AnArgumentTheCallDoesNotUseIsNotRead) {
  ok("zelvane_put", R"({"key": "k", "value": "v"})");
  ok("zelvane_fork", R"({"name": "f"})");
  // Each would be refused if it were read.
  ok("zelvane_at", R"({"seq": 1, "key": "k", "prefix": 5})");
  ok("zelvane_discard", R"({"name": "f", "allow_secret": 3})");
  ok("zelvane_task", R"({"action": "list", "title": 5, "lease_seconds": "x", "tasks": 1})");
  ok("zelvane_search", R"({"text": "v", "embedding": null, "lesson": 4})");
  EXPECT_EQ(error("zelvane_at", R"({"seq": 1, "prefix": 5})", ToolErrorKind::Message),
            "`prefix` must be a string, got 5");
}

TEST(ToolTraits, BriefCallsAreOneKeysReadAndWritesWithoutSources) {
  struct Case {
    const char* tool;
    const char* args;
    bool brief;                 // when writes do not wait for the log's flush
    bool brief_when_writes_wait;
  };
  const Case cases[] = {
      {"zelvane_get", R"({"key": "k"})", true, true},
      {"zelvane_delete", R"({"key": "k"})", true, false},
      {"zelvane_put", R"({"key": "k", "value": "v"})", true, false},
      {"zelvane_put", R"({"key": "k", "value": "v", "sources": null})", false, false},
      {"zelvane_put", R"({"key": "k", "value": "v", "sources": ["a"]})", false, false},
      {"zelvane_put", "[]", false, false},
      {"zelvane_list", "{}", false, false},
      {"zelvane_task", R"({"action": "list"})", false, false},
      {"zelvane_gets", "{}", false, false},
  };
  for (const auto& c : cases) {
    const auto args = ordered_json::parse(c.args);
    EXPECT_EQ(tool_call_is_brief(c.tool, args, false), c.brief) << c.tool << " " << c.args;
    EXPECT_EQ(tool_call_is_brief(c.tool, args, true), c.brief_when_writes_wait) << c.tool << " " << c.args;
  }
  for (auto name : tool_names()) EXPECT_EQ(tool_may_wait(name), name == "zelvane_task") << name;
  EXPECT_FALSE(tool_may_wait("zelvane_nope"));
}

}  // namespace
}  // namespace zelvane::tools
