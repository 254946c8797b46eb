// The JSON form of a command: every variant round-trips through the writer
// and the reader; the writer's exact forms; the reader's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cli/call.h"
#include "cli/command_json.h"
#include "cli/parse.h"

namespace zelvane {
namespace {

std::vector<Command> every_variant() {
  using namespace command;
  PersistArgs persist;
  persist.ephemeral = true;
  persist.data_dir = "/data";
  persist.fsync = "interval";
  persist.retention = 5;
  persist.memory_budget = 1048576;
  persist.half_life = 2.5;
  persist.idle_timeout = 0;
  Put put{"k", "v", 0.5f, "0.1,0.2", 3, {"a=1", "b=2"}, {"s.txt"}, {}, "aws"};
  put.source_hashes = std::map<std::string, std::optional<std::string>>{
      {"s.txt", std::string(64, 'a')}, {"gone.txt", std::nullopt}};
  Acceptance acceptance{"make test", -1, true, 12, "tail \"quoted\"\n"};
  PlanTask plan_task{"1", "First", "more", {"0"}, "true", 60};
  return {
      put,
      Put{"k", "v"},
      Get{"k"},
      Del{"k"},
      Ls{"", std::nullopt, false},
      Ls{"p", 7, true},
      Search{"0.1", 10, "p"},
      Fork{"f", "main", 4},
      Merge{"f", "main", "theirs"},
      Discard{"f", "lesson", "r"},
      Find{"words", 50, std::nullopt},
      Task{task_action::Add{"T", "7", "d", {"1", "2"}, "make", 30}, "ns", "r"},
      Task{task_action::Add{"T"}},
      Task{task_action::Claim{"7", 300}},
      Task{task_action::Renew{"7"}},
      Task{task_action::Release{"7"}},
      Task{task_action::Done{"7", "fork", acceptance}},
      Task{task_action::Done{"7", std::nullopt, Acceptance{"true", std::nullopt, false, 0, ""}}},
      Task{task_action::List{"all"}},
      Plan{plan_action::Write{"p.toml", std::vector<PlanTask>{plan_task, PlanTask{"2", "Second"}},
                              "/repo/p.toml"},
           "ns", std::nullopt},
      Plan{plan_action::Write{}},
      Plan{plan_action::Check{"p.toml"}},
      Plan{plan_action::Show{}},
      Plan{plan_action::New{"basic", "p.toml", true}},
      Plan{plan_action::Templates{}},
      Facts{"p", "ns"},
      Facts{},
      Maintain{"on", "ns"},
      Flags{},
      Lessons{"ns"},
      Stats{"proj"},
      Branches{},
      Log{9, true},
      At{0, "k", "p", true},
      Diff{"a", "b"},
      Run{"-"},
      Mcp{persist, "ns"},
      Tools{"gemini"},
      command::Call{"zelvane_put", "{\"key\": \"k\"}"},
      Init{true, {"claude-code", "codex"}, "project", true, true, true, true},
      Autopilot{autopilot_action::Status{}},
      Autopilot{autopilot_action::On{}},
      Autopilot{autopilot_action::Off{}},
      Autopilot{autopilot_action::Rules{}},
      Autopilot{autopilot_action::Check{"git reset --hard"}},
      Autopilot{autopilot_action::Hook{"codex"}},
      Doctor{true},
      CrashWriter{persist, "/p", 100000},
      Serve{PersistArgs{}, 65535, 1800},
      Stop{},
      Completions{"elvish"},
      Watch{std::nullopt},
      Watch{3},
      Brain{true},
      Demo{true, false, true, "a,b"},
  };
}

TEST(CommandJson, EveryVariantRoundTrips) {
  std::vector<bool> seen(std::variant_size_v<Command>);
  for (const Command& c : every_variant()) {
    seen[c.index()] = true;
    std::string text = command_serialize(c).dump();
    SCOPED_TRACE(text);
    auto back = command_from_json_text(text);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(*back, c);
    // Pretty-printed text reads the same.
    auto pretty = command_from_json_text(command_serialize(c).dump(2));
    ASSERT_TRUE(pretty.ok()) << pretty.error().display();
    EXPECT_EQ(*pretty, c);
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << i;
}

TEST(CommandJson, ParsedCommandLinesRoundTrip) {
  std::vector<std::vector<std::string>> lines = {
      {"put", "k", "v", "--importance", "0.8", "--meta", "a=1"},
      {"serve", "--half-life", "1e3"},
      {"task", "add", "T", "--depends-on", "x"},
      {"autopilot", "hook"},
      {"init", "--project", "--all"},
  };
  for (auto args : lines) {
    args.insert(args.begin(), "zelvane");
    auto cli = cli::parse_cli_args(args);
    ASSERT_TRUE(cli.ok()) << cli.error().rendered;
    auto back = command_from_json_text(command_serialize(cli->command).dump());
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(*back, cli->command);
  }
}

TEST(CommandJson, WrittenForms) {
  using namespace command;
  EXPECT_EQ(command_serialize(Branches{}).dump(), "\"Branches\"");
  EXPECT_EQ(command_serialize(Stop{}).dump(), "\"Stop\"");
  EXPECT_EQ(command_serialize(Flags{}).dump(), "{\"Flags\":{\"namespace\":null}}");
  EXPECT_EQ(command_serialize(Get{"k"}).dump(), "{\"Get\":{\"key\":\"k\"}}");
  EXPECT_EQ(command_serialize(Put{"k", "v", 0.8f}).dump(),
            "{\"Put\":{\"key\":\"k\",\"value\":\"v\",\"importance\":0.800000011920929,"
            "\"embedding\":null,\"ttl_commits\":null,\"meta\":[],\"sources\":[],"
            "\"source_hashes\":null,\"allow_secret\":null}}");
  EXPECT_EQ(command_serialize(Put{"k", "v", 0.5f}).dump().find("\"importance\":0.5,") !=
                std::string::npos,
            true);
  Put nan{"k", "v", std::numeric_limits<float>::quiet_NaN()};
  EXPECT_NE(command_serialize(nan).dump().find("\"importance\":null"), std::string::npos);
  auto back = command_from_json_text(command_serialize(nan).dump());
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(std::get<Put>(*back).importance.has_value());
  Put hashes{"k", "v"};
  hashes.source_hashes.emplace();
  (*hashes.source_hashes)["b"] = "hb";
  (*hashes.source_hashes)["a"] = std::nullopt;
  EXPECT_NE(command_serialize(hashes).dump().find("\"source_hashes\":{\"a\":null,\"b\":\"hb\"}"),
            std::string::npos);
  EXPECT_EQ(command_serialize(Serve{}).dump(),
            "{\"Serve\":{\"persist\":{\"ephemeral\":false,\"data_dir\":null,\"fsync\":\"always\","
            "\"retention\":10000,\"memory_budget\":null,\"half_life\":1000.0,\"idle_timeout\":600},"
            "\"port\":0,\"session_timeout\":1800}}");
  EXPECT_EQ(command_serialize(Task{task_action::Done{"3"}}).dump(),
            "{\"Task\":{\"action\":{\"Done\":{\"id\":\"3\",\"fork\":null,\"acceptance\":null}},"
            "\"namespace\":null,\"allow_secret\":null}}");
  EXPECT_EQ(command_serialize(Plan{plan_action::Show{}}).dump(),
            "{\"Plan\":{\"action\":\"Show\",\"namespace\":null,\"allow_secret\":null}}");
  EXPECT_EQ(command_serialize(Autopilot{autopilot_action::Check{"x"}}).dump(),
            "{\"Autopilot\":{\"action\":{\"Check\":{\"command\":\"x\"}}}}");
  EXPECT_EQ(acceptance_serialize(Acceptance{"c", std::nullopt, false, 1, "o"}).dump(),
            "{\"command\":\"c\",\"exit_code\":null,\"timed_out\":false,\"seconds\":1,"
            "\"output\":\"o\"}");
}

TEST(CommandJson, AcceptedForms) {
  using namespace command;
  struct Case {
    std::string text;
    Command expected;
  };
  std::vector<Case> cases = {
      {"{\"Stop\": null}", Stop{}},
      {" \"Branches\" ", Branches{}},
      {"{\"Get\": {\"key\": \"k\", \"extra\": [1, {\"x\": [null]}]}}", Get{"k"}},
      {"{\"Get\": [\"k\"]}", Get{"k"}},
      {"{\"Put\": [\"k\", \"v\", null, null, null, [], [], null, null]}", Put{"k", "v"}},
      {"{\"Put\": {\"key\": \"k\", \"value\": \"v\", \"meta\": [], \"sources\": []}}",
       Put{"k", "v"}},
      {"{\"Put\": {\"key\": \"k\", \"value\": \"v\", \"meta\": [], \"sources\": [], "
       "\"importance\": 1}}",
       Put{"k", "v", 1.0f}},
      {"{\"Facts\": {}}", Facts{}},
      {"{\"Flags\": [null]}", Flags{}},
      {"{\"Stats\": {\"Project\": \"x\"}}", Stats{}},
      {"{\"Watch\": {\"count\": null}}", Watch{}},
      {"{\"Run\": {\"script\": \"-\", \"dry\": true}}", command::Run{"-"}},
      {"{\"Mcp\": [{\"ephemeral\": false, \"fsync\": \"always\", \"retention\": 1, "
       "\"half_life\": 3, \"idle_timeout\": 2}, null]}",
       Mcp{PersistArgs{false, std::nullopt, "always", 1, std::nullopt, 3.0, 2}}},
      {"{\"Demo\": {\"no_open\": false, \"fast\": true, \"exit\": false}}",
       Demo{false, true, false}},
      {"{\"Completions\": {\"shell\": \"tcsh\"}}", Completions{"tcsh"}},
      {"{\"Autopilot\": {\"action\": \"Status\"}}", Autopilot{autopilot_action::Status{}}},
      {"{\"Autopilot\": {\"action\": {\"Status\": null}}}", Autopilot{autopilot_action::Status{}}},
      {"{\"Task\": {\"action\": {\"Claim\": [\"7\", 300]}}}", Task{task_action::Claim{"7", 300}}},
      {"{\"Task\": {\"action\": {\"Add\": {\"title\": \"T\", \"depends_on\": [], \"x\": 1}}}}",
       Task{task_action::Add{"T"}}},
      {"{\"Task\": {\"action\": {\"Done\": [\"7\", null]}}}", Task{task_action::Done{"7"}}},
      {"{\"Task\": {\"action\": {\"List\": {\"status\": \"whatever\"}}}}",
       Task{task_action::List{"whatever"}}},
      {"{\"Plan\": {\"action\": {\"Write\": [null]}}}", Plan{plan_action::Write{}}},
      {"{\"Plan\": {\"action\": {\"Write\": [\"f\", []]}}}",
       Plan{plan_action::Write{"f", std::vector<PlanTask>{}}}},
      {"{\"Serve\": {\"persist\": [false, null, \"never\", 0, null, 1.5, 0], \"port\": 0, "
       "\"session_timeout\": 0, \"data_dir\": \"/ignored\"}}",
       Serve{PersistArgs{false, std::nullopt, "never", 0, std::nullopt, 1.5, 0}, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = command_from_json_text(c.text);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, c.expected);
  }
  // A repeated key in source_hashes keeps its last value.
  auto h = command_from_json_text(
      "{\"Put\": {\"key\": \"k\", \"value\": \"v\", \"meta\": [], \"sources\": [], "
      "\"source_hashes\": {\"b\": \"1\", \"a\": null, \"b\": \"2\"}}}");
  ASSERT_TRUE(h.ok()) << h.error().display();
  auto hashes = *std::get<Put>(*h).source_hashes;
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes.begin()->first, "a");
  EXPECT_FALSE(hashes.begin()->second.has_value());
  EXPECT_EQ(hashes["b"], "2");
}

TEST(CommandJson, Refusals) {
  const std::string kCommands =
      "one of `Put`, `Get`, `Del`, `Ls`, `Search`, `Fork`, `Merge`, `Discard`, `Find`, `Task`, "
      "`Plan`, `Facts`, `Maintain`, `Flags`, `Lessons`, `Stats`, `Branches`, `Log`, `At`, `Diff`, "
      "`Run`, `Mcp`, `Tools`, `Call`, `Init`, `Autopilot`, `Doctor`, `CrashWriter`, `Serve`, "
      "`Stop`, `Completions`, `Watch`, `Brain`, `Demo`";
  struct Case {
    std::string text;
    std::string message;  // without the position
  };
  std::vector<Case> cases = {
      {"\"Get\"", "invalid type: unit variant, expected struct variant"},
      {"\"get\"", "unknown variant `get`, expected " + kCommands},
      {"{\"get\": {\"key\": \"k\"}}", "unknown variant `get`, expected " + kCommands},
      {"{\"Stop\": {}}", "invalid type: map, expected unit"},
      {"{\"Get\": {}}", "missing field `key`"},
      {"{\"Get\": {\"key\": \"a\", \"key\": \"a\"}}", "duplicate field `key`"},
      {"{\"Get\": {\"key\": \"k\"}, \"Del\": {\"key\": \"k\"}}", "expected value"},
      {"{\"Get\": {\"key\": \"k\"}", "EOF while parsing an object"},
      {"", "EOF while parsing a value"},
      {"5", "expected value"},
      {"{\"Get\": []}", "invalid length 0, expected struct variant Command::Get with 1 element"},
      {"{\"Get\": [\"a\", \"b\"]}", "trailing characters"},
      {"{\"Get\": \"k\"}", "invalid type: string \"k\", expected struct variant Command::Get"},
      {"{\"Stats\": null}", "invalid type: null, expected struct variant Command::Stats"},
      {"{\"Put\": [\"k\", \"v\"]}",
       "invalid length 2, expected struct variant Command::Put with 9 elements"},
      {"{\"Put\": [\"k\", \"v\", null, null, null, [], [], null]}",
       "invalid length 8, expected struct variant Command::Put with 9 elements"},
      {"{\"Put\": [\"k\", \"v\", null, null, null, [], []]}",
       "invalid length 8, expected struct variant Command::Put with 9 elements"},
      {"{\"Put\": [\"k\", \"v\", null, null, null]}",
       "invalid length 5, expected struct variant Command::Put with 9 elements"},
      {"{\"Put\": {\"key\": \"k\", \"value\": \"v\"}}", "missing field `meta`"},
      {"{\"Put\": {\"value\": \"v\"}}", "missing field `key`"},
      {"{\"Flags\": []}", "invalid length 0, expected struct variant Command::Flags with 1 element"},
      {"{\"Search\": {\"embedding\": \"e\", \"k\": -1}}",
       "invalid value: integer `-1`, expected usize"},
      {"{\"Fork\": {\"name\": \"f\", \"at_seq\": 1.5}}",
       "invalid type: floating point `1.5`, expected u64"},
      {"{\"At\": {\"seq\": null, \"full\": false}}", "invalid type: null, expected u64"},
      {"{\"Ls\": {\"prefix\": \"\", \"full\": null}}", "invalid type: null, expected a boolean"},
      {"{\"Ls\": {\"prefix\": \"\", \"full\": \"true\"}}",
       "invalid type: string \"true\", expected a boolean"},
      {"{\"Ls\": {\"prefix\": \"\"}}", "missing field `full`"},
      {"{\"Stats\": {\"Project\": 1, \"project\": 2}}", "invalid type: integer `2`, expected a string"},
      {"{\"Run\": []}", "invalid length 0, expected struct variant Command::Run with 1 element"},
      {"{\"Run\": \"x\"}", "invalid type: string \"x\", expected struct variant Command::Run"},
      {"{\"Mcp\": [{\"ephemeral\": false, \"fsync\": \"always\", \"retention\": 1, "
       "\"half_life\": 3, \"idle_timeout\": 2}]}",
       "invalid length 1, expected struct variant Command::Mcp with 2 elements"},
      {"{\"Serve\": {\"data_dir\": null, \"fsync\": \"always\", \"port\": 0, "
       "\"session_timeout\": 1}}",
       "missing field `persist`"},
      {"{\"Call\": {\"tool\": \"t\"}}", "missing field `arguments`"},
      {"{\"Call\": {\"tool\": \"t\", \"arguments\": {}}}", "invalid type: map, expected a string"},
      {"{\"Init\": {}}", "missing field `dry_run`"},
      {"{\"Init\": {\"dry_run\": false, \"client\": \"c\"}}",
       "invalid type: string \"c\", expected a sequence"},
      {"{\"Serve\": {\"persist\": [false, null, \"never\", 0, null, 1.5, 0], \"port\": 65536, "
       "\"session_timeout\": 0}}",
       "invalid value: integer `65536`, expected u16"},
      {"{\"Serve\": {\"persist\": [false, null, \"never\", 0, null, 1.5, 0], \"port\": -1, "
       "\"session_timeout\": 0}}",
       "invalid value: integer `-1`, expected u16"},
      {"{\"Serve\": {\"persist\": [false, null, \"never\", 0, null, 1.5, 0], \"port\": 80.5, "
       "\"session_timeout\": 0}}",
       "invalid type: floating point `80.5`, expected u16"},
      {"{\"Serve\": {\"persist\": [false, null, \"never\", 0, null, 1.5, 0], \"port\": 1, "
       "\"session_timeout\": null}}",
       "invalid type: null, expected u64"},
      {"{\"Watch\": {\"count\": -3}}", "invalid value: integer `-3`, expected usize"},
      {"{\"Watch\": []}", "invalid length 0, expected struct variant Command::Watch with 1 element"},
      {"{\"Demo\": {\"fast\": true}}", "missing field `no_open`"},
      {"{\"Doctor\": {\"verbose\": \"yes\"}}", "invalid type: string \"yes\", expected a boolean"},
      {"{\"Autopilot\": {\"action\": \"Check\"}}",
       "invalid type: unit variant, expected struct variant"},
      {"{\"Autopilot\": {}}", "missing field `action`"},
      {"{\"Autopilot\": {\"action\": \"status\"}}",
       "unknown variant `status`, expected one of `Status`, `On`, `Off`, `Rules`, `Check`, "
       "`Hook`"},
      {"{\"Autopilot\": {\"action\": {\"Hook\": {}}}}", "missing field `client`"},
      {"{\"Task\": {\"action\": {\"Claim\": {\"id\": \"7\"}}}}", "missing field `lease`"},
      {"{\"Task\": {\"action\": {\"Claim\": [\"7\", -1]}}}",
       "invalid value: integer `-1`, expected u64"},
      {"{\"Task\": {\"action\": {\"Add\": {\"title\": \"T\"}}}}", "missing field `depends_on`"},
      {"{\"Task\": {\"action\": \"Add\"}}", "invalid type: unit variant, expected struct variant"},
      {"{\"Task\": {\"action\": {\"Finish\": {}}}}",
       "unknown variant `Finish`, expected one of `Add`, `Claim`, `Renew`, `Release`, `Done`, "
       "`List`"},
      {"{\"Task\": {\"action\": {\"Done\": [\"7\"]}}}",
       "invalid length 1, expected struct variant TaskAction::Done with 3 elements"},
      {"{\"Task\": {\"action\": {\"Renew\": \"7\"}}}",
       "invalid type: string \"7\", expected struct variant TaskAction::Renew"},
      {"{\"Task\": {\"action\": {\"Done\": {\"id\": \"7\", \"acceptance\": {\"exit_code\": 1}}}}}",
       "missing field `command`"},
      {"{\"Plan\": {\"action\": {\"Write\": []}}}",
       "invalid length 0, expected struct variant PlanAction::Write with 3 elements"},
      {"{\"Plan\": {\"action\": {\"Write\": {\"tasks\": [{\"title\": \"t\"}]}}}}",
       "missing field `id`"},
      {"{\"Plan\": {\"action\": {\"Write\": {\"tasks\": {}}}}}",
       "invalid type: map, expected a sequence"},
      {"{\"Plan\": {\"action\": {\"New\": {\"template\": \"t\", \"file\": \"f\"}}}}",
       "missing field `force`"},
      {"{\"Plan\": {\"action\": \"Write\"}}", "invalid type: unit variant, expected struct variant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = command_from_json_text(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(r.error().has_position()) << r.error().display();
  }
  // Positions, in the JSON reader's form.
  auto e = command_from_json_text("{\"Get\": {}}");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().display(), "missing field `key` at line 1 column 10");
  auto deep = command_from_json_text("{\"Get\":\n  {\"key\": 5}}");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().display(), "invalid type: integer `5`, expected a string at line 2 column 11");
}

TEST(CommandJson, CallRecordCarriesTheCommand) {
  Call call{"work", command::Put{"k", "v"}, "proj"};
  std::string text = call_to_json(call, &command_serialize).dump();
  auto back = read_call(text, &command_deserialize);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, call);
  auto bare = read_call("{\"branch\": \"main\", \"command\": \"Put\"}", &command_deserialize);
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().message, "invalid type: unit variant, expected struct variant");
  auto doctor = read_call("{\"branch\": \"main\", \"command\": {\"Flags\": {\"namespace\": null}}}",
                          &command_deserialize);
  ASSERT_TRUE(doctor.ok()) << doctor.error().display();
  EXPECT_EQ(doctor->command, Command(command::Flags{}));
}

}  // namespace
}  // namespace zelvane
