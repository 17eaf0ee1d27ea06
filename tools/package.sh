#!/usr/bin/env bash
# Makes the packages in build/packages: the Debian package from the Release build (with
# warnings as errors, the package preset), and the zip of tamsivora.exe from the mingw-w64 build.
# usage: tools/package.sh
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/lib.sh"
tools/setup.sh
build package
build windows
mkdir -p build/packages
rm -f build/packages/tamsivora_*.deb build/packages/tamsivora-*.zip
(cd build/package && cpack -B ../packages)
(cd build/windows && cpack -B ../packages)
rm -rf build/packages/_CPack_Packages
ls -l build/packages
