#!/usr/bin/env bash
# Builds the Debian package of Karvo Desktop from a fresh release build:
#
#   bash scripts/package.sh            build/package/karvo-desktop_<version>_<architecture>.deb
#   bash scripts/package.sh --check    the same, then checks it (packaging/debian/check-deb.sh):
#                                      lintian, its contents, and an install on this machine with
#                                      the installed program started on a virtual display and the
#                                      package removed again
#
# The check installs the package system-wide for a minute, so it needs root or sudo, refuses to
# run where karvo-desktop is already installed, and removes the package however it ends. Meant
# for a throw-away machine such as CI.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check=no
case "${1:-}" in
  "") ;;
  --check) check=yes ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

"$root/scripts/install-deps.sh"
build="$root/build/package"
rm -rf "$build"

# The release build hardens the program itself (CMakeLists.txt), as the README's build does: no
# flags of the package's own, so that nothing is set twice.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB)
version=$(sed -n 's/^set(KARVO_VERSION "\(.*\)")$/\1/p' "$root/config/identity.cmake")
deb="$build/karvo-desktop_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "cpack made no $deb" >&2; exit 1; }
echo "Package: $deb ($(stat -c %s "$deb") bytes)"

if [ "$check" = yes ]; then
  bash "$root/packaging/debian/check-deb.sh" "$deb" "$build"
fi
