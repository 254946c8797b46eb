// The stdio proxy's look at git before each forwarded tool call, against git
// itself, with the ratio printed at the end: gather_git_facts (HEAD, the
// reflog since the cursor and the sorted branch list) on a repository of
// 1,000 branches and 50,000 tags in packed-refs where nothing changed since
// the last look, measured in process, against `git for-each-ref
// --format=%(refname) refs/heads` as a whole process in the same repository.
//   bench_git_follow
// The repository goes to a fresh directory under /tmp, removed at the end.


#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_time.h"
#include "client/proxy_reports.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;

constexpr int kBranches = 1000;
constexpr int kTags = 50000;

fs::path g_repo;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// One commit, then every branch and tag written straight into packed-refs,
// sorted by name as git writes them.
bool make_repository() {
  const std::string git = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=b "
                          "GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@b git -C '" +
                          g_repo.native() + "' ";
  if (!run(git + "init -q -b main") || !run(git + "commit -q --allow-empty -m first") ||
      !run(git + "switch -q -c work") || !run(git + "switch -q main")) {
    return false;
  }
  std::string head;
  std::ifstream(g_repo / ".git" / "refs" / "heads" / "main") >> head;
  std::string packed = "# pack-refs with: peeled fully-peeled sorted \n";
  char name[32];
  for (int i = 0; i < kBranches; ++i) {
    std::snprintf(name, sizeof name, "b%05d", i);
    packed += head + " refs/heads/" + name + "\n";
  }
  for (int i = 0; i < kTags; ++i) {
    std::snprintf(name, sizeof name, "t%06d", i);
    packed += head + " refs/tags/" + name + "\n";
  }
  std::ofstream(g_repo / ".git" / "packed-refs") << packed;
  return true;
}

client::GitFollowState looked_once() {
  platform::Env& env = platform::Env::system();
  client::GitFollowState state{*persist::find_git_dir(g_repo, env)};
  client::set_reflog_cursor(state, std::nullopt, env);
  (void)client::gather_git_facts(state, env);  // the first look always reports
  return state;
}

void BM_ProxyLookAtGit(benchmark::State& bench) {
  client::GitFollowState state = looked_once();
  for (auto _ : bench) benchmark::DoNotOptimize(client::gather_git_facts(state, platform::Env::system()));
}
BENCHMARK(BM_ProxyLookAtGit)->Unit(benchmark::kMicrosecond);

void report_ratio() {
  std::printf("\n--- ratio (ours / peer, one run) ---\n");
  client::GitFollowState state = looked_once();
  constexpr int kRuns = 200;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(client::gather_git_facts(state, platform::Env::system()));
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRuns;
  const double git = seconds_of({"/usr/bin/git", "-C", g_repo.native(), "for-each-ref", "--format=%(refname)",
                                 "refs/heads"},
                                50);
  std::printf("proxy look at git (%d branches, %d tags packed): ours %.3f ms, git for-each-ref %.3f ms, "
              "ratio %.3f (goal <= 0.5)\n",
              kBranches, kTags, ours * 1e3, git * 1e3, ours / git);
}

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  char dir[] = "/tmp/zelvane-bench-git-follow-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  zelvane::g_repo = dir;
  if (!zelvane::make_repository()) {
    std::fprintf(stderr, "bench_git_follow: could not make the repository in %s\n", dir);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  zelvane::report_ratio();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(zelvane::g_repo, ignored);
  return 0;
}
