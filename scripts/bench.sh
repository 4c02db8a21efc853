#!/usr/bin/env bash
# Builds the benchmarks in a Release configuration (build/bench, or the folder KARVO_BENCH_BUILD
# names) and runs the start-up and memory benchmark on a private virtual display and session bus,
# so that nothing else on the machine sees its windows or its single-instance registration. The
# stand-in service of the saved sign-in uses development certificates made in the build folder.
# Without --day it measures the starts and then a day of use, so that one run prints every
# target; the day runs with a window manager, the starts without one, as they always have.
# Arguments go to the runner, e.g.
#   scripts/bench.sh --rounds 9 --verbose   the starts, 9 rounds, then the day (--app, if given,
#                                           is the program of both)
#   scripts/bench.sh --no-day               the starts alone
#   scripts/bench.sh --no-day --saved-only  the saved sign-in's start alone
#   scripts/bench.sh --day                  a day of use alone (300 navigations, 30 pop-ups, 30
#                                           downloads, 30 find and zoom cycles; a minute or two)
#   scripts/bench.sh --day 600 60 100 60    a longer day: navigations, pop-ups, downloads, find+zoom
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${KARVO_BENCH_BUILD:-$root/build/bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKARVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target karvo-bench-startup
"$root/scripts/make-dev-certs.sh" "$build/devcerts"

work=$(mktemp -d)
xvfb_pid=
wm_pid=
trap '[ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# The day of use types into the main window (find, zoom): a window manager hands it the keyboard.
start_window_manager() {
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
}
day_only=false
starts_only=false
app=()
args=()
previous=
for arg in "$@"; do
  case "$arg" in
    --day) day_only=true ;;
    --no-day) starts_only=true; previous=$arg; continue ;;
  esac
  [ "$previous" = --app ] && app=(--app "$arg")
  args+=("$arg")
  previous=$arg
done
export NO_AT_BRIDGE=1  # no accessibility bus for windows nobody reads aloud
# Services the session bus starts on demand (the web engine still asks for the accessibility bus)
# keep their sockets and files in here too, not in the real home. The runner gives every measured
# program folders of its own besides.
mkdir -m 700 "$work/runtime" "$work/home"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
runner=("$build/bench/startup/karvo-bench-startup" --certs "$build/devcerts")
if $day_only; then
  start_window_manager
  dbus-run-session -- "${runner[@]}" "${args[@]}"
  exit
fi
status=0
dbus-run-session -- "${runner[@]}" "${args[@]}" || status=$?
if ! $starts_only; then
  start_window_manager
  dbus-run-session -- "${runner[@]}" --day "${app[@]}" || status=$?
fi
exit "$status"
