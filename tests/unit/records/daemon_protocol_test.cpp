// The daemon's protocol record: which route each path names, the bearer
// header, and the two bodies read back from what their writers make and from
// what a careless peer sends.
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
