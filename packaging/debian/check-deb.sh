#!/usr/bin/env bash
# Checks a built Debian package of Karvo Desktop the way a user would meet it, in three steps:
#   1. lintian: no errors and no warnings (the remaining informational tags are printed),
#   2. its contents: exactly the expected files, owned by root, 0755 for the program and 0644 for
#      the data, icons of the size their folder names, compressed files without a name or time
#      stamp inside, control fields that agree with config/identity.cmake and the metadata, and
#      a program that hardening-check finds fully hardened,
#   3. installed on this machine: the program found on PATH starts on a virtual display with
#      private XDG folders, shows its sign-in window with the page's own words for a service it
#      cannot reach (this build's service is the production one, which no machine here reaches),
#      keeps a single instance, quits when the window is closed; started again by D-Bus activation
#      (as a desktop starts a D-Bus activatable entry), it shows the one sign-in window, also when
#      activated a second time; removing the package then takes away every file it installed and
#      leaves the user's data alone.
# Step 3 changes the machine, so it refuses to run over an installed karvo-desktop, or over files
# the package would overwrite, and removes the package again however the check ends.
#
# Usage: check-deb.sh PACKAGE.deb ARTIFACT-FOLDER
# The screenshot of the installed program's window is left in ARTIFACT-FOLDER.
set -euo pipefail
deb=$(realpath "$1")
artifacts=$(realpath "$2")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

identity() { sed -n "s/^set($1 \"\(.*\)\")$/\1/p" "$root/config/identity.cmake"; }
package=$(identity KARVO_PACKAGE_NAME)
version=$(identity KARVO_VERSION)
identifier=$(identity KARVO_IDENTIFIER)
product=$(identity KARVO_PRODUCT_NAME)
sign_in_title="Sign in to $product"
# What the sign-in page says when the service does not answer (ui/login.js).
unreachable_text="Cannot reach $product. Check your connection."

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

