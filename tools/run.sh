#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
program=build/release/tamsivora
if [ -n "${DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

# No display: show it on a private virtual one and leave a screenshot.
shots="${SCREENSHOTS:-$PWD/screenshots}"
mkdir -p "$shots"
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
read -r number <&3
export DISPLAY=":$number"
"$program" "$@" &
pid=$!
sleep 2
xwd -root -silent > "$shots/tamsivora.xwd"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pkill -f "Xvfb -displayfd 1" 2>/dev/null || true
echo "No display was set: the program ran on a private one; its screen is in $shots/tamsivora.xwd"
