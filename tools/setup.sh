#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when missing.
# usage: tools/setup.sh [MORE-PACKAGES...]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libx11-dev libxft-dev libxtst-dev libxfixes-dev libxcursor-dev libxrandr-dev libxinerama-dev
  libpng-dev libgtest-dev nlohmann-json3-dev
  libgl-dev libglu1-mesa-dev libgl1-mesa-dri
  binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64 wine64 apitrace
  xvfb xserver-xephyr xauth x11-utils openbox i3-wm fonts-dejavu-core fonts-urw-base35 valgrind
  adwaita-icon-theme dmz-cursor-theme
  sway xwayland grim wtype weston
  mutter dbus python3-dbus python3-gi gir1.2-gstreamer-1.0 pipewire wireplumber
  gstreamer1.0-pipewire gstreamer1.0-plugins-base
  kwin-wayland kwin-style-breeze dbus-daemon python3-pil
  libwayland-dev wayland-protocols libxkbcommon-dev libdecor-0-dev libdecor-0-plugin-1-cairo
  libfreetype-dev libegl-dev
  at-spi2-core python3-pyatspi orca gir1.2-gtk-3.0 libglib2.0-bin dconf-gsettings-backend
  gsettings-desktop-schemas x11-xkb-utils libsystemd-dev util-linux procps
  mmdebstrap lintian desktop-file-utils man-db unzip shellcheck
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# As root, or through sudo, which would drop DEBIAN_FRONTEND from the environment.
as_root=(env DEBIAN_FRONTEND=noninteractive)
[ "$(id -u)" -eq 0 ] || as_root=(sudo "${as_root[@]}")
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
