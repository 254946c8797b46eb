// The Myers line diff and its unified rendering, against GNU diff -u as the
// oracle for hunk headers, joining and missing final line feeds.
#include "base/line_diff.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace zelvane {
namespace {

std::string gnu_diff(const std::string& a, const std::string& b) {
  char dir[] = "/tmp/zelvane-diff-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return "mkdtemp failed";
  const std::string pa = std::string(dir) + "/a", pb = std::string(dir) + "/b";
  std::ofstream(pa, std::ios::binary) << a;
  std::ofstream(pb, std::ios::binary) << b;
  const std::string cmd = "diff -u --label a/f --label b/f " + pa + " " + pb;
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  std::remove(pa.c_str());
  std::remove(pb.c_str());
  ::rmdir(dir);
  return out;
}

std::string numbered(int from, int to, int skip = -1) {
  std::string s;
  for (int i = from; i <= to; ++i) {
    if (i != skip) s += "line " + std::to_string(i) + "\n";
  }
  return s;
}

TEST(LineDiff, MatchesGnuDiffOnItsCases) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
  };
  std::string far = numbered(1, 60);
  far.replace(far.find("line 5\n"), 7, "five\n");
  far.replace(far.find("line 50\n"), 8, "fifty\n");
  std::string near = numbered(1, 30);
  near.replace(near.find("line 10\n"), 8, "ten\n");
  near.replace(near.find("line 15\n"), 8, "fifteen\n");
  const Case cases[] = {
      {"new file", "", "a\nb\nc\n"},
      {"one change", "a\nb\nc\n", "a\nx\nc\n"},
      {"two hunks", numbered(1, 60), far},
      {"joined hunks", numbered(1, 30), near},
      {"deleted line", numbered(1, 20), numbered(1, 20, 7)},
      {"no final line feed", "a\nb", "a\nb\nc"},
      {"line feed added", "a\nb", "a\nb\n"},
      {"all removed", "a\nb\n", ""},
      {"crlf", "a\r\nb\r\n", "a\nb\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unified_diff(c.a, c.b, "a/f", "b/f"), gnu_diff(c.a, c.b)) << c.name;
  }
  EXPECT_EQ(unified_diff("same\n", "same\n", "a/f", "b/f"), "");
}

TEST(LineDiff, ScriptIsMinimalAndRebuildsBothSides) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> pool{"a\n", "b\n", "c\n", "d\n"};
    std::vector<std::string> a_lines, b_lines;
    for (int i = static_cast<int>(rng() % 30); i > 0; --i) a_lines.push_back(pool[rng() % pool.size()]);
    for (int i = static_cast<int>(rng() % 30); i > 0; --i) b_lines.push_back(pool[rng() % pool.size()]);
    const std::vector<std::string_view> a(a_lines.begin(), a_lines.end()), b(b_lines.begin(), b_lines.end());
    const auto script = diff_lines(a, b);
    std::string old_side, new_side;
    size_t changes = 0;
    for (const DiffLine& l : script) {
      if (l.op != DiffOp::kInsert) old_side += l.text;
      if (l.op != DiffOp::kDelete) new_side += l.text;
      changes += l.op != DiffOp::kEqual;
    }
    std::string want_a, want_b;
    for (auto& l : a_lines) want_a += l;
    for (auto& l : b_lines) want_b += l;
    ASSERT_EQ(old_side, want_a);
    ASSERT_EQ(new_side, want_b);
    // Minimal: the length of a longest common subsequence by dynamic programming.
    std::vector<std::vector<size_t>> lcs(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = a.size(); i-- > 0;) {
      for (size_t j = b.size(); j-- > 0;) {
        lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
      }
    }
    ASSERT_EQ(changes, a.size() + b.size() - 2 * lcs[0][0]);
  }
}

}  // namespace
}  // namespace zelvane
