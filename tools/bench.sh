#!/usr/bin/env bash
# Builds in Release and measures frames, start-up, idle and memory against the floor and,
# when mingw-w64 and Wine are there, the Windows build under Wine. A full run writes its
# results into the README (a table) and docs/frame-cost.png (a plot).
# usage: tools/bench.sh [--quick] [--only PART,...]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh gnuplot-nox
cmake --preset release >/dev/null
cmake --build --preset release
wine=()
if command -v x86_64-w64-mingw32-g++ >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
  cmake --preset windows >/dev/null && cmake --build --preset windows && wine=(--wine build/windows/tamsivora.exe)
fi
build/release/bench build/release "$@" "${wine[@]}"
[ $# -gt 0 ] && exit 0 # a quick, smoke or partial run leaves the README as it is

# The plot: frame cost against the number of pixels.
gnuplot <<PLOT
set terminal pngcairo size 720,420 font "DejaVu Sans,10"
set output "docs/frame-cost.png"
set title "Wall time per frame with the sphere shown (median)"
set xlabel "pixels in the client area (millions)"
set ylabel "ms per frame"
set key top left
set grid
set yrange [0:*]
plot "build/release/bench-frames.dat" using (\$1/1e6):2 with linespoints title "program", \
     "" using (\$1/1e6):3 with linespoints title "floor (bare Xlib and GLX)", \
     "" using (\$1/1e6):4 with linespoints title "Windows build under Wine"
PLOT

# The table, with the machine it came from, between its two markers in the README.
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }
{
  echo "<!-- benchmark results: written by tools/bench.sh -->"
  echo "Measured $(date -u +%Y-%m-%d) on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
    "$(nproc) cores, Mesa $(version libgl1-mesa-dri) (llvmpipe), Wine $(version wine64)," \
    "Xvfb; medians with the minimum and maximum of the runs in brackets."
  echo
  cat build/release/bench-results.md
  echo
  echo "![Frame cost against pixels](docs/frame-cost.png)"
  echo "<!-- end of benchmark results -->"
} >build/release/bench-section.md
awk -v section=build/release/bench-section.md '
  /^<!-- benchmark results/ { while ((getline line < section) > 0) print line; skip = 1; next }
  /^<!-- end of benchmark results -->/ { skip = 0; next }
  !skip' README.md >build/release/README.new && mv build/release/README.new README.md
echo "The results are in README.md and docs/frame-cost.png."
