#!/usr/bin/env bash
# Builds the benchmarks in a Release configuration (build/bench, or the folder KARVO_BENCH_BUILD
# names) and runs the start-up and memory benchmark on a private virtual display and session bus,
# so that nothing else on the machine sees its windows or its single-instance registration. The
# stand-in service of the saved sign-in uses development certificates made in the build folder.
# Arguments go to the runner, e.g.
#   scripts/bench.sh --rounds 9 --verbose
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${KARVO_BENCH_BUILD:-$root/build/bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKARVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target karvo-bench-startup
"$root/scripts/make-dev-certs.sh" "$build/devcerts"

work=$(mktemp -d)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export NO_AT_BRIDGE=1  # no accessibility bus for windows nobody reads aloud
# Services the session bus starts on demand (the web engine still asks for the accessibility bus)
# keep their sockets and files in here too, not in the real home. The runner gives every measured
# program folders of its own besides.
mkdir -m 700 "$work/runtime" "$work/home"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
dbus-run-session -- "$build/bench/startup/karvo-bench-startup" --certs "$build/devcerts" "$@"
