// Terminal rendering against its baselines in one run:
//  - the history graph of 10^4 commits with forks and merges, rendered and
//    written out, against `git log --graph --oneline --all` on a repository
//    of the same shape (made with `git fast-import` in a temporary folder);
//  - a key listing of 10^4 rows rendered for a terminal 100 columns wide,
//    against the plain aligned lines a pipe gets.
// After the timings it prints the ratios the goals are stated in.
//   bench_render [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "render/history_graph.h"
#include "render/tables.h"

namespace zelvane::render {
namespace {

constexpr int kCommits = 10'000;
constexpr int kRows = 10'000;

// One commit of the synthetic history, oldest first: a main line where every
// tenth commit forks a branch of three commits that is merged back five main
// commits later.
struct Node {
  std::vector<int> parents;
  std::string message;
};

std::vector<Node> history() {
  std::vector<Node> nodes;
  std::vector<std::pair<int, int>> open;  // (branch tip, main commits left before its merge)
  int main_tip = -1;
  while (static_cast<int>(nodes.size()) < kCommits) {
    int main_count = static_cast<int>(nodes.size());
    if (main_count % 10 == 0 && main_tip >= 0) {
      int tip = main_tip;
      for (int i = 0; i < 3 && static_cast<int>(nodes.size()) < kCommits; ++i) {
        nodes.push_back({{tip}, "branch work " + std::to_string(i)});
        tip = static_cast<int>(nodes.size()) - 1;
      }
      open.emplace_back(tip, 5);
    }
    Node n;
    if (main_tip >= 0) n.parents.push_back(main_tip);
    n.message = "decision " + std::to_string(nodes.size());
    for (auto& [tip, left] : open) {
      if (--left == 0 && n.parents.size() < 2) {
        n.parents.push_back(tip);
        n.message = "merge work";
      }
    }
    std::erase_if(open, [](const auto& o) { return o.second <= 0; });
    nodes.push_back(std::move(n));
    main_tip = static_cast<int>(nodes.size()) - 1;
  }
  return nodes;
}

std::string hex_id(int i) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", i + 1);
  return buf;
}

// The graph value the executor gives `log --graph`, newest first.
Json graph_json(const std::vector<Node>& nodes) {
  Json graph = Json::object();
  Json commits = Json::array();
  std::vector<int> children(nodes.size(), 0);
  for (const Node& n : nodes)
    for (int p : n.parents) ++children[static_cast<size_t>(p)];
  for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
    Json parents = Json::array();
    for (int p : nodes[static_cast<size_t>(i)].parents) parents.push_back(hex_id(p));
    commits.push_back({{"commit", hex_id(i)}, {"parents", parents}, {"seq", i}, {"message", nodes[i].message},
                       {"changes", 1}, {"by", "agent-a"}, {"fork_point", children[static_cast<size_t>(i)] >= 2}});
  }
  graph["commits"] = commits;
  graph["omitted"] = 0;
  graph["branches"] = Json::array({Json{{"name", "main"}, {"head", hex_id(kCommits - 1)}, {"is_default", true}}});
  graph["discarded"] = Json::array();
  return graph;
}

// A repository of the same shape, made once.
const std::filesystem::path& git_repo(const std::vector<Node>& nodes) {
  static std::filesystem::path dir = [&] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvane-bench-git-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::path d = pattern;
    std::string init = "git init -q " + d.native();
    if (std::system(init.c_str()) != 0) std::abort();
    std::string cmd = "git -C " + d.native() + " fast-import --quiet";
    FILE* in = ::popen(cmd.c_str(), "w");
    for (size_t i = 0; i < nodes.size(); ++i) {
      const std::string& msg = nodes[i].message;
      std::fprintf(in, "commit refs/heads/main\nmark :%zu\ncommitter A <a@x> %zu +0000\ndata %zu\n%s\n", i + 1,
                   1700000000 + i, msg.size(), msg.c_str());
      if (!nodes[i].parents.empty()) std::fprintf(in, "from :%d\n", nodes[i].parents[0] + 1);
      if (nodes[i].parents.size() > 1) std::fprintf(in, "merge :%d\n", nodes[i].parents[1] + 1);
      std::fprintf(in, "\n");
    }
    if (::pclose(in) != 0) std::abort();
    // Removed at exit; the copy outlives every static.
    static const auto* made = new std::filesystem::path(d);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*made, ignored);
    });
    return d;
  }();
  return dir;
}

void write_out(const std::vector<std::string>& lines, FILE* sink) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), sink);
}

FILE* dev_null() {
  static FILE* f = std::fopen("/dev/null", "w");
  return f;
}

void BM_LogGraphRendered(benchmark::State& state) {
  static const Json graph = graph_json(history());
  TermStyle style;
  style.unicode = true;
  style.colour = true;
  style.escape_controls = true;
  style.width = 100;
  for (auto _ : state) write_out(render_log_graph(graph, style), dev_null());
}
BENCHMARK(BM_LogGraphRendered)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitLogGraph(benchmark::State& state) {
  static const std::filesystem::path& repo = git_repo(history());
  std::string cmd = "git -C " + repo.native() + " log --graph --oneline --all -n 10000 > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("git log failed");
}
BENCHMARK(BM_GitLogGraph)->Unit(benchmark::kMillisecond)->UseRealTime();

OperationOutput listing() {
  OperationOutput out;
  out.json = Json::object();
  Json keys = Json::array();
  for (int i = 0; i < kRows; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "proj:note:%05d", i);
    std::string value = "a decision an agent wrote down, number " + std::to_string(i) +
                        (i % 3 == 0 ? std::string(120, 'x') : std::string());
    keys.push_back({{"key", key}, {"value", value}});
    out.lines.push_back(std::string(key) + "  " + value);
  }
  out.json["keys"] = std::move(keys);
  return out;
}

void BM_LsRenderedWidth100(benchmark::State& state) {
  static const OperationOutput out = listing();
  TermStyle style;
  style.width = 100;
  style.unicode = true;
  style.colour = true;
  style.escape_controls = true;
  for (auto _ : state) write_out(render_keys_lines(out, false, style), dev_null());
}
BENCHMARK(BM_LsRenderedWidth100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The executor's lines as a pipe gets them.
void BM_LsPlainLines(benchmark::State& state) {
  static const OperationOutput out = listing();
  for (auto _ : state) write_out(render_keys_lines(out, false, TermStyle{}), dev_null());
}
BENCHMARK(BM_LsPlainLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    auto ratio = [&](const char* a, const char* b) {
      auto x = times_.find(a), y = times_.find(b);
      if (x == times_.end() || y == times_.end() || y->second == 0) return;
      std::printf("%s / %s = %.2f\n", a, b, x->second / y->second);
    };
    ratio("BM_LogGraphRendered", "BM_GitLogGraph");
    ratio("BM_LsRenderedWidth100", "BM_LsPlainLines");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace zelvane::render

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zelvane::render::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
