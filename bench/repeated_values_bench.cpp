// A long-lived store's two slow paths, in process through the tool calls an
// agent makes (zelvane_put, zelvane_search on one session, as over /mcp):
//
// 1. puts of a value many keys already hold: 10^4 puts of one 1 KB value
//    under one parent, the mean put of the first 100 against that of the last
//    100, beside the same for 10^4 distinct values (the growth a bigger store
//    alone brings);
// 2. a word search while keys are written again with the values they hold,
//    against one while new keys are written: over 10^3 entries, rounds of 50
//    puts then one search, the search's mean time in each case.
//
// Rounds of each case alternate; min / median over the rounds and the load
// average are printed (bench/notes/mcp-memory.md and bench/notes/word-search.md, the
// "bench_repeated_values" sections).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "round_figures.h"
#include "tools/dispatch.h"
#include "tools/session.h"

namespace {

using namespace zelvane;
using Clock = std::chrono::steady_clock;

std::string words(std::mt19937_64& r, size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    if (!out.empty()) out.push_back(' ');
    const size_t n = 3 + r() % 8;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + r() % 26));
  }
  out.resize(bytes);
  return out;
}

void call(tools::ToolSession& s, std::string_view tool, const ordered_json& args) {
  if (!tools::call_tool(s, tool, args).ok()) {
    std::fprintf(stderr, "%.*s failed\n", static_cast<int>(tool.size()), tool.data());
    std::abort();
  }
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The mean put of the first and of the last `window` of `count` puts under
// one parent, of one value for all (`same`) or of a value each.
std::pair<double, double> put_growth(bool same, size_t count, size_t window) {
  auto session = tools::new_tool_session(store_new("main"));
  std::mt19937_64 r(7);
  const std::string shared = words(r, 1024);
  double first = 0, last = 0;
  char key[64];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(key, sizeof key, "default:note:%08zu", i);
    ordered_json args = {{"key", key}, {"value", same ? shared : words(r, 1024)}};
    const auto t = Clock::now();
    call(*session, "zelvane_put", args);
    const double took = seconds_since(t);
    if (i < window) first += took;
    if (i >= count - window) last += took;
  }
  return {first / window, last / window};
}

// The mean search after each round of `puts` puts, of new keys or of the
// keys there already with their own values.
double search_after(bool rewrite, size_t entries, size_t rounds, size_t puts) {
  auto session = tools::new_tool_session(store_new("main"));
  std::mt19937_64 r(11);
  std::vector<std::string> values;
  char key[64];
  for (size_t i = 0; i < entries; ++i) {
    values.push_back(words(r, 200) + (i % 100 == 0 ? " checksum" : ""));
    std::snprintf(key, sizeof key, "default:k%08zu", i);
    call(*session, "zelvane_put", {{"key", key}, {"value", values.back()}});
  }
  const ordered_json query = {{"text", "checksum"}};
  call(*session, "zelvane_search", query);
  size_t next = entries;
  double total = 0;
  for (size_t round = 0; round < rounds; ++round) {
    for (size_t p = 0; p < puts; ++p) {
      if (rewrite) {
        const size_t i = r() % entries;
        std::snprintf(key, sizeof key, "default:k%08zu", i);
        call(*session, "zelvane_put", {{"key", key}, {"value", values[i]}});
      } else {
        std::snprintf(key, sizeof key, "default:k%08zu", next++);
        call(*session, "zelvane_put", {{"key", key}, {"value", words(r, 200)}});
      }
    }
    const auto t = Clock::now();
    call(*session, "zelvane_search", query);
    total += seconds_since(t);
  }
  return total / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::printf("load average %.1f\n", load_average());
  RoundFigures same_first, same_last, same_ratio, distinct_ratio;
  for (int i = 0; i < rounds; ++i) {
    const auto [f, l] = put_growth(true, 10000, 100);
    const auto [df, dl] = put_growth(false, 10000, 100);
    same_first.add(f * 1e6);
    same_last.add(l * 1e6);
    same_ratio.add(l / f);
    distinct_ratio.add(dl / df);
  }
  std::printf("put of one value, first 100: %.1f / %.1f us\n", same_first.min(), same_first.median());
  std::printf("put of one value, last 100 of 10^4: %.1f / %.1f us\n", same_last.min(), same_last.median());
  std::printf("last / first, one value: %.2f / %.2f (goal <= 1.2)\n", same_ratio.min(), same_ratio.median());
  std::printf("last / first, distinct values: %.2f / %.2f\n", distinct_ratio.min(), distinct_ratio.median());
  std::printf("load average %.1f\n", load_average());

  RoundFigures fresh, rewritten, ratio;
  for (int i = 0; i < rounds; ++i) {
    const double w = search_after(true, 1000, 100, 50);
    const double n = search_after(false, 1000, 100, 50);
    rewritten.add(w * 1e6);
    fresh.add(n * 1e6);
    ratio.add(w / n);
  }
  std::printf("search after 50 new keys: %.1f / %.1f us\n", fresh.min(), fresh.median());
  std::printf("search after 50 rewrites: %.1f / %.1f us\n", rewritten.min(), rewritten.median());
  std::printf("rewrites / new keys: %.2f / %.2f (goal <= 2)\n", ratio.min(), ratio.median());
  std::printf("load average %.1f\n", load_average());
  return 0;
}
