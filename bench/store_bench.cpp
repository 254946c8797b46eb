// The store engine against SQLite's in-memory database in one run: put, get
// and prefix list at 10^3, 10^5 and 10^6 keys, fork (SQLite: CREATE TABLE ...
// AS SELECT), and the map bytes a put retains. After the timings it prints the
// ratios the goals are stated in.
//   bench_store [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "zelvane/slab_pool.h"
#include "zelvane/store.h"
#include "zelvane/transaction.h"

namespace zelvane {
namespace {

// Times paired operations on two engines over identical keys and values, then divides the times.
// Stores are built lazily, outside the timed loops, and live in static maps, so benchmarks of one
// size share a store and its accumulated history. Results flow from the library into
// RatioReporter, which prints the console table as usual and keeps the numbers for print_ratios
// after the last run. These sizes drive the ratio table only; they must match the Arg lists at the
// registrations, since a size without a recorded time is skipped silently.
constexpr int64_t kSizes[] = {1'000, 100'000, 1'000'000};

// Zero padding to seven digits makes byte order equal numeric order, which the prefix and range
// scans rely on: key_of(42) is "proj:note:0000042", 17 bytes. Indexes from 10^7 up would grow an
// eighth digit and break that order.
std::string key_of(int64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "proj:note:%07lld", static_cast<long long>(i));
  return buf;
}
// Matches key_of(0) .. key_of(99): 100 keys at every size.
constexpr const char* kPrefix = "proj:note:00000";
const std::string kValue = R"({"text":"a decision an agent wrote down","tags":["x","y"]})";

// One store per size, filled in a single transaction and reused by every
// benchmark (puts overwrite existing keys, so the size stays n).
BranchStore& zelvane_store(int64_t n) {
  static std::map<int64_t, std::shared_ptr<BranchStore>> stores;
  // A std::map never moves its elements, so references handed out earlier stay valid when another
  // size is added.
  auto& s = stores[n];
  if (!s) {
    s = store_new("main");
    auto tx = tx_begin(s, "main");
    for (int64_t i = 0; i < n; ++i) {
      if (!tx_put(*tx, key_of(i), PutRequest(kValue)).ok()) std::abort();
    }
    if (!tx_commit(std::move(*tx), "fill").ok()) std::abort();
  }
  return *s;
}

struct Sqlite {
  sqlite3* db = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* list = nullptr;
};

// Accepts the results of both plain calls and sqlite3_step, where ROW and DONE mean success;
// anything else ends the run, so no time is reported for failed work.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// Counterpart of zelvane_store: fills the database for n on first use and leaves its three
// prepared statements ready, so the timed loops pay for no SQL parsing.
Sqlite& sqlite_store(int64_t n) {
  static std::map<int64_t, Sqlite> dbs;
  Sqlite& s = dbs[n];
  if (!s.db) {
    check(sqlite3_open(":memory:", &s.db), s.db);
    // WITHOUT ROWID stores the rows in the primary key's own B-tree, so a lookup or range scan
    // descends one tree instead of an index and then a table.
    check(sqlite3_exec(s.db, "CREATE TABLE kv (key TEXT PRIMARY KEY, value BLOB) WITHOUT ROWID", nullptr,
                       nullptr, nullptr),
          s.db);
    check(sqlite3_prepare_v2(s.db, "INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)", -1, &s.put, nullptr),
          s.db);
    check(sqlite3_prepare_v2(s.db, "SELECT value FROM kv WHERE key = ?", -1, &s.get, nullptr), s.db);
    check(sqlite3_prepare_v2(s.db, "SELECT key, value FROM kv WHERE key >= ? AND key < ? ORDER BY key", -1,
                             &s.list, nullptr),
          s.db);
    // One transaction for the whole fill; otherwise every insert would commit by itself.
    check(sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr), s.db);
    for (int64_t i = 0; i < n; ++i) {
      std::string k = key_of(i);
      // SQLITE_TRANSIENT makes SQLite copy the key, a local string, while kValue outlives every
      // statement and can be bound in place with SQLITE_STATIC.
      sqlite3_bind_text(s.put, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(s.put, 2, kValue.data(), static_cast<int>(kValue.size()), SQLITE_STATIC);
      check(sqlite3_step(s.put), s.db);
      // A stepped statement must be reset before its parameters can be bound again.
      sqlite3_reset(s.put);
    }
    check(sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr), s.db);
  }
  return s;
}

// --- put -----------------------------------------------------------------------

void BM_ZelvanePut(benchmark::State& state) {
  const int64_t n = state.range(0);
  BranchStore& s = zelvane_store(n);
  // The same seed as in BM_SqlitePut, so both engines see the same sequence of keys.
  std::mt19937_64 rng(1);
  PutRequest request(kValue);
  for (auto _ : state) {
    auto id = store_put(s, "main", key_of(static_cast<int64_t>(rng() % n)), request);
    benchmark::DoNotOptimize(id);
  }
}

