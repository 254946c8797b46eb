// Runs the b3sum tool, the BLAKE3 oracle of the tests, over some bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelvane::test {

// The lowercase hex of the first `length` bytes of the BLAKE3 hash of `bytes`.
inline std::string b3sum_hex(const std::string& bytes, int length = 32) {
  char path[] = "/tmp/zelvane-b3sum-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  std::string cmd = "b3sum --no-names -l " + std::to_string(length) + " " + path;
  FILE* p = popen(cmd.c_str(), "r");
  char out[160] = {};
  EXPECT_NE(fgets(out, sizeof out, p), nullptr);
  pclose(p);
  unlink(path);
  std::string hex(out);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  return hex;
}

}  // namespace zelvane::test
