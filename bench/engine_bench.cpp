// Store engine benchmarks: vector search beside a NumPy brute force on the
// same data (NumPy on Debian's reference BLAS and on OpenBLAS), search in a
// branch where few entries carry an embedding against a branch of those
// entries alone, puts with and without a memory budget, a merge of two forks
// that each changed 100 of 10^6 keys (alone, and alternating with puts at
// three lengths of history), discards at two lengths of history, the
// latency of each put while the commit table grows to 10^6 commits, and
// decoding of journal records. After
// the runs it prints the ratios the goals are stated in (bench/README.md).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zelvane/journal_codec.h"
#include "zelvane/merge.h"
#include "zelvane/search.h"
#include "zelvane/store.h"
#include "zelvane/transaction.h"

namespace {

using namespace zelvane;

constexpr size_t kSearchRows = 100000;
constexpr size_t kSearchDims = 384;

std::string key_of(size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "proj:note:%08zu", i);
  return buf;
}

// A store whose main branch holds `n` entries, written in one transaction;
// `embed(i)` gives entry i's embedding (empty for none).
template <typename Embed>
std::shared_ptr<BranchStore> bulk_store(size_t n, Embed embed) {
  auto store = store_new("main");
  auto tx = tx_begin(store, "main");
  for (size_t i = 0; i < n; ++i) {
    PutRequest r(std::string(48, 'v'));
    std::vector<float> e = embed(i);
    if (!e.empty()) r = put_with_embedding(std::move(r), std::move(e));
    if (!tx_put(*tx, key_of(i), r).ok()) std::abort();
  }
  if (!tx_commit(std::move(*tx), "load").ok()) std::abort();
  return store;
}

std::shared_ptr<BranchStore> plain_store(size_t n) {
  static std::map<size_t, std::shared_ptr<BranchStore>> cache;
  auto& s = cache[n];
  if (!s) s = bulk_store(n, [](size_t) { return std::vector<float>(); });
  return s;
}

// --- search --------------------------------------------------------------------

// Uniform random rows of kSearchDims floats in [-1, 1); the same rows for
// the same seed.
std::vector<float> random_rows(size_t rows, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> out(rows * kSearchDims);
  for (float& f : out) f = uniform(rng);
  return out;
}

std::vector<float> row(const std::vector<float>& matrix, size_t i) {
  return std::vector<float>(matrix.begin() + static_cast<std::ptrdiff_t>(i * kSearchDims),
                            matrix.begin() + static_cast<std::ptrdiff_t>((i + 1) * kSearchDims));
}

// The search store: kSearchRows entries, each with row i of random_rows(.., 42)
// as its embedding. The query is random_rows(1, 43).
struct SearchData {
  std::shared_ptr<BranchStore> store;
  std::vector<float> query = random_rows(1, 43);
};

const SearchData& search_data() {
  static SearchData data = [] {
    SearchData d;
    const std::vector<float> matrix = random_rows(kSearchRows, 42);
    d.store = bulk_store(kSearchRows, [&](size_t i) { return row(matrix, i); });
    return d;
  }();
  return data;
}

void BM_Search(benchmark::State& state) {
  const SearchData& d = search_data();
  for (auto _ : state) {
    auto hits = store_search(*d.store, "main", d.query, 10, std::nullopt);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSearchRows));
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

// 2,000 entries with an embedding: alone in a branch (argument 0), or among
// 10^5 entries without one, every 51st key carrying one (argument 1). k = 5.
constexpr size_t kSparseEmbedded = 2000, kSparsePlain = 100000;

