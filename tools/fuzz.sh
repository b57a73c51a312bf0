#!/usr/bin/env bash
# Long fuzz runs by time budget (not part of the test suite; figures go in
# the notes).  Builds build-fuzz/ with clang and libFuzzer when clang is
# found, and build-asan/ for the script-level fuzzers, then runs for the
# budget each:
#   - every libFuzzer harness with N independent workers sharing a corpus
#     kept in build-fuzz/fuzz-corpus/<harness> (seeded from fuzz/corpus/);
#   - the cv:: command fuzzer on N workers, a new seed per round of 20000
#     commands, under the sanitizers;
#   - the differential check of selects and view operations, likewise.
# Prints one line per fuzzer: executions (or commands, or checked reads) and
# reports (crashes, leaks, out-of-memory, time-outs, failed seeds).
#
#   tools/fuzz.sh ?seconds-per-fuzzer (default 600)? ?workers (default 4)? ?fuzzer ...?
#
# FUZZ_SEED_BASE (default 1000) is the first seed of the scripted fuzzers.
# Fuzzer names: datafile stream boot zlib zstd commands differential (default
# all).  Findings land in build-fuzz/fuzz-artifacts/ and build-fuzz/fuzz-logs/.
set -uo pipefail
cd "$(dirname "$0")/.."
budget=${1:-600}
workers=${2:-4}
shift $(( $# > 2 ? 2 : $# ))
wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(datafile stream boot zlib zstd commands differential)

out=build-fuzz
mkdir -p "$out/fuzz-artifacts" "$out/fuzz-logs"
if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOVRIN_FUZZ=ON -DOVRIN_BENCH=OFF >/dev/null
  cmake --build "$out" -j"$workers" --target datafile_fuzzer stream_fuzzer boot_fuzzer \
    zlib_fuzzer zstd_fuzzer ovrin-tclsh >/dev/null
  tclsh="$out/runtime/ovrin-tclsh"
else
  echo "clang++ not found: libFuzzer harnesses skipped" >&2
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOVRIN_SANITIZE=ON -DOVRIN_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$workers" --target ovrin-tclsh >/dev/null
  tclsh="build-asan/runtime/ovrin-tclsh"
fi
export ASAN_OPTIONS=detect_leaks=0

libfuzzer() {
  local name=$1 bin="$PWD/$out/fuzz/$1_fuzzer"
  [ -x "$bin" ] || { echo "$name: not built"; return; }
  local corpus="$PWD/$out/fuzz-corpus/$name" logs="$PWD/$out/fuzz-logs/$name"
  mkdir -p "$corpus" "$logs"
  rm -f "$logs"/fuzz-*.log
  # Independent workers sharing one corpus (fork mode re-runs its seeds per
  # job, which slow inputs make costly).  Leak checks run in the suite's
  # smoke runs; here they would run every slow input twice.  A damaged
  # datafile may legitimately take seconds under the sanitizers (row
  # budgets of millions), hence the time-out.
  (cd "$logs" && ASAN_OPTIONS=detect_leaks=0 "$bin" -jobs="$workers" -workers="$workers" \
    -max_total_time="$budget" -entropic=0 -max_len=4096 -rss_limit_mb=2048 -timeout=120 \
    -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$PWD/../../fuzz-artifacts/$name-" \
    "$corpus" "$PWD/../../../fuzz/corpus/$name" >/dev/null 2>&1)
  local execs reports
  execs=$(cat "$logs"/fuzz-*.log | grep -oE 'number_of_executed_units: [0-9]+' |
    awk '{s += $2} END {print s + 0}')
  reports=$(cat "$logs"/fuzz-*.log | grep -cE '^SUMMARY|ALARM: working on the last Unit')
  printf '%-13s %12s executions  %s reports  (%ss, %s workers)\n' "$name" "$execs" "$reports" \
    "$budget" "$workers"
}

# Runs script with -seed N <extra args> on every worker until the budget is
# spent; counts the figure each run prints before "<word>," and failed runs.
scripted() {
  local name=$1 script=$2 word=$3; shift 3
  local log="$out/fuzz-logs/$name.log" end=$((SECONDS + budget))
  : >"$log"
  local w
  for ((w = 0; w < workers; w++)); do
    (
      seed=$((${FUZZ_SEED_BASE:-1000} + w))
      while [ $SECONDS -lt $end ]; do
        if "$tclsh" "$script" -seed "$seed" "$@" >>"$log.$w" 2>&1; then :; else
          echo "FAILED seed $seed" >>"$log.$w"
        fi
        seed=$((seed + workers))
      done
    ) &
  done
  wait
  cat "$log".* >>"$log" && rm -f "$log".*
  local total failed
  total=$(grep -oE "[0-9]+ $word," "$log" | awk '{s += $1} END {print s + 0}')
  failed=$(grep -c '^FAILED seed' "$log")
  printf '%-13s %12s %s  %s failed seeds  (%ss, %s workers)\n' "$name" "$total" "$word" \
    "$failed" "$budget" "$workers"
}

for f in "${wanted[@]}"; do
  case $f in
    datafile|stream|boot|zlib|zstd) libfuzzer "$f" ;;
    commands) scripted commands fuzz/cmdfuzz.tcl commands -count 20000 ;;
    differential) scripted differential fuzz/differential.tcl checks -steps 2000 ;;
    *) echo "unknown fuzzer $f" >&2 ;;
  esac
done
