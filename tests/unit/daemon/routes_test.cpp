#include "daemon/routes.h"

#include <gtest/gtest.h>

#include "platform/runtime.h"

namespace zelvane::daemon {
namespace {

class Routes : public ::testing::Test {
 protected:
  Routes() {
    shared.events = std::make_shared<EventHub>();
    shared.sidecar = std::make_shared<SidecarState>();
    shared.runtime = &rt;
  }
  Response brain(http::verb method, std::string target) {
    RouteDecision route{RouteKind::BrainApi, target_path(target), target_query(target)};
    return std::move(rt.block_on(handle_brain_api_route(route, method, shared)).value());
  }

  std::unique_ptr<platform::Runtime> rt_owner = platform::Runtime::start(2).value();
  platform::Runtime& rt = *rt_owner;
  DaemonShared shared;
};

TEST_F(Routes, BrainAnswersCarryTheSecurityHeaders) {
  struct Case {
    http::verb method;
    std::string target;
    http::status status;
  };
  const Case cases[] = {
      {http::verb::get, "/brain/summary?x=1", http::status::not_implemented},
      {http::verb::get, "/brain/", http::status::not_found},
      {http::verb::post, "/brain/nope", http::status::not_found},
      {http::verb::delete_, "/brain/graph", http::status::method_not_allowed},
  };
  for (const Case& c : cases) {
    Response res = brain(c.method, c.target);
    EXPECT_EQ(res.result(), c.status) << c.target;
    EXPECT_EQ(res["x-content-type-options"], "nosniff") << c.target;
    EXPECT_EQ(res["cache-control"], "no-store") << c.target;
  }
}

TEST_F(Routes, AutopilotRunsItsEngineOnThePool) {
  Response res = std::move(rt.block_on(handle_autopilot_route(R"({"action":"status"})", shared)).value());
  EXPECT_EQ(res.result(), http::status::not_implemented);
  EXPECT_EQ(res.body(), R"({"error":"the autopilot is not in this build yet"})");
  Response bad = std::move(rt.block_on(handle_autopilot_route("[" + std::string(200, '[') , shared)).value());
  EXPECT_EQ(bad.result(), http::status::bad_request);
}

TEST_F(Routes, ReportCountsOnlyWellFormedPairs) {
  Response res = handle_report_route(R"({"client":"a","facts":[["k","fresh"],["x","maybe"],"y",["z"]]})", shared);
  EXPECT_EQ(res.body(), R"({"recorded":1})");
  EXPECT_EQ(handle_report_route("nope", shared).body(), "the report did not parse\n");
}

}  // namespace
}  // namespace zelvane::daemon
