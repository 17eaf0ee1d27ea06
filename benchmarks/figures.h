// What the benchmark's parts share: medians with their spread, the rows they print, the cells
// of the tables in docs/benchmark.md, and ratios pair by pair.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Minimum, median and maximum of a set of figures.
struct Spread {
  double min, median, max;
};
inline Spread Of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty())
    return {0, 0, 0};
  return {values.front(), values[values.size() / 2], values.back()};
}

inline int emptyRows = 0; // figures no run could measure

// Prints a row of figures: its median, minimum and maximum.
inline void Row(const char *what, const std::vector<double> &values, const char *unit) {
  emptyRows += values.empty();
  Spread s = Of(values);
  std::printf("  %-44s %10.3f %10.3f %10.3f  %s\n", what, s.median, s.min, s.max, unit);
}

// A median with its spread, as the table shows it.
inline std::string Cell(const std::vector<double> &values, int decimals = 2) {
  if (values.empty())
    return "–";
  Spread s = Of(values);
  char text[96];
  std::snprintf(text, sizeof text, "%.*f (%.*f–%.*f)", decimals, s.median, decimals, s.min,
                decimals, s.max);
  return text;
}

// The figures of each run of a pair divided, first by second.
inline std::vector<double> Ratios(const std::vector<double> &over,
                                  const std::vector<double> &under) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(over.size(), under.size()); ++i)
    ratios.push_back(over[i] / under[i]);
  return ratios;
}

} // namespace bench
