#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the current display (the
# Wayland compositor, else the X server); with no display, shows it on a private one and
# saves pictures of it.
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/lib.sh"
tools/setup.sh
build release
if [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${DISPLAY:-}" ]; then
  exec build/release/tamsivora "$@"
fi
exec tools/headless.sh build/release "${SCREENSHOTS:-$PWD/screenshots}"
