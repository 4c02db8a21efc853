#!/usr/bin/env bash
# Makes the screenshots that the AppStream metadata lists (sign-in.png and offline.png beside this
# script) from a development build against the stand-in service, on a virtual display:
#   sign-in.png  the sign-in window as a new user first sees it,
#   offline.png  the main window after signing in with a demo account and losing the service:
#                a link followed then ends on the offline page.
# Run it after a change to the built-in pages, then update the sizes in
# packaging/linux/com.quillon.desktop.metainfo.xml.in if the script says they changed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
"$root/scripts/install-deps.sh"
# The demo's build: the same folder and configuration as scripts/run-demo.sh.
build="$root/build/demo"
port=8443
"$root/scripts/make-dev-certs.sh" "$build/devcerts"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKARVO_BUILD_DEVSERVICE=ON \
  -DKARVO_SERVICE_ORIGIN="https://localhost:$port" -DKARVO_DEV_CA="$build/devcerts/ca.pem" >/dev/null
cmake --build "$build" -j"$(nproc)" --target karvo-desktop karvo-devservice

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Says what did not happen, with the program's output, and ends.
never() {
  echo "$*" >&2
  cat "$work/program.log" >&2 2>/dev/null || true
  exit 1
}
wait_for() {  # seconds, command...: a deadline against a hang, not a measurement
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.3
  done
}

# A new user: nothing saved from an earlier run.
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
wait_for 10 test -s "$work/display"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
wait_for 10 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'"
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
pids+=("$(sed -n 2p <<<"$bus")")
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
export DBUS_SESSION_BUS_ADDRESS

"$build/devservice/karvo-devservice" --certs "$build/devcerts" --port "$port" >"$work/service.log" 2>&1 &
service=$!
pids+=("$service")
wait_for 10 grep -q '^ready' "$work/service.log" || never "the stand-in service did not start: $(cat "$work/service.log")"
# The first demo account the service prints: "  email / password  (name, ...)".
read -r email _ password _ < <(grep -m1 ' / ' "$work/service.log")

"$build/karvo-desktop" >"$work/program.log" 2>&1 &
pids+=($!)

window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
shown() { [ -n "$(window_named "$1")" ]; }
# A window shows a text once OCR reads it off the window's pixels.
showing() {  # window id, text
  import -window "$1" "$work/shown.png" 2>/dev/null || return 1
  tesseract "$work/shown.png" - 2>/dev/null | grep -qF "$2"
}
# A window is painted once two captures a moment apart are the same picture.
settled() {  # window id
  import -window "$1" "$work/a.png" 2>/dev/null || return 1
  sleep 0.5
  import -window "$1" "$work/b.png" 2>/dev/null || return 1
  [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)" = 0 ]
}
# The window with the window manager's frame, as a user sees it: cut from the whole screen, since
# a capture of the frame window alone misses the web view's pixels.
shoot() {  # window id, file
  local x y width height left right top bottom
  eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ { print "x=" $NF } /Absolute upper-left Y/ { print "y=" $NF }
                                  /Width:/ { print "width=" $NF } /Height:/ { print "height=" $NF }')"
  read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  import -window root -crop "$((width + left + right))x$((height + top + bottom))+$((x - left))+$((y - top))" +repage "$2"
  echo "$2: $(identify -format '%wx%h' "$2")"
}
# Clicks at a point of a window's content, as a user does: the window manager raises and focuses
# the window, the page puts the focus where the click lands.
click() {  # window id, x, y
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

wait_for 60 shown 'Sign in to Karvo' || never "no sign-in window"
sign_in=$(window_named 'Sign in to Karvo')
wait_for 60 showing "$sign_in" 'Other ways to sign in' || never "the sign-in page did not show"
wait_for 30 settled "$sign_in" || never "the sign-in window kept changing"
shoot "$sign_in" "$here/sign-in.png"

# Sign in as a user would, clicking into each field of the sign-in page (ui/login.html) first.
click "$sign_in" 220 262
xdotool type --delay 30 "$email"
click "$sign_in" 220 327
xdotool type --delay 30 "$password"
xdotool key Return
wait_for 60 shown Karvo || never "signing in as $email opened no main window"
main=$(window_named Karvo)
wait_for 60 showing "$main" 'Signed in as' || never "the service's start page did not show"

# The service goes away; the first link on its start page then leads to the offline page. A click
# on the page's empty lower area gives it the focus, Tab moves to that link.
kill "$service"
click "$main" 700 800
xdotool key Tab Return
wait_for 90 showing "$main" 'Cannot reach Karvo' || never "the offline page did not show"
wait_for 30 settled "$main" || never "the main window kept changing"
shoot "$main" "$here/offline.png"
