#!/usr/bin/env bash
# Side-by-side benchmarks: ours against SQLite (engine and Tcl binding), a
# plain tclsh (start-up, zlib) and the physical limits (memcpy, cat).
# Builds what it needs in build/ and writes build/bench-results/table.txt,
# results.csv and chart.png; the table is also printed.  Options go to
# bench/compare/run.tcl (-reps N, -quick, -only engine,binding,runtime,tree,gui;
# tree: the install table of a real tree of 200 MB or more against makeself
# with zstd, gzip and xz, tar | tar and cp -a, verify of the installed
# tree against sha256sum, uninstall against rm -rf, an upgrade with 1 % of
# the files changed against a fresh install, and threads.png; gui: the size
# -gui adds and the time to the wizard's first page under Xvfb).
# Not part of the test suite: the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRIN_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target ovrin ovrin-tclsh compare_engine
exec build/runtime/ovrin-tclsh bench/compare/run.tcl -build build -out build/bench-results "$@"
