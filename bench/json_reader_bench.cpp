// The text-mode JSON reader against nlohmann-json's DOM parse of the same
// bytes, in the same run: a 1 MiB sidecar state file read into `Data`, and a
// list of 100,000 strings read with read_json_string_list. Our reader builds
// the records directly; nlohmann builds its tree (which a record reader would
// then still have to walk).
#include <benchmark/benchmark.h>

#include <string>

#include "json/fields.h"
#include "records/sidecar.h"

namespace {

using namespace zelvane;

// A sidecar state of about 1 MiB, written by our own writer.
const std::string& sidecar_text() {
  // Built on the first call and kept for the life of the process, so every sidecar benchmark
  // parses identical bytes. Each benchmark fetches the text before its timing loop, which keeps
  // the cost of building it out of the figures.
  static const std::string text = [] {
    Data d;
    d.version = 1;
    // One counter shared by seen records, facts, briefings and journal entries, incremented before
    // each use, so no two get the same order. A project uses 6 + 30 + 8 + 10 = 54 numbers, so 90
    // projects end at 4860.
    uint64_t order = 0;
    for (int p = 0; p < 90; ++p) {
      const std::string ns = "project-" + std::to_string(p);
      for (const char* client : {"claude-code", "codex", "cursor"}) {
        Counters c;
        c.briefings = static_cast<uint64_t>(p) * 3;
        c.memory_bytes = 123456789;
        c.finds = 42;
        d.stats[ns][client] = c;
        d.seen[ns][client]["main"] = SeenRecord{std::string(64, 'a'), 1000 + static_cast<uint64_t>(p), ++order};
        d.seen[ns][client]["feature/x"] = SeenRecord{std::string(64, 'b'), 77, ++order};
      }
      for (int f = 0; f < 30; ++f) {
        FactRecord fact;
        fact.order = ++order;
        fact.hashes["src/module_" + std::to_string(f) + ".rs"] = std::string(64, 'c');
        // A path with a two-byte UTF-8 character and no hash, so the input is not all plain ASCII
        // with a value for each path.
        fact.hashes["docs/caf\xc3\xa9.md"] = std::nullopt;
        d.facts[ns + ":fact:" + std::to_string(f)] = fact;
        d.stale[ns].insert(ns + ":fact:" + std::to_string(f));
      }
      for (int b = 0; b < 8; ++b) {
        Briefing br;
        br.order = ++order;
        br.seq = 12;
        br.branch = "main";
        br.to = "claude-code";
        br.bytes = 4096;
        // The inner quotation marks have to be escaped in JSON, so these keys make a reader decode
        // escapes instead of only copying runs of bytes.
        for (int k = 0; k < 10; ++k) br.keys.push_back(ns + ":decision:\"quoted\" " + std::to_string(k));
        br.omitted["lesson"] = 3;
        br.task = "task-" + std::to_string(b);
        d.briefings[ns].push_back(br);
      }
      AutopilotSide side;
      for (int j = 0; j < 10; ++j)
        side.journal.push_back(JournalEntry{++order, "2026-01-01T00:00:00Z", "fork", "ap/" + std::to_string(j),
                                            "before a risky command: rm -rf build\\tmp"});
      d.autopilot["/home/dev/" + ns] = side;
      d.reflog_cursors["/home/dev/" + ns + "/.git/logs/HEAD"] = 99999;
    }
    d.next_order = order;
    return sidecar_data_to_json(d).dump();
  }();
  return text;
}

const std::string& list_text() {
  static const std::string text = [] {
    nlohmann::json a = nlohmann::json::array();
    // The numbers are not padded, so lengths vary from 18 to 22 characters; with quotes, commas
    // and brackets the text comes to 2,488,891 bytes.
    for (int i = 0; i < 100000; ++i) a.push_back("project:decision:" + std::to_string(i));
    return a.dump();
  }();
  return text;
}

void BM_SidecarOurReader(benchmark::State& state) {
  const std::string& text = sidecar_text();
  for (auto _ : state) {
    // The result lives inside the loop body, so freeing the records is timed along with reading
    // them. The DOM benchmarks free their trees within the loop too.
    auto d = read_sidecar_data(text);
    if (!d.ok()) state.SkipWithError("refused");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_SidecarNlohmannDom(benchmark::State& state) {
  const std::string& text = sidecar_text();
  for (auto _ : state) {
    // Malformed text would throw here, so this loop needs no counterpart to the ok() check.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SidecarNlohmannOrderedDom(benchmark::State& state) {
  const std::string& text = sidecar_text();
  for (auto _ : state) {
    // ordered_json keeps object members in insertion order, where the default json sorts them by
    // key, so the two parses build their objects differently.
    auto v = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ListOurReader(benchmark::State& state) {
  const std::string& text = list_text();
  for (auto _ : state) {
    JsonReader r(text);
    auto v = read_json_string_list(r);
    // The size is looked at only once ok() holds; the count also rejects a list that was read
    // without error but came out short.
    if (!v.ok() || v->size() != 100000) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ListNlohmannDom(benchmark::State& state) {
  const std::string& text = list_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_SidecarOurReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidecarNlohmannDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidecarNlohmannOrderedDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOurReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNlohmannDom)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
