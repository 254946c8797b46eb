// Task board benchmarks: the cost a `done` with an acceptance command adds
// over starting `sh -c true` directly, and claim/renew throughput from eight
// threads on one claims table.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "board/acceptance.h"
#include "board/claim_actions.h"
#include "board/task_actions.h"

extern char** environ;

namespace zelvane::board {
namespace {

// posix_spawn of /bin/sh -c true and waitpid: no pipes, no process group.
void BM_SpawnShellDirect(benchmark::State& state) {
  char sh[] = "/bin/sh", c[] = "-c", cmd[] = "true";
  char* argv[] = {sh, c, cmd, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_SpawnShellDirect)->UseRealTime()->Unit(benchmark::kMillisecond);

// The acceptance runner alone: pipes, process group, tails, kill and reap.
void BM_RunShellCommand(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path();
  for (auto _ : state) benchmark::DoNotOptimize(run_shell_command(dir, "true", std::chrono::seconds(600)));
}
BENCHMARK(BM_RunShellCommand)->UseRealTime()->Unit(benchmark::kMillisecond);

// A whole done of a task whose acceptance command is `true`: the run, the
// board's checks and the done commit (then a reopen, untimed, for the next).
void BM_TaskDoneAcceptTrue(benchmark::State& state) {
  auto store = store_new("main");
  ClaimTable claims(std::make_shared<SystemClock>());
  NewTask task;
  task.title = "t";
  task.id = "t";
  task.accept = "true";
  (void)task_add(store, "main", "bench", task, std::nullopt);
  const std::string key = task_key("bench", "t");
  const Claimant me{"bench", "1"};
  const auto dir = std::filesystem::temp_directory_path();
  for (auto _ : state) {
    const Acceptance a = run_shell_command(dir, "true", std::chrono::seconds(600));
    auto done = task_done_accept(claims, store, "main", key, me, a);
    if (!done.ok() || (*done)["accepted"] != true) state.SkipWithError("not accepted");
    state.PauseTiming();
    (void)task_release_or_done(claims, store, "main", key, me, NewStatus::Reopen);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TaskDoneAcceptTrue)->UseRealTime()->Unit(benchmark::kMillisecond);

// Eight threads, each claiming and renewing its own task 1000 times on one
// shared claims table and store.
struct Shared {
  std::shared_ptr<BranchStore> store = store_new("main");
  ClaimTable claims{std::make_shared<SystemClock>()};
};
Shared* g_shared = nullptr;
std::mutex g_setup;

void BM_ClaimRenew(benchmark::State& state) {
  if (state.thread_index() == 0) {
    std::lock_guard lock(g_setup);
    g_shared = new Shared;
    for (int i = 0; i < state.threads(); ++i) {
      NewTask t;
      t.title = "t";
      t.id = "t" + std::to_string(i);
      (void)task_add(g_shared->store, "main", "bench", t, std::nullopt);
    }
  }
  const std::string key = task_key("bench", "t" + std::to_string(state.thread_index()));
  const Claimant me{"bench", std::to_string(state.thread_index())};
  for (auto _ : state) {
    auto c = task_claim(g_shared->claims, g_shared->store, "main", key, me, 300);
    if (!c.outcome.ok()) state.SkipWithError("claim failed");
    benchmark::DoNotOptimize(task_renew(g_shared->claims, key, me));
  }
  if (state.thread_index() == 0) {
    delete g_shared;
    g_shared = nullptr;
  }
}
BENCHMARK(BM_ClaimRenew)->Threads(8)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelvane::board

BENCHMARK_MAIN();
