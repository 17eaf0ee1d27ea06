#!/usr/bin/env bash
# Makes the packages in build/packages: the Debian package from the Release build, and the
# zip of tamsivora.exe from the mingw-w64 build.
# usage: tools/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release
cmake --build --preset release
cmake --preset windows
cmake --build --preset windows
mkdir -p build/packages
rm -f build/packages/tamsivora_*.deb build/packages/tamsivora-*.zip
(cd build/release && cpack -B ../packages)
(cd build/windows && cpack -B ../packages)
rm -rf build/packages/_CPack_Packages
ls -l build/packages
