#!/usr/bin/env bash
# Installs what it needs, builds a development build of Karvo Desktop against the bundled stand-in
# service, starts the service on https://localhost:8443 and opens the program on it. Without a
# display it runs on a virtual one and saves a screenshot of what the user would see.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/demo"
port=8443
"$root/scripts/make-dev-certs.sh" "$build/devcerts"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKARVO_BUILD_DEVSERVICE=ON \
  -DKARVO_SERVICE_ORIGIN="https://localhost:$port" -DKARVO_DEV_CA="$build/devcerts/ca.pem" >/dev/null
cmake --build "$build" -j"$(nproc)" --target karvo-desktop karvo-devservice

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

"$build/devservice/karvo-devservice" --certs "$build/devcerts" --port "$port" >"$build/devservice.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$build/devservice.log" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$build/devservice.log" || { cat "$build/devservice.log"; echo "the stand-in service did not start" >&2; exit 1; }
grep -v '^ready' "$build/devservice.log"

if [ -n "${DISPLAY:-}" ]; then
  echo "Opening Karvo Desktop. Close its window to end the demo."
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    "$build/karvo-desktop"
  else
    dbus-run-session -- "$build/karvo-desktop"
  fi
  exit 0
fi

echo "No display: running on a virtual one."
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$display_file")"
rm -f "$display_file"
export NO_AT_BRIDGE=1
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
# A session bus of its own, ended with the demo (the program is a single instance on it).
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
pids+=("$(sed -n 2p <<<"$bus")")
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus") "$build/karvo-desktop" >"$build/karvo-desktop.log" 2>&1 &
pids+=($!)
shown=no
for _ in $(seq 200); do
  if xdotool search --onlyvisible --name '^Sign in to Karvo$' >/dev/null 2>&1; then shown=yes; break; fi
  sleep 0.1
done
sleep 2  # let the page paint
screenshot="$build/screenshot.png"
import -window root "$screenshot"
if [ "$shown" = yes ]; then
  echo "Karvo Desktop showed its sign-in window. Screenshot: $screenshot"
else
  echo "Karvo Desktop showed no sign-in window in time; see $build/karvo-desktop.log. Screenshot: $screenshot" >&2
  exit 1
fi
