// A store, a clients table and live state for the Brain's views, with
// helpers to write entries and read a route's answer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "brain/context.h"
#include "brain/dispatch.h"
#include "daemon/event_hub.h"
#include "tools/session.h"
#include "zelvane/store.h"

namespace zelvane::brain {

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
