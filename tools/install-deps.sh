#!/usr/bin/env bash
# Installs what building and testing ovrin needs, from Debian's archive.
# Idempotent: packages already present are not fetched again.  With --bench,
# also what tools/bench.sh needs beyond building and testing.
set -euo pipefail
pkgs=(
  # The build (the benchmarks are built by default: libbenchmark-dev).
  build-essential cmake pkg-config
  tcl8.6 tcl8.6-dev tcl8.6-doc zlib1g-dev libzstd-dev libsodium-dev tcl-vfs
  libgtest-dev libbenchmark-dev
  # The tests: the Thread package (cv_threads, cv_lock, payload_map), tcllib
  # (vfs.test's packages), python3 (zlib.test's peer), the zstd and
  # minisign programs (zstd.test, sign.test), /usr/bin/time (pack.test),
  # gdb (the debug information in bare.test and cmake_install.test) and
  # debootstrap (the Debian 11 root bare.test runs installers in), tmux
  # (automation.test's terminal).
  tcl-thread tcllib python3 zstd minisign time gdb debootstrap tmux
  # The wizard (pack -gui): Debian's Tk library and its scripts, which the
  # installers carry; Xvfb, xdotool and ImageMagick (import, convert) drive
  # and photograph it in gui.test and tools/bench.sh.
  libtk8.6 xvfb xdotool imagemagick
)
# The desktop entries' tests: desktop-file-validate and
# update-desktop-database (upgrade.test, roundtrip.test).
pkgs+=(desktop-file-utils)
# The benchmarks: SQLite for the engine comparison and its Tcl package for
# tools/bench.sh, gnuplot for the plots, makeself for the installers.
if [ "${1:-}" = "--bench" ]; then
  pkgs+=(libsqlite3-dev libsqlite3-tcl gnuplot-nox makeself)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
