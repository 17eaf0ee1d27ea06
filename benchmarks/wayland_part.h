// The benchmark's Wayland part: the program on a native headless sway (the layer's Wayland
// backend) against a bare EGL floor there, and the program's X11 build with the GLX floor on
// the same compositor's Xwayland, run by run in turn.
#pragma once

#include <string>

namespace bench {

// How much the part does: runs of each contender and frames in each frame run.
struct WaylandRuns {
  int frameRuns, frames, startRuns;
  int latencyRounds, latencySamples; // runs of each contender, and samples of each case in all
  int idleSeconds;                   // how long the program is watched while idle
  std::string toolkits;              // which toolkits' contenders to take (Toolkits())
};

// Measures frame cost, start-up and latency of the contenders with the programs in the build
// folder, prints the figures and gives them as a Markdown table for docs/benchmark.md (empty
// when no desktop could be started).
std::string RunWayland(const std::string &build, const WaylandRuns &runs);

} // namespace bench
