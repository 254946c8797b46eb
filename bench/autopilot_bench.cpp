// The autopilot file and the risky-command rules, each against its peer in
// the same run, with the ratios printed at the end:
//   - set_autopilot_enabled on a 1 MiB autopilot-shaped file (comments and
//     tables) against tomlkit's parse, assignment and dumps, both timed in
//     their own process (Python's timeit, Debian's python3-tomlkit);
//   - first_matching_rule on a 16 KiB adversarial command with 50 project
//     patterns and the built-in rules, against `grep -E -c -i -f patterns`
//     over the same line (a whole grep process per search);
//   - `zelvane autopilot check "git push --force x"` as a whole process
//     against `/usr/bin/python3 -c pass` (ZELVANE_COMMAND, else the .venv of
//     the tree this program was built in).
//   bench_autopilot
// Files go to a fresh directory under /tmp, removed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "persist/autopilot_file.h"
#include "processes.h"
#include "records/risky_rules.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;
using bench::time_of;

fs::path g_work;

std::string autopilot_shaped_file() {
  std::string text = "# Autopilot for this repository.\n";
  int n = 0;
  while (text.size() < (1u << 20)) {
    text += "# Section " + std::to_string(n) + ": what the settings below are for, in a few words.\n";
    text += "[table_" + std::to_string(n) + "]\nname = \"value " + std::to_string(n) +
            "\"  # a comment\nlist = [1, 2, 3]\n\n";
    ++n;
  }
  return text;
}

// 50 patterns that look for words the command almost holds, so every rule
// scans the whole searched text.
std::vector<std::string> project_patterns() {
  std::vector<std::string> out;
  for (int i = 0; i < 50; ++i) out.push_back("(^|[\\s;&|])deploy" + std::to_string(i) + "\\s+--prod\\b");
  return out;
}

std::string adversarial_command() {
  std::string command;
  while (command.size() < 16384) command += "deploy --pro rm -r git push -- npm ls ";
  command.resize(16384);
  return command;
}

void BM_SetAutopilotEnabled(benchmark::State& state) {
  const std::string text = autopilot_shaped_file();
  for (auto _ : state) {
    auto out = set_autopilot_enabled(text, false);
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SetAutopilotEnabled)->Unit(benchmark::kMillisecond);

void BM_FirstMatchingRule(benchmark::State& state) {
  auto rules = toml::compile_project_rules(project_patterns(), {});
  const std::string command = adversarial_command();
  for (auto _ : state) benchmark::DoNotOptimize(toml::first_matching_rule(*rules, command));
}
BENCHMARK(BM_FirstMatchingRule)->Unit(benchmark::kMicrosecond);

void report_ratios() {
  std::printf("\n--- ratios (ours / peer, one run) ---\n");
  const std::string text = autopilot_shaped_file();
  const fs::path file = g_work / "autopilot.toml";
  std::ofstream(file) << text;
  static std::string s_text;
  s_text = text;
  const double ours = time_of([] { benchmark::DoNotOptimize(set_autopilot_enabled(s_text, false)); }, 20);
  const std::string script =
      "import sys, timeit, tomlkit\n"
      "text = open(sys.argv[1]).read()\n"
      "def edit():\n"
      "    doc = tomlkit.parse(text)\n"
      "    doc['enabled'] = False\n"
      "    tomlkit.dumps(doc)\n"
      "print(min(timeit.repeat(edit, number=1, repeat=3)))\n";
  const fs::path py = g_work / "tomlkit_edit.py";
  std::ofstream(py) << script;
  const double peer = bench::number_printed_by("/usr/bin/python3 " + py.native() + " " + file.native());
  std::printf("set_autopilot_enabled 1 MiB: ours %.3f ms, tomlkit %.1f ms, ratio %.4f (goal <= 0.05)\n",
              ours * 1e3, peer * 1e3, peer > 0 ? ours / peer : 0.0);

  static toml::RiskyRuleSet s_rules = toml::compile_project_rules(project_patterns(), {});
  static std::string s_command = adversarial_command();
  const double match = time_of([] { benchmark::DoNotOptimize(toml::first_matching_rule(*s_rules, s_command)); },
                               200);
  std::string patterns_text;
  for (const auto& r : *s_rules) patterns_text += r.pattern + "\n";
  std::ofstream(g_work / "patterns") << patterns_text;
  std::ofstream(g_work / "line") << s_command << "\n";
  const double grep = seconds_of({"/usr/bin/grep", "-E", "-c", "-i", "-f", (g_work / "patterns").native(),
                                  (g_work / "line").native()},
                                 50);
  std::printf("first_matching_rule 16 KiB, 57 rules: ours %.1f us, grep -E -c -i -f %.1f us, ratio %.3f (goal <= 1)\n",
              match * 1e6, grep * 1e6, match / grep);

  const std::string command = bench::zelvane_command();
  const double check = seconds_of({command, "autopilot", "check", "git push --force x"}, 30);
  const double python = seconds_of({"/usr/bin/python3", "-c", "pass"}, 30);
  std::printf("zelvane autopilot check: %.1f ms, python3 -c pass %.1f ms, ratio %.2f (goal <= 1.3)\n",
              check * 1e3, python * 1e3, check / python);
}

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  return zelvane::bench::run_in_scratch_dir(argc, argv, "/tmp/zelvane-bench-autopilot-XXXXXX", zelvane::g_work,
                                            zelvane::report_ratios);
}
