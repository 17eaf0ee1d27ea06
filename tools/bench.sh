#!/usr/bin/env bash
# Builds in Release and measures frames, start-up, idle and memory against the floor.
# usage: tools/bench.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/bench build/release "$@"
