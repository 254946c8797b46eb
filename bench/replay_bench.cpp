// The open of a data directory against building the same commits in memory,
// each in a fresh process as a daemon's start meets it: a log of N single-key
// puts (keys drawn from a seeded generator, so every run writes the same
// log) is made once per N; then rounds alternate a process that builds the
// N commits in memory and one that opens the directory, and each reports
// its wall time, CPU time (all its threads) and resident memory at the end;
// a third process only reads, checks and decodes the log, applying nothing.
//   bench_replay [--benchmark_filter=...]
// Counters per N: the open's and the build's CPU seconds and resident MiB
// (medians), the read's CPU seconds, open / build wall time as min and
// median over the rounds, and the load average when the rounds began. The
// files go to a fresh directory under $ZELVANE_BENCH_DIR, else $TMPDIR,
// else /tmp.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "durable_writers.h"
#include "persist/open.h"
#include "zelvane/store.h"

extern char** environ;

namespace zelvane {
namespace {

namespace fs = std::filesystem;
using persist::FsyncPolicy;

constexpr int kRounds = 3;
const std::string kValue = R"({"text":"a decision an agent wrote down","tags":["x","y"]})";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_replay: %s\n", what.c_str());
  std::abort();
}

// The i-th put's key: the same sequence on every run.
class Keys {
 public:
  std::string next() {
    char buf[40];
    std::snprintf(buf, sizeof buf, "proj:note:%016llx", static_cast<unsigned long long>(rng_()));
    return buf;
  }

 private:
  std::mt19937_64 rng_{20261219};
};

void put_all(BranchStore& store, std::int64_t commits) {
  PutRequest request(kValue);
  Keys keys;
  for (std::int64_t i = 0; i < commits; ++i) {
    auto id = store_put(store, "main", keys.next(), request);
    if (!id) die(id.error().text());
  }
}

persist::OpenedDataDir open_or_die(const fs::path& dir) {
  auto opened = persist::open_data_dir(dir, 0, FsyncPolicy::Never);
  if (!opened) die(persist::open_error_text(opened.error()));
  return std::move(opened.value());
}

double cpu_seconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(use.ru_utime) + s(use.ru_stime);
}

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

double load_average() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : 0;
}

struct Figures {
  double wall = 0, cpu = 0, rss = 0;
};

// The child's side: one task, its figures written to `out`.
int run_child(const std::string& task, const fs::path& dir, std::int64_t commits, const fs::path& out) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = cpu_seconds();
  std::shared_ptr<BranchStore> built;
  persist::OpenedDataDir opened;
  if (task == "make") {
    opened = open_or_die(dir);
    put_all(*opened.store, commits);
  } else if (task == "build") {
    built = store_new("main");
    put_all(*built, commits);
  } else if (task == "read") {
    std::uint64_t records = 0;
    auto read = persist::replay_log(platform::Env::system(), dir / "zelvane.wal", [&](JournalRecord&&) {
      ++records;
      return true;
    });
    if (!read || records != static_cast<std::uint64_t>(commits)) die("the log did not read whole");
  } else if (task == "open") {
    opened = open_or_die(dir);
    if (opened.from_log != static_cast<std::uint64_t>(commits)) die("the log did not replay every commit");
  } else {
    die("unknown task " + task);
  }
  Figures f;
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.cpu = cpu_seconds() - c0;
  f.rss = resident_mib();
  std::ofstream(out) << f.wall << ' ' << f.cpu << ' ' << f.rss << '\n';
  std::fflush(nullptr);
  _exit(0);  // the store's teardown is not what is measured
}

Figures spawn_child(const std::string& task, const fs::path& dir, std::int64_t commits) {
  const fs::path out = dir.parent_path() / ("figures-" + task);
  std::vector<std::string> argv = {"/proc/self/exe", "--child", task, dir.string(), std::to_string(commits),
                                   out.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) die("cannot start a child");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the " + task + " child failed");
  Figures f;
  std::ifstream(out) >> f.wall >> f.cpu >> f.rss;
  return f;
}

const fs::path& work_dir() {
  static const fs::path dir = [] {
    fs::path made = bench::make_bench_dir("zelvane-bench-replay");
    if (made.empty()) die("cannot create a directory for the benchmark's files");
    return made;
  }();
  return dir;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_OpenRounds(benchmark::State& state) {
  const std::int64_t commits = state.range(0);
  const fs::path dir = work_dir() / ("log-" + std::to_string(commits));
  fs::remove_all(dir);
  spawn_child("make", dir, commits);
  std::error_code ec;
  const double log_bytes = static_cast<double>(fs::file_size(dir / "zelvane.wal", ec));
  for (auto _ : state) {
    state.counters["load"] = load_average();
    std::vector<double> ratio, open_cpu, build_cpu, open_rss, build_rss, open_wall, read_cpu;
    for (int round = 0; round < kRounds; ++round) {
      const Figures b = spawn_child("build", dir, commits);
      const Figures o = spawn_child("open", dir, commits);
      const Figures r = spawn_child("read", dir, commits);
      read_cpu.push_back(r.cpu);
      ratio.push_back(o.wall / b.wall);
      open_wall.push_back(o.wall);
      open_cpu.push_back(o.cpu);
      build_cpu.push_back(b.cpu);
      open_rss.push_back(o.rss);
      build_rss.push_back(b.rss);
      std::printf("  %lld commits, round %d: build %.3f s (%.3f s CPU, %.0f MiB), open %.3f s (%.3f s CPU, %.0f MiB), "
                  "reading the log alone %.3f s CPU\n",
                  static_cast<long long>(commits), round + 1, b.wall, b.cpu, b.rss, o.wall, o.cpu, o.rss, r.cpu);
    }
    state.counters["open_build_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["open_build_med"] = median(ratio);
    state.counters["open_s"] = median(open_wall);
    state.counters["open_cpu_s"] = median(open_cpu);
    state.counters["build_cpu_s"] = median(build_cpu);
    state.counters["read_cpu_s"] = median(read_cpu);
    state.counters["open_MiB"] = median(open_rss);
    state.counters["build_MiB"] = median(build_rss);
  }
  state.counters["log_MB"] = log_bytes / 1e6;
  fs::remove_all(dir);
}

BENCHMARK(BM_OpenRounds)->Arg(100'000)->Arg(1'000'000)->Arg(3'000'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
    return zelvane::run_child(argv[2], argv[3], std::atoll(argv[4]), argv[5]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ignored;
  std::filesystem::remove_all(zelvane::work_dir(), ignored);
  benchmark::Shutdown();
  return 0;
}
