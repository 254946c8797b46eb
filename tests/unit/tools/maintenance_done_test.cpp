// Marking a maintenance task done with its fork: a fork that passes is merged
// and discarded and the task is done; one that fails leaves a lesson on the
// task's branch, is discarded, and the task is reopened.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace zelvane::tools {
namespace {

class MaintenanceDone : public ToolTest {
 protected:
  void SetUp() override {
    put("default:task:maintain-stale_facts-1",
        R"({"title":"m","detail":"d","status":"open","holder":null,"claims":0,"maintenance":"stale_facts",)"
        R"("targets":["default:note:old"]})");
    put("default:note:old", "outdated");
    PutRequest pinned(std::string("keep"));
    pinned.importance = 1.0f;
    ASSERT_TRUE(store_put(*session_->store, "main", "default:note:pinned", pinned).ok());
    ok("zelvane_fork", R"({"name": "tidy"})");
  }
  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_put(*session_->store, "main", key, PutRequest(value)).ok());
  }
  std::string status() {
    auto e = *store_get(*session_->store, "main", "default:task:maintain-stale_facts-1");
    return ordered_json::parse(*e->value)["status"].get<std::string>();
  }
};

TEST_F(MaintenanceDone, APassingForkIsMergedAndTheTaskIsDone) {
  ok("zelvane_delete", R"({"key": "default:note:old"})");
  auto r = ok("zelvane_task", R"({"action": "done", "id": "maintain-stale_facts-1", "fork": "tidy"})");
  EXPECT_EQ(r["current_branch"], "main");
  EXPECT_FALSE(has_branch(*session_->store, "tidy"));
  EXPECT_EQ(*store_get(*session_->store, "main", "default:note:old"), nullptr);
  EXPECT_EQ(status(), "done");
}

TEST_F(MaintenanceDone, AFailingForkLeavesALessonAndReopens) {
  ok("zelvane_delete", R"({"key": "default:note:pinned"})");
  auto r = ok("zelvane_task", R"({"action": "done", "id": "maintain-stale_facts-1", "fork": "tidy"})");
  EXPECT_EQ(r["accepted"], false);
  EXPECT_EQ(r["reason"], "not merged; reopened");
  EXPECT_EQ(r["lesson"]["lesson"],
            "maintenance on default:task:maintain-stale_facts-1 was not merged: `default:note:pinned` was removed, "
            "and it is pinned: the latest handoff, an unfinished task, or importance 1");
  EXPECT_EQ(r["current_branch"], "main");
  EXPECT_FALSE(has_branch(*session_->store, "tidy"));
  EXPECT_NE(*store_get(*session_->store, "main", "default:note:pinned"), nullptr);
  EXPECT_NE(*store_get(*session_->store, "main", r["lesson"]["key"].get<std::string>()), nullptr);
  EXPECT_EQ(status(), "open");
}

}  // namespace
}  // namespace zelvane::tools
