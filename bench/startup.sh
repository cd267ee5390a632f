#!/usr/bin/env bash
# Start-up benchmark: the everyday road, where the installed client is current.
#
#   bash bench/startup.sh            (BENCH_RUNS=15, BUILD_DIR=build, BENCH_QPA=offscreen)
#
# The launcher VAZodev.exe runs from an install folder whose record says the client is
# current, asks the development backend (127.0.0.1) for the version, starts the client
# "VUZadeDiz.exe" and exits. It is timed against bench-minimal-start, a minimal Qt
# program that does the same (reads Config/Config.ini and the record, POSTs the version
# query with QNetworkAccessManager, parses the JSON, QProcess::startDetached the client),
# and against the same program with a widgets application object. All runs take turns
# in one session on this machine; the table shows medians of wall time and peak
# resident memory (GNU time's %M) and the launcher's ratios. Nothing is asserted;
# the goal is at most 1.5 times the minimal widgets program in time and in memory.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/out/bench/startup
build=${BUILD_DIR:-$root/build}
runs=${BENCH_RUNS:-15}
warmups=2

. scripts/demo-lib.sh

build_targets "$build" VAZodev lumora-devbackend test-client bench-minimal-start bench-minimal-start-gui
[ -x /usr/bin/time ] || {
    echo "startup: GNU time (/usr/bin/time) is missing; run scripts/setup-deps.sh" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/home" "$work/config"
install=$work/install
version=5

printf '{"id": 1, "apiDown": "", "appName": "璐摩ZAVE", "appVersion": %d, "appVersionStr": "1.0.%d",
 "emotionVersion": %d, "flowerVersion": %d, "levelVersion": %d, "propVersion": %d, "sealVersion": %d,
 "updateType": 0}\n' "$version" "$version" "$version" "$version" "$version" "$version" "$version" >"$work/version.json"
start_backend "$build/bin/lumora-devbackend" "$work/version.json" "$work" "$work/backend"
prepare_install "$install" "$build/bin/VAZodev.exe" "$backend_url"
cp "$build/bin/democlient/VUZadeDiz.exe" "$install/"
write_record "$work/config" "$install" "$version"

export HOME=$work/home XDG_CONFIG_HOME=$work/config
export QT_QPA_PLATFORM=${BENCH_QPA:-offscreen}
launcher_environment

declare -A program=(
    [launcher]="./VAZodev.exe"
    [minimal]="$build/bin/bench-minimal-start"
    [minimal-gui]="$build/bin/bench-minimal-start-gui"
)
order=(minimal minimal-gui launcher)

# measure NAME: one run from the install folder; appends "microseconds kilobytes" to NAME.txt.
measure() {
    local name=$1 t0 t1
    t0=$(date +%s%N)
    if ! (cd "$install" && exec /usr/bin/time -f '%M' -o "$work/rss" "${program[$name]}") \
        >>"$work/$name.log" 2>&1; then
        echo "startup: $name failed; see $work/$name.log" >&2
        exit 1
    fi
    t1=$(date +%s%N)
    echo "$(((t1 - t0) / 1000)) $(tail -n1 "$work/rss")" >>"$work/$name.txt"
}


for _ in $(seq "$warmups"); do
    for name in "${order[@]}"; do measure "$name"; done
done
rm -f "$work"/*.txt
for _ in $(seq "$runs"); do
    for name in "${order[@]}"; do measure "$name"; done
done

# Every run must have started the client (the detached ones may log a moment later).
expected=$(((warmups + runs) * ${#order[@]}))
for _ in $(seq 50); do
    [ "$(wc -l <"$install/client-started.log")" -ge "$expected" ] && break
    sleep 0.1
done
started=$(wc -l <"$install/client-started.log")

declare -A ms kib
for name in "${order[@]}"; do
    ms[$name]=$(awk -v us="$(median "$work/$name.txt" 1)" 'BEGIN { printf "%.1f", us / 1000 }')
    kib[$name]=$(median "$work/$name.txt" 2)
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" 'BEGIN { print (r <= 1.5) ? "meets the goal" : "misses the goal" }'; }

echo
echo "Start-up with a current client: median of $runs runs each, taking turns"
echo "(QT_QPA_PLATFORM=$QT_QPA_PLATFORM, ${build_type:-unknown} build, $(nproc) cores, client started $started of $expected times)"
printf '%-36s %10s %15s %9s %9s\n' "program" "wall ms" "peak RSS MiB" "time x" "memory x"
for name in "${order[@]}"; do
    case $name in
    minimal) label="minimal Qt program (QCoreApplication)" ;;
    minimal-gui) label="minimal Qt program (QApplication)" ;;
    launcher) label="launcher VAZodev.exe" ;;
    esac
    printf '%-36s %10s %15s %9s %9s\n' "$label" "${ms[$name]}" \
        "$(awk -v k="${kib[$name]}" 'BEGIN { printf "%.1f", k / 1024 }')" \
        "$(ratio "${ms[$name]}" "${ms[minimal]}")" "$(ratio "${kib[$name]}" "${kib[minimal]}")"
done
# The goal is set against the least widgets program: the launcher is one, and must be.
time_ratio=$(ratio "${ms[launcher]}" "${ms[minimal-gui]}")
memory_ratio=$(ratio "${kib[launcher]}" "${kib[minimal-gui]}")
echo
echo "launcher / minimal widgets program: time ${time_ratio}x ($(verdict "$time_ratio")), memory ${memory_ratio}x ($(verdict "$memory_ratio")); goal at most 1.5x"
echo "launcher / minimal QCoreApplication program: time $(ratio "${ms[launcher]}" "${ms[minimal]}")x, memory $(ratio "${kib[launcher]}" "${kib[minimal]}")x"
echo "raw figures (microseconds, KiB): $work/*.txt"
