#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset ci
cmake --build --preset ci
# One test per core: each starts its own X server and renders with the CPU.
ctest --preset ci -j "$(nproc)" "$@"
