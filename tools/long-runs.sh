#!/usr/bin/env bash
# Builds and runs the long runs, each judged PASS or FAIL: the floods at full size (in the test
# build, each on its own virtual display) and the frames (in Release, on a private one).
# usage: tools/long-runs.sh [--frames N] [--build DIR]
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/lib.sh"
build=build/release
frames=1000000
while [ $# -gt 0 ]; do
  case "$1" in
  --frames) frames="$2" && shift 2 ;;
  --build) build="$2" && shift 2 ;;
  *) echo "usage: tools/long-runs.sh [--frames N] [--build DIR]" >&2 && exit 2 ;;
  esac
done
tools/setup.sh
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target long_run
logs="$build/long-runs"
mkdir -p "$logs"

exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r number <&3
export DISPLAY=":$number"
trap 'kill "$xvfb" 2>/dev/null || true' EXIT

# Frames with the sphere shown, each a posted repaint through the message loop: every one
# presented, the resident memory flat, the last picture the sphere at the angle they reach.
run_frames() {
  local log="$logs/frames.log" status=0
  echo "== frames: $frames through the message loop (log in $log)"
  "$build/long_run" "$frames" | tee "$log" || status=$?
  awk '
    /^frames / { rss = rss sprintf("\n  %9d frames  %7d kB  (malloc %d kB)", $2, $4, $12) }
    /^presented / { printf "frames presented %d of %d in %.0f s, %.1f us a frame (CPU %.1f us)\n",
                    $2, $4, $6, $8, $10 }
    /^rss_end_kb / { end = $0 }
    /^sphereAngle / { angle = $0; picture = $NF }
    / memory (PASS|FAIL)$/ { memory = $NF }
    END {
      printf "VmRSS:%s\n", rss
      split(end, e, " ")
      printf "at the end VmRSS %d kB, VmHWM %d kB\n", e[2], e[4]
      print angle
      printf "memory %s, picture %s\n", memory ? memory : "FAIL", picture ? picture : "FAIL"
    }' "$log"
  return "$status"
}

# The floods at full size: a hundred thousand messages from another program, posted, sent and
# mixed, against the real binary of the test build; the tests' verdicts and their figures.
run_floods() {
  local log="$logs/floods.log" status=0
  echo "== floods: 100000 messages each (log in $log)"
  build ci flood_test tamsivora >/dev/null
  TAMSIVORA_FLOOD_MESSAGES=100000 build/ci/tests/flood_test --gtest_filter='Flooded.*' \
    >"$log" 2>&1 || status=$?
  grep -E '^\[ (figures|  FAILED|  PASSED) ' "$log"
  return "$status"
}

runs=(floods frames)
failed=()
for run in "${runs[@]}"; do
  "run_$run" || failed+=("$run")
done
if [ ${#failed[@]} -eq 0 ]; then
  echo "long runs: PASS (${runs[*]})"
else
  echo "long runs: FAIL (${failed[*]})"
  exit 1
fi
