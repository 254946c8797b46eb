// Exports and attention lists taken on several threads while others write to
// the branches they read: every request is answered, and once the writers
// stop, the answers made with the kept summaries, graphs and flag scans are
// the ones made afresh, byte for byte.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "brain/attention.h"
#include "brain/dispatch.h"
#include "brain/graph.h"
#include "brain/summary.h"
#include "daemon/event_hub.h"
#include "tools/session.h"
#include "zelvane/store.h"

namespace zelvane::brain {
namespace {

void put(BranchStore& store, const std::string& branch, const std::string& key, const std::string& value,
         const std::string& by) {
  PutRequest request(value);
  request.meta = {{std::string(kWriterStamp), by}};
  if (!store_put(store, branch, key, request).ok()) ADD_FAILURE() << "put " << key;
}

std::string reply_text(const BrainReply& reply) {
  if (const auto* html = std::get_if<BrainHtml>(&reply)) return html->text;
  if (const auto* text = std::get_if<BrainJsonText>(&reply)) return *text->text;
  if (const auto* value = std::get_if<ordered_json>(&reply)) return value->dump();
  const BrainError& error = std::get<BrainError>(reply);
  return "refused: " + std::to_string(error.status) + " " + error.message;
}

TEST(BrainStress, ExportsAndAttentionBesideWriters) {
  BrainContext fresh;
  fresh.store = store_new("main");
  fresh.clients = std::make_shared<daemon::EventHub>();
  fresh.shared = tools::new_shared_tool_state();
  fresh.port = 4242;
  BranchStore& store = *fresh.store;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    put(store, "main", "shop:decision:d" + n, "choice " + n, "alice");
    put(store, "main", "shop:task:t" + n, R"({"title":"task )" + n + R"(","depends_on":["t0"]})", "bob");
  }
  ASSERT_TRUE(store_fork(store, "main", "side").ok());
  BrainContext kept = fresh;
  kept.summaries = std::make_shared<SummaryCache>();
  kept.graphs = std::make_shared<GraphCache>();
  kept.flags = std::make_shared<FlagCache>();

  std::atomic<bool> stop{false};
  std::atomic<int> sweeps{0};  // of the readers, each over every route
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {  // writing until the readers have swept the routes often enough
    threads.emplace_back([&, w] {
      const std::string branch = w == 0 ? "main" : "side";
      for (int i = 0; i < 100 || sweeps.load() < 12; ++i)
        put(store, branch, "shop:decision:d" + std::to_string(i % 40), "changed " + std::to_string(i), branch);
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      const BrainQuery query{{"ns", "shop"}, {"branch", r == 2 ? "side" : "main"}};
      while (!stop.load()) {
        for (const char* route : {"export", "attention", "graph", "summary"}) {
          const std::string text = reply_text(brain_dispatch(route, kept, query));
          if (text.starts_with("refused")) ADD_FAILURE() << route << ": " << text;
        }
        ++sweeps;
      }
    });
  }
  threads[0].join();
  threads[1].join();
  stop = true;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();

  for (const char* branch : {"main", "side"}) {
    const BrainQuery query{{"ns", "shop"}, {"branch", branch}};
    for (const char* route : {"export", "attention", "graph", "summary"}) {
      const std::string made = reply_text(brain_dispatch(route, fresh, query));
      EXPECT_EQ(reply_text(brain_dispatch(route, kept, query)), made) << route << " " << branch;
      EXPECT_EQ(reply_text(brain_dispatch(route, kept, query)), made) << route << " " << branch;
    }
  }
}

}  // namespace
}  // namespace zelvane::brain
