#!/usr/bin/env bash
# Installs what is missing, checks the scripts with shellcheck, builds with warnings as errors and
# runs every test; then, unless arguments chose tests, the same tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer, the suites with the font loader's thread (label threads) built
# with ThreadSanitizer, and a short run of each fuzzer. The arguments go to ctest: -R NAME, or
# -L LABEL with the labels of tests/CMakeLists.txt (x11, wayland, wine, nodisplay, slow, threads).
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/lib.sh"
tools/setup.sh
shellcheck tools/*.sh tools/wine-probes/run.sh tests/*.sh .ci/run
build ci
# One test per core: each starts its own X server and renders with the CPU.
ctest --preset ci -j "$(nproc)" "$@"
[ $# -eq 0 ] || exit 0
build asan
ctest --preset asan -j "$(nproc)"
build tsan tamsivora layer_test app_test program_test canvas_test wayland_app_test
ctest --preset tsan -j "$(nproc)"
tools/fuzz.sh 30
