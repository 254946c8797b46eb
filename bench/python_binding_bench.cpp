// The store calls behind `Database.put` and `Database.get`, made from C++ on
// the same data as bench/python_binding.py, which runs this program and
// subtracts its figures from the Python ones: the difference is what the
// binding costs per call.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zelvane/store.h"

namespace {

constexpr int kKeys = 1000;
constexpr int kCalls = 200000;  // bench/python_binding.py makes as many

std::vector<std::string> bench_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back("bench:note:" + std::to_string(i));
  return keys;
}

const std::string kValue(32, 'v');

void BM_StorePut(benchmark::State& state) {
  auto keys = bench_keys();
  auto store = zelvane::store_new("main");
  size_t i = 0;
  for (auto _ : state) {
    zelvane::PutRequest request(kValue);
    auto id = zelvane::store_put(*store, "main", keys[i++ % kKeys], request);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_StorePut)->Iterations(kCalls);

void BM_StoreGet(benchmark::State& state) {
  auto keys = bench_keys();
  auto store = zelvane::store_new("main");
  for (const auto& key : keys) (void)zelvane::store_put(*store, "main", key, zelvane::PutRequest(kValue));
  size_t i = 0;
  for (auto _ : state) {
    auto entry = zelvane::store_get(*store, "main", keys[i++ % kKeys]);
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_StoreGet)->Iterations(kCalls);

}  // namespace

BENCHMARK_MAIN();
