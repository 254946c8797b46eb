// Benchmarks of the persistent map: insert, find, walks and the diff walk at up to a
// million keys, the node bytes each kept version retains, and std::map and an in-memory
// SQLite table doing the same inserts and lookups as yardsticks; then the wide-node
// prototype (wide_map.h) at five fan-outs, for its put rate and retained bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zelvane/pmap.h"
#include "zelvane/slab_pool.h"
#include "wide_map.h"

namespace {

using zelvane::PMap;
using Value = std::shared_ptr<const std::string>;

// Keys like the store's: a short path with a number, in random order.
std::vector<std::string> make_keys(size_t n, uint64_t seed) {
  std::vector<std::string> keys;
  keys.reserve(n);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < n; ++i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "facts/topic-%016llx", static_cast<unsigned long long>(rng()));
    keys.emplace_back(buf);
  }
  return keys;
}

PMap<Value> build(const std::vector<std::string>& keys, const Value& v) {
  PMap<Value> map;
  for (const auto& k : keys) map = map.insert(k, v);
  return map;
}

void BM_PMapInsert(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  const Value v = std::make_shared<const std::string>("value");
  for (auto _ : state) {
    PMap<Value> map = build(keys, v);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PMapInsert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_StdMapInsert(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  const Value v = std::make_shared<const std::string>("value");
  for (auto _ : state) {
    std::map<std::string, Value> map;
    for (const auto& k : keys) map[k] = v;
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdMapInsert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// An in-memory SQLite table of `keys`, each with the same value, filled in
// one transaction; the caller closes it.
sqlite3* sqlite_filled(const std::vector<std::string>& keys) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE kv(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv VALUES(?1, 'value')", -1, &put, nullptr);
  for (const auto& k : keys) {
    sqlite3_bind_blob(put, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    sqlite3_step(put);
    sqlite3_reset(put);
  }
  sqlite3_finalize(put);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

void BM_SqliteInsert(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) sqlite3_close(sqlite_filled(keys));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SqliteInsert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_PMapFind(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  const PMap<Value> map = build(keys, std::make_shared<const std::string>("value"));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_PMapFind)->Arg(1000)->Arg(1000000);

void BM_StdMapFind(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  std::map<std::string, Value, std::less<>> map;
  for (const auto& k : keys) map[k] = nullptr;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(std::string_view(keys[i])));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_StdMapFind)->Arg(1000)->Arg(1000000);

void BM_SqliteFind(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  sqlite3* db = sqlite_filled(keys);
  sqlite3_stmt* get = nullptr;
  sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE k = ?1", -1, &get, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_blob(get, 1, keys[i].data(), static_cast<int>(keys[i].size()), SQLITE_STATIC);
    benchmark::DoNotOptimize(sqlite3_step(get));
    sqlite3_reset(get);
    if (++i == keys.size()) i = 0;
  }
  sqlite3_finalize(get);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteFind)->Arg(1000)->Arg(1000000);

// One put on a map of n keys that keeps the old version, as a commit does; `build`
// makes the first version of the map (this one's or the prototype's).
template <typename Map>
void put_keeping_versions(benchmark::State& state, Map (*build)(const std::vector<std::string>&, const Value&)) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  const Value v = std::make_shared<const std::string>("value");
  std::vector<Map> versions{build(keys, v)};
  const auto fresh = make_keys(1 << 16, 2);
  size_t i = 0;
  for (auto _ : state) {
    // Alternate new keys and replacements of existing ones.
    const std::string& k = (i & 1) ? keys[(i * 7919) % keys.size()] : fresh[(i / 2) % fresh.size()];
    versions.push_back(versions.back().insert(k, v));
    ++i;
    if (versions.size() > 20000) {
      state.PauseTiming();
      versions.erase(versions.begin() + 1, versions.end() - 1);
      state.ResumeTiming();
    }
  }
}
void BM_PMapPutKeepingVersions(benchmark::State& state) { put_keeping_versions(state, &build); }
BENCHMARK(BM_PMapPutKeepingVersions)->Arg(1000)->Arg(100000)->Arg(1000000);

// The heap chunk glibc's malloc takes for a request of `bytes`.
size_t heap_chunk(size_t bytes) { return bytes + 8 <= 32 ? 32 : (bytes + 8 + 15) / 16 * 16; }
// The bytes a block of `bytes` takes: a slab block, or a heap chunk when too large for one
// (or when the pool is plain new, under the sanitizers).
size_t block_bytes(size_t bytes) {
  if (zelvane::slab::slab_carved_bytes() == 0 || bytes > zelvane::slab::kMaxBlock) return heap_chunk(bytes);
  return zelvane::slab::class_bytes(zelvane::slab::class_of(bytes));
}
// Heap chunks in use plus the slab pool's carved blocks.
size_t bytes_in_use() { return mallinfo2().uordblks + zelvane::slab::slab_carved_bytes(); }

// Bytes (heap and slab pool) that each kept version retains beyond its key and value: n keys, then
// kPuts puts (half new keys, half replacements) whose versions are all kept. Each put
// makes one record holding its key and value (record_bytes_per_put, heap chunks
// included); node_bytes_per_put is the rest, the copied path. `build` makes the first
// version (this map's or the prototype's).
template <typename Map>
void retained_bytes_per_put(benchmark::State& state, Map (*build)(const std::vector<std::string>&, const Value&)) {
  const size_t n = static_cast<size_t>(state.range(0));
  constexpr size_t kPuts = 20000;
  const auto keys = make_keys(n, 1);
  const auto fresh = make_keys(kPuts, 3);
  std::vector<Value> values;
  for (size_t i = 0; i < kPuts; ++i) values.push_back(std::make_shared<const std::string>("v"));
  double per_put = 0, key_bytes = 0;
  for (auto _ : state) {
    std::vector<Map> versions;
    versions.reserve(kPuts + 1);
    versions.push_back(build(keys, values[0]));
    size_t record_bytes = 0;
    const size_t before = bytes_in_use();
    for (size_t i = 0; i < kPuts; ++i) {
      const std::string& k = (i & 1) == 0 ? fresh[i] : keys[(i * 7919) % n];
      record_bytes += block_bytes(sizeof(zelvane::pmap_detail::Rec<Value>) + k.size());
      versions.push_back(versions.back().insert(k, values[i]));
    }
    const size_t after = bytes_in_use();
    per_put = static_cast<double>(after - before - record_bytes) / kPuts;
    key_bytes = static_cast<double>(record_bytes) / kPuts;
    if constexpr (requires { versions.back().height(); })
      state.counters["height"] = static_cast<double>(versions.back().height());
  }
  state.counters["node_bytes_per_put"] = per_put;
  state.counters["record_bytes_per_put"] = key_bytes;
  state.counters["sizeof_node"] = static_cast<double>(Map::bytes_per_node());
}

void BM_PMapRetainedBytesPerPut(benchmark::State& state) { retained_bytes_per_put(state, &build); }
BENCHMARK(BM_PMapRetainedBytesPerPut)->Arg(1000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PMapWalkAll(benchmark::State& state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  const PMap<Value> map = build(keys, std::make_shared<const std::string>("value"));
  for (auto _ : state) {
    size_t total = 0;
    map.for_each([&](std::string_view k, const Value&) { total += k.size(); });
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PMapWalkAll)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Diff of a version against one made from it by `changes` puts: shared subtrees are
// skipped, so the cost follows the number of changes, not the size of the map.
void BM_PMapDiffFewChanges(benchmark::State& state) {
  const auto keys = make_keys(1000000, 1);
  const Value v = std::make_shared<const std::string>("value");
  const PMap<Value> base = build(keys, v);
  PMap<Value> changed = base;
  const Value w = std::make_shared<const std::string>("other");
  for (int64_t i = 0; i < state.range(0); ++i) changed = changed.insert(keys[static_cast<size_t>(i) * 997], w);
  for (auto _ : state) {
    size_t rows = 0;
    base.diff(changed, [&](std::string_view, const Value*, const Value*) { ++rows; });
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PMapDiffFewChanges)->Arg(1)->Arg(100)->Arg(1000);

// --- the wide-node prototype (wide_map.h) against the fan-out -----------------------

template <int F>
bench::WideMap<Value, F> build_wide(const std::vector<std::string>& keys, const Value& v) {
  bench::WideMap<Value, F> map;
  for (const auto& k : keys) map = map.insert(k, v);
  // A prototype earns no figures until it finds what it holds.
  for (size_t i = 0; i < keys.size(); i += 97)
    if (!map.find(keys[i]) || map.find(keys[i] + "~")) std::abort();
  return map;
}

// As BM_PMapPutKeepingVersions, on the prototype with F slots per node.
template <int F>
void BM_WidePutKeepingVersions(benchmark::State& state) {
  put_keeping_versions(state, &build_wide<F>);
}
BENCHMARK_TEMPLATE(BM_WidePutKeepingVersions, 4)->Arg(100000)->Arg(1000000);
BENCHMARK_TEMPLATE(BM_WidePutKeepingVersions, 8)->Arg(100000)->Arg(1000000);
BENCHMARK_TEMPLATE(BM_WidePutKeepingVersions, 16)->Arg(100000)->Arg(1000000);
BENCHMARK_TEMPLATE(BM_WidePutKeepingVersions, 32)->Arg(100000)->Arg(1000000);
BENCHMARK_TEMPLATE(BM_WidePutKeepingVersions, 64)->Arg(100000)->Arg(1000000);

// As BM_PMapRetainedBytesPerPut, on the prototype with F slots per node.
template <int F>
void BM_WideRetainedBytesPerPut(benchmark::State& state) {
  retained_bytes_per_put(state, &build_wide<F>);
}
BENCHMARK_TEMPLATE(BM_WideRetainedBytesPerPut, 4)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WideRetainedBytesPerPut, 8)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WideRetainedBytesPerPut, 16)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WideRetainedBytesPerPut, 32)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WideRetainedBytesPerPut, 64)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
