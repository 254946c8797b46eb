// Persistence costs in one run: durable puts under each fsync policy against
// SQLite in WAL mode with synchronous=FULL (one row per transaction, on the
// same file system), from one thread and from 1, 8 and 32 at once, and the open of a data directory whose log holds 10^6
// commits against building the same commits in memory. After the timings it
// prints the ratios the goals are stated in.
//   bench_persist [--benchmark_filter=...]
// The files go to a fresh directory under $ZELVANE_BENCH_DIR, else $TMPDIR,
// else /tmp; it is removed at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "durable_writers.h"
#include "persist/open.h"
#include "zelvane/store.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;
using bench::SqliteWriters;
using bench::timed_threads;
using persist::FsyncPolicy;
constexpr auto check = bench::sqlite_check;

constexpr int64_t kReplayCommits = 1'000'000;
const std::string kValue = R"({"text":"a decision an agent wrote down","tags":["x","y"]})";

std::string key_of(int64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "proj:note:%08lld", static_cast<long long>(i));
  return buf;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_persist: %s\n", what.c_str());
  std::abort();
}

// The directory every benchmark works in; made once, removed at exit.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    fs::path made = bench::make_bench_dir("zelvane-bench-persist");
    if (made.empty()) die("cannot create a directory for the benchmark's files");
    return made;
  }();
  return dir;
}

const char* fs_type_name(const fs::path& dir) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) return "unknown";
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53: return "ext2/3/4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: return "other";
  }
}

// A fresh, empty path inside the work directory.
fs::path fresh_path(const std::string& stem) {
  static int counter = 0;
  fs::path p = work_dir() / (stem + "-" + std::to_string(counter++));
  fs::remove_all(p);
  return p;
}

persist::OpenedDataDir open_or_die(const fs::path& dir, FsyncPolicy policy) {
  auto opened = persist::open_data_dir(dir, 0, policy);
  if (!opened) die(persist::open_error_text(opened.error()));
  return std::move(opened.value());
}

// --- puts through an open data directory ---------------------------------------

void zelvane_puts(benchmark::State& state, FsyncPolicy policy) {
  const fs::path dir = fresh_path("puts");
  {
    persist::OpenedDataDir opened = open_or_die(dir, policy);
    PutRequest request(kValue);
    int64_t i = 0;
    for (auto _ : state) {
      auto id = store_put(*opened.store, "main", key_of(i++), request);
      if (!id) die(id.error().text());
    }
  }  // the timing ended with the loop; closing and removing are not counted
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}

void BM_PutAlways(benchmark::State& state) { zelvane_puts(state, FsyncPolicy::Always); }
void BM_PutInterval(benchmark::State& state) { zelvane_puts(state, FsyncPolicy::Interval); }
void BM_PutNever(benchmark::State& state) { zelvane_puts(state, FsyncPolicy::Never); }

// The same puts with no log at all: what the log adds to a put.
void BM_PutInMemory(benchmark::State& state) {
  auto store = store_new("main");
  PutRequest request(kValue);
  int64_t i = 0;
  for (auto _ : state) {
    auto id = store_put(*store, "main", key_of(i++), request);
    if (!id) die(id.error().text());
  }
  state.SetItemsProcessed(state.iterations());
}

// The first store a process builds pays for fresh heap pages that later
// ones reuse; one untimed store of the puts' size takes that cost first, so
// that the order of the put benchmarks does not favour the later ones.
void warm_up() {
  auto store = store_new("main");
  PutRequest request(kValue);
  for (int64_t i = 0; i < 100'000; ++i) {
    if (!store_put(*store, "main", key_of(i), request)) die("warm-up put failed");
  }
}

// --- SQLite, WAL mode, synchronous=FULL, one row per transaction ----------------------

// A database file in its own directory, opened in WAL mode with
// synchronous=FULL; each put is one autocommitted INSERT OR REPLACE.
class SqliteKv {
 public:
  SqliteKv() : dir_(fresh_path("sqlite")) {
    fs::create_directories(dir_);
    check(sqlite3_open((dir_ / "kv.db").c_str(), &db_), db_);
    check(sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr), db_);
    check(sqlite3_exec(db_, "CREATE TABLE kv (key TEXT PRIMARY KEY, value BLOB) WITHOUT ROWID", nullptr, nullptr,
                       nullptr),
          db_);
    check(sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)", -1, &put_, nullptr), db_);
  }
  SqliteKv(const SqliteKv&) = delete;
  SqliteKv& operator=(const SqliteKv&) = delete;
  ~SqliteKv() {
    sqlite3_finalize(put_);
    sqlite3_close(db_);
    fs::remove_all(dir_);
  }

  void put(const std::string& key) {
    sqlite3_bind_text(put_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(put_, 2, kValue.data(), static_cast<int>(kValue.size()), SQLITE_STATIC);
    check(sqlite3_step(put_), db_);  // autocommit: one transaction per row
    sqlite3_reset(put_);
  }

 private:
  fs::path dir_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
};

