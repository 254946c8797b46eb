// What the benchmarks that set our code against another program share beside
// the process timer (process_time.h): the command under measurement, the mean
// time of a body run in place, the number a peer prints, and a main that runs
// the registered benchmarks and then the ratios in a scratch directory removed
// at the end. Header only; every benchmark program is one file.
#pragma once

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "process_time.h"

namespace zelvane::bench {

// ZELVANE_COMMAND, else the `zelvane` of the .venv of the tree this program
// was built from.
inline std::string zelvane_command() {
  if (const char* named = std::getenv("ZELVANE_COMMAND"); named && *named) return named;
  return (std::filesystem::path(ZELVANE_BENCH_DIR) / ".." / ".venv" / "bin" / "zelvane").lexically_normal().string();
}

// Mean seconds of one call of `body`, called `runs` times.
template <typename Body>
double time_of(Body body, int runs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// The number the shell command prints first; 0 when it prints none.
inline double number_printed_by(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  double number = 0;
  if (!p || std::fscanf(p, "%lf", &number) != 1) number = 0;
  if (p) pclose(p);
  return number;
}

// Makes a directory from the mkdtemp `pattern` into `work`, runs the
// registered benchmarks, then `report`, and removes the directory.
template <typename Report>
int run_in_scratch_dir(int argc, char** argv, std::string pattern, std::filesystem::path& work, Report report) {
  if (!mkdtemp(pattern.data())) return 1;
  work = pattern;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  report();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return 0;
}

}  // namespace zelvane::bench
