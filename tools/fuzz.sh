#!/usr/bin/env bash
# Builds the libFuzzer targets with the fuzz preset and runs each over its corpus for a
# while; fails when one of them finds a crash. The build tree is $FUZZ_BUILD_DIR
# (build/fuzz by default); what the runs find and any crashing input stay under
# its fuzzing/ folder, the committed corpora are only read.
# usage: tools/fuzz.sh [SECONDS-EACH]   (30 by default)
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/lib.sh"
seconds=${1:-30}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: tools/fuzz.sh [SECONDS-EACH]" >&2
  exit 2
fi
build=${FUZZ_BUILD_DIR:-build/fuzz}
tools/setup.sh clang libclang-rt-dev
cmake --preset fuzz -B "$build" -DTAMSIVORA_FUZZ_SECONDS="$seconds"
cmake --build "$build" --target resource_fuzz external_fuzz channel_fuzz
ctest --test-dir "$build/tests/fuzz" -j 2 --output-on-failure
