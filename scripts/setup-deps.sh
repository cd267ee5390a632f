#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need.
# Does nothing when they are all present already.
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config
    qtbase5-dev qtbase5-private-dev qtwebengine5-dev qttools5-dev qttools5-dev-tools
    libcpp-httplib-dev zlib1g-dev libzip-dev libssl-dev
    zipcmp zipmerge ziptool  # libzip-dev's CMake files name these programs and fail without them
    fonts-wqy-microhei xvfb xauth x11-apps x11-utils imagemagick
    zip unzip libarchive-tools curl python3 procps time hyperfine
    nginx-light  # a plain web server for the range-request update tests
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
