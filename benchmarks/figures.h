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

// The differences of each run of a pair, first minus second.
inline std::vector<double> Differences(const std::vector<double> &over,
                                       const std::vector<double> &under) {
  std::vector<double> differences;
  for (std::size_t i = 0; i < std::min(over.size(), under.size()); ++i)
    differences.push_back(over[i] - under[i]);
  return differences;
}

// A goal the figures are held to, what a run measured of it and whether it was met; every part
// adds its own, and the table of them is written for the README.
struct Goal {
  std::string what, measured;
  bool met;
};
inline std::vector<Goal> goals;

// Holds the median of the figures to a bound: at most it, or (below) at least it.
inline void HoldTo(const std::string &what, const std::vector<double> &figures, double bound,
                   const char *unit, int decimals = 2) {
  if (figures.empty()) {
    goals.push_back({what, "not measured", false});
    return;
  }
  double median = Of(figures).median;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", decimals, median, unit);
  goals.push_back({what, text, median <= bound});
}

// The rows of the goals from the one at first on, in Markdown (a table's header is the README's).
inline std::string GoalRows(std::size_t first = 0) {
  std::string rows;
  for (std::size_t i = first; i < goals.size(); ++i)
    rows += "| " + goals[i].what + " | " + goals[i].measured + " | " +
            (goals[i].met ? "yes" : "**no**") + " |\n";
  return rows;
}

} // namespace bench
