#!/usr/bin/env bash
# Builds a static QtCore and QtTest for Windows (MinGW-w64) from Debian's own qtbase
# source package, reusing Debian's host moc and rcc, and keeps it between runs under
# ${VAZODEV_CACHE:-~/.cache/vazodev}, one folder per Qt version and compiler version.
# Only the first run on a machine pays for the build (about 6 minutes on two cores).
# Prints the Qt folder (with include/ and lib/) as the last line of its output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh windows >&2

qt_version=$(dpkg-query -W -f='${Version}' qtbase5-dev)
gcc_version=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
cache=${VAZODEV_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/vazodev}
prefix="$cache/qt-static-mingw-${qt_version}-gcc${gcc_version}"

if [ ! -f "$prefix/.complete" ]; then
    started=$SECONDS
    mkdir -p "$cache"
    rm -rf "$prefix"
    work=$(mktemp -d "$cache/qt-build.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    echo "Building static Qt $qt_version for MinGW-w64 in $work (cached in $prefix)" >&2

    # Qt's win32-g++ build configuration calls x86_64-w64-mingw32-g++; make that the POSIX-thread compiler.
    mkdir "$work/bin"
    for tool in gcc g++; do
        ln -s "$(command -v x86_64-w64-mingw32-$tool-posix)" "$work/bin/x86_64-w64-mingw32-$tool"
    done
    export PATH="$work/bin:$PATH"

    (cd "$work" && apt-get source -qq "qtbase-opensource-src=$qt_version" >/dev/null 2>&1 \
        || apt-get source -qq qtbase-opensource-src >/dev/null)
    src=$(find "$work" -maxdepth 1 -type d -name 'qtbase-opensource-src-*' | head -n1)
    [ -n "$src" ] || { echo "apt-get source qtbase-opensource-src failed" >&2; exit 1; }

    cd "$src"
    ./configure -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
        -external-hostbindir /usr/lib/qt5/bin \
        -prefix "$prefix" -static -release -opensource -confirm-license \
        -nomake examples -nomake tests -nomake tools \
        -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-openssl -no-pch \
        -qt-zlib -qt-pcre >"$work/configure.log" 2>&1 \
        || { tail -n 40 "$work/configure.log" >&2; exit 1; }
    # Debian's moc and rcc stand in for the host tools Qt would build first.
    mkdir -p "$prefix/bin"
    for tool in moc rcc; do ln -sf "/usr/lib/qt5/bin/$tool" "$prefix/bin/$tool"; done
    build() {  # folder under src/, project file
        (cd "src/$1" && "$src/bin/qmake" -o Makefile "$2" && make -j"$(nproc)" && make install) \
            >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
    }
    build 3rdparty/pcre2 pcre2.pro
    build corelib corelib.pro
    build testlib testlib.pro
    touch "$prefix/.complete"
    cd - >/dev/null
    echo "Static Qt built in $((SECONDS - started)) s" >&2
fi
echo "$prefix"
