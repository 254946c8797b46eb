#include "base/line_diff.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace zelvane {

namespace {

// Lines as numbers, equal lines equal numbers; the marks say which lines of
// each side are not in the common subsequence.
struct Diff {
  std::vector<uint32_t> a;
  std::vector<uint32_t> b;
  std::vector<bool> removed;
  std::vector<bool> added;
  std::vector<int64_t> v1;
  std::vector<int64_t> v2;

  void run(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
    while (a0 < a1 && b0 < b1 && a[a0] == b[b0]) ++a0, ++b0;
    while (a0 < a1 && b0 < b1 && a[a1 - 1] == b[b1 - 1]) --a1, --b1;
    if (a0 == a1 || b0 == b1) {
      for (int64_t i = a0; i < a1; ++i) removed[i] = true;
      for (int64_t j = b0; j < b1; ++j) added[j] = true;
      return;
    }
    bisect(a0, a1, b0, b1);
  }

  // Finds the middle snake of the shortest path and diffs both sides of it.
  void bisect(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
    const int64_t n = a1 - a0;
    const int64_t m = b1 - b0;
    const int64_t max_d = (n + m + 1) / 2;
    const int64_t offset = max_d;
    const int64_t length = 2 * max_d + 2;
    v1.assign(static_cast<size_t>(length), -1);
    v2.assign(static_cast<size_t>(length), -1);
    v1[offset + 1] = 0;
    v2[offset + 1] = 0;
    const int64_t delta = n - m;
    const bool front = (delta % 2) != 0;
    int64_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (int64_t d = 0; d < max_d; ++d) {
      for (int64_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const int64_t k1o = offset + k1;
        int64_t x1 = (k1 == -d || (k1 != d && v1[k1o - 1] < v1[k1o + 1])) ? v1[k1o + 1] : v1[k1o - 1] + 1;
        int64_t y1 = x1 - k1;
        while (x1 < n && y1 < m && a[a0 + x1] == b[b0 + y1]) ++x1, ++y1;
        v1[k1o] = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const int64_t k2o = offset + delta - k1;
          if (k2o >= 0 && k2o < length && v2[k2o] != -1 && x1 >= n - v2[k2o]) return split(a0, a1, b0, b1, x1, y1);
        }
      }
      for (int64_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const int64_t k2o = offset + k2;
        int64_t x2 = (k2 == -d || (k2 != d && v2[k2o - 1] < v2[k2o + 1])) ? v2[k2o + 1] : v2[k2o - 1] + 1;
        int64_t y2 = x2 - k2;
        while (x2 < n && y2 < m && a[a1 - x2 - 1] == b[b1 - y2 - 1]) ++x2, ++y2;
        v2[k2o] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const int64_t k1o = offset + delta - k2;
          if (k1o >= 0 && k1o < length && v1[k1o] != -1) {
            const int64_t x1 = v1[k1o];
            const int64_t y1 = offset + x1 - k1o;
            if (x1 >= n - x2) return split(a0, a1, b0, b1, x1, y1);
          }
        }
      }
    }
    for (int64_t i = a0; i < a1; ++i) removed[i] = true;
    for (int64_t j = b0; j < b1; ++j) added[j] = true;
  }

  void split(int64_t a0, int64_t a1, int64_t b0, int64_t b1, int64_t x, int64_t y) {
    run(a0, a0 + x, b0, b0 + y);
    run(a0 + x, a1, b0 + y, b1);
  }
};

std::string range_text(size_t first, size_t count) {
  // An empty range names the line before it.
  const size_t start = count == 0 ? first : first + 1;
  if (count == 1) return std::to_string(start);
  return std::to_string(start) + "," + std::to_string(count);
}

}  // namespace

std::vector<std::string_view> split_lines_keep_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<DiffLine> diff_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  Diff d;
  std::unordered_map<std::string_view, uint32_t> ids;
  auto id_of = [&ids](std::string_view line) {
    return ids.emplace(line, static_cast<uint32_t>(ids.size())).first->second;
  };
  d.a.reserve(a.size());
  d.b.reserve(b.size());
  for (auto line : a) d.a.push_back(id_of(line));
  for (auto line : b) d.b.push_back(id_of(line));
  d.removed.assign(a.size(), false);
  d.added.assign(b.size(), false);
  d.run(0, static_cast<int64_t>(a.size()), 0, static_cast<int64_t>(b.size()));

  std::vector<DiffLine> out;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && d.removed[i]) {
      out.push_back({DiffOp::kDelete, a[i++]});
    } else if (j < b.size() && d.added[j]) {
      out.push_back({DiffOp::kInsert, b[j++]});
    } else {
      out.push_back({DiffOp::kEqual, a[i]});
      ++i, ++j;
    }
  }
  return out;
}

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label, size_t context) {
  const auto script = diff_lines(split_lines_keep_ends(old_text), split_lines_keep_ends(new_text));
  std::string out;
  size_t at = 0;
  // The old and new line index of each script position.
  std::vector<size_t> old_at(script.size() + 1), new_at(script.size() + 1);
  for (size_t k = 0, o = 0, n = 0; k <= script.size(); ++k) {
    old_at[k] = o;
    new_at[k] = n;
    if (k == script.size()) break;
    if (script[k].op != DiffOp::kInsert) ++o;
    if (script[k].op != DiffOp::kDelete) ++n;
  }
  while (at < script.size()) {
    while (at < script.size() && script[at].op == DiffOp::kEqual) ++at;
    if (at == script.size()) break;
    const size_t begin = at >= context ? at - context : 0;
    // Extend over changes whose context would touch.
    size_t end = at;
    for (;;) {
      while (end < script.size() && script[end].op != DiffOp::kEqual) ++end;
      size_t equal = end;
      while (equal < script.size() && script[equal].op == DiffOp::kEqual) ++equal;
      if (equal < script.size() && equal - end <= 2 * context) {
        end = equal;
        continue;
      }
      end = std::min(script.size(), end + context);
      break;
    }
    if (out.empty()) out = "--- " + std::string(old_label) + "\n+++ " + std::string(new_label) + "\n";
    const size_t old_count = old_at[end] - old_at[begin];
    const size_t new_count = new_at[end] - new_at[begin];
    out += "@@ -" + range_text(old_at[begin], old_count) + " +" + range_text(new_at[begin], new_count) + " @@\n";
    for (size_t k = begin; k < end; ++k) {
      out.push_back(static_cast<char>(script[k].op));
      out.append(script[k].text);
      if (script[k].text.empty() || script[k].text.back() != '\n') out += "\n\\ No newline at end of file\n";
    }
    at = end;
  }
  return out;
}

}  // namespace zelvane
