// Agents sharing one board from many threads: adds without ids, claims,
// renewals, releases, dones and lists on one claims table and one store, while
// another writer moves the branch head. Afterwards no two adds got one id, no
// claim was granted while somebody else's was live, and every stored task
// agrees with what the actions reported.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "board/claim_actions.h"
#include "board/task_actions.h"
#include "board/task_views.h"

namespace zelvane::board {
namespace {

constexpr int kAgents = 6;
constexpr int kRounds = 150;
constexpr int kTasks = 8;

// Claim, release and done give up after 16 attempts that all found the head
// moved; that refusal is theirs to give. Anything else is a failure.
template <typename R>
void expect_ok_or_moved(const R& result) {
  if (result.ok()) return;
  const StoreError* e = result.error().store_error();
  if (e == nullptr || !is_branch_moved(*e)) ADD_FAILURE() << result.error().text();
}

TEST(BoardStress, AgentsShareOneBoard) {
  auto store = store_new("main");
  ClaimTable claims(std::make_shared<SystemClock>());
  const std::string ns = "proj";
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(task_add(store, "main", ns, NewTask{"task " + std::to_string(i), "t" + std::to_string(i)}, "setup").ok());

  std::mutex ids_mu;
  std::multiset<std::string> added_ids;
  std::atomic<bool> stop{false};
  // A claim granted to an agent stays that agent's until it lets go: nobody
  // else may claim, release or finish the task while the lease lasts.
  std::atomic<int> lost_claims{0};
  std::thread noise([&] {
    for (int i = 0; !stop.load(); ++i) {
      (void)store_put(*store, "main", "proj:note:" + std::to_string(i % 5), PutRequest("x"));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  std::vector<std::thread> agents;
  for (int a = 0; a < kAgents; ++a) {
    agents.emplace_back([&, a] {
      std::mt19937 rng(a);
      const Claimant me{"agent" + std::to_string(a), "id" + std::to_string(a)};
      for (int i = 0; i < kRounds; ++i) {
        const std::string key = task_key(ns, "t" + std::to_string(rng() % kTasks));
        switch (rng() % 6) {
          case 0: {
            auto added = task_add(store, "main", ns, NewTask{"more"}, me.label);
            ASSERT_TRUE(added.ok()) << added.error().text();
            std::lock_guard lock(ids_mu);
            added_ids.insert(added.value()["id"].get<std::string>());
            break;
          }
          case 1: {
            auto claim = task_claim(claims, store, "main", key, me, 60);
            expect_ok_or_moved(claim.outcome);
            if (claim.kind == ClaimKind::Claimed) {
              std::lock_guard lock(claims.mutex());
              const auto it = claims.claims().find(key);
              if (it == claims.claims().end() || it->second.holder != me.label) ++lost_claims;
            }
            break;
          }
          case 2:
            (void)task_renew(claims, key, me);
            break;
          case 3:
            expect_ok_or_moved(task_release_or_done(claims, store, "main", key, me, NewStatus::Open));
            break;
          case 4:
            expect_ok_or_moved(task_done_accept(claims, store, "main", key, me, std::nullopt));
            break;
          default:
            ASSERT_TRUE(task_list(claims, *store, "main", ns, "all").ok());
        }
      }
    });
  }
  for (auto& t : agents) t.join();
  stop = true;
  noise.join();

  EXPECT_EQ(lost_claims.load(), 0);
  // Distinct ids for every add, each stored.
  EXPECT_EQ(std::set<std::string>(added_ids.begin(), added_ids.end()).size(), added_ids.size());
  for (const auto& id : added_ids) EXPECT_TRUE(store_get(*store, "main", task_key(ns, id)).value()) << id;

  // Every live claim in the table matches its task's stored record.
  std::lock_guard lock(claims.mutex());
  for (const auto& [key, claim] : claims.claims()) {
    auto entry = store_get(*store, "main", key).value();
    ASSERT_TRUE(entry);
    const ordered_json record = read_task_value(*entry->value);
    EXPECT_EQ(task_status(record), "claimed") << key;
    EXPECT_EQ(record["holder"], claim.holder) << key;
  }
}

}  // namespace
}  // namespace zelvane::board
