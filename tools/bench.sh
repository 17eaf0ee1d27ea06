#!/usr/bin/env bash
# Builds in Release and measures frames, start-up, idle and memory against the floor.
# usage: tools/bench.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
# The Windows build, to be measured under Wine, when the cross compiler and Wine are there.
wine=()
if command -v x86_64-w64-mingw32-g++ >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
  cmake --preset windows >/dev/null && cmake --build --preset windows && wine=(--wine build/windows/tamsivora.exe)
fi
exec build/release/bench build/release "$@" "${wine[@]}"