work=$(mktemp -d)
# The tools' own temporary files (lintian's unpacking leaves some behind) go with the check's.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"
pids=()
installed_by_us=no
cleanup() {
  local status=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  if [ "$installed_by_us" = yes ]; then
    echo "Removing $package after a failed check"
    "${as_root[@]}" dpkg --purge "$package" >/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- 1. lintian
echo "== lintian"
# Root runs lintian like anyone else; it only reads the file.
if lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.txt" 2>&1; then
  pass "lintian: no errors, no warnings"
else
  fail "lintian found errors or warnings"
fi
grep -v -e '^running with root privileges' "$work/lintian.txt" || true

# ---- 2. the contents and the control fields
echo "== contents"
[ "$(basename "$deb")" = "${package}_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "the file is named $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "Package is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is $(dpkg-deb -f "$deb" Version), identity says $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libsoup-3.0-0 libc6; do
  [[ "$depends" == *"$library "* || "$depends" == *"$library," || "$depends" == *"$library" ]] ||
    fail "Depends has no $library: $depends"
done
# One TLS stack: the service calls go through the web engine's own HTTP library.
[[ "$depends" != *libcurl* && "$depends" != *libssl* ]] || fail "Depends names a second TLS stack: $depends"
for field in Maintainer Homepage Section Priority; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the control field $field is missing"
done

icon_sizes=(16 22 24 32 48 64 128 256 512)
expected=(
  "-rwxr-xr-x ./usr/bin/$package"
  "-rw-r--r-- ./usr/share/applications/$identifier.desktop"
  "-rw-r--r-- ./usr/share/dbus-1/services/$identifier.service"
  "-rw-r--r-- ./usr/share/metainfo/$identifier.metainfo.xml"
  "-rw-r--r-- ./usr/share/man/man1/$package.1.gz"
  "-rw-r--r-- ./usr/share/doc/$package/copyright"
  "-rw-r--r-- ./usr/share/doc/$package/changelog.gz"
  "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/$identifier.svg"
)
for size in "${icon_sizes[@]}"; do
  expected+=("-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/$identifier.png")
done
dpkg-deb -c "$deb" >"$work/contents.txt"
# Every entry, folder or file, belongs to root; folders are 0755.
awk '$2 != "root/root" { print "not owned by root: " $0 }
     /^d/ && $1 != "drwxr-xr-x" { print "folder mode: " $0 }
     !/^[d-]/ { print "neither file nor folder: " $0 }' "$work/contents.txt" >"$work/bad-entries.txt"
if [ -s "$work/bad-entries.txt" ]; then fail "$(cat "$work/bad-entries.txt")"; fi
awk '/^-/ { print $1, $6 }' "$work/contents.txt" | sort >"$work/files.txt"
printf '%s\n' "${expected[@]}" | sort >"$work/expected.txt"
if diff -u "$work/expected.txt" "$work/files.txt" >"$work/files.diff"; then
  pass "the package holds exactly the expected files with the expected modes, all owned by root"
else
  fail "files or modes differ from the expected ones (- expected, + in the package):"
  cat "$work/files.diff" >&2
fi

dpkg-deb -x "$deb" "$work/tree"
tree="$work/tree"
for size in "${icon_sizes[@]}"; do
  png="$tree/usr/share/icons/hicolor/${size}x${size}/apps/$identifier.png"
  [ -f "$png" ] || continue
  # The PNG header's width and height (big-endian, bytes 16 to 23).
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [ "$width $height" = "$size $size" ] || fail "the ${size}x${size} icon is ${width}x${height}"
done
for gz in "usr/share/man/man1/$package.1.gz" "usr/share/doc/$package/changelog.gz"; do
  [ -f "$tree/$gz" ] || continue
  # gzip -9n: no file name flag (byte 3), no time stamp (bytes 4 to 7), best compression (byte 8).
  header=$(od -An -tu1 -j3 -N6 "$tree/$gz" | xargs)
  [ "$header" = "0 0 0 0 0 2" ] || fail "$gz is not compressed with gzip -9n (header bytes 3-8: $header)"
done
zcat "$tree/usr/share/doc/$package/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's newest entry is $changelog_version"
summary=$(sed -n 's:.*<summary>\(.*\)</summary>.*:\1:p' "$tree/usr/share/metainfo/$identifier.metainfo.xml")
[ "$(dpkg-deb -f "$deb" Description | head -n1)" = "$summary" ] ||
  fail "the package's synopsis is not the metadata's summary ($summary)"
appstreamcli validate --no-net "$tree/usr/share/metainfo/$identifier.metainfo.xml" >"$work/appstream.txt" 2>&1 ||
  { fail "appstreamcli rejects the installed metadata"; cat "$work/appstream.txt" >&2; }
desktop-file-validate "$tree/usr/share/applications/$identifier.desktop" ||
  fail "desktop-file-validate rejects the desktop entry"
[ "$(sed -n 's/^Exec=//p' "$tree/usr/share/applications/$identifier.desktop")" = "$package" ] ||
  fail "the desktop entry does not start $package"
[ "$failures" -eq 0 ] && pass "icon sizes, gzip headers, changelog version, description, metadata and desktop entry"

# ---- the packaged program's hardening
echo "== hardening"
# Position independence, stack protector, fortified functions, read-only relocations, immediate
# binding (stack clash protection is reported as unknown where no frame needs a probe). The
# control-flow protection mark is left out of the check: the program is compiled with
# -fcf-protection, but the linker marks an executable only when every object in it is marked, and
# Debian 12's C start files (crt1.o, crti.o) are not, so no program linked here carries the mark.
if hardening-check --nocfprotection "$tree/usr/bin/$package" >"$work/hardening.txt" 2>&1; then
  pass "hardening-check: every protection"
else
  fail "hardening-check finds protections missing:"
fi
cat "$work/hardening.txt"

# ---- 3. install, run, remove
echo "== install, start and remove"
if [ ${#as_root[@]} -gt 0 ] && ! command -v sudo >/dev/null; then
  fail "installing needs root or sudo"
  exit 1
fi
if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; then
  fail "$package is already installed here ($(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' "$package")); not touching it"
  exit 1
fi
while read -r file; do
  if [ -e "/$file" ] || [ -L "/$file" ]; then
    fail "/$file already exists and the package would overwrite it; not installing"
  fi
done < <(awk '/^-/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents.txt")
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; not installing the package" >&2
  exit 1
fi

installed_by_us=yes
# apt-get installs what the package depends on if something is missing (it is the same as
# dpkg -i followed by apt-get -f install) and waits for another installation to finish first.
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "$deb" >"$work/install.txt" 2>&1 ||
  { cat "$work/install.txt" >&2; fail "the package did not install"; exit 1; }
[ "$(dpkg-query -W -f='${db:Status-Status}' "$package")" = installed ] || { fail "not installed after apt-get"; exit 1; }
dpkg -L "$package" | sort >"$work/installed-paths.txt"
pass "installed $(basename "$deb")"
[ "$(command -v "$package")" = "/usr/bin/$package" ] || fail "$package on PATH is $(command -v "$package" || echo nothing)"

# The user's side: a home and XDG folders of their own, a virtual display with a window manager
# (closing a window goes through it, as on a desktop), and a session bus of their own.
user="$work/user"
mkdir -p "$user/home" "$user/config" "$user/data" "$user/cache" "$user/runtime"
chmod 700 "$user/runtime"
export HOME="$user/home" XDG_CONFIG_HOME="$user/config" XDG_DATA_HOME="$user/data"
export XDG_CACHE_HOME="$user/cache" XDG_RUNTIME_DIR="$user/runtime"
export NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
pids+=("$(sed -n 2p <<<"$bus")")
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
export DBUS_SESSION_BUS_ADDRESS

# Waits until a command succeeds, up to a deadline that only guards against a hang.
wait_for() {  # seconds, command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.5
  done
}
alive() { kill -0 "$program" 2>/dev/null; }
sign_in_windows() { xdotool search --onlyvisible --name "^$sign_in_title\$" 2>/dev/null || true; }
sign_in_shown() { [ -n "$(sign_in_windows)" ]; }

"$package" >"$artifacts/installed-run.log" 2>&1 &
program=$!
pids+=("$program")
if wait_for 120 sign_in_shown; then
  window=$(sign_in_windows | head -n1)
  pass "the program from PATH shows the window \"$sign_in_title\""
else
  fail "no visible window \"$sign_in_title\" (program $(alive && echo running || echo ended)); log: $artifacts/installed-run.log"
  import -window root "$artifacts/installed-sign-in.png" 2>/dev/null || true
  exit 1
fi
wm_class=$(xprop -id "$window" WM_CLASS)
[[ "$wm_class" == *"\"$package\""* ]] || fail "the window's class is not the desktop entry's StartupWMClass: $wm_class"
xprop -id "$window" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL) = ' || fail "the window has no icon"

# The page's own words for an unreachable service, read off the window. The service call fails
# within its timeout, so the text appears after a while; OCR reads the window's pixels, enlarged
# for a text set in small type.
unreachable_shown() {
  import -window "$window" "$work/window.png" 2>/dev/null || return 1
  convert "$work/window.png" -resize 300% -colorspace Gray "$work/window-large.png"
  tesseract "$work/window-large.png" - 2>/dev/null | tr '\n' ' ' | tr -s ' ' >"$work/window.txt"
  grep -qF "$unreachable_text" "$work/window.txt"
}
if wait_for 90 unreachable_shown; then
  pass "the sign-in page says \"$unreachable_text\""
else
  fail "the sign-in page never said \"$unreachable_text\"; it read: $(cat "$work/window.txt" 2>/dev/null)"
fi
import -window root "$artifacts/installed-sign-in.png"
echo "Screenshot: $artifacts/installed-sign-in.png"
alive || fail "the program ended while showing the sign-in page"

# A release build has no developer tools: the page's context menu (a right click on the page's
# background) offers no "Inspect Element". A development build's menu reads "Back Forward Stop
# Reload Inspect Element"; OCR reads the enabled entries.
menu_shown() {
  import -window root "$work/menu.png" 2>/dev/null || return 1
  convert "$work/menu.png" -resize 300% -colorspace Gray "$work/menu-large.png"
  tesseract "$work/menu-large.png" - 2>/dev/null | tr '\n' ' ' | tr -s ' ' >"$work/menu.txt"
  grep -qF "Reload" "$work/menu.txt"
}
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool mousemove --window "$window" 30 30 click 3
if wait_for 20 menu_shown; then
  if grep -qi "Inspect" "$work/menu.txt"; then
    fail "the page's context menu offers the web inspector: $(cat "$work/menu.txt")"
  else
    pass "the page's context menu has no developer tools"
  fi
else
  fail "no context menu on a right click; the screen read: $(cat "$work/menu.txt" 2>/dev/null)"
fi
cp "$work/menu.png" "$artifacts/installed-context-menu.png"
xdotool key --clearmodifiers Escape

# A second start hands over to the running one and ends, leaving one window.
if "$package" >"$work/second.log" 2>&1; then
  [ "$(sign_in_windows | wc -l)" -eq 1 ] || fail "a second start left $(sign_in_windows | wc -l) sign-in windows"
  pass "a second start ends and leaves the one window"
else
  fail "a second start failed: $(cat "$work/second.log")"
fi

# Closing the window the way a user does (the window manager's close key) ends the program.
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
if wait_for 60 bash -c "! kill -0 $program 2>/dev/null"; then
  status=0
  wait "$program" || status=$?
  if [ "$status" -eq 0 ]; then
    pass "closing the window ends the program"
  else
    fail "the program ended with status $status after its window was closed"
  fi
else
  fail "the program still runs after its window was closed"
fi

# D-Bus activation, as a desktop starts the entry (DBusActivatable): Activate on the application's
# name makes the session bus start the program from the installed service file, which activates
# once and shows the sign-in window; a second Activate reaches the same process and leaves the
# one window.
object_path="/${identifier//.//}"
activate() {
  gdbus call --session --dest "$identifier" --object-path "$object_path" \
    --method org.freedesktop.Application.Activate '{}' >"$work/activate.log" 2>&1
}
# The bus's unique name of the process that owns the application's name.
name_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetNameOwner "$identifier" 2>/dev/null | sed -n "s/^('\(.*\)',)$/\1/p"
}
if activate; then
  owner=$(name_owner)
  if wait_for 120 sign_in_shown; then
    pass "D-Bus activation starts the installed program and shows \"$sign_in_title\""
  else
    fail "no visible window \"$sign_in_title\" after D-Bus activation"
  fi
  window=$(sign_in_windows | head -n1)
  activated=$(xprop -id "$window" _NET_WM_PID 2>/dev/null | awk '{ print $3 }')
  pids+=("$activated")
  cmdline=$(tr '\0' ' ' <"/proc/$activated/cmdline" 2>/dev/null || true)
  [ "$cmdline" = "/usr/bin/$package --gapplication-service " ] ||
    fail "the bus started \"$cmdline\" for $identifier, not the installed service file's command"
  activate || fail "a second Activate failed: $(cat "$work/activate.log")"
  sleep 2
  [ -n "$owner" ] && [ "$(name_owner)" = "$owner" ] ||
    fail "a second Activate left $identifier with another owner ($owner, then $(name_owner))"
  all_windows=$( (xdotool search --onlyvisible --classname "^$package\$" 2>/dev/null || true) | wc -l)
  if [ "$(sign_in_windows | wc -l)" -eq 1 ] && [ "$all_windows" -eq 1 ]; then
    pass "a second Activate leaves the one sign-in window"
  else
    fail "after two Activate calls: $(sign_in_windows | wc -l) sign-in window(s), $all_windows window(s) of $package"
  fi
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4
  wait_for 60 bash -c "! kill -0 $activated 2>/dev/null" ||
    fail "the D-Bus activated program still runs after its window was closed"
else
  fail "Activate on $identifier failed: $(cat "$work/activate.log")"
fi

# Removal: every file the package installed goes; folders stay only where another package or
# something else still needs them; the user's folders are as the program left them.
(cd "$user" && find . -printf '%y %m %p\n' | sort) >"$work/user-before.txt"
"${as_root[@]}" dpkg -r "$package" >"$work/remove.txt" 2>&1 || { cat "$work/remove.txt" >&2; fail "dpkg -r failed"; }
installed_by_us=no
status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after dpkg -r the package is $status"
left=0
while read -r path; do
  [ "$path" = "/." ] && continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    if [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
      fail "the empty folder $path was left behind"
      left=$((left + 1))
    fi
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path was left behind"
    left=$((left + 1))
  fi
done <"$work/installed-paths.txt"
[ "$left" -eq 0 ] && pass "dpkg -r removed all $(wc -l <"$work/installed-paths.txt") installed paths"
[ -d "$XDG_DATA_HOME/$identifier" ] || fail "the program kept no data in $XDG_DATA_HOME/$identifier"
(cd "$user" && find . -printf '%y %m %p\n' | sort) >"$work/user-after.txt"
if diff -u "$work/user-before.txt" "$work/user-after.txt" >"$work/user.diff"; then
  pass "the user's data folders are untouched by the removal"
else
  fail "the removal changed the user's folders:"
  cat "$work/user.diff" >&2
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "The package checks passed."
