#!/usr/bin/env bash
# Runs one end-to-end test process on a headless Wayland compositor (weston) and a session bus of
# its own, with no X display: GTK then talks Wayland only. The first argument is the output's scale
# (1 or 2); the rest is the test command.
set -euo pipefail
scale=$1
shift
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'kill "$weston_pid" 2>/dev/null || true; wait "$weston_pid" 2>/dev/null || true; rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=wayland-karvo --width=1920 --height=1080 \
  --scale="$scale" --idle-time=0 --no-config >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 200); do
  [ -S "$runtime/wayland-karvo" ] && break
  kill -0 "$weston_pid" 2>/dev/null || { cat "$runtime/weston.log" >&2; exit 1; }
  sleep 0.05
done
# The tests give the program a runtime folder of their own and name the socket there (harness.cpp).
export KARVO_E2E_WAYLAND_SOCKET=$runtime/wayland-karvo
export WAYLAND_DISPLAY=$KARVO_E2E_WAYLAND_SOCKET
export GDK_BACKEND=wayland
unset DISPLAY
export MESA_SHADER_CACHE_DISABLE=true
dbus-run-session -- "$@"
