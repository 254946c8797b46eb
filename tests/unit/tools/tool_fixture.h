// A session over a fresh in-memory store, and a call helper that parses the
// arguments from JSON text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/dispatch.h"
#include "tools/session.h"

namespace zelvane::tools {

// Keeps every event it is sent.
class RecordingSink : public EventSink {
 public:
  bool send(const Event& event) override {
    events.push_back(event);
    return true;
  }
  std::vector<Event> events;
};

class ToolTest : public ::testing::Test {
 protected:
  ToolTest() : session_(new_tool_session(store_new("main"))) {}

  ToolOutcome call(std::string_view tool, std::string_view args = "{}") {
    return call_tool(*session_, tool, ordered_json::parse(args));
  }
  ordered_json ok(std::string_view tool, std::string_view args = "{}") {
    auto r = call(tool, args);
    EXPECT_TRUE(r.ok()) << tool << " " << args << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? r.value() : ordered_json();
  }
  std::string error(std::string_view tool, std::string_view args, ToolErrorKind kind) {
    auto r = call(tool, args);
    EXPECT_FALSE(r.ok()) << tool << " " << args;
    if (r.ok()) return "";
    EXPECT_EQ(r.error().kind(), kind) << tool << " " << args << ": " << r.error().text();
    return r.error().text();
  }

  std::shared_ptr<ToolSession> session_;
};

}  // namespace zelvane::tools
