#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need.
# Does nothing when they are all present already.
#   bash scripts/setup-deps.sh           the Linux build, tests and demo
#   bash scripts/setup-deps.sh windows   also the Windows checks: MinGW-w64, wine64, and
#                                        a deb-src entry for Qt's source package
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
WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix  # the Windows compile check and the static QtCore
    wine64                      # runs the Windows platform tests
    libz-mingw-w64-dev ninja-build  # the compile check: Windows zlib, object-only builds
    dpkg-dev perl               # apt-get source and Qt's configure
)

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# Qt's source package comes from the same suites and mirrors as the binary packages.
# Returns 0 when it added an entry (the package lists then need refreshing).
add_source_entries() {
    grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && return 1
    grep -rqs '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/ && return 1
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | $SUDO tee /etc/apt/sources.list.d/vazodev-deb-src.sources >/dev/null
    elif grep -qs '^deb ' /etc/apt/sources.list; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/vazodev-deb-src.list >/dev/null
    else
        echo "no Debian source entry to copy a deb-src entry from" >&2
        exit 1
    fi
}

wanted=("${PACKAGES[@]}")
refresh=
if [ "${1:-}" = windows ]; then
    wanted+=("${WINDOWS_PACKAGES[@]}")
    add_source_entries && refresh=1
fi

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ -z "$refresh" ] && exit 0

$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
