#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test; then, unless
# arguments chose tests, the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# and a short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset ci
cmake --build --preset ci
# One test per core: each starts its own X server and renders with the CPU.
ctest --preset ci -j "$(nproc)" "$@"
[ $# -eq 0 ] || exit 0
cmake --preset asan
cmake --build --preset asan
ctest --preset asan -j "$(nproc)"
tools/fuzz.sh 30
