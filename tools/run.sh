#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the current display (the
# Wayland compositor, else the X server); with no display, shows it on a private one and
# saves pictures of it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${DISPLAY:-}" ]; then
  exec build/release/tamsivora "$@"
fi
exec tools/headless.sh build/release "${SCREENSHOTS:-$PWD/screenshots}"
