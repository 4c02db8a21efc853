#!/usr/bin/env bash
# Installs what the tests need, builds, and runs one stage of the suite:
#   unit  the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer: the quick loop,
#   e2e   the end-to-end tests in the same build: real WebKitGTK windows on private virtual displays,
#   fuzz     the fuzz targets for a bounded time (clang, libFuzzer with AddressSanitizer),
#   package  the Debian package from a release build, checked, installed, started and removed
#            (scripts/package.sh --check: it installs on this machine, so it is for throw-away ones),
#   all      (the default, what CI runs) the unit tests under ThreadSanitizer (clang), then
#            fuzzing, then every unit and end-to-end test under AddressSanitizer and
#            UndefinedBehaviorSanitizer, then the package.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: scripts/test.sh [unit|e2e|fuzz|package|all]" >&2
  exit 2
}
[ $# -le 1 ] || usage
stage=${1:-all}
case $stage in
  unit | e2e | fuzz | package | all) ;;
  *) usage ;;
esac

"$root/scripts/install-deps.sh"
jobs=$(nproc)
export NO_AT_BRIDGE=1  # no accessibility bus for windows nobody reads aloud

configure() {  # build-folder, then extra cmake arguments
  local dir=$1
  shift
  cmake -S "$root" -B "$root/build/$dir" -DCMAKE_BUILD_TYPE=Debug -DKARVO_BUILD_TESTS=ON "$@" >/dev/null
}

tsan_unit_tests() {
  echo "== unit tests under ThreadSanitizer"
  configure tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKARVO_SANITIZE=thread
  cmake --build "$root/build/tsan" -j"$jobs" --target karvo_unit_tests
  (cd "$root/build/tsan" && TSAN_OPTIONS=halt_on_error=1 ctest -L unit -j"$jobs" --output-on-failure --no-tests=error)
}

fuzzing() {
  echo "== fuzzing"
  configure fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build "$root/build/fuzz" -j"$jobs" --target karvo_fuzz_targets
  (cd "$root/build/fuzz" && ctest -L fuzz --output-on-failure --no-tests=error)
}

asan_tests() {  # what, build target (empty: everything), then ctest arguments choosing the tests
  local what=$1 target=$2
  shift 2
  echo "== $what under AddressSanitizer and UndefinedBehaviorSanitizer"
  configure asan -DKARVO_SANITIZE=address,undefined
  cmake --build "$root/build/asan" -j"$jobs" ${target:+--target "$target"}
  (cd "$root/build/asan" && UBSAN_OPTIONS=print_stacktrace=1 ctest -j"$jobs" --output-on-failure --no-tests=error "$@")
}

package() {
  echo "== the Debian package"
  "$root/scripts/package.sh" --check
}

case $stage in
  unit) asan_tests "unit tests" karvo_unit_tests -L unit ;;
  e2e) asan_tests "end-to-end tests" karvo_e2e_tests -L e2e ;;
  fuzz) fuzzing ;;
  package) package ;;
  all)
    tsan_unit_tests
    fuzzing
    asan_tests "all tests" ""
    package
    ;;
esac