void BM_SqlitePutFull(benchmark::State& state) {
  SqliteKv db;
  int64_t i = 0;
  for (auto _ : state) db.put(key_of(i++));
  state.SetItemsProcessed(state.iterations());
}

// The disk's speed swings with the other work on the machine, so the two
// durable writers are compared in alternating rounds of equal size: each
// round times 50 of our puts, then 50 of SQLite's, in the same few
// milliseconds. Counters: the mean time per put of each, over every round.
void BM_DurableAlternating(benchmark::State& state) {
  constexpr int kPerRound = 50;
  constexpr auto kBudget = std::chrono::seconds(10);
  const fs::path dir = fresh_path("alternating");
  double ours = 0, theirs = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    persist::OpenedDataDir opened = open_or_die(dir, FsyncPolicy::Always);
    SqliteKv db;
    PutRequest request(kValue);
    int64_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    while (rounds < 10 || std::chrono::steady_clock::now() - start < kBudget) {
      auto t0 = std::chrono::steady_clock::now();
      for (int k = 0; k < kPerRound; ++k) {
        auto id = store_put(*opened.store, "main", key_of(i + k), request);
        if (!id) die(id.error().text());
      }
      auto t1 = std::chrono::steady_clock::now();
      for (int k = 0; k < kPerRound; ++k) db.put(key_of(i + k));
      auto t2 = std::chrono::steady_clock::now();
      ours += std::chrono::duration<double, std::micro>(t1 - t0).count();
      theirs += std::chrono::duration<double, std::micro>(t2 - t1).count();
      i += kPerRound;
      ++rounds;
    }
  }
  fs::remove_all(dir);
  const double puts = static_cast<double>(rounds * kPerRound);
  state.counters["ours_us"] = ours / puts;
  state.counters["sqlite_us"] = theirs / puts;
  state.counters["rounds"] = static_cast<double>(rounds);
}

// --- concurrent durable writers ----------------------------------------------------

// Durable puts from N threads at once, all on one branch, against SQLite with
// N writer threads in both of its usual shapes, in alternating rounds of equal
// size (each round: every thread makes 400 / N puts, at least 20, on ours,
// then on each SQLite shape). Counters: the wall time per put of each.
void BM_DurableThreads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int per_thread = std::max(20, 400 / threads);
  constexpr auto kBudget = std::chrono::seconds(8);
  double ours = 0, own = 0, shared = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    const fs::path dir = fresh_path("threads");
    persist::OpenedDataDir opened = open_or_die(dir, FsyncPolicy::Always);
    SqliteWriters own_db(fresh_path("sqlite-writers"), threads, false, kValue);
    SqliteWriters shared_db(fresh_path("sqlite-writers"), threads, true, kValue);
    PutRequest request(kValue);
    int64_t base = 0;
    const auto start = std::chrono::steady_clock::now();
    while (rounds < 3 || std::chrono::steady_clock::now() - start < kBudget) {
      auto key = [&](int t, int i) { return key_of(base + static_cast<int64_t>(t) * per_thread + i); };
      ours += timed_threads(threads, [&](int t) {
        for (int i = 0; i < per_thread; ++i) {
          auto id = store_put(*opened.store, "main", key(t, i), request);
          if (!id) die(id.error().text());
        }
      });
      own += timed_threads(threads, [&](int t) {
        for (int i = 0; i < per_thread; ++i) own_db.put(t, key(t, i));
      });
      shared += timed_threads(threads, [&](int t) {
        for (int i = 0; i < per_thread; ++i) shared_db.put(t, key(t, i));
      });
      base += static_cast<int64_t>(threads) * per_thread;
      ++rounds;
    }
    opened = {};
    fs::remove_all(dir);
  }
  const double puts = static_cast<double>(rounds) * threads * per_thread;
  state.counters["ours_us"] = ours / puts;
  state.counters["sqlite_own_us"] = own / puts;
  state.counters["sqlite_shared_us"] = shared / puts;
  state.counters["rounds"] = static_cast<double>(rounds);
}

// --- replay of 10^6 commits --------------------------------------------------------

void put_all(BranchStore& store) {
  PutRequest request(kValue);
  for (int64_t i = 0; i < kReplayCommits; ++i) {
    auto id = store_put(store, "main", key_of(i), request);
    if (!id) die(id.error().text());
  }
}

