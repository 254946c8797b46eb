#include "autopilot/settle.h"

#include <gtest/gtest.h>

#include "autopilot/fork.h"
#include "engine_fixture.h"
#include "render/text.h"
#include "tools/lessons.h"

namespace zelvane::autopilot {
namespace {

class Settle : public EngineFixture {
 protected:
  // A session forked before `git push --force`; its open fork.
  tools::OpenFork forked(const std::shared_ptr<tools::ToolSession>& s) {
    EXPECT_TRUE(fork_before_risky_step(context, *s, "app",
                                       RiskyStep{"history-rewrite", "git push --force", std::nullopt,
                                                 tools::ForkKind::kCommand}));
    tools::take_autopilot_notes(*s);
    return *s->autopilot.with([](tools::SessionAutopilot& a) { return a.open_fork; });
  }
  void put(const std::string& branch, const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_put(*context.store, branch, key, PutRequest(value)).ok());
  }
  ordered_json only_notice(tools::ToolSession& s) {
    auto notes = tools::take_autopilot_notes(s);
    EXPECT_EQ(notes.size(), 1u);
    return notes.empty() ? ordered_json() : notes[0];
  }
};

TEST_F(Settle, PassedMergesIntoTheParentAndMovesEverySessionOnTheFork) {
  auto s = session();
  auto watcher = session("codex");
  const tools::OpenFork fork = forked(s);
  tools::set_current_branch(*watcher, fork.fork);
  put(fork.fork, "app:note", "learned");
  const ordered_json reply =
      autopilot_settle(context, *s, "app", fork,
                       settle_request("passed", {{"check", "make   test"}, {"exit_code", 0}}));
  EXPECT_EQ(reply.dump(), R"({"fork":"autopilot/main/1","result":"merged","into":"main"})");
  EXPECT_EQ(only_notice(*s).dump(),
            R"({"kind":"settled","fork":"autopilot/main/1","result":"merged","into":"main","note":"`git push )"
            R"(--force` worked (`make test` passed): memory merged `autopilot/main/1` into `main`"})");
  EXPECT_FALSE(has_branch(*context.store, fork.fork));
  EXPECT_EQ(tools::session_current_branch(*s), "main");
  EXPECT_EQ(tools::session_current_branch(*watcher), "main");
  EXPECT_TRUE(store_get(*context.store, "main", "app:note").value());
  const Event merged = events_of("merge").at(0);
  EXPECT_EQ(merged.branch, "autopilot/main/1 -> main");
  EXPECT_EQ(merged.detail, "`make test` passed");
  EXPECT_EQ(journal().back().kind, "merged");
  EXPECT_EQ(journal().back().branch, "main");
}

TEST_F(Settle, PassedWithoutACheckAndAGoneParentMergesIntoTheDefaultBranch) {
  auto s = session();
  ASSERT_TRUE(store_fork(*context.store, "main", "feature").ok());
  tools::set_current_branch(*s, "feature");
  const tools::OpenFork fork = forked(s);
  ASSERT_TRUE(store_discard(*context.store, "feature").ok());
  const ordered_json reply = autopilot_settle(context, *s, "app", fork, settle_request("passed", {{"check", nullptr}}));
  EXPECT_EQ(reply["into"], "main");  // up to date: still merged
  EXPECT_EQ(only_notice(*s)["note"],
            "`git push --force` worked (exit 0): memory merged `autopilot/feature/1` into `main`");
  EXPECT_EQ(events_of("merge").at(0).detail, "exit 0");
}

TEST_F(Settle, ConflictsKeepTheForkAndNameFiveKeys) {
  auto s = session();
  const tools::OpenFork fork = forked(s);
  for (int i = 1; i <= 7; ++i) {
    put("main", "app:k" + std::to_string(i), "main");
    put(fork.fork, "app:k" + std::to_string(i), "fork");
  }
  const ordered_json reply =
      autopilot_settle(context, *s, "app", fork, settle_request("passed", ordered_json::object()));
  EXPECT_EQ(reply["result"], "conflict");
  EXPECT_EQ(reply["conflicts"].size(), 7u);
  const ordered_json notice = only_notice(*s);
  EXPECT_EQ(notice["conflicts"].size(), 7u);
  EXPECT_EQ(notice["note"],
            "`git push --force` worked, but memory on `autopilot/main/1` conflicts with `main` on `app:k1`, "
            "`app:k2`, `app:k3`, `app:k4`, `app:k5`: the fork is kept, nothing changed");
  EXPECT_EQ(notice["hint"],
            "Look at the keys, then call zelvane_merge with source `autopilot/main/1`, target `main` and policy "
            "`ours` or `theirs`, and zelvane_discard the fork.");
  EXPECT_TRUE(has_branch(*context.store, fork.fork));
  EXPECT_EQ(tools::session_current_branch(*s), fork.fork);
  const Event conflict = events_of("autopilot").at(0);
  EXPECT_EQ(conflict.detail, "conflict: autopilot/main/1 into main");
  EXPECT_FALSE(conflict.ok);
  EXPECT_EQ(journal().back().branch, fork.fork);
}

TEST_F(Settle, FailedKeepsALessonAndDiscardsTheFork) {
  auto s = session();
  const tools::OpenFork fork = forked(s);
  const ordered_json reply = autopilot_settle(
      context, *s, "app", fork,
      settle_request("failed", {{"check", "pytest -q"}, {"exit_code", 1}, {"last_line", "1 failed"}}));
  const std::string lesson = "autopilot: `git push --force` (rule: history-rewrite) failed pytest -q, exit 1: 1 failed";
  EXPECT_EQ(reply.dump(), ordered_json({{"fork", fork.fork}, {"result", "discarded"}, {"lesson", lesson}}).dump());
  const ordered_json notice = only_notice(*s);
  EXPECT_EQ(notice["note"], "`git push --force` failed: memory fork `autopilot/main/1` discarded, lesson kept on `main`");
  const std::string key = notice["lesson_key"];
  auto entry = store_get(*context.store, "main", key);
  ASSERT_TRUE(entry.ok() && *entry);
  EXPECT_FALSE(has_branch(*context.store, fork.fork));
  EXPECT_EQ(tools::session_current_branch(*s), "main");
  const Event written = events_of("lesson").at(0);
  EXPECT_EQ(written.key, key);
  EXPECT_EQ(written.branch, "main");
  EXPECT_EQ(events_of("discard").at(0).detail, "history-rewrite: git push --force");
  std::lock_guard lock(context.sidecar->mu);
  EXPECT_EQ(context.sidecar->data.stats["app"]["zelvane-autopilot"].lessons_recorded, 1u);
}

TEST_F(Settle, FailedLessonsAreShortenedLikeAnyLesson) {
  auto s = session();
  tools::OpenFork fork = forked(s);
  fork.action = std::string(80, 'a');
  fork.rule = std::string(100, 'r');
  const ordered_json reply = autopilot_settle(
      context, *s, "app", fork,
      settle_request("failed", {{"check", std::string(70, 'c')}, {"last_line", std::string(150, 'x')}}));
  const std::string lesson = reply["lesson"];
  EXPECT_EQ(render::char_count(lesson), tools::kMaxLessonChars);
  EXPECT_TRUE(lesson.starts_with("autopilot: `" + std::string(80, 'a') + "` (rule: "));
  EXPECT_EQ(only_notice(*s)["lesson"], lesson);
}

TEST_F(Settle, NoneKeepsTheForkAndGoneOnlyReports) {
  auto s = session();
  const tools::OpenFork fork = forked(s);
  EXPECT_EQ(autopilot_settle(context, *s, "app", fork, settle_request("none", {})).dump(),
            R"({"fork":"autopilot/main/1","result":"kept"})");
  EXPECT_EQ(only_notice(*s).dump(),
            R"({"kind":"settled","fork":"autopilot/main/1","result":"kept","parent":"main","note":"fork )"
            R"(`autopilot/main/1` kept: no check is configured to judge `git push --force`; merge it with )"
            R"(zelvane_merge into `main`, or discard it with a lesson"})");
  EXPECT_EQ(tools::session_current_branch(*s), fork.fork);
  const Event kept_event = events_of("autopilot").at(0);
  EXPECT_TRUE(kept_event.ok);
  EXPECT_EQ(kept_event.detail, "kept: no check configured");

  const size_t events_before = events->events().size();
  const size_t journal_before = journal().size();
  ASSERT_TRUE(store_discard(*context.store, fork.fork).ok());
  EXPECT_EQ(autopilot_settle(context, *s, "app", fork, settle_request("passed", {})).dump(),
            R"({"fork":"autopilot/main/1","result":"gone"})");
  EXPECT_EQ(only_notice(*s)["note"], "fork `autopilot/main/1` is already gone; nothing to settle");
  EXPECT_EQ(tools::session_current_branch(*s), "main");
  EXPECT_EQ(events->events().size(), events_before);
  EXPECT_EQ(journal().size(), journal_before);
}

}  // namespace
}  // namespace zelvane::autopilot
