#!/usr/bin/env bash
# Installs dependencies, then builds and runs the whole test suite twice:
# an optimised build (build/) and one with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs="$(nproc)"
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 900
}
run build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRIN_WERROR=ON
ASAN_OPTIONS=detect_leaks=0 run build-asan -DCMAKE_BUILD_TYPE=Debug -DOVRIN_SANITIZE=ON -DOVRIN_BENCH=OFF -DOVRIN_WERROR=ON