// A data directory whose log holds the 10^6 commits, written once per run
// through a store opened with policy Never and then closed.
const fs::path& replay_dir() {
  static const fs::path dir = [] {
    fs::path d = fresh_path("replay");
    persist::OpenedDataDir opened = open_or_die(d, FsyncPolicy::Never);
    put_all(*opened.store);
    return d;
  }();
  return dir;
}

// Building the commits in memory and opening the log that holds them, in
// alternating rounds (build, open, build, open) so that the machine's load
// and the allocator's state weigh on both alike. Each store is dropped,
// untimed, before the next round. Counters: the mean seconds of each.
void BM_Replay(benchmark::State& state) {
  constexpr int kRounds = 2;
  const fs::path& dir = replay_dir();
  std::error_code ec;
  const double log_bytes = static_cast<double>(fs::file_size(dir / "zelvane.wal", ec));
  double build = 0, open = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = std::chrono::steady_clock::now();
      auto store = store_new("main");
      put_all(*store);
      auto t1 = std::chrono::steady_clock::now();
      store.reset();
      auto t2 = std::chrono::steady_clock::now();
      persist::OpenedDataDir opened = open_or_die(dir, FsyncPolicy::Never);
      auto t3 = std::chrono::steady_clock::now();
      if (opened.from_log != static_cast<uint64_t>(kReplayCommits)) die("the log did not replay every commit");
      build += std::chrono::duration<double>(t1 - t0).count();
      open += std::chrono::duration<double>(t3 - t2).count();
    }
  }
  state.counters["build_s"] = build / kRounds;
  state.counters["open_s"] = open / kRounds;
  state.counters["log_bytes"] = log_bytes;
}

BENCHMARK(BM_PutAlways)->MinTime(2.0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqlitePutFull)->MinTime(2.0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DurableAlternating)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DurableThreads)->Arg(1)->Arg(8)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PutInterval)->Iterations(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PutNever)->Iterations(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PutInMemory)->Iterations(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Replay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Keeps every run's real time per iteration (ns), for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_name.function_name == "BM_DurableThreads") {
        threads_[std::stoi(r.run_name.args)] = {r.counters.at("ours_us").value, r.counters.at("sqlite_own_us").value,
                                                r.counters.at("sqlite_shared_us").value};
        continue;
      }
      ns_[r.run_name.function_name] =
          r.GetAdjustedRealTime() * (1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit));
      for (const auto& [name, counter] : r.counters) counters_[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    std::printf("\nFiles under %s (%s)\n", work_dir().c_str(), fs_type_name(work_dir()));
    for (const char* name : {"BM_PutAlways", "BM_SqlitePutFull", "BM_PutInterval", "BM_PutNever", "BM_PutInMemory"}) {
      if (double t = time(name); t > 0) std::printf("  %-18s %12.0f puts/s\n", name, 1e9 / t);
    }
    double always = time("BM_PutAlways"), sqlite = time("BM_SqlitePutFull");
    if (always > 0 && sqlite > 0)
      std::printf("  durable puts/s, ours / SQLite FULL, one after the other:   %.2f\n", sqlite / always);
    if (counters_.count("ours_us") && counters_.count("sqlite_us")) {
      const double o = counters_.at("ours_us"), q = counters_.at("sqlite_us");
      std::printf("  durable puts/s, ours / SQLite FULL, alternating rounds:    %.2f  (goal >= 1; %.0f us vs %.0f us)\n",
                  q / o, o, q);
    }
    for (const auto& [threads, t] : threads_) {
      const double best = std::min(t[1], t[2]);
      const char* goal = threads == 1 ? ", goal >= 1" : threads == 32 ? ", goal >= 4" : "";
      std::printf("  durable puts/s, %2d writer threads, ours / SQLite FULL: %.2f  (%.0f us a put vs %.0f us%s; SQLite "
                  "with a connection per thread %.0f us, with one shared %.0f us)\n",
                  threads, best / t[0], t[0], best, goal, t[1], t[2]);
    }
    if (counters_.count("build_s") && counters_.count("open_s")) {
      const double build = counters_.at("build_s"), open = counters_.at("open_s");
      std::printf("  open of 10^6 commits / building them in memory (goal <= 2): %.2f  (%.1f s vs %.1f s)\n",
                  open / build, open, build);
    }
  }

 private:
  double time(const std::string& name) const {
    auto it = ns_.find(name);
    return it == ns_.end() ? 0 : it->second;
  }
  std::map<std::string, double> ns_;
  std::map<std::string, double> counters_;
  // Per thread count of BM_DurableThreads: ours, SQLite with a connection
  // per thread, SQLite with one shared (us a put).
  std::map<int, std::array<double, 3>> threads_;
};

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zelvane::warm_up();
  zelvane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  std::error_code ignored;
  std::filesystem::remove_all(zelvane::work_dir(), ignored);
  benchmark::Shutdown();
  return 0;
}
