#!/usr/bin/env bash
# cmake --install into a new prefix puts exactly the commands, the desktop entry, the manual
# pages and the documents where GNUInstallDirs says, and the installed program runs there.
# usage: install_test.sh BUILD-DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/install-test-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
expected="bin/tamsivora
bin/winmsg
share/applications/tamsivora.desktop
share/doc/tamsivora/changelog.gz
share/doc/tamsivora/copyright
share/man/man1/tamsivora.1.gz
share/man/man1/winmsg.1.gz"
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
if [ "$installed" != "$expected" ]; then
  echo "installed:"; echo "$installed"; echo "expected:"; echo "$expected"
  exit 1
fi
desktop-file-validate "$prefix/share/applications/tamsivora.desktop"
for page in tamsivora winmsg; do
  gzip -t "$prefix/share/man/man1/$page.1.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page.1: $warnings"; exit 1; }
done
# No compiler's note is left in the installed programs.
for program in tamsivora winmsg; do
  if objdump -h "$prefix/bin/$program" | grep -q '\.comment'; then
    echo "$program has a .comment section"; exit 1
  fi
done
"$prefix/bin/winmsg" --version | grep -qx "winmsg [0-9.]*"
# Without a display the installed program cannot make its window and says 0.
status=0
DISPLAY='' "$prefix/bin/tamsivora" || status=$?
[ "$status" -eq 0 ] || { echo "tamsivora without a display exited with $status"; exit 1; }
echo "installed and checked in $prefix"
