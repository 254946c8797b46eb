// The store-operation executor on an in-memory store: lines and JSON of the
// operations, the order in which a plain put is checked, the refusals of
// commands that are not store operations, and the argument readers.
#include "exec/execute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/parse.h"
#include "exec/readers.h"
#include "tools/dispatch.h"
#include "tools/session.h"
#include "zelvane/store.h"

namespace zelvane::exec {
namespace {

Command command_of(std::vector<std::string> words) {
  auto parsed = cli::parse_script_line(words);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().message);
  return parsed.ok() ? std::move(parsed).value().command : Command{};
}

struct Fixture {
  std::shared_ptr<BranchStore> store = store_new("main");
  ExecContext context{"shop", std::nullopt, std::nullopt, tools::new_shared_tool_state()};

  ExecResult run(std::vector<std::string> words, std::string_view branch = "main") {
    return execute_operation(store, branch, command_of(std::move(words)), context);
  }
  std::string error(std::vector<std::string> words) {
    auto result = run(std::move(words));
    EXPECT_FALSE(result.ok());
    return result.ok() ? std::string() : result.error().text();
  }
};

TEST(Executor, PutThenGetReadsBackTheWidenedImportance) {
  Fixture f;
  auto put = f.run({"put", "shop:decision:db", "postgres", "--importance", "0.8", "--meta", "owner=ana"});
  ASSERT_TRUE(put.ok()) << put.error().text();
  const std::string commit = put.value().json["commit"].get<std::string>();
  EXPECT_EQ(put.value().lines, std::vector<std::string>{"put shop:decision:db on main @ " + commit.substr(0, 12)});
  auto get = f.run({"get", "shop:decision:db"});
  ASSERT_TRUE(get.ok());
  EXPECT_EQ(get.value().lines, std::vector<std::string>{"postgres"});
  EXPECT_EQ(get.value().json.dump(),
            R"({"op":"get","branch":"main","key":"shop:decision:db","found":true,"value":"postgres",)"
            R"("importance":0.800000011920929,"created_seq":1,"last_access_seq":1,"ttl_commits":null,)"
            R"("embedding_dim":null,"meta":{"owner":"ana"}})");
  auto absent = f.run({"get", "nothing"});
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE(absent.value().lines.empty());
  EXPECT_EQ(absent.value().json.dump(), R"({"op":"get","branch":"main","key":"nothing","found":false})");
}

TEST(Executor, PlainPutIsCheckedMetaThenSecretsThenEmbeddingThenReservedKeys) {
  const std::string secret = "AKIAIOSFODNN7EXAMPLE";
  struct Case {
    std::vector<std::string> words;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {{"put", "k", secret, "--meta", "novalue", "--embedding", "1,nan", "--meta", "zelvane.by=x"},
       "`novalue` is not a KEY=VALUE pair"},
      {{"put", "k", secret, "--embedding", "1,nan", "--meta", "zelvane.by=x"}, "`value` looks like it holds"},
      {{"put", "k", "v", "--embedding", "1,nan", "--meta", "zelvane.by=x"}, "`nan` is not a finite number"},
      {{"put", "k", "v", "--embedding", "1,x", "--meta", "zelvane.by=x"}, "`x` is not a number"},
      {{"put", "k", "v", "--meta", "zelvane.by=x"},
       "`--meta zelvane.by` is reserved: keys starting with `zelvane.` are set by Zelvane itself"},
      {{"put", "k", "v", "--allow-secret", "no-such-rule"}, "`no-such-rule` is not a secret rule"},
  };
  for (const auto& c : cases) {
    Fixture f;
    SCOPED_TRACE(c.starts);
    const std::string text = f.error(c.words);
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_EQ(store_branches(*f.store).front().seq, 0u);  // nothing written
  }
}

TEST(Executor, BriefOperationsAreTheBriefCallsOfTheirTools) {
  struct Case {
    std::vector<std::string> words;
    const char* tool;
    const char* args;
  };
  const std::vector<Case> cases = {
      {{"get", "k"}, "zelvane_get", R"({"key": "k"})"},
      {{"del", "k"}, "zelvane_delete", R"({"key": "k"})"},
      {{"put", "k", "v"}, "zelvane_put", R"({"key": "k", "value": "v"})"},
      {{"put", "k", "v", "--source", "a.rs"}, "zelvane_put", R"({"key": "k", "value": "v", "sources": ["a.rs"]})"},
      {{"ls"}, "zelvane_list", "{}"},
  };
  for (const auto& c : cases) {
    const Command command = command_of(c.words);
    for (bool writes_wait : {false, true})
      EXPECT_EQ(is_brief_operation(command, writes_wait),
                tools::tool_call_is_brief(c.tool, ordered_json::parse(c.args), writes_wait))
          << c.words[0] << " " << c.args << " " << writes_wait;
  }
}

TEST(Executor, CommandsThatAreNotStoreOperationsAreRefused) {
  Fixture f;
  EXPECT_EQ(execute_operation(f.store, "main", command::Run{"s"}, f.context).error().text(),
            "`run` cannot be executed from inside a script");
  EXPECT_EQ(execute_operation(f.store, "main", command::Doctor{}, f.context).error().text(),
            "`zelvane doctor` is not an operation on a database");
  EXPECT_EQ(execute_operation(f.store, "main", command::CrashWriter{}, f.context).error().text(),
            "`zelvane crash-writer` is not an operation on a database");
}

TEST(Executor, ForkMergeDiffAndBranches) {
  Fixture f;
  ASSERT_TRUE(f.run({"fork", "try"}).ok());
  ASSERT_TRUE(f.run({"put", "a", "1"}, "try").ok());
  auto diff = f.run({"diff", "main", "try"});
  ASSERT_TRUE(diff.ok());
  EXPECT_EQ(diff.value().lines, std::vector<std::string>{"+ a"});
  EXPECT_EQ(diff.value().json.dump(), R"({"op":"diff","a":"main","b":"try","changes":[{"key":"a","kind":"added"}]})");
  auto branches = f.run({"branches"});
  ASSERT_TRUE(branches.ok());
  ASSERT_EQ(branches.value().lines.size(), 2u);
  EXPECT_EQ(branches.value().lines[0].rfind("* main\t", 0), 0u);
  EXPECT_EQ(branches.value().json["branches"][1]["ahead"], 1);
  EXPECT_EQ(branches.value().json["branches"][1]["behind"], 0);
  // The command line refuses the word; a command read from JSON reaches the executor with it.
  auto bogus = execute_operation(f.store, "main", command::Merge{"try", std::nullopt, "bogus"}, f.context);
  EXPECT_EQ(bogus.error().text(), "unknown merge policy `bogus`");
  auto merged = f.run({"merge", "try"});
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged.value().lines.front().rfind("fast-forward: try into main @ ", 0), 0u);
  EXPECT_EQ(f.error({"discard", "main"}), store_discard(*f.store, "main").error().text());
}

