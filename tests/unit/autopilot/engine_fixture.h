// A daemon's autopilot side without the daemon: a store on "main", a sidecar
// state, the registry of live sessions and an event sink that keeps every
// event, with helpers to make sessions and send requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "autopilot/context.h"
#include "autopilot/engine.h"
#include "tools/session.h"
#include "zelvane/store.h"

namespace zelvane::autopilot {

// `body` as the daemon reads it, which must be a request of that kind.
template <typename Request>
Request read_request(const ordered_json& body) {
  auto read = protocol::autopilot_request_from_json(body);
  if (!read.ok() || !std::holds_alternative<Request>(*read)) {
    ADD_FAILURE() << "not read as expected: " << body.dump();
    return Request{};
  }
  return std::get<Request>(*read);
}

// A settle request of `outcome` with the check facts in `facts`.
inline protocol::SettleRequest settle_request(const std::string& outcome, const ordered_json& facts) {
  ordered_json body = {{"action", "settle"}, {"client", "claude-code"}, {"namespace", "app"}, {"outcome", outcome}};
  if (facts.is_object())
    for (const auto& [key, value] : facts.items()) body[key] = value;
  return read_request<protocol::SettleRequest>(body);
}

class KeptEvents final : public tools::EventSink {
 public:
  bool send(const Event& event) override {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    return true;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() {
    context.store = store_new("main");
    context.sidecar = std::make_shared<SidecarState>();
    context.sessions = std::make_shared<daemon::LiveSessions>();
    context.events = events;
  }

  // A registered session of `client` in `ns` (no client name when empty).
  std::shared_ptr<tools::ToolSession> session(const std::string& client = "claude-code",
                                              const std::string& ns = "app") {
    auto s = tools::new_tool_session(context.store);
    if (!client.empty()) tools::set_session_client_name(*s, client);
    tools::set_session_namespace(*s, ns);
    context.sessions->register_session(s);
    kept.push_back(s);
    return s;
  }

  ordered_json request(const std::string& action, ordered_json extra = ordered_json::object()) {
    ordered_json r = ordered_json::object();
    r["action"] = action;
    r["client"] = "claude-code";
    r["namespace"] = "app";
    r["tool_use_id"] = nullptr;
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
  }

  // The reply of an accepted request.
  ordered_json handle(const ordered_json& r) {
    auto reply = autopilot_handle(context, r);
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().message);
    return reply.ok() ? *reply : ordered_json();
  }

  std::vector<Event> events_of(const std::string& operation) const {
    std::vector<Event> out;
    for (const Event& e : events->events())
      if (e.operation == operation) out.push_back(e);
    return out;
  }

  std::vector<JournalEntry> journal(const std::string& ns = "app") {
    std::lock_guard lock(context.sidecar->mu);
    return context.sidecar->data.autopilot[ns].journal;
  }

  std::shared_ptr<KeptEvents> events = std::make_shared<KeptEvents>();
  EngineContext context;
  std::vector<std::shared_ptr<tools::ToolSession>> kept;
};

}  // namespace zelvane::autopilot
