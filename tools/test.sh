#!/usr/bin/env bash
# Installs dependencies, then builds and runs the whole test suite twice:
# an optimised build (build/) and one with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/); then the thread tests under
# ThreadSanitizer (build-tsan/). Warnings are errors in all three.
#
#   bash tools/test.sh [-j JOBS]
set -euo pipefail
# The job count for building and testing: -j N (default: all cores).
source "$(dirname "$0")/jobs.sh"
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# A suite whose required constraint is off fails instead of skipping: here
# the binding always loads and the Thread package is installed.
export OVRIN_REQUIRED_CONSTRAINTS="cv thread"
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 900
}
run build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRIN_WERROR=ON
ASAN_OPTIONS=detect_leaks=0 run build-asan -DCMAKE_BUILD_TYPE=Debug -DOVRIN_SANITIZE=ON -DOVRIN_BENCH=OFF -DOVRIN_WERROR=ON
# ThreadSanitizer over the tests that run threads: the engine's lock and
# property tests, the binding's thread and lock suites, the payload
# mapping shared across threads, the install's pool of threads and the
# lifecycle's (verify's digests, uninstall's removal). Tcl's own library is not instrumented;
# tools/tsan.supp names the reports suppressed in it.
tsan_tests='^(engine\.(file_lock|property)_test|tcl\.(cv_threads|cv_lock|payload_map|install_speed|lifecycle))$'
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRIN_TSAN=ON -DOVRIN_BENCH=OFF \
  -DOVRIN_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target ovrin ovrin-tclsh file_lock_test property_test
TSAN_OPTIONS="suppressions=$PWD/tools/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 -R "$tsan_tests"