void BM_SearchSparse(benchmark::State& state) {
  const bool among_plain = state.range(0) != 0;
  const std::vector<float> matrix = random_rows(kSparseEmbedded, 44);
  const std::vector<float> query = random_rows(1, 45);
  auto store = among_plain ? bulk_store(kSparseEmbedded + kSparsePlain,
                                        [&](size_t i) {
                                          return i % 51 == 0 ? row(matrix, i / 51) : std::vector<float>();
                                        })
                           : bulk_store(kSparseEmbedded, [&](size_t i) { return row(matrix, i); });
  for (auto _ : state) {
    auto hits = store_search(*store, "main", query, 5, std::nullopt);
    if (!hits.ok() || hits->size() != 5) std::abort();
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchSparse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// --- puts ------------------------------------------------------------------------

enum class Budget { None, Under, Over };

void put_benchmark(benchmark::State& state, Budget budget) {
  const size_t n = static_cast<size_t>(state.range(0));
  // Each run gets its own store: a budget is set once, before sharing.
  auto store = bulk_store(n, [](size_t) { return std::vector<float>(); });
  if (budget == Budget::Under) set_retention_budget(*store, RetentionBudget{~uint64_t{0} / 2, 100});
  // One entry is 128 + 19 + 48 bytes: over budget, every new key evicts one.
  if (budget == Budget::Over) set_retention_budget(*store, RetentionBudget{n * 195, 100});
  size_t i = 0;
  for (auto _ : state) {
    std::string key = budget == Budget::Over ? key_of(n + i) : key_of((i * 7919) % n);
    PutRequest r(std::string(48, 'w'));
    r.importance = 1.0f;
    auto id = store_put(*store, "main", key, r);
    if (!id.ok()) std::abort();
    ++i;
  }
}

void BM_Put(benchmark::State& state) { put_benchmark(state, Budget::None); }
void BM_PutUnderBudget(benchmark::State& state) { put_benchmark(state, Budget::Under); }
void BM_PutOverBudget(benchmark::State& state) { put_benchmark(state, Budget::Over); }
BENCHMARK(BM_Put)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutUnderBudget)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutOverBudget)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// --- put latency while the commit table grows ---------------------------------------

double thread_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// p50, p99, p99.9 and the slowest of `us` (sorted here), with where the
// slowest was.
void latency_counters(benchmark::State& state, const char* name, std::vector<double> us) {
  const size_t slowest = static_cast<size_t>(std::max_element(us.begin(), us.end()) - us.begin());
  const double max = us[slowest];
  std::sort(us.begin(), us.end());
  const double p50 = us[us.size() / 2];
  const std::string n(name);
  state.counters[n + "_p50_us"] = p50;
  state.counters[n + "_p99_us"] = us[us.size() * 99 / 100];
  state.counters[n + "_p999_us"] = us[us.size() * 999 / 1000];
  state.counters[n + "_max_us"] = max;
  // The commits in the table once the slowest put was made: genesis, the
  // load, and the puts up to it.
  state.counters[n + "_max_at_commits"] = static_cast<double>(slowest + 3);
  state.counters[n + "_max_per_p50"] = max / p50;
}

