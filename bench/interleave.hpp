#pragma once

// Comparisons that hold on a busy machine: the variants run in turn, round after round
// (A B C A B C ...), and each ratio is the median of the round-by-round ratios, so a drift of the
// machine's speed moves both sides of a ratio alike.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tarvin::bench {

struct Variant {
  std::string name;
  std::function<double()> run;  // one round; its figure (seconds, unless the bench says)
};

// figures[v][r]: variant v in round r.
inline std::vector<std::vector<double>> interleave(const std::vector<Variant>& variants,
                                                   int rounds) {
  std::vector<std::vector<double>> figures(variants.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t v = 0; v < variants.size(); ++v) figures[v].push_back(variants[v].run());
  }
  return figures;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The median over rounds of a[r] / b[r].
inline double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t r = 0; r < a.size() && r < b.size(); ++r) ratios.push_back(a[r] / b[r]);
  return median(ratios);
}

inline double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The load when the figures were taken, for the report.
inline void print_load() {
  double load[3] = {0, 0, 0};
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(file);
  }
  std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace tarvin::bench
