// A store, a clients table and live state for the Brain's views, with
// helpers to write entries and read a route's answer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "brain/context.h"
#include "board/claims.h"
#include "brain/dispatch.h"
#include "daemon/event_hub.h"
#include "tools/session.h"
#include "zelvane/store.h"

namespace zelvane::brain {

// One change of a table of changes.
struct ChangeStep {
  const char* what;
  std::function<void()> run;
};

class BrainFixture : public ::testing::Test {
 protected:
  BrainFixture() {
    context.store = store_new("main");
    context.clients = std::make_shared<daemon::EventHub>();
    context.shared = tools::new_shared_tool_state();
    context.port = 4242;
  }

  void put(const std::string& key, const std::string& value, Meta meta = {}, const std::string& branch = "main") {
    PutRequest request(value);
    request.meta = std::move(meta);
    ASSERT_TRUE(store_put(*context.store, branch, key, request).ok()) << key;
  }

  // A claim of `holder` on the task key, live for a minute; and every claim
  // let go.
  void claim(const std::string& key, const std::string& holder) {
    board::ClaimTable& claims = *context.shared->claims;
    std::lock_guard lock(claims.mutex());
    claims.claims()[key] = board::Claim{holder, "", claims.now() + board::kTicksPerSecond * 60, 60};
  }
  void let_go_of_claims() {
    std::lock_guard lock(context.shared->claims->mutex());
    context.shared->claims->claims().clear();
  }
  // A fact key marked stale in the sidecar.
  void mark_stale(const std::string& ns, const std::string& key) {
    std::lock_guard lock(context.shared->sidecar->mu);
    context.shared->sidecar->data.stale[ns].insert(key);
  }

  void connect(const std::string& client, const std::string& ns) {
    context.clients->connect_client(Event{}, daemon::ClientEntry{client, ns});
  }

  // The route's JSON answer; fails the test on a refusal.
  ordered_json answer(std::string_view route, const BrainQuery& query = {}) {
    BrainReply reply = brain_dispatch(route, context, query);
    if (const auto* error = std::get_if<BrainError>(&reply)) {
      ADD_FAILURE() << route << ": " << error->status << " " << error->message;
      return nullptr;
    }
    if (const auto* text = std::get_if<BrainJsonText>(&reply)) return ordered_json::parse(*text->text);
    return std::get<ordered_json>(reply);
  }

  // The route's refusal; fails the test on an answer.
  BrainError refusal(std::string_view route, const BrainQuery& query = {}) {
    BrainReply reply = brain_dispatch(route, context, query);
    if (const auto* error = std::get_if<BrainError>(&reply)) return *error;
    ADD_FAILURE() << route << " answered";
    return {};
  }

  BrainContext context;
};

}  // namespace zelvane::brain
