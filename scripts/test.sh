#!/usr/bin/env bash
# Installs what the tests need, builds, and runs the whole suite:
#   1. the portable core's unit tests under ThreadSanitizer (clang),
#   2. the fuzz targets for a bounded time (clang, libFuzzer with AddressSanitizer),
#   3. every unit and end-to-end test under AddressSanitizer and UndefinedBehaviorSanitizer,
#      real WebKitGTK windows on private virtual displays; ends with ctest's summary.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)
export NO_AT_BRIDGE=1  # no accessibility bus for windows nobody reads aloud

configure() {  # build-folder, then extra cmake arguments
  local dir=$1
  shift
  cmake -S "$root" -B "$root/build/$dir" -DCMAKE_BUILD_TYPE=Debug -DKARVO_BUILD_TESTS=ON "$@" >/dev/null
}

echo "== unit tests under ThreadSanitizer"
configure tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKARVO_SANITIZE=thread
cmake --build "$root/build/tsan" -j"$jobs" --target karvo_unit_tests
(cd "$root/build/tsan" && TSAN_OPTIONS=halt_on_error=1 ctest -L unit -j"$jobs" --output-on-failure --no-tests=error)

echo "== fuzzing"
configure fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$root/build/fuzz" -j"$jobs" --target karvo_fuzz_targets
(cd "$root/build/fuzz" && ctest -L fuzz --output-on-failure --no-tests=error)

echo "== all tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure asan -DKARVO_SANITIZE=address,undefined
cmake --build "$root/build/asan" -j"$jobs"
cd "$root/build/asan"
UBSAN_OPTIONS=print_stacktrace=1 ctest -j"$jobs" --output-on-failure --no-tests=error
