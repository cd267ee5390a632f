#!/usr/bin/env bash
# Makes docs/screenshot.png: the launcher's progress page half-way through a download.
#
#   bash scripts/screenshot.sh            (after scripts/build.sh; BUILD_DIR=<folder> for another build)
#
# Runs on a private Xvfb screen: the development backend offers the demo client
# package behind a slow link (1 MB/s), the launcher starts downloading from an empty
# install folder out/screenshot/璐摩ZAVE, the window is captured when the download
# is about half done, and the launcher is then stopped. HOME and XDG_CONFIG_HOME point
# into out/screenshot, so nothing of yours is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/out/screenshot
build=${BUILD_DIR:-$root/build}
rate=1000000
target=${1:-$root/docs/screenshot.png}

. scripts/demo-lib.sh

die() {
    echo "screenshot: FAILED: $*" >&2
    exit 1
}

for f in VAZodev.exe lumora-devbackend lumora-publish democlient/VUZadeDiz.exe; do
    [ -x "$build/bin/$f" ] || die "$build/bin/$f is missing; run scripts/build.sh first"
done
for tool in Xvfb import xwininfo python3; do
    command -v "$tool" >/dev/null || die "$tool is missing; run scripts/setup-deps.sh"
done

rm -rf "$work"
mkdir -p "$work/home" "$work/config"
install=$work/璐摩ZAVE

DEMO_CLIENT_BIN=$build/bin/democlient/VUZadeDiz.exe bash scripts/make-demo-client.sh "$work/client" >/dev/null
start_backend "$build/bin/lumora-devbackend" "$work/publish/version.json" "$work/publish" "$work/backend" ||
    die "no backend"
start_throttle "$backend_url" "$rate" "$work/throttle" || die "no slow link"
"$build/bin/lumora-publish" "$work/client" --out "$work/publish" --app-version 3 --app-version-str 1.0.3 \
    --api-down "$throttle_url/packages/" >/dev/null || die "lumora-publish failed"
package_bytes=$(stat -c %s "$work/publish/LumoraZave.zip")
prepare_install "$install" "$build/bin/VAZodev.exe" "$backend_url"

start_xvfb "$work/xvfb" || die "no X screen"
export QT_QPA_PLATFORM=xcb
launcher_environment

(cd "$install" && HOME=$work/home XDG_CONFIG_HOME=$work/config exec timeout 120 ./VAZodev.exe) \
    >"$work/launcher.log" 2>&1 &
launcher_pid=$!
started_pids+=("$launcher_pid")

# Wait for the window, then for about half of the package to have gone through the slow link.
window=
for _ in $(seq 300); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    window=$(launcher_window)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || {
    tail -n 20 "$work/launcher.log" >&2
    die "the launcher's window did not appear"
}
half_ms=$((package_bytes * 1000 / rate / 2))
sleep "$(awk -v ms="$half_ms" 'BEGIN { printf "%.2f", ms / 1000 }')"
kill -0 "$launcher_pid" 2>/dev/null || die "the launcher ended before the picture was taken"

mkdir -p "$(dirname "$target")"
# No time stamps in the file, so an unchanged picture gives an unchanged file.
import -window "$window" -strip -define png:exclude-chunks=date,time "$target" || die "import failed"
kill "$launcher_pid" 2>/dev/null || true
echo "screenshot: $target ($(identify -format '%wx%h' "$target"))"