void BM_SqlitePut(benchmark::State& state) {
  const int64_t n = state.range(0);
  Sqlite& s = sqlite_store(n);
  std::mt19937_64 rng(1);
  // No transaction is open here, so each step commits by itself, as each store_put makes its own
  // commit.
  for (auto _ : state) {
    std::string k = key_of(static_cast<int64_t>(rng() % n));
    sqlite3_bind_text(s.put, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s.put, 2, kValue.data(), static_cast<int>(kValue.size()), SQLITE_STATIC);
    check(sqlite3_step(s.put), s.db);
    sqlite3_reset(s.put);
  }
}

// --- get -----------------------------------------------------------------------

void BM_ZelvaneGet(benchmark::State& state) {
  const int64_t n = state.range(0);
  BranchStore& s = zelvane_store(n);
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    // The key is formatted inside the timed loop here and in BM_SqliteGet, so that cost weighs on
    // both sides.
    auto entry = store_get(s, "main", key_of(static_cast<int64_t>(rng() % n)));
    benchmark::DoNotOptimize(entry);
  }
}

void BM_SqliteGet(benchmark::State& state) {
  const int64_t n = state.range(0);
  Sqlite& s = sqlite_store(n);
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    std::string k = key_of(static_cast<int64_t>(rng() % n));
    sqlite3_bind_text(s.get, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s.get) == SQLITE_ROW) {
      // Copies the value out, because the column's pointer is only good until the statement is
      // stepped or reset.
      std::string v(static_cast<const char*>(sqlite3_column_blob(s.get, 0)), sqlite3_column_bytes(s.get, 0));
      benchmark::DoNotOptimize(v);
    }
    sqlite3_reset(s.get);
  }
}

// --- prefix list (100 keys) ----------------------------------------------------------

void BM_ZelvaneList(benchmark::State& state) {
  BranchStore& s = zelvane_store(state.range(0));
  for (auto _ : state) {
    auto listed = store_list(s, "main", kPrefix, std::nullopt);
    benchmark::DoNotOptimize(listed);
  }
}

void BM_SqliteList(benchmark::State& state) {
  Sqlite& s = sqlite_store(state.range(0));
  const std::string lo = kPrefix;
  // Raising the last character gives the exclusive upper bound: "proj:note:00000" becomes
  // "proj:note:00001", so the half-open range holds exactly keys 0000000 to 0000099.
  const std::string hi = std::string(kPrefix).substr(0, lo.size() - 1) + "1";  // prefix's next sibling
  for (auto _ : state) {
    sqlite3_bind_text(s.list, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_STATIC);
    sqlite3_bind_text(s.list, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_STATIC);
    std::vector<std::pair<std::string, std::string>> rows;
    while (sqlite3_step(s.list) == SQLITE_ROW) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.list, 0)),
                        std::string(static_cast<const char*>(sqlite3_column_blob(s.list, 1)),
                                    sqlite3_column_bytes(s.list, 1)));
    }
    sqlite3_reset(s.list);
    benchmark::DoNotOptimize(rows);
  }
}

// --- fork ------------------------------------------------------------------------

void BM_ZelvaneFork(benchmark::State& state) {
  BranchStore& s = zelvane_store(state.range(0));
  // Static, so that branch names stay unique across sizes and repeated calls; the forks are never
  // removed from the shared stores.
  static int64_t counter = 0;
  for (auto _ : state) {
    auto id = store_fork(s, "main", "fork-" + std::to_string(counter++));
    benchmark::DoNotOptimize(id);
  }
}

void BM_SqliteFork(benchmark::State& state) {
  Sqlite& s = sqlite_store(state.range(0));
  for (auto _ : state) {
    check(sqlite3_exec(s.db, "CREATE TABLE fork AS SELECT * FROM kv", nullptr, nullptr, nullptr), s.db);
    // The drop frees the table name for the next iteration and is kept out of the measured time.
    state.PauseTiming();
    check(sqlite3_exec(s.db, "DROP TABLE fork", nullptr, nullptr, nullptr), s.db);
    state.ResumeTiming();
  }
}

// --- memory ----------------------------------------------------------------------

// Heap chunks in use plus the slab pool's carved blocks (map nodes and records).
size_t heap_in_use() { return mallinfo2().uordblks + slab::slab_carved_bytes(); }