// 10^6 single-key puts into a branch of 10^4 keys, each timed alone, so the
// commit table grows from a handful of commits to 10^6 under them. Each put
// is timed by the wall clock and by the thread's own CPU clock: a put the
// scheduler paused shows on the wall clock only, a stall of the put's own
// making on both (in a virtual machine the CPU clock may still count time
// the host took the processor away).
void BM_PutLatencyGrowth(benchmark::State& state) {
  const size_t keys = 10000, puts = 1000000;
  for (auto _ : state) {
    auto store = bulk_store(keys, [](size_t) { return std::vector<float>(); });
    PutRequest r(std::string(48, 'g'));
    std::vector<double> wall(puts), cpu(puts);
    for (size_t i = 0; i < puts; ++i) {
      const double c0 = thread_cpu_us();
      const auto t0 = std::chrono::steady_clock::now();
      if (!store_put(*store, "main", key_of((i * 7919) % keys), r).ok()) std::abort();
      wall[i] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      cpu[i] = thread_cpu_us() - c0;
    }
    latency_counters(state, "wall", std::move(wall));
    latency_counters(state, "cpu", std::move(cpu));
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PutLatencyGrowth)->Iterations(1)->Unit(benchmark::kSecond);

// The 20,000 single puts after a store is filled in one transaction of 10^6
// keys, each timed by the thread's CPU clock, at keys drawn from a seeded
// generator: what the transaction leaves behind in the allocator shows in
// them. Three rounds, each on a store of its own; the stores are dropped
// only at the end, so that no round's puts run among the blocks another
// store freed. Counters: the slowest put / the median put as min and median
// over the rounds, the most puts over 100 us in a round, and the free blocks
// glibc's heap holds right after the first load (its bins to sort).
void BM_PutsAfterBulkLoad(benchmark::State& state) {
  const size_t keys = 1000000, puts = 20000;
  constexpr int kRounds = 3;
  for (auto _ : state) {
    std::vector<std::shared_ptr<BranchStore>> stores;
    std::vector<double> ratios;
    double over_100us = 0;
    for (int round = 0; round < kRounds; ++round) {
      auto& store = stores.emplace_back(bulk_store(keys, [](size_t) { return std::vector<float>(); }));
      if (round == 0) {
        const struct mallinfo2 heap = mallinfo2();
        state.counters["heap_free_blocks"] = static_cast<double>(heap.ordblks + heap.smblks);
      }
      std::mt19937_64 rng(20261219 + round);
      std::vector<double> cpu(puts);
      for (size_t i = 0; i < puts; ++i) {
        PutRequest r(std::string(48, 'p'));
        const std::string key = key_of(rng() % keys);
        const double c0 = thread_cpu_us();
        if (!store_put(*store, "main", key, r).ok()) std::abort();
        cpu[i] = thread_cpu_us() - c0;
      }
      const double max = *std::max_element(cpu.begin(), cpu.end());
      const auto slow = std::count_if(cpu.begin(), cpu.end(), [](double us) { return us > 100; });
      over_100us = std::max(over_100us, static_cast<double>(slow));
      std::sort(cpu.begin(), cpu.end());
      ratios.push_back(max / cpu[cpu.size() / 2]);
      std::printf("  round %d: median put %.2f us, slowest %.1f us, %ld over 100 us\n", round + 1,
                  cpu[cpu.size() / 2], max, static_cast<long>(slow));
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["max_per_p50_min"] = ratios.front();
    state.counters["max_per_p50_med"] = ratios[ratios.size() / 2];
    state.counters["over_100us"] = over_100us;
    state.PauseTiming();
    stores.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PutsAfterBulkLoad)->Iterations(1)->Unit(benchmark::kSecond);

// --- merge -----------------------------------------------------------------------

// Two forks of a branch of 10^6 keys, each changing 100 keys of its own; only
// the merge itself is timed.
void BM_Merge100Of1M(benchmark::State& state) {
  const size_t n = 1000000;
  auto store = plain_store(n);
  size_t round = 0;
  for (auto _ : state) {
    if (!store_fork(*store, "main", "target").ok() || !store_fork(*store, "main", "source").ok()) std::abort();
    for (size_t j = 0; j < 100; ++j) {
      PutRequest r(std::to_string(round));
      if (!store_put(*store, "target", key_of((j * 9973 + round) % n), r).ok()) std::abort();
      if (!store_put(*store, "source", key_of((j * 9973 + round + 5000) % n), r).ok()) std::abort();
    }
    auto start = std::chrono::steady_clock::now();
    auto merged = store_merge(*store, "source", "target", MergePolicy::Fail);
    auto end = std::chrono::steady_clock::now();
    if (!merged.ok() || merged->kind != MergeKind::Merged) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!store_discard(*store, "target").ok() || !store_discard(*store, "source").ok()) std::abort();
    ++round;
  }
}
BENCHMARK(BM_Merge100Of1M)->UseManualTime()->Unit(benchmark::kMicrosecond);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A store of 10^6 keys in one bulk commit followed by `history` single-key
// commits on main.
std::shared_ptr<BranchStore> store_with_history(size_t keys, size_t history) {
  auto store = bulk_store(keys, [](size_t) { return std::vector<float>(); });
  PutRequest r(std::string(48, 'h'));
  for (size_t i = 0; i < history; ++i)
    if (!store_put(*store, "main", key_of((i * 7919) % keys), r).ok()) std::abort();
  return store;
}

// The 100 + 100 merge with puts and merges alternating in rounds in one
// process: each round forks two branches, times each of their 200 puts and
// then the merge, so the put the merge is divided by is measured on the same
// pages at the same moment. The first argument is the number of commits on
// main before the forks; the second where the changed keys fall: 0 evenly
// spaced through the keys, 1 at random places (200 distinct keys a round from
// a seeded generator). Counters: median put and merge, and their ratio.
void BM_MergeRounds(benchmark::State& state) {
  const size_t n = 1000000;
  const bool random_places = state.range(1) != 0;
  auto store = store_with_history(n, static_cast<size_t>(state.range(0)));
  std::mt19937_64 rng(20261219);
  std::vector<double> puts, merges;
  std::vector<size_t> changed;
  size_t round = 0;
  for (auto _ : state) {
    changed.clear();
    for (size_t j = 0; j < 100; ++j) {
      changed.push_back((j * 9973 + round) % n);
      changed.push_back((j * 9973 + round + 5000) % n);
    }
    if (random_places) {
      std::set<size_t> drawn;
      while (drawn.size() < changed.size()) drawn.insert(rng() % n);
      changed.assign(drawn.begin(), drawn.end());
      std::shuffle(changed.begin(), changed.end(), rng);
    }
    if (!store_fork(*store, "main", "target").ok() || !store_fork(*store, "main", "source").ok()) std::abort();
    for (size_t j = 0; j < changed.size(); ++j) {
      PutRequest r(std::to_string(round));
      const char* b = j % 2 == 0 ? "target" : "source";
      auto t0 = std::chrono::steady_clock::now();
      if (!store_put(*store, b, key_of(changed[j]), r).ok()) std::abort();
      puts.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    auto start = std::chrono::steady_clock::now();
    auto merged = store_merge(*store, "source", "target", MergePolicy::Fail);
    auto end = std::chrono::steady_clock::now();
    if (!merged.ok() || merged->kind != MergeKind::Merged) std::abort();
    merges.push_back(std::chrono::duration<double>(end - start).count());
    state.SetIterationTime(merges.back());
    if (!store_discard(*store, "target").ok() || !store_discard(*store, "source").ok()) std::abort();
    ++round;
  }
  state.counters["put_us"] = median(puts) * 1e6;
  state.counters["merge_us"] = median(merges) * 1e6;
  state.counters["merge_per_put"] = median(merges) / median(puts);
}
BENCHMARK(BM_MergeRounds)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// --- discard -----------------------------------------------------------------------

// Discarding a branch that made 10 commits of its own, in a store whose main
// branch holds `history` commits (each a put into 10^4 keys). Only the
// discard is timed.
void BM_DiscardWithHistory(benchmark::State& state) {
  auto store = store_with_history(10000, static_cast<size_t>(state.range(0)));
  PutRequest r(std::string("d"));
  size_t round = 0;
  for (auto _ : state) {
    if (!store_fork(*store, "main", "doomed").ok()) std::abort();
    for (size_t j = 0; j < 10; ++j)
      if (!store_put(*store, "doomed", key_of((round * 10 + j) % 10000), r).ok()) std::abort();
    auto start = std::chrono::steady_clock::now();
    if (!store_discard(*store, "doomed").ok()) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ++round;
  }
}
BENCHMARK(BM_DiscardWithHistory)->Arg(1000)->Arg(300000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- journal decoding --------------------------------------------------------------

JournalRecord put_record(std::string key, std::string value) {
  Operation::Put put;
  put.key = std::move(key);
  put.value = std::make_shared<const std::string>(std::move(value));
  put.meta = {{"zelvane.by", "bench"}};
  CommitId parent;
  parent.bytes.fill(7);
  return JournalRecord{JournalRecord::Commit{"main", {parent}, 12, "put " + put.key, {Operation{std::move(put)}}}};
}

void BM_Decode16MiB(benchmark::State& state) {
  auto bytes = encode_record(put_record("big", std::string((16u << 20) - 256, 'x')));
  for (auto _ : state) {
    auto r = decode_record(bytes);
    if (!r.ok()) std::abort();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Decode16MiB)->Unit(benchmark::kMillisecond);

void BM_DecodeSmallRecords(benchmark::State& state) {
  const size_t count = 100000;
  std::vector<std::vector<uint8_t>> stream;
  stream.reserve(count);
  for (size_t i = 0; i < count; ++i)
    stream.push_back(encode_record(put_record(key_of(i), "{\"text\":\"a small decision " + std::to_string(i) + "\"}")));
  for (auto _ : state) {
    for (const auto& bytes : stream) {
      auto r = decode_record(bytes);
      if (!r.ok()) std::abort();
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_DecodeSmallRecords)->Unit(benchmark::kMillisecond);

// --- ratios ------------------------------------------------------------------------

// Keeps each benchmark's seconds per iteration while printing as usual.
class Capture : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations > 0 && r.run_type == Run::RT_Iteration) {
        seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        counters[r.benchmark_name()] = r.counters;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::map<std::string, benchmark::UserCounters> counters;
};

// The NumPy baseline's figures ("matvec", "cosine", in seconds) and the BLAS
// it loaded, on the search data, with the BLAS found in `blas_dirs` (an
// LD_LIBRARY_PATH). The data goes to a directory of its own, removed after.
struct Baseline {
  std::map<std::string, double> seconds;
  std::string blas;
};

Baseline numpy_baseline(const std::string& blas_dirs) {
  Baseline out;
  char dir_template[] = "/tmp/zelvane-bench-engine-XXXXXX";
  if (!::mkdtemp(dir_template)) return out;
  const std::filesystem::path dir = dir_template;
  {
    const std::vector<float> matrix = random_rows(kSearchRows, 42), query = random_rows(1, 43);
    std::ofstream(dir / "matrix", std::ios::binary)
        .write(reinterpret_cast<const char*>(matrix.data()), static_cast<std::streamsize>(matrix.size() * 4));
    std::ofstream(dir / "query", std::ios::binary)
        .write(reinterpret_cast<const char*>(query.data()), static_cast<std::streamsize>(query.size() * 4));
  }
  auto script = std::filesystem::path(ZELVANE_BENCH_DIR) / "search_numpy.py";
  std::string command = "LD_LIBRARY_PATH='" + blas_dirs + "' /usr/bin/python3 '" + script.string() + "' '" +
                        (dir / "matrix").string() + "' '" + (dir / "query").string() + "' " +
                        std::to_string(kSearchRows) + " " + std::to_string(kSearchDims);
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char name[32];
    char text[4096];
    while (std::fscanf(p, "%31s %4095s", name, text) == 2) {
      if (std::string(name) == "blas") {
        out.blas = text;
      } else {
        out.seconds[name] = std::strtod(text, nullptr);
      }
    }
    ::pclose(p);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return out;
}

void print_ratio(const char* what, double ratio, const char* goal) {
  std::printf("  %-58s %8.2f   (goal %s)\n", what, ratio, goal);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Capture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  const auto& s = capture.seconds;
  auto has = [&](const char* name) { return s.count(name) != 0; };

  std::printf("\nRatios (this run):\n");
  if (has("BM_Search")) {
    // Debian's reference BLAS (one thread) and OpenBLAS on every core; each
    // directory holds a libblas.so.3 (scripts/deps.sh --bench installs both).
    const char* lib = "/usr/lib/x86_64-linux-gnu/";
    struct Peer {
      const char* name;
      std::string dirs;
      const char* goal;
    };
    const Peer peers[] = {{"reference BLAS", std::string(lib) + "blas:" + lib + "lapack", "<= 1"},
                          {"OpenBLAS", std::string(lib) + "openblas-pthread", "<= 1.5"}};
    std::printf("  store_search 1e5 x 384, k = 10: %.3f ms\n", s.at("BM_Search") * 1e3);
    for (const Peer& peer : peers) {
      Baseline numpy = numpy_baseline(peer.dirs);
      if (!numpy.seconds.count("matvec")) {
        std::printf("  (numpy baseline on %s unavailable: are python3-numpy and its BLAS installed?)\n", peer.name);
        continue;
      }
      std::printf("  numpy on %s (loaded %s): M@q %.3f ms, whole cosine top-10 %.3f ms\n", peer.name,
                  numpy.blas.c_str(), numpy.seconds["matvec"] * 1e3, numpy.seconds["cosine"] * 1e3);
      print_ratio(("search / numpy M@q on " + std::string(peer.name)).c_str(),
                  s.at("BM_Search") / numpy.seconds["matvec"], peer.goal);
    }
  }
  if (has("BM_SearchSparse/0") && has("BM_SearchSparse/1"))
    print_ratio("search 2,000 embedded among 1e5 plain / the 2,000 alone",
                s.at("BM_SearchSparse/1") / s.at("BM_SearchSparse/0"), "<= 1.5");
  for (const char* n : {"10000", "100000"}) {
    std::string put = std::string("BM_Put/") + n, under = std::string("BM_PutUnderBudget/") + n,
                over = std::string("BM_PutOverBudget/") + n;
    if (s.count(put) && s.count(under))
      print_ratio(("put under budget / put without budget, " + std::string(n) + " entries").c_str(),
                  s.at(under) / s.at(put), "<= 1.5");
    if (s.count(put) && s.count(over))
      print_ratio(("put over budget / put without budget, " + std::string(n) + " entries").c_str(),
                  s.at(over) / s.at(put), "-");
  }
  // The merge is divided by puts timed in the same rounds (BM_MergeRounds),
  // never by a put measured apart on fresh pages.
  const auto& c = capture.counters;
  for (const char* row : {"0/0", "0/1", "10000/0", "100000/0"}) {
    const std::string name = std::string("BM_MergeRounds/") + row + "/manual_time";
    const std::string r(row);
    const std::string places = r.back() == '1' ? "random places" : "evenly spaced";
    if (c.count(name) && c.at(name).count("merge_per_put"))
      print_ratio(("merge 100+100 of 1e6 / one put, " + places + ", history " + r.substr(0, r.find('/'))).c_str(),
                  c.at(name).at("merge_per_put").value, "< 50");
  }
  if (c.count("BM_PutLatencyGrowth/iterations:1")) {
    const auto& g = c.at("BM_PutLatencyGrowth/iterations:1");
    for (const std::string clock : {"wall", "cpu"}) {
      std::printf("  put while the commit table grows to 1e6, %s clock: p50 %.1f us, p99 %.1f us, p99.9 %.1f us, "
                  "max %.1f us at %.0f commits\n",
                  clock.c_str(), g.at(clock + "_p50_us").value, g.at(clock + "_p99_us").value,
                  g.at(clock + "_p999_us").value, g.at(clock + "_max_us").value, g.at(clock + "_max_at_commits").value);
      print_ratio(("slowest put / median put, table growing to 1e6, " + clock + " clock").c_str(),
                  g.at(clock + "_max_per_p50").value, "<= 20");
    }
  }
  if (c.count("BM_PutsAfterBulkLoad/iterations:1")) {
    const auto& g = c.at("BM_PutsAfterBulkLoad/iterations:1");
    print_ratio("slowest / median of 2e4 puts after a 1e6-key load, CPU, min", g.at("max_per_p50_min").value, "<= 20");
    print_ratio("the same, median of 3 rounds", g.at("max_per_p50_med").value, "<= 20");
    std::printf("  free blocks in the heap after the load: %.0f; puts over 100 us in the worst round: %.0f\n",
                g.at("heap_free_blocks").value, g.at("over_100us").value);
  }
  if (s.count("BM_MergeRounds/0/0/manual_time") && s.count("BM_MergeRounds/100000/0/manual_time"))
    print_ratio("merge with 1e5 commits of history / with none",
                s.at("BM_MergeRounds/100000/0/manual_time") / s.at("BM_MergeRounds/0/0/manual_time"), "<= 1.5");
  if (s.count("BM_DiscardWithHistory/1000/manual_time") && s.count("BM_DiscardWithHistory/300000/manual_time"))
    print_ratio("discard of a 10-commit branch, 3e5 commits / 1e3 commits",
                s.at("BM_DiscardWithHistory/300000/manual_time") / s.at("BM_DiscardWithHistory/1000/manual_time"),
                "<= 2");
  if (has("BM_Decode16MiB"))
    std::printf("  decode a 16 MiB record: %.1f ms (%.0f MiB/s)\n", s.at("BM_Decode16MiB") * 1e3,
                16.0 / s.at("BM_Decode16MiB"));
  if (has("BM_DecodeSmallRecords"))
    std::printf("  decode 1e5 small records: %.1f ms (%.2f million records/s)\n",
                s.at("BM_DecodeSmallRecords") * 1e3, 0.1 / s.at("BM_DecodeSmallRecords"));
  benchmark::Shutdown();
  return 0;
}
