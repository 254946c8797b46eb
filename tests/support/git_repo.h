// Repositories made by the real git program for the tests of git's readers:
// git run in a directory with a fixed identity and no user or system config,
// its output captured, and files written. Header-only; gtest assertions.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_env.h"

namespace zelvane::testing {

inline std::string git_command(const std::filesystem::path& dir, const std::string& args) {
  return "cd '" + dir.native() +
         "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 "
         "GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.com "
         "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.com git " +
         args;
}

// Runs a git command in `dir`; a failure fails the test.
inline void git(const std::filesystem::path& dir, const std::string& args) {
  const std::string command = git_command(dir, args) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// What a git command prints in `dir`, and whether it succeeded.
inline std::pair<std::string, bool> git_output(const std::filesystem::path& dir, const std::string& args) {
  const std::string command = git_command(dir, args) + " 2>/dev/null";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", false};
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return {out, pclose(pipe) == 0};
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes `file` and commits it with the file's name as message.
inline void commit_file(const std::filesystem::path& dir, const std::string& file) {
  write_file(dir / file, file + "\n");
  git(dir, "add " + file);
  git(dir, "commit -q -m " + file);
}

// A repository with one commit on branch main, at `dir` (created).
inline void make_git_repo(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  git(dir, "init -q -b main");
  commit_file(dir, "README");
}

}  // namespace zelvane::testing
