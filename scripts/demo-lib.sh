# Shared by scripts/demo.sh, scripts/screenshot.sh and the bench/ scripts (sourced, not run):
# starting the development backend, the slow link and a private X screen, preparing a
# launcher install folder, and stopping everything that was started.

# Everything started here is stopped on exit, by process id.
started_pids=()
stop_started() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${started_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    started_pids=()
}
trap stop_started EXIT
trap 'exit 130' INT TERM

now_ms() { date +%s%3N; }
seconds() { awk -v ms="$1" 'BEGIN { printf "%.2f s", ms / 1000 }'; }

# Waits (up to 20 s) for "listening on URL" in file $1 written by process $2; prints the URL.
wait_listening() {
    local file=$1 pid=$2
    for _ in $(seq 200); do
        if grep -q 'listening on ' "$file" 2>/dev/null; then
            sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$file" | head -n1
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# start_backend BIN VERSION_FILE PACKAGES_DIR LOG_PREFIX [ARG...]: sets backend_url.
# The version file may be written later: the backend reads it on every request. Further
# arguments go to the backend (e.g. --sign-key FILE).
start_backend() {
    local bin=$1 version_file=$2 packages=$3 logs=$4 pid
    shift 4
    "$bin" --port 0 --version-file "$version_file" --packages "$packages" \
        --log "$logs-requests.log" "$@" >"$logs.out" 2>"$logs.err" &
    pid=$!
    started_pids+=("$pid")
    backend_url=$(wait_listening "$logs.out" "$pid") || {
        echo "the development backend did not start (see $logs.err)" >&2
        return 1
    }
}

# start_throttle UPSTREAM BYTES_PER_SECOND LOG_PREFIX: sets throttle_url, a slow link in
# front of the backend so that a download on this machine lasts long enough to be seen.
start_throttle() {
    local upstream=$1 rate=$2 logs=$3 pid here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    python3 "$here/throttle-proxy.py" --upstream "$upstream" --rate "$rate" >"$logs.out" 2>"$logs.err" &
    pid=$!
    started_pids+=("$pid")
    throttle_url=$(wait_listening "$logs.out" "$pid") || {
        echo "the slow link did not start (see $logs.err)" >&2
        return 1
    }
}

# start_xvfb LOG_PREFIX [WIDTHxHEIGHT]: starts a private X screen (1024x768 unless given)
# on a free display number and exports DISPLAY.
start_xvfb() {
    local logs=$1 size=${2:-1024x768}
    command -v Xvfb >/dev/null || {
        echo "Xvfb is missing (scripts/setup-deps.sh installs it)" >&2
        return 1
    }
    : >"$logs.display"
    exec 3>"$logs.display"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp >"$logs.log" 2>&1 &
    started_pids+=("$!")
    exec 3>&-
    for _ in $(seq 100); do
        [ -s "$logs.display" ] && break
        sleep 0.1
    done
    [ -s "$logs.display" ] || {
        echo "Xvfb did not start (see $logs.log)" >&2
        return 1
    }
    export DISPLAY=":$(head -n1 "$logs.display")"
}

display_usable() { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }

# The launcher's top-level window once it is on screen (X window id), or nothing.
launcher_window() {
    local id
    for id in $(xwininfo -root -children 2>/dev/null | awk '/"VAZodev/ { print $1 }'); do
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            echo "$id"
            return 0
        fi
    done
}

# The environment the launcher is run in (set by the caller, never by the program):
# the web engine's sandbox cannot run as root, and no GPU is needed to download.
launcher_environment() {
    [ "$(id -u)" != 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
    export QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}
}

# prepare_install DIR LAUNCHER BACKEND_URL: a fresh install folder holding only the
# launcher, its download module and Config/Config.ini pointing at the backend.
prepare_install() {
    local dir=$1 launcher=$2 url=$3
    rm -rf "$dir"
    mkdir -p "$dir/Config"
    cp "$launcher" "$dir/VAZodev.exe"
    cp "$(dirname "$launcher")/vazodev-webdownload.so" "$dir/"
    printf '[APISet]\nAPIPath=%s\n' "$url" >"$dir/Config/Config.ini"
}

# write_record CONFIG_HOME INSTALL_DIR VERSION: the install record of a current client,
# as the launcher leaves it after an installation.
write_record() {
    local config=$1 dir=$2 v=$3
    mkdir -p "$config"
    printf '[General]\nLMPath=%s\nappVersion=%s\nemotionVersion=%s\nflowerVersion=%s\nlevelVersion=%s\npropVersion=%s\nsealVersion=%s\n' \
        "$dir" "$v" "$v" "$v" "$v" "$v" "$v" >"$config/LumoraZave.conf"
}

# build_targets BUILD_DIR TARGET...: configures (release with debug info) when needed and
# builds the given targets (the launcher with its download module), unless
# BENCH_SKIP_BUILD=1; sets build_type.
build_targets() {
    local build=$1
    shift
    case " $* " in *" VAZodev "*) set -- "$@" vazodev-webdownload ;; esac
    if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
        [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
    fi
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
}

# median FILE COLUMN: the median of one column of numbers.
median() {
    sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
