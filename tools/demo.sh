#!/usr/bin/env bash
# Installs dependencies, builds the runtime and runs the sample script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target ovrin ovrin-tclsh
build/runtime/ovrin-tclsh examples/sample.tcl
