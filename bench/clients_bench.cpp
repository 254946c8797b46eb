// Client registration and project set-up, each against its peer in the same
// run, with the ratios printed at the end:
//   - apply_client_entry planning the entry into a 1 MiB JSONC file, against
//     jsonc-parser's modify and applyEdits on the same text, both timed in
//     their own process over 200 rounds (bench/jsonc: `npm ci` there first);
//   - render_change_diff of a 20,000-line file with 200 scattered one-line
//     changes, against GNU `diff -u` as a process less its own time on two
//     empty files;
//   - `zelvane init --dry-run` with a fake client whose status command sleeps
//     50 ms for every registry client that has one, against the same commands
//     run one after another by a shell script;
//   - `zelvane init` with no client installed, and `zelvane init --project
//     --all` in a repository whose three instruction files carry the block,
//     against `/usr/bin/python3 -c pass` (ZELVANE_COMMAND, else the .venv of
//     the tree this program was built in).
//   bench_clients
// Files go to a fresh directory under /tmp, removed at the end.

#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/file_change.h"
#include "clients/registry.h"
#include "clients/server_entry.h"
#include "processes.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;
using bench::time_of;

fs::path g_work;

std::string jsonc_mib() {
  std::string text = "{\n  // servers of this machine\n  \"mcpServers\": {\n";
  for (int n = 0; text.size() < (1u << 20); ++n) {
    text += "    \"server-" + std::to_string(n) + "\": { \"command\": \"/usr/bin/tool\", \"args\": [\"serve\", \"" +
            std::to_string(n) + "\"] }, // number " + std::to_string(n) + "\n";
  }
  text += "  },\n}\n";
  return text;
}

std::string numbered_lines(bool changed) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += (changed && i % 100 == 50) ? "changed line " + std::to_string(i) + "\n"
                                       : "line " + std::to_string(i) + " of the file\n";
  }
  return text;
}

clients::ClientFile cursor_file() { return *clients::find_client("cursor")->file; }

void BM_ApplyClientEntry(benchmark::State& state) {
  const fs::path file = g_work / "servers.jsonc";
  std::ofstream(file) << jsonc_mib();
  const auto settings = cursor_file();
  for (auto _ : state) benchmark::DoNotOptimize(clients::apply_client_entry(settings, file, {"/opt/z/zelvane", {}}));
}
BENCHMARK(BM_ApplyClientEntry)->Unit(benchmark::kMillisecond);

void BM_RenderChangeDiff(benchmark::State& state) {
  clients::FileChange change{"f.txt", "f.txt", {}, numbered_lines(true), numbered_lines(false),
                             clients::ChangeKind::kUpdate};
  for (auto _ : state) benchmark::DoNotOptimize(clients::render_change_diff(change));
}
BENCHMARK(BM_RenderChangeDiff)->Unit(benchmark::kMillisecond);

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

void report_ratios() {
  std::printf("\n--- ratios (ours / peer, one run) ---\n");
  const fs::path file = g_work / "servers.jsonc";
  std::ofstream(file) << jsonc_mib();
  const auto settings = cursor_file();
  const double ours = time_of([&] { benchmark::DoNotOptimize(clients::apply_client_entry(settings, file, {"/opt/z/zelvane", {}})); }, 200);
  const std::string script = std::string(ZELVANE_BENCH_DIR) + "/jsonc/modify.mjs";
  const double peer = bench::number_printed_by("node " + script + " " + file.native() + " 200 2>/dev/null");
  if (peer > 0) {
    std::printf("apply_client_entry 1 MiB JSONC: ours %.2f ms, jsonc-parser %.2f ms, ratio %.3f (goal <= 0.5)\n",
                ours * 1e3, peer * 1e3, ours / peer);
  } else {
    std::printf("apply_client_entry 1 MiB JSONC: ours %.2f ms; jsonc-parser did not run (npm ci in bench/jsonc)\n",
                ours * 1e3);
  }

  const std::string old_text = numbered_lines(false), new_text = numbered_lines(true);
  const clients::FileChange change{"f.txt", "f.txt", {}, new_text, old_text, clients::ChangeKind::kUpdate};
  const double diff = time_of([&] { benchmark::DoNotOptimize(clients::render_change_diff(change)); }, 50);
  std::ofstream(g_work / "old.txt") << old_text;
  std::ofstream(g_work / "new.txt") << new_text;
  std::ofstream(g_work / "empty1") << "";
  std::ofstream(g_work / "empty2") << "";
  const double gnu = seconds_of({"/usr/bin/diff", "-u", (g_work / "old.txt").native(), (g_work / "new.txt").native()}, 50) -
                     seconds_of({"/usr/bin/diff", "-u", (g_work / "empty1").native(), (g_work / "empty2").native()}, 50);
  std::printf("render_change_diff 20,000 lines, 200 changes: ours %.2f ms, diff -u %.2f ms, ratio %.2f (goal <= 2)\n",
              diff * 1e3, gnu * 1e3, diff / gnu);

  const std::string command = bench::zelvane_command();
  const fs::path home = g_work / "home", bin = g_work / "bin";
  fs::create_directories(home);
  fs::create_directories(bin);
  setenv("ZELVANE_HOME", home.c_str(), 1);
  setenv("PATH", "/usr/bin:/bin", 1);
  const double bare = seconds_of({command, "init"}, 20);
  const double python = seconds_of({"/usr/bin/python3", "-c", "pass"}, 20);
  std::printf("zelvane init, no client installed: %.1f ms, python3 -c pass %.1f ms, ratio %.2f (goal <= 1.5)\n",
              bare * 1e3, python * 1e3, bare / python);

  const fs::path repo = g_work / "repo";
  fs::create_directories(repo / ".git");
  for (const char* name : {"AGENTS.md", "CLAUDE.md", "GEMINI.md"}) std::ofstream(repo / name) << "# Notes\n";
  if (chdir(repo.c_str()) != 0) return;
  (void)seconds_of({command, "init", "--project", "--all"}, 1);  // the block in place: later runs are up to date
  const double project = seconds_of({command, "init", "--project", "--all"}, 20);
  std::printf("zelvane init --project --all, three files: %.1f ms, python3 -c pass %.1f ms, ratio %.2f (goal <= 1.5)\n",
              project * 1e3, python * 1e3, project / python);

  std::string serial = "#!/bin/sh\n";
  int fakes = 0;
  for (const auto& c : clients::registry_clients()) {
    if (!c.cli || !c.cli->status) continue;
    write_script(bin / c.cli->binary, "sleep 0.05\n");
    serial += (bin / c.cli->binary).native() + " status\n";
    ++fakes;
  }
  write_script(g_work / "serial.sh", serial);
  setenv("PATH", (bin.native() + ":/usr/bin:/bin").c_str(), 1);
  const double dry = seconds_of({command, "init", "--dry-run"}, 5);
  const double shell = seconds_of({(g_work / "serial.sh").native()}, 5);
  std::printf("zelvane init --dry-run, %d status commands of 50 ms: %.0f ms, the same from sh %.0f ms, ratio %.2f "
              "(goal <= 1.2)\n",
              fakes, dry * 1e3, shell * 1e3, dry / shell);
}

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  return zelvane::bench::run_in_scratch_dir(argc, argv, "/tmp/zelvane-bench-clients-XXXXXX", zelvane::g_work,
                                            zelvane::report_ratios);
}
