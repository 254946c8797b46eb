// The demo's scenario; see demo_script.h.
#include "commands/demo_script.h"

#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "client/demo_agent.h"
#include "platform/env.h"

namespace zelvane::commands {

const std::array<DemoChapter, kDemoChapters> kDemoChapterTable = {{
    {"Agents are nodes too",
     "The first client connects and the engine serves its first briefing: empty, because nothing is stored yet."},
    {"A decision, and the fact it rests on",
     "The agent stores a fact tied to a file, then a decision that cites it. The edge runs from the file to the "
     "fact, and the pulse from the agent."},
    {"Coordination without an orchestrator",
     "It writes a plan and claims the first ready task. The plan is data in the store; the engine knows what is "
     "ready, what is blocked, and who holds what."},
    {"A dead end becomes a lesson",
     "The agent forks, tries storing cards for refunds, and the attempt breaks the no-card-data rule. The fork is "
     "discarded; one line survives, wired to the decision it violated."},
    {"The handoff",
     "Before stopping, the agent leaves a note: where things stand, what is next, what is blocking. It waits for "
     "someone to pick it up."},
    {"Another client picks it up",
     "The second client connects. The engine builds a briefing from the handoff, the decision, the fact and the "
     "lesson, and it claims the next task. Nobody pasted anything."},
    {"The engine notices",
     "A source file changed: the fact is stale, and the amber pulse runs from the file back to what depended on "
     "it. Then two branches disagree on one decision, and the engine flags it. It fixes nothing; it points."},
    {"A second session of the same client",
     "The next day, a fresh session of the first client resumes. Its briefing is only what changed since it last "
     "looked."},
    {"Every node is a door",
     "Drag the timeline to see the graph as it was. Search memory the way agents do. Click any node for its value, "
     "its sources, its history and what it is connected to. None of it changes anything."},
}};

namespace {

using Json = ordered_json;
using std::chrono::milliseconds;
using client::DemoAgent;

// The plan of chapter 3.
Json demo_plan_tasks() {
  auto task = [](std::string_view id, std::string_view title, std::vector<std::string> depends_on = {}) {
    Json t = Json::object();
    t["id"] = id;
    t["title"] = title;
    if (!depends_on.empty()) t["depends_on"] = depends_on;
    return t;
  };
  return Json::array({task("schema", "design the order schema"), task("pay", "decide payments"),
                      task("checkout", "checkout page", {"schema"}), task("refunds", "refunds", {"pay", "checkout"}),
                      task("tax", "EU tax", {"refunds"}), task("emails", "order emails", {"refunds"})});
}

Json task_call(std::string_view action, std::string_view id) {
  Json args = Json::object();
  args["action"] = action;
  args["id"] = id;
  return args;
}

// The arguments are built by plain functions: g++ 12 cannot place an
// initializer list in a coroutine's frame.
Json one_member(std::string_view name, std::string_view value) {
  Json args = Json::object();
  args[std::string(name)] = value;
  return args;
}

Json text_array(std::initializer_list<std::string_view> texts) {
  Json array = Json::array();
  for (std::string_view text : texts) array.push_back(text);
  return array;
}

Json put_call(std::string_view key, std::string_view value) {
  Json args = Json::object();
  args["key"] = key;
  args["value"] = value;
  return args;
}

// Chapter 2's fact, tied to the source file.
Json fact_call() {
  Json args = put_call("shop:fact:auth-entry", "auth lives in src/auth, entry point login.rs");
  args["sources"] = text_array({kDemoSourcePath});
  return args;
}

Json plan_call() {
  Json args = Json::object();
  args["action"] = "plan";
  args["tasks"] = demo_plan_tasks();
  return args;
}

Json discard_call() {
  Json args = one_member("name", "try-refunds");
  args["lesson"] = "storing cards for refunds breaks decision:payments: no card data on our servers";
  return args;
}

Json handoff_call() {
  Json args = one_member("summary", "checkout works, refunds next; blocked on a sandbox account");
  args["done"] = text_array({"order schema", "payments decided"});
  args["next"] = text_array({"refunds"});
  args["blockers"] = text_array({"a sandbox account for the payment provider"});
  return args;
}

DemoStep chapter(size_t index) { return DemoStep{DemoStep::Kind::Chapter, 0, index, {}, {}, {}}; }
DemoStep connect(size_t agent) { return DemoStep{DemoStep::Kind::Connect, agent, 0, {}, {}, {}}; }
DemoStep close(size_t agent) { return DemoStep{DemoStep::Kind::Close, agent, 0, {}, {}, {}}; }
DemoStep pause(int64_t ms) { return DemoStep{DemoStep::Kind::Pause, 0, 0, {}, {}, milliseconds(ms)}; }
DemoStep call(size_t agent, std::string tool, Json arguments) {
  return DemoStep{DemoStep::Kind::Call, agent, 0, std::move(tool), std::move(arguments), {}};
}

std::vector<DemoStep> make_demo_steps() {
  constexpr size_t first = 0, second = 1, first_again = 2;
  return {
      // Chapter 1: the first agent resumes on an empty store.
      chapter(0), connect(first), call(first, "zelvane_resume", Json::object()), pause(1600),
      // Chapter 2: a fact tied to the source file, and a decision resting on it.
      chapter(1), call(first, "zelvane_put", fact_call()), pause(1200),
      call(first, "zelvane_put",
           put_call("shop:decision:payments", "hosted checkout: no card data on our servers; rests on fact:auth-entry")),
      pause(1600),
      // Chapter 3: a plan, and its first ready tasks claimed and done.
      chapter(2), call(first, "zelvane_task", plan_call()), pause(800),
      call(first, "zelvane_task", task_call("claim", "schema")), pause(1400),
      call(first, "zelvane_task", task_call("done", "schema")), call(first, "zelvane_task", task_call("claim", "pay")),
      call(first, "zelvane_task", task_call("done", "pay")), pause(1600),
      // Chapter 4: a fork, a note on it, and its discard with a lesson.
      chapter(3), call(first, "zelvane_fork", one_member("name", "try-refunds")), pause(700),
      call(first, "zelvane_put", put_call("shop:note:refund-cards", "store card numbers so refunds can be replayed")),
      pause(700), call(first, "zelvane_discard", discard_call()), pause(1600),
      // Chapter 5: the handoff, and the first session ends.
      chapter(4), call(first, "zelvane_handoff", handoff_call()), pause(1000), close(first), pause(1200),
      // Chapter 6: the second agent resumes from the handoff and takes tasks.
      chapter(5), connect(second), pause(500), call(second, "zelvane_resume", Json::object()), pause(1800),
      call(second, "zelvane_task", task_call("claim", "checkout")),
      call(second, "zelvane_task", task_call("done", "checkout")), pause(600),
      call(second, "zelvane_task", task_call("claim", "refunds")), pause(1600),
      // Chapter 7: the source changes under the fact; two branches disagree.
      chapter(6), DemoStep{DemoStep::Kind::ChangeSource, 0, 0, {}, {}, {}},
      call(second, "zelvane_get", one_member("key", "shop:fact:auth-entry")), pause(1600),
      call(second, "zelvane_fork", one_member("name", "try-eu")),
      call(second, "zelvane_put", put_call("shop:decision:payments", "a European provider with its own checkout page")),
      call(second, "zelvane_checkout", one_member("name", "main")), pause(1800),
      // Chapter 8: a fresh session of the first client resumes.
      chapter(7), connect(first_again), pause(600), call(first_again, "zelvane_resume", Json::object()), pause(1600),
      close(first_again), close(second),
      // Chapter 9: the page is the rest of the tour.
      chapter(8),
  };
}

}  // namespace

std::string chapter_text(const OutputStyle& style, size_t index) {
  const DemoChapter& chapter = kDemoChapterTable.at(index);
  std::string text = "\n";
  render::append_painted(text, style, render::Role::kDim, fmt::format("{}/{}", index + 1, kDemoChapters));
  text += ' ';
  render::append_bold(text, style, render::Role::kSub, chapter.title);
  text += '\n';
  text += chapter.narration;
  text += '\n';
  return text;
}

Status<std::string> write_demo_text(Output& out, std::string_view text) {
  std::lock_guard lock(stdout_lock());
  if (auto written = out.write(text); !written) return Err(written.error().message);
  return {};
}

Status<std::string> write_source_file(const std::filesystem::path& path, std::string_view text) {
  auto file = platform::Env::system().open_file(
      path, platform::kWrite | platform::kCreate | platform::kTruncate | platform::kNoFollow, 0644);
  if (!file) return Err(file.error().message);
  if (auto written = (*file)->write_all(text); !written) return Err(written.error().message);
  if (auto closed = (*file)->close(); !closed) return Err(closed.error().message);
  return {};
}

platform::Task<void> demo_pause(bool fast, std::chrono::milliseconds pause) {
  if (fast) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

const std::vector<DemoStep>& demo_steps() {
  static const std::vector<DemoStep> steps = make_demo_steps();
  return steps;
}

// Every argument of an awaited call below is a named object: g++ 12 may
// destroy a temporary of a co_await expression twice.
platform::Task<Status<std::string>> play_demo_script(const DemoScript& run) {
  std::array<std::optional<DemoAgent>, 3> agents;
  const std::string ns(kDemoNamespace);
  for (const DemoStep& step : demo_steps()) {
    switch (step.kind) {
      case DemoStep::Kind::Chapter:
        if (auto written = write_demo_text(run.out, chapter_text(run.style, step.chapter)); !written)
          co_return Err(std::move(written).error());
        break;
      case DemoStep::Kind::Connect: {
        const std::string& label = run.labels[step.agent == 1 ? 1 : 0];
        auto agent = co_await client::agent_connect(run.endpoint, label, ns, run.repo_dir, run.transport);
        if (!agent) co_return Err(std::move(agent).error());
        agents[step.agent] = std::move(*agent);
        break;
      }
      case DemoStep::Kind::Call: {
        auto done = co_await client::agent_call_tool(*agents[step.agent], step.tool, step.arguments);
        if (!done) co_return Err(std::move(done).error());
        break;
      }
      case DemoStep::Kind::Pause:
        co_await demo_pause(run.fast, step.pause);
        break;
      case DemoStep::Kind::ChangeSource:
        if (auto changed = write_source_file(run.repo_dir / kDemoSourcePath, kDemoChangedSourceText); !changed)
          co_return Err("cannot change the demo's source file: " + changed.error());
        break;
      case DemoStep::Kind::Close: {
        DemoAgent agent = std::move(*agents[step.agent]);
        agents[step.agent].reset();
        co_await client::agent_close(std::move(agent));
        break;
      }
    }
  }
  co_return Status<std::string>{};
}

}  // namespace zelvane::commands
