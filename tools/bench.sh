#!/usr/bin/env bash
# Builds in Release and measures frames, start-up, idle, memory and the latency from input to
# the screen against the floor, beside the same program written with GTK 3, GTK 4, Qt 5, FLTK and
# freeglut and, when mingw-w64 and Wine are there, the Windows build under Wine; start-up with
# the screen-reader bridge off, with no bus and with a bus; then frames, start-up and latency on
# Wayland. A full run writes its results into docs/benchmark.md (the tables) and two plots,
# docs/frame-cost.png and docs/latency.png, and the goals with the toolkits' medians into
# README.md; a full run of the screen-reader or the Wayland part alone (--only screenreaders,
# --only wayland) writes its table only. --toolkits gtk3,qt5 takes only those (- for none).
# usage: tools/bench.sh [--quick] [--only PART,...]
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/lib.sh"
# The toolkits the program is measured against, each written with it in benchmarks/contenders/.
tools/setup.sh gnuplot-nox libgtk-3-dev libgtk-4-dev qtbase5-dev qtwayland5 libfltk1.3-dev \
  freeglut3-dev
build release
wine=()
if command -v x86_64-w64-mingw32-g++ >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
  build windows && wine=(--wine build/windows/tamsivora.exe)
fi
build/release/bench build/release "$@" "${wine[@]}"

# The Wayland table, with the desktops it came from, between its own markers in docs/benchmark.md.
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }
wayland_section() {
  {
    echo "<!-- wayland benchmark results: written by tools/bench.sh, also with --only wayland -->"
    echo "On Wayland, measured $(date -u +%Y-%m-%d) on" \
      "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) cores: sway $(version sway)" \
      "(wlroots $(version libwlroots10), its pixman renderer, one headless 1280×1024 output at 60 Hz)," \
      "Xwayland $(version xwayland), Mesa $(version libegl-mesa0) (llvmpipe, in shared memory);" \
      "every window floating with a 952×722 client area; medians with the minimum and maximum of" \
      "the runs in brackets."
    echo
    cat build/release/bench-wayland.md
    echo "<!-- end of wayland benchmark results -->"
  } >build/release/bench-wayland-section.md
}

# The screen-reader table, with what it ran on, between its own markers in docs/benchmark.md.
screenreaders_section() {
  {
    echo "<!-- screen reader benchmark results: written by tools/bench.sh, also with --only screenreaders -->"
    echo "With the screen-reader bridge, measured $(date -u +%Y-%m-%d) on" \
      "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) cores, Xvfb:" \
      "at-spi2-core $(version at-spi2-core), dbus $(version dbus-daemon), libsystemd" \
      "$(version libsystemd0); medians with the minimum and maximum of the runs in brackets."
    echo
    cat build/release/bench-screenreaders.md
    echo "<!-- end of screen reader benchmark results -->"
  } >build/release/bench-screenreaders-section.md
}

# Splices a section into a document (docs/benchmark.md unless named) between the lines that
# start with its two markers.
splice() {
  local document="${4:-docs/benchmark.md}"
  if ! grep -q "^$2" "$document"; then
    echo "tools/bench.sh: $document has no line starting with $2" >&2
    return 1
  fi
  awk -v section="$1" -v start="$2" -v end="$3" '
    index($0, start) == 1 { while ((getline line < section) > 0) print line; skip = 1; next }
    index($0, end) == 1 { skip = 0; next }
    !skip' "$document" >build/release/splice.new && mv build/release/splice.new "$document"
}

# The goals, of the last full run of the parts on X11 and of the Wayland part, and the program
# beside the toolkits on X11, medians alone, in the README.
readme() {
  {
    echo "<!-- performance: written by tools/bench.sh -->"
    echo "Measured $(date -u +%Y-%m-%d) on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
      "$(nproc) cores, Mesa's llvmpipe, on Xvfb and on a headless sway; medians of runs taken in" \
      "turn, ratios pair by pair."
    echo
    echo "| goal | measured (median) | met |"
    echo "|---|---|---|"
    cat build/release/bench-goals-x11.md build/release/bench-goals-wayland.md 2>/dev/null || true
    if [ -s build/release/bench-toolkits-brief.md ]; then
      echo
      echo "On X11, beside the toolkits (each one's ratio to the program in brackets):"
      echo
      cat build/release/bench-toolkits-brief.md
    fi
    echo "<!-- end of performance -->"
  } >build/release/bench-readme.md
  splice build/release/bench-readme.md "<!-- performance" "<!-- end of performance -->" README.md
}