// Map nodes a put retains at 10^6 keys: every version is kept (as the commit
// table keeps every commit's snapshot) and all versions share one entry, so
// the growth is the new nodes alone. Also reports what a whole store_put
// retains (commit, operation, entry and nodes, not counting key and value).
void BM_BytesPerPut(benchmark::State& state) {
  constexpr int kPuts = 20'000;
  const int64_t n = 1'000'000;
  BranchStore& s = zelvane_store(n);
  const Snapshot base = (*branch_head_commit(s, "main"))->snapshot;
  auto entry = std::make_shared<const Entry>();
  double map_bytes = 0, put_bytes = 0;
  for (auto _ : state) {
    std::vector<Snapshot> versions;
    // Reserved before the first heap reading, so the vector's own buffer is not counted as map
    // growth.
    versions.reserve(kPuts);
    std::mt19937_64 rng(3);
    size_t before = heap_in_use();
    Snapshot current = base;
    for (int i = 0; i < kPuts; ++i) {
      current = current.insert(key_of(static_cast<int64_t>(rng() % n)), entry);
      // Holding each version keeps its nodes alive; otherwise those replaced by the next insert
      // would be freed and the growth understated.
      versions.push_back(current);
    }
    // Average growth per insert: 20,480,000 bytes over 20,000 puts would give 1024.
    map_bytes = static_cast<double>(heap_in_use() - before) / kPuts;

    // Allocated before the second reading and shared by every put, so the value's bytes stay out
    // of the result. The versions above are still alive, so their nodes appear in both readings
    // and cancel out.
    auto value = std::make_shared<const std::string>(kValue);
    PutRequest request(value);
    before = heap_in_use();
    for (int i = 0; i < kPuts; ++i) {
      if (!store_put(s, "main", key_of(static_cast<int64_t>(rng() % n)), request).ok()) std::abort();
    }
    put_bytes = static_cast<double>(heap_in_use() - before) / kPuts;
  }
  state.counters["map_bytes_per_put"] = map_bytes;
  state.counters["store_put_bytes_per_put"] = put_bytes;
}

// Puts and forks leave data behind in the shared stores, so a fixed iteration count bounds that
// growth instead of letting the library choose one.
BENCHMARK(BM_ZelvanePut)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Iterations(20'000);
BENCHMARK(BM_SqlitePut)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Iterations(20'000);
BENCHMARK(BM_ZelvaneGet)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(BM_SqliteGet)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(BM_ZelvaneList)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(BM_SqliteList)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(BM_ZelvaneFork)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Iterations(20'000);
// Each iteration copies the whole table, hence only 20 of them and no 10^6 size; print_ratios
// therefore compares the engines' forks at 10^5.
BENCHMARK(BM_SqliteFork)->Arg(1'000)->Arg(100'000)->Iterations(20);
BENCHMARK(BM_BytesPerPut)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps every run's time per iteration (ns) and counters, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // The adjusted time is per iteration in the run's own unit, and the multiplier is units per
      // second: 2.5 ms becomes 2.5 * (1e9 / 1e3) = 2,500,000 ns. A later run of the same name
      // replaces the earlier one.
      ns_[r.benchmark_name()] =
          r.GetAdjustedRealTime() * (1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit));
      for (const auto& [name, counter] : r.counters) counters_[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Call after the benchmarks have run. Lines whose benchmarks were filtered out are left out, as
  // time() gives 0 for them and their counters are absent.
  void print_ratios() const {
    std::printf("\nRatios (SQLite time / Zelvane time: above 1 means Zelvane is faster)\n");
    for (const char* op : {"Put", "Get", "List"}) {
      for (int64_t n : kSizes) {
        double z = time("BM_Zelvane", op, n), q = time("BM_Sqlite", op, n);
        if (z > 0 && q > 0) std::printf("  %-5s n=%-8lld %8.2fx  (zelvane %.0f ns, sqlite %.0f ns)\n", op,
                                        static_cast<long long>(n), q / z, z, q);
      }
    }
    double f3 = time("BM_Zelvane", "Fork", 1'000), f6 = time("BM_Zelvane", "Fork", 1'000'000);
    double q5 = time("BM_Sqlite", "Fork", 100'000), f5 = time("BM_Zelvane", "Fork", 100'000);
    if (f3 > 0 && f6 > 0) std::printf("  fork 10^6 / fork 10^3 (goal < 1.5):        %.2f\n", f6 / f3);
    if (q5 > 0 && f5 > 0) std::printf("  sqlite fork / zelvane fork at 10^5 (> 1000): %.0fx\n", q5 / f5);
    if (auto it = counters_.find("map_bytes_per_put"); it != counters_.end()) {
      std::printf("  map node bytes retained per put at 10^6 (goal < 1536): %.0f\n", it->second);
    }
    if (auto it = counters_.find("store_put_bytes_per_put"); it != counters_.end()) {
      std::printf("  whole store_put retained per put at 10^6 (value shared): %.0f\n", it->second);
    }
  }

 private:
  // Finds a run by name, allowing for the suffix the library adds for fixed iterations:
  // "BM_ZelvanePut/1000" matches "BM_ZelvanePut/1000/iterations:20000". Requiring the slash keeps
  // it from matching "BM_ZelvanePut/100000". Returns 0 when nothing matches.
  double time(const std::string& engine, const std::string& op, int64_t n) const {
    std::string name = engine + op + "/" + std::to_string(n);
    for (const auto& [key, ns] : ns_) {
      if (key == name || key.rfind(name + "/", 0) == 0) return ns;
    }
    return 0;
  }
  std::map<std::string, double> ns_;
  // Keyed by counter name alone, so two benchmarks using the same name would overwrite each other.
  std::map<std::string, double> counters_;
};

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  // Removes the library's own flags from argv, so whatever remains is unrecognized and ends the
  // program with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zelvane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
