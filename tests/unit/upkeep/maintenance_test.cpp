// Maintenance tasks: the thresholds of each trigger, one task per episode
// (also under concurrent runs), re-arming, the switches that turn it off.
#include "upkeep/maintenance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zelvane::upkeep {
namespace {

class MaintenanceTest : public ::testing::Test {
 protected:
  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_put(*store_, "main", key, PutRequest(value)).ok()) << key;
  }
  std::vector<ordered_json> run() {
    auto r = maintenance_tasks_for(*store_, "main", "p", state_, allowing_);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : std::vector<ordered_json>{};
  }
  void mark_done(const std::string& key) {
    auto task = ordered_json::parse(*(*store_get(*store_, "main", key))->value);
    task["status"] = "done";
    put(key, task.dump());
  }

  std::shared_ptr<BranchStore> store_ = store_new("main");
  SidecarState state_;
  MachinePolicy allow_all_;
  PolicyOutcome allowing_ = &allow_all_;
};

TEST_F(MaintenanceTest, EmptyProjectGetsNoTaskAndNoRecord) {
  EXPECT_TRUE(run().empty());
  EXPECT_TRUE(state_.data.maintenance.empty());
}

TEST_F(MaintenanceTest, SizeTriggersStrictlyAboveTheLimit) {
  const std::string key = "p:note:a";
  put(key, std::string(kMaintenanceSizeLimit - key.size(), 'x'));
  EXPECT_TRUE(run().empty());
  put(key, std::string(kMaintenanceSizeLimit - key.size() + 1, 'x'));
  auto tasks = run();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["key"], "p:task:maintain-size-1");
  EXPECT_EQ(tasks[0]["trigger"], "size");
  EXPECT_EQ(tasks[0]["commit"].get<std::string>().size(), 64u);
  const auto& task = tasks[0]["task"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : task.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "detail", "status", "holder", "claims", "maintenance"}));
  EXPECT_EQ(task["title"], "Tidy this project's memory: it has grown large");
  EXPECT_EQ(task["detail"], "This project's memory is 262145 bytes, over 262144. Merge entries that say the same thing "
                            "into one, and delete what is no longer true. " + std::string(kMaintenanceInstruction));
  auto entry = *store_get(*store_, "main", "p:task:maintain-size-1");
  EXPECT_EQ(*entry->value, task.dump());
  EXPECT_EQ(entry->meta.at("zelvane.by"), "zelvane");
  EXPECT_FLOAT_EQ(entry->importance, 0.5f);
}

TEST_F(MaintenanceTest, SupersededHandoffsAboveTwenty) {
  auto handoff = [](int i) { return "p:handoff:" + std::string(8 - std::to_string(i).size(), '0') + std::to_string(i); };
  for (int i = 1; i <= 21; ++i) put(handoff(i), "{}");
  EXPECT_TRUE(run().empty());
  put(handoff(22), "{}");
  auto tasks = run();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["task"]["detail"].get<std::string>().rfind(
                "21 handoffs are superseded by later ones. Summarise what they still say that matters into one "
                "`p:note:handoff-history` entry", 0), 0u);
  ASSERT_EQ(tasks[0]["task"]["targets"].size(), 21u);
  EXPECT_EQ(tasks[0]["task"]["targets"][0], handoff(1));
  EXPECT_EQ(tasks[0]["task"]["targets"][20], handoff(21));
}

TEST_F(MaintenanceTest, TargetsAreTheFiftyOldest) {
  auto handoff = [](int i) { return "p:handoff:" + std::string(8 - std::to_string(i).size(), '0') + std::to_string(i); };
  for (int i = 1; i <= 80; ++i) put(handoff(i), "{}");
  auto tasks = run();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["task"]["targets"].size(), 50u);
  EXPECT_EQ(tasks[0]["task"]["targets"][49], handoff(50));
}

TEST_F(MaintenanceTest, StaleFactsThatStillExistFromEleven) {
  for (int i = 0; i < 12; ++i) state_.data.stale["p"].insert("p:fact:" + std::to_string(10 + i));
  for (int i = 0; i < 10; ++i) put("p:fact:" + std::to_string(10 + i), "v");
  EXPECT_TRUE(run().empty());  // 12 recorded, 10 still there
  put("p:fact:20", "v");
  auto tasks = run();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["trigger"], "stale_facts");
  EXPECT_EQ(tasks[0]["task"]["targets"].size(), 11u);
  EXPECT_EQ(tasks[0]["task"]["detail"].get<std::string>().rfind("11 facts were last found stale", 0), 0u);
}