TEST(Readers, VectorsAndMetaPairs) {
  EXPECT_EQ(parse_vector(" 1, 2.5e1 , -3,").value(), (std::vector<float>{1.0f, 25.0f, -3.0f}));
  EXPECT_TRUE(parse_vector("").value().empty());
  EXPECT_TRUE(parse_vector(" , ").value().empty());
  // A gap before a number would shift every later component.
  for (const char* gapped : {"1,,2", ",1", "1, ,2"}) {
    EXPECT_EQ(parse_vector(gapped).error(), "`" + std::string(gapped) + "` has an empty piece before a number");
  }
  EXPECT_EQ(parse_vector("1,word").error(), "`word` is not a number");
  EXPECT_EQ(parse_vector("1,inf").error(), "`inf` is not a finite number");
  EXPECT_EQ(parse_vector("NaN").error(), "`NaN` is not a finite number");
  EXPECT_EQ(split_meta_pair("a=b=c").value().value, "b=c");
  EXPECT_EQ(split_meta_pair("a=").value().value, "");
  EXPECT_EQ(split_meta_pair("=a").error(), "`=a` is not a KEY=VALUE pair");
  EXPECT_EQ(collect_meta_pairs({"a=1", "b", "c"}).error(), "`b` is not a KEY=VALUE pair");
  EXPECT_EQ(join_human_list(ordered_json::parse(R"(["a", 1, "b", "c"])")), "a, b and c");
  EXPECT_EQ(join_human_list(ordered_json::parse(R"([1, "x", "y"])")), "x and y");
}

}  // namespace
}  // namespace zelvane::exec
