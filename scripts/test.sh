#!/usr/bin/env bash
# Installs what the tests need, builds, and runs one stage of the suite. The builds and the test
# selections are the presets of CMakePresets.json, which developers use as well.
#   unit     the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer: no socket, no
#            display, seconds on a built tree: the quick loop,
#   service  the service client over libsoup and the stand-in service, on loopback TLS, in the same
#            build,
#   e2e      the end-to-end tests in the same build: real WebKitGTK windows on private virtual displays,
#   fuzz     the fuzz targets for a bounded time (clang, libFuzzer with AddressSanitizer),
#   package  the packaging checks of the same build, then the Debian package from a release build,
#            checked, installed, started and removed (scripts/package.sh --check: it installs on
#            this machine, so it is for throw-away ones),
#   all      (the default, what CI runs) the unit and service tests under ThreadSanitizer (clang),
#            then fuzzing, then every unit, service, end-to-end and packaging test under
#            AddressSanitizer and UndefinedBehaviorSanitizer, then the Debian package.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: scripts/test.sh [unit|service|e2e|fuzz|package|all]" >&2
  exit 2
}
[ $# -le 1 ] || usage
stage=${1:-all}
case $stage in
  unit | service | e2e | fuzz | package | all) ;;
  *) usage ;;
esac

"$root/scripts/install-deps.sh"
cd "$root"  # where the presets are
jobs=$(nproc)
export NO_AT_BRIDGE=1  # no accessibility bus for windows nobody reads aloud

# Under AddressSanitizer a test that fails is run again, up to three runs in all, and fails only if
# every run fails: LeakSanitizer's check at the end of a process can crash on its own ("Tracer
# caught signal 11", in ScanRangeForPointers) when it stops a thread in the middle of growing its
# dynamic TLS. On a loaded machine that happens to about one process in a hundred, and to one in
# fifteen of those that make TLS connections. A fault of the program fails every run.
run() {  # what, configure preset, build preset, test preset
  echo "== $1"
  cmake --preset "$2" >/dev/null
  cmake --build --preset "$3" -j"$jobs"
  ctest --preset "$4" -j"$jobs"
}

sanitized="under AddressSanitizer and UndefinedBehaviorSanitizer"
debian_package() {
  echo "== the Debian package"
  "$root/scripts/package.sh" --check
}

case $stage in
  unit) run "unit tests $sanitized" asan asan-unit asan-unit ;;
  service) run "service tests $sanitized" asan asan-service asan-service ;;
  e2e) run "end-to-end tests $sanitized" asan asan-e2e asan-e2e ;;
  fuzz) run "fuzzing" fuzz fuzz fuzz ;;
  package)
    run "packaging checks $sanitized" asan asan asan-package
    debian_package
    ;;
  all)
    run "unit and service tests under ThreadSanitizer" tsan tsan tsan
    run "fuzzing" fuzz fuzz fuzz
    run "all tests $sanitized" asan asan asan-all
    debian_package
    ;;
esac