TEST_F(MaintenanceTest, FlagsFromSix) {
  auto pair = [&](int i) {
    put("p:g" + std::to_string(i) + ":item-x", "same" + std::to_string(i));
    put("p:g" + std::to_string(i) + ":item_x", "same" + std::to_string(i));
  };
  for (int i = 0; i < 5; ++i) pair(i);
  EXPECT_TRUE(run().empty());
  pair(5);
  pair(6);
  auto tasks = run();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["task"]["detail"].get<std::string>().rfind("7 duplicates and contradictions are flagged", 0), 0u);
  EXPECT_EQ(tasks[0]["task"]["targets"].size(), 14u);
  EXPECT_EQ(tasks[0]["task"]["targets"][0], "p:g0:item-x");
}

TEST_F(MaintenanceTest, OneTaskPerEpisodeAndRearmedOnceTheConditionClears) {
  put("p:note:big", std::string(kMaintenanceSizeLimit + 10, 'x'));
  ASSERT_EQ(run().size(), 1u);
  EXPECT_TRUE(run().empty());  // still open
  mark_done("p:task:maintain-size-1");
  EXPECT_TRUE(run().empty());  // done, but still too large: same episode
  put("p:note:big", "small now");
  EXPECT_TRUE(run().empty());  // cleared: re-armed
  EXPECT_FALSE(fired_trigger_task(state_, "p", "size"));
  put("p:note:big", std::string(kMaintenanceSizeLimit + 10, 'x'));
  auto tasks = run();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["key"], "p:task:maintain-size-2");
}

TEST_F(MaintenanceTest, DeletedOpenTaskWaitsForTheConditionToClear) {
  put("p:note:big", std::string(kMaintenanceSizeLimit + 10, 'x'));
  ASSERT_EQ(run().size(), 1u);
  ASSERT_TRUE(store_delete(*store_, "main", "p:task:maintain-size-1").ok());
  EXPECT_TRUE(run().empty());
}

TEST_F(MaintenanceTest, SwitchedOffForTheProjectOrByThePolicy) {
  put("p:note:big", std::string(kMaintenanceSizeLimit + 10, 'x'));
  set_maintenance_off(state_, "p", true);
  EXPECT_TRUE(run().empty());
  set_maintenance_off(state_, "p", false);

  MachinePolicy off;
  off.switched_off.push_back({PolicyFeature::MaintenanceTasks, PolicySource::MachineFile});
  auto r = maintenance_tasks_for(*store_, "main", "p", state_, PolicyOutcome(&off));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  auto broken = maintenance_tasks_for(*store_, "main", "p", state_, PolicyOutcome(Err(PolicyError{"f", "bad"})));
  ASSERT_TRUE(broken.ok());
  EXPECT_TRUE(broken->empty());
  EXPECT_TRUE(maintenance_lookup(state_, "p").empty());
}

TEST_F(MaintenanceTest, AllFourInTheirOrder) {
  put("p:note:big", std::string(kMaintenanceSizeLimit + 10, 'x'));
  for (int i = 1; i <= 22; ++i) put("p:handoff:" + std::to_string(100 + i), "{}");
  for (int i = 0; i < 11; ++i) {
    put("p:fact:" + std::to_string(i), "v");
    state_.data.stale["p"].insert("p:fact:" + std::to_string(i));
  }
  for (int i = 0; i < 6; ++i) {
    put("p:g" + std::to_string(i) + ":item-x", "same" + std::to_string(i));
    put("p:g" + std::to_string(i) + ":item_x", "same" + std::to_string(i));
  }
  auto tasks = run();
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0]["key"], "p:task:maintain-size-1");
  EXPECT_EQ(tasks[1]["key"], "p:task:maintain-handoffs-2");
  EXPECT_EQ(tasks[2]["key"], "p:task:maintain-stale_facts-3");
  EXPECT_EQ(tasks[3]["key"], "p:task:maintain-flags-4");
}

TEST_F(MaintenanceTest, ConcurrentRunsWriteOneTaskPerTrigger) {
  put("p:note:big", std::string(kMaintenanceSizeLimit + 10, 'x'));
  std::atomic<size_t> written{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto r = maintenance_tasks_for(*store_, "main", "p", state_, allowing_);
      if (r.ok()) written += r->size();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(written.load(), 1u);
  EXPECT_EQ(store_list(*store_, "main", "p:task:", std::nullopt)->size(), 1u);
}

}  // namespace
}  // namespace zelvane::upkeep
