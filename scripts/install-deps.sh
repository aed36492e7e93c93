#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing pelgo need, when missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libsdl2-dev libpng-dev libgtest-dev libbenchmark-dev
          clang libclang-rt-14-dev clang-format xvfb xkb-data x11-xkb-utils xdotool x11-apps x11-utils
          libx11-dev imagemagick sox bc util-linux)
packages+=(libcsv-dev)  # pelgo-data reads and writes CSV with libcsv
# Independent readers of pelgo-data's GPX, GeoJSON and route sheet in its tests.
packages+=(gpsbabel python3 libxml2-utils)
# The window tests' window manager and pointer probe, and the display-cost measurement's timer.
packages+=(openbox libxfixes-dev time)
# The icons rendered from their drawing, and the checks of the desktop entry, the AppStream
# metadata and the Debian package.
packages+=(librsvg2-bin desktop-file-utils appstream dpkg-dev fakeroot)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
