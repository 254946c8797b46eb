// The daemon's protocol record: which route each path names, the bearer
// header, and the bodies (/cli's answer, /report, the autopilot's requests and
// replies) read back from what their writers make and from what a careless
// peer sends.
#include "records/daemon_protocol.h"

#include <gtest/gtest.h>

namespace zelvane::protocol {
namespace {

TEST(DaemonProtocol, EachPathNamesItsRoute) {
  const std::vector<std::pair<std::string, std::optional<Route>>> cases = {
      {"/mcp", Route::kMcp},        {"/", Route::kMcp},           {"", Route::kMcp},
      {"/cli", Route::kCli},        {"/report", Route::kReport},  {"/autopilot", Route::kAutopilot},
      {"/events", Route::kEvents},  {"/shutdown", Route::kShutdown},
      {"/brain", Route::kBrainPage}, {"/brain/app.css", Route::kBrainPage}, {"/brain/app.js", Route::kBrainPage},
      {"/brain/summary", Route::kBrainApi}, {"/brain/", Route::kBrainApi}, {"/brain/nope", Route::kBrainApi},
      {"/brainx", std::nullopt},    {"/cli/", std::nullopt},      {"/CLI", std::nullopt},
  };
  for (const auto& [path, route] : cases) EXPECT_EQ(route_of_path(path), route) << path;
  for (const RouteRow& row : kRoutes) EXPECT_EQ(&route_row(row.route), &row);
}

TEST(DaemonProtocol, TheBearerValueReadsBack) {
  EXPECT_EQ(bearer_value("tok"), "Bearer tok");
  EXPECT_EQ(bearer_token(bearer_value("tok")), "tok");
  EXPECT_EQ(bearer_token("bearer tok"), std::nullopt);
  EXPECT_EQ(bearer_token("Basic tok"), std::nullopt);
}

TEST(DaemonProtocol, TheCliAnswerReadsBackAndSkipsWhatIsNotText) {
  CliAnswer answer{{"a", "b"}, ordered_json{{"k", 1}}};
  const ordered_json body = cli_answer_to_json(answer);
  EXPECT_EQ(body.dump(), R"({"text":["a","b"],"json":{"k":1}})");
  const CliAnswer back = cli_answer_from_json(body);
  EXPECT_EQ(back.text, answer.text);
  EXPECT_EQ(back.json, answer.json);

  const CliAnswer odd = cli_answer_from_json(ordered_json::parse(R"({"text":["a",1,null,"b"]})"));
  EXPECT_EQ(odd.text, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(odd.json.is_null());
  EXPECT_TRUE(cli_answer_from_json(ordered_json::array()).text.empty());
  EXPECT_EQ(error_text_of(ordered_json::parse(R"({"error":"no"})")), "no");
  EXPECT_EQ(error_text_of(ordered_json::parse(R"({"error":5})")), std::nullopt);
}

TEST(DaemonProtocol, TheFactReportReadsBack) {
  const FactReport report{"cli", std::nullopt, {{"k1", "fresh"}, {"k2", "stale"}, {"k3", "unverified"}}};
  const ordered_json body = fact_report_to_json(report);
  EXPECT_EQ(body.dump(), R"({"client":"cli","namespace":null,"facts":[["k1","fresh"],["k2","stale"],["k3","unverified"]]})");
  const FactReport back = fact_report_from_json(body);
  EXPECT_EQ(back.client, "cli");
  EXPECT_EQ(back.ns, std::nullopt);
  EXPECT_EQ(back.facts, report.facts);
  EXPECT_EQ(fact_report_from_json(fact_report_to_json(FactReport{"c", "team", {}})).ns, "team");
}

TEST(DaemonProtocol, AReportReaderPassesOverWhatItCannotUse) {
  const FactReport odd = fact_report_from_json(ordered_json::parse(
      R"({"client":7,"namespace":[],"facts":[["a","fresh"],["b","rotten"],["c"],[1,"stale"],"d",["e","stale","x"]]})"));
  EXPECT_EQ(odd.client, "unknown client");
  EXPECT_EQ(odd.ns, std::nullopt);
  EXPECT_EQ(odd.facts, (std::vector<std::pair<std::string, std::string>>{{"a", "fresh"}, {"e", "stale"}}));
  EXPECT_TRUE(fact_report_from_json(ordered_json("text")).facts.empty());

  // Only the first members are looked through, usable or not.
  ordered_json many = ordered_json::object();
  many["facts"] = ordered_json::array();
  for (size_t i = 0; i < kReportFactsLooked; ++i) many["facts"].push_back("junk");
  many["facts"].push_back(ordered_json::array({"late", "fresh"}));
  EXPECT_TRUE(fact_report_from_json(many).facts.empty());
}

}  // namespace
}  // namespace zelvane::protocol

namespace zelvane::protocol {
namespace {

const HookSubject kSubject{"claude-code", "app", std::nullopt};

TEST(AutopilotRequest, EachActionWritesItsKeysInOrderAndReadsBack) {
  struct Case {
    AutopilotRequest request;
    std::string json;
  };
  const Case cases[] = {
      {ForkRequest{{"claude-code", "app", "t1"}, "history-rewrite", "git push --force"},
       R"({"action":"fork","client":"claude-code","namespace":"app","tool_use_id":"t1","rule":"history-rewrite",)"
       R"("command":"git push --force"})"},
      {EditRequest{kSubject, "src/a.py", 5},
       R"({"action":"edit","client":"claude-code","namespace":"app","tool_use_id":null,"file":"src/a.py",)"
       R"("max_files":5})"},
      {OpenRequest{kSubject}, R"({"action":"open","client":"claude-code","namespace":"app","tool_use_id":null})"},
      {SettleRequest{kSubject, CheckOutcome{std::nullopt, 5, "make", std::nullopt, "failed", true}, std::nullopt},
       R"({"action":"settle","client":"claude-code","namespace":"app","tool_use_id":null,"outcome":"failed",)"
       R"("check":"make","exit_code":null,"timed_out":true,"timeout_seconds":5,"last_line":null})"},
      {SettleRequest{{"claude-code", "app", "t2"}, CheckOutcome{-1, std::nullopt, std::nullopt, "boom", "none", false},
                     "the check is not trusted"},
       R"({"action":"settle","client":"claude-code","namespace":"app","tool_use_id":"t2","outcome":"none",)"
       R"("check":null,"exit_code":-1,"timed_out":false,"timeout_seconds":null,"last_line":"boom",)"
       R"("check_refused":"the check is not trusted"})"},
      {FollowRequest{"s-1", "app", "/w/.git", "/w/.git", "branch", "wt", "main", {{"a", "wt"}}, 7,
                     std::vector<std::string>{"main", "wt"}},
       R"({"action":"follow","session":"s-1","namespace":"app","repo":"/w/.git","worktree":"/w/.git","head":"branch",)"
       R"("branch":"wt","from":"main","merges":[{"source":"a","target":"wt"}],"cursor":7,)"
       R"("git_branches":["main","wt"]})"},
      {FollowRequest{"s-1", "app", "/w/.git", "/w/.git", "detached", std::nullopt, std::nullopt, {}, 0,
                     std::vector<std::string>{}},
       R"({"action":"follow","session":"s-1","namespace":"app","repo":"/w/.git","worktree":"/w/.git",)"
       R"("head":"detached","branch":null,"from":null,"merges":[],"cursor":0,"git_branches":[]})"},
      {FollowRequest{"s-1", "app", "/w/.git", "/w/.git", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt,
                     std::nullopt},
       R"({"action":"follow","session":"s-1","namespace":"app","repo":"/w/.git","worktree":"/w/.git",)"
       R"("head":null,"branch":null,"from":null,"merges":[],"cursor":null})"},
      {CursorRequest{"/w/.git/worktrees/wt"}, R"({"action":"cursor","worktree":"/w/.git/worktrees/wt"})"},
      {StatusRequest{"app", "/w/.git", std::vector<std::string>{"main"}},
       R"({"action":"status","namespace":"app","repo":"/w/.git","git_branches":["main"]})"},
      {StatusRequest{}, R"({"action":"status","namespace":"default"})"},
  };
  for (const Case& c : cases) {
    const ordered_json written = autopilot_request_to_json(c.request);
    EXPECT_EQ(written.dump(), c.json);
    auto read = autopilot_request_from_json(ordered_json::parse(c.json));
    ASSERT_TRUE(read.ok()) << c.json << ": " << read.error();
    EXPECT_TRUE(*read == c.request) << c.json;
  }
}

TEST(AutopilotRequest, ARequestWithoutWhatItsActionNeedsIsRefused) {
  struct Case {
    std::string body;
    std::string refusal;
  };
  const Case cases[] = {
      {R"([{"action":"open"}])", "the request names no action"},
      {R"({"action":1})", "the request names no action"},
      {R"({"action":"jump"})", "`jump` is not an autopilot action"},
      {R"({"action":"fork","namespace":"app"})", "the request needs `client`"},
      {R"({"action":"fork","client":"c","namespace":"app","rule":"r","command":""})", "the request needs `command`"},
      {R"({"action":"edit","client":"c","namespace":7,"file":"a"})", "the request needs `namespace`"},
      {R"({"action":"settle","client":"c","namespace":"app"})", "the request needs `outcome`"},
      {R"({"action":"settle","client":"c","namespace":"app","outcome":"maybe"})",
       "`outcome` must be passed, failed or none"},
      {R"({"action":"settle","namespace":"app","outcome":"maybe"})", "the request needs `client`"},
      {R"({"action":"follow","session":"s","namespace":"app","worktree":"w"})", "the request needs `repo`"},
      {R"({"action":"cursor","worktree":null})", "the request needs `worktree`"},
  };
  for (const Case& c : cases) {
    auto read = autopilot_request_from_json(ordered_json::parse(c.body));
    ASSERT_FALSE(read.ok()) << c.body;
    EXPECT_EQ(read.error(), c.refusal) << c.body;
  }
}

TEST(AutopilotRequest, MembersOfTheWrongKindReadAsAbsent) {
  const auto read = [](const std::string& body) { return autopilot_request_from_json(ordered_json::parse(body)); };
  struct EditCase {
    std::string max_files;
    uint64_t limit;
  };
  for (const EditCase& c : {EditCase{"0", 1}, EditCase{"-3", 5}, EditCase{"2.0", 5}, EditCase{"\"9\"", 5},
                            EditCase{"18446744073709551615", UINT64_MAX}}) {
    auto edit = read(R"({"action":"edit","client":"c","namespace":"app","file":"a","max_files":)" + c.max_files + "}");
    ASSERT_TRUE(edit.ok()) << c.max_files;
    EXPECT_EQ(std::get<EditRequest>(*edit).max_files, c.limit) << c.max_files;
  }

  auto follow = read(R"({"action":"follow","session":"s","namespace":"app","repo":"r","worktree":"w","head":1,)"
                     R"("branch":"","from":2,"merges":[{"source":"a","target":"b"},{"source":"a"},[1],)"
                     R"({"source":"c","target":5}],"cursor":-1,"git_branches":[1,"main",null]})");
  ASSERT_TRUE(follow.ok());
  EXPECT_TRUE(std::get<FollowRequest>(*follow) ==
              (FollowRequest{"s", "app", "r", "w", std::nullopt, std::nullopt, std::nullopt, {{"a", "b"}},
                             std::nullopt, std::vector<std::string>{"main"}}));

  auto settle = read(R"({"action":"settle","client":"c","namespace":"app","tool_use_id":3,"outcome":"failed",)"
                     R"("check":false,"exit_code":9223372036854775808,"timed_out":"yes","timeout_seconds":-5,)"
                     R"("last_line":["x"],"check_refused":1})");
  ASSERT_TRUE(settle.ok());
  EXPECT_TRUE(std::get<SettleRequest>(*settle) ==
              (SettleRequest{{"c", "app", std::nullopt}, CheckOutcome{.outcome = "failed"}, std::nullopt}));

  auto status = read(R"({"action":"status","namespace":5,"repo":null,"git_branches":"main"})");
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(std::get<StatusRequest>(*status) == StatusRequest{});
}

TEST(AutopilotReply, WritesAndReadsBack) {
  EXPECT_EQ(forked_reply_to_json({2, {"autopilot/main/1"}}).dump(), R"({"sessions":2,"forked":["autopilot/main/1"]})");
  EXPECT_EQ(cursor_reply_to_json(std::nullopt).dump(), R"({"cursor":null})");
  EXPECT_EQ(cursor_reply_from_json(cursor_reply_to_json(uint64_t{42})), 42u);
  for (const char* bad : {R"({"cursor":-1})", R"({"cursor":"7"})", R"({"cursor":1.5})", R"([7])", "{}"})
    EXPECT_EQ(cursor_reply_from_json(ordered_json::parse(bad)), std::nullopt) << bad;

  const ordered_json notes = list_reply_to_json(kNotesKey, {ordered_json{{"kind", "follow"}}});
  EXPECT_EQ(notes.dump(), R"({"notes":[{"kind":"follow"}]})");
  EXPECT_EQ(list_reply_from_json(notes, kNotesKey).size(), 1u);
  EXPECT_TRUE(list_reply_from_json(ordered_json::parse(R"({"open":{"a":1}})"), kOpenKey).empty());
  EXPECT_EQ(reply_member_text(notes, kNotesKey), R"([{"kind":"follow"}])");
  EXPECT_EQ(reply_member_text(notes, kForkedKey), "null");
  EXPECT_EQ(reply_member_text(std::nullopt, kForkedKey), "null");
}

}  // namespace
}  // namespace zelvane::protocol
