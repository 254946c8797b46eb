// What the benchmarks that time alternating rounds themselves share: the
// machine's load average beside their figures, and the min / median of a
// figure over the rounds.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zelvane {

// The one-minute load average (0 when it cannot be read).
inline double load_average() {
  double one = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

// One figure over the rounds; at least one value before min or median.
struct RoundFigures {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double min() const { return *std::min_element(values.begin(), values.end()); }
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

}  // namespace zelvane