# A quick, smoke or partial run leaves docs/benchmark.md as it is, but for a full run of the
# screen-reader or the Wayland part, whose table it writes.
quick=false only=
for ((i = 1; i <= $#; i++)); do
  case "${!i}" in
  --quick | --smoke) quick=true ;;
  --only) next=$((i + 1)) && only="${!next:-}" ;;
  esac
done
if [ $# -gt 0 ]; then
  if ! $quick && [[ ",$only," == *,screenreaders,* ]]; then
    screenreaders_section
    splice build/release/bench-screenreaders-section.md "<!-- screen reader benchmark results" \
      "<!-- end of screen reader benchmark results -->"
    echo "The screen-reader results are in docs/benchmark.md."
  fi
  if ! $quick && [[ ",$only," == *,wayland,* ]]; then
    wayland_section
    splice build/release/bench-wayland-section.md "<!-- wayland benchmark results" \
      "<!-- end of wayland benchmark results -->"
    readme
    echo "The Wayland results are in docs/benchmark.md and README.md."
  fi
  exit 0
fi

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

# The plot of latencies: for each case, the share of the samples whose change was on the
# screen by a given time, one curve per contender.
gnuplot <<PLOT
set terminal pngcairo size 1000,760 font "DejaVu Sans,10"
set output "docs/latency.png"
array cases[4] = ["toggle by Return, Edit menu open", "toggle by a click on gluSphere()", \
                  "pop-up on a click on Edit", "resize by XConfigureWindow, no window manager"]
set multiplot layout 2,2 title "Latency from input to the screen (each step is one sample)"
set xlabel "ms from the input (or the resize request) to the change on the screen"
set ylabel "share of the samples"
set yrange [0:1.02]
set xrange [0:*]
set grid
set key right bottom
set offsets 0, graph 0.6, 0, 0 # room for the key, right of the curves
set linetype 9 lc rgb "#7f7f7f" dt 2 # gnuplot's colours start again at the ninth
load "build/release/bench-latency.gp"
n = |names|
do for [c = 1:4] {
  set title cases[c]
  plot for [i = 1:n] "build/release/bench-latency.dat" index (n * (c - 1) + i - 1) using 1:2 \
       with steps lw 2 title names[i]
}
unset multiplot
PLOT

# The tables, with the machine they came from, between the two markers in docs/benchmark.md.
{
  echo "<!-- benchmark results: written by tools/bench.sh -->"
  echo "Measured $(date -u +%Y-%m-%d) on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
    "$(nproc) cores, Mesa $(version libgl1-mesa-dri) (llvmpipe), Wine $(version wine64)," \
    "Xvfb; medians with the minimum and maximum of the runs in brackets."
  echo
  cat build/release/bench-results.md
  echo
  if [ -s build/release/bench-toolkits.md ]; then
    echo "The program beside the same program written with the toolkits a developer would pick"
    echo "instead (benchmarks/contenders/), from the same runs: GTK $(version libgtk-3-0)," \
      "GTK $(version libgtk-4-1), Qt $(version libqt5widgets5), FLTK $(version libfltk1.3)," \
      "freeglut $(version libglut3.12); for each, its median with the runs' minimum and maximum," \
      "then its ratio to the program, pair by pair."
    echo
    cat build/release/bench-toolkits.md
    echo
  fi
  echo "![Frame cost against pixels](frame-cost.png)"
  echo
  echo "![Latency from input to the screen, per case and contender](latency.png)"
  echo
  screenreaders_section
  cat build/release/bench-screenreaders-section.md
  echo
  wayland_section
  cat build/release/bench-wayland-section.md
  echo "<!-- end of benchmark results -->"
} >build/release/bench-section.md
splice build/release/bench-section.md "<!-- benchmark results" "<!-- end of benchmark results -->"

readme
echo "The results are in README.md, docs/benchmark.md, docs/frame-cost.png and docs/latency.png."
