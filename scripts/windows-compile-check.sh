#!/usr/bin/env bash
# Compiles every source of the Windows build (moc, uic and rcc output included) with
# MinGW-w64 against the build machine's Qt 5 headers, at -Wall -Wextra, with warnings
# in platform/ treated as errors. Nothing is linked: Debian has no Windows Qt to link
# against (scripts/windows-platform-test.sh links the platform layer on its own).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh windows

build=build-windows-check
started=$SECONDS
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_PROJECT_INCLUDE="$PWD/cmake/windows-compile-check.cmake" \
    -DQt5_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt5 >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
# Every object file of every target; building one runs the code generators it needs.
mapfile -t objects < <(ninja -C "$build" -t targets all | sed -n 's/^\([^:]*\.obj\): .*/\1/p')
[ ${#objects[@]} -gt 0 ] || { echo "no objects found in $build" >&2; exit 1; }
ninja -C "$build" -j"$(nproc)" -k 0 "${objects[@]}"
echo "Windows compile check: ${#objects[@]} objects compiled with MinGW-w64 in $((SECONDS - started)) s"
