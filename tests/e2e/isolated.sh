#!/usr/bin/env bash
# Runs one end-to-end test process on a display and a session bus of its own, so that tests run
# side by side never see each other's windows or single-instance registrations. A window manager
# (openbox) runs on the display, as on a desktop: maximizing and minimizing need one.
set -euo pipefail
# gtest_discover_tests lists the tests through this script too, at build time (CMake 3.25 has no
# launcher for the test runs alone; from 3.29 on, TEST_LAUNCHER would make this unneeded). A
# listing opens no window, so it runs as it is.
for arg in "$@"; do
  [ "$arg" != --gtest_list_tests ] || exec "$@"
done
fifo_dir=$(mktemp -d)
trap 'kill "$xvfb_pid" ${wm_pid:+"$wm_pid"} 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
# Key auto-repeat is off (-r): on a loaded machine a typed key can stay down long enough for the
# server to repeat it, and the page would receive characters nobody typed.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -r 3>"$fifo_dir/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$fifo_dir/display" ] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$fifo_dir/display")"
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
export MESA_SHADER_CACHE_DISABLE=true  # the test's private cache folder goes away with the test
dbus-run-session -- "$@"
