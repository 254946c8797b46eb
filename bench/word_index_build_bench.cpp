// The word index of a big store built from nothing, as the first search of a
// long-lived store meets it: over data directories made by bench/make_store.py
// (each opened as the daemon opens it), rounds alternating between them:
//
// - the build's time per 10^5 entries (goal <= 1 s);
// - the heap the built index holds against the bytes of the keys and values
//   it indexes (goal <= 2);
// - the scan of every entry that answers a search while the index is being
//   built (goal: far below the client's 60 s).
//
// Usage: bench_word_index_build [--rounds N] DIR... (min / median of the
// rounds and the load average are printed; bench/notes/word-search.md, "Word search on
// a long-lived store").
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/store_open.h"
#include "round_figures.h"
#include "search/word_index.h"
#include "search/word_search.h"

namespace {

using namespace zelvane;
using Clock = std::chrono::steady_clock;

size_t heap_in_use() {
  malloc_trim(0);
  return mallinfo2().uordblks;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Store {
  std::string dir;
  OpenedStore opened;
  Snapshot snapshot;
  size_t text_bytes = 0;
  RoundFigures build_per_1e5, memory_ratio, scan_seconds;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<Store> stores;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else stores.push_back(Store{arg, {}, {}, 0, {}, {}, {}});
  }
  if (stores.empty()) {
    std::fprintf(stderr, "usage: bench_word_index_build [--rounds N] DIR...\n");
    return 2;
  }
  for (Store& s : stores) {
    PersistArgs args;
    args.data_dir = s.dir;
    auto opened = open_command_store(args);
    if (!opened.ok()) {
      std::fprintf(stderr, "%s: %s\n", s.dir.c_str(), opened.error().c_str());
      return 1;
    }
    s.opened = std::move(opened).value();
    auto head = branch_head_commit(*s.opened.store, default_branch_name(*s.opened.store));
    if (!head.ok()) return 1;
    s.snapshot = (*head)->snapshot;
    s.snapshot.for_each([&](std::string_view key, const EntryRef& e) {
      s.text_bytes += key.size() + e->value->size();
      return true;
    });
    std::printf("%s: %zu entries, %zu bytes of keys and values\n", s.dir.c_str(), s.snapshot.size(), s.text_bytes);
  }
  std::printf("load average %.1f\n", load_average());
  for (int round = 0; round < rounds; ++round) {
    for (Store& s : stores) {
      const size_t before = heap_in_use();
      auto index = std::make_unique<search::WordIndex>();
      const auto t = Clock::now();
      index->build(s.snapshot, std::stop_token{});
      const double built = seconds_since(t);
      const size_t after = heap_in_use();
      index.reset();
      s.build_per_1e5.values.push_back(built * 1e5 / static_cast<double>(s.snapshot.size()));
      s.memory_ratio.values.push_back(static_cast<double>(after - before) / static_cast<double>(s.text_bytes));

      const auto scanned = Clock::now();
      const auto entries = collect_prefix_entries(s.snapshot, "");
      std::deque<std::string> repaired;
      std::vector<search::WordCandidate> candidates;
      for (const auto& [key, entry] : entries) candidates.push_back({key, search::value_text_view(*entry, repaired)});
      const auto hits = search::find_by_words(candidates, "zwvufolzeerecnvquhhl", 1);
      s.scan_seconds.values.push_back(seconds_since(scanned));
      std::printf("round %d %s: build %.2f s, index %.1f MB, scan %.2f s (%zu hits), load %.1f\n", round,
                  s.dir.c_str(), built, static_cast<double>(after - before) / 1e6, s.scan_seconds.values.back(),
                  hits.size(), load_average());
      std::fflush(stdout);
    }
  }
  for (const Store& s : stores) {
    std::printf("%s, min / median of %d:\n", s.dir.c_str(), rounds);
    std::printf("  build per 10^5 entries: %.2f / %.2f s (goal <= 1)\n", s.build_per_1e5.min(), s.build_per_1e5.median());
    std::printf("  index heap / text bytes: %.2f / %.2f (goal <= 2)\n", s.memory_ratio.min(), s.memory_ratio.median());
    std::printf("  scan while building: %.2f / %.2f s (limit 60)\n", s.scan_seconds.min(), s.scan_seconds.median());
  }
  std::printf("load average %.1f\n", load_average());
  return 0;
}
