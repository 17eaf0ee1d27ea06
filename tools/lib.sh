# What the scripts of tools/ share, sourced by each: strict mode, the top of the tree as the
# working folder, and a preset's build.
# shellcheck shell=bash
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Configures a preset's build quietly and builds it, or only the targets given.
build() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  if [ $# -eq 0 ]; then
    cmake --build --preset "$preset"
  else
    cmake --build --preset "$preset" --target "$@"
  fi
}
