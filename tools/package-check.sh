#!/usr/bin/env bash
# Checks the packages tools/package.sh made as a user gets them. The Debian package: lintian,
# then apt installs it into a fresh Debian 12 system made from this machine's package source,
# so that a missing dependency shows; the program starts there from the desktop entry's
# command on a private Xvfb and File > Exit ends it with exit code 1; the desktop entry and
# the manual pages are checked; purging it leaves no file behind. The Windows zip: unpacked
# and run under Wine in a new prefix, the same way.
# usage: tools/package-check.sh   (as root, for the chroot)
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/lib.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: run it as root: it makes and enters a chroot" >&2
  exit 2
fi
deb=$(ls build/packages/tamsivora_*_amd64.deb)
zip=$(ls build/packages/tamsivora-*-win64.zip)
build ci installed_check
check=$PWD/build/ci/tests/installed_check

work=$(mktemp -d /tmp/package-check-XXXXXX)
root=$work/root
cleanup() {
  mountpoint -q "$root/proc" 2>/dev/null && umount "$root/proc"
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "== $*"; }

step "lintian"
lintian --pedantic --display-info --display-experimental --fail-on error,warning,info,pedantic \
  "$deb"
echo "lintian: nothing to say beyond its overrides:"
lintian --pedantic --display-info --show-overrides "$deb" | grep '^O:' || true

step "the package"
echo "size $(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
# The backends' libraries are loaded at run time, where dpkg-shlibdeps cannot see them: the
# package names them itself.
for package in libx11-6 libxrandr2 libxinerama1 libglx0 libwayland-client0 libwayland-cursor0 \
  libwayland-egl1 libegl1 libxkbcommon0 libdecor-0-0; do
  if ! dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -qE "^ *$package( |\$)"; then
    echo "package-check: the package does not depend on $package" >&2
    exit 1
  fi
done

step "a fresh Debian 12 from this machine's package source"
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ]; then
  mmdebstrap --variant=apt --quiet bookworm "$root" - <"$sources"
else
  mmdebstrap --variant=apt --quiet bookworm "$root"
fi
mount -t proc proc "$root/proc"
# mmdebstrap leaves no package lists behind.
apt=(chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get -q -o Dpkg::Use-Pty=0)
"${apt[@]}" update >/dev/null
# Everything on the system but what apt, dpkg and programs keep as they run.
files() {
  chroot "$root" find / -xdev \( -path /proc -o -path /tmp -o -path /run -o -path /root \
    -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \) \
    -prune -o -print | sort
}
files >"$work/before"
cp "$deb" "$root/tmp/"
"${apt[@]}" install -y --no-install-recommends "/tmp/$(basename "$deb")" |
  grep -E '^(Need to get|After this operation)|newly installed'

step "the installed program, started by the desktop entry's command"
entry=$root/usr/share/applications/tamsivora.desktop
desktop-file-validate "$entry"
command=$(sed -n 's/^Exec=//p' "$entry")
echo "Exec=$command"
# shellcheck disable=SC2086 # the entry's command line, split as a launcher splits it
"$check" -- chroot "$root" /usr/bin/env PATH=/usr/local/bin:/usr/bin:/bin HOME=/tmp $command
chroot "$root" winmsg --version
for page in tamsivora winmsg; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" \
    2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man -l $page.1.gz: $warnings" >&2
    exit 1
  fi
  echo "man -l $page.1.gz: $(LC_ALL=C.UTF-8 man -l "$root/usr/share/man/man1/$page.1.gz" | wc -l) lines"
done

step "purged"
"${apt[@]}" purge -y --autoremove tamsivora >/dev/null
files >"$work/after"
if ! diff "$work/before" "$work/after"; then
  echo "package-check: the lines above were left behind or taken away" >&2
  exit 1
fi
echo "nothing left behind"

step "the Windows zip under Wine"
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
exe=$(ls "$work/zip"/*/tamsivora.exe)
"$check" --timeout 120 --env "WINEPREFIX=$work/wine" --env WINEDEBUG=-all \
  --env "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d" -- "$wine" "$exe"
WINEPREFIX=$work/wine "$(command -v wineserver || echo /usr/lib/wine/wineserver64)" -k || true
step "the packages are good"
