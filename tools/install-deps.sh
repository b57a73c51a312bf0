#!/usr/bin/env bash
# Installs what building and testing ovrin needs, from Debian's archive.
# Idempotent: packages already present are not fetched again.  With --bench,
# also what tools/bench.sh needs beyond building and testing.  (debootstrap
# fetches the Debian 11 root that tests/tcl/bare.test runs installers in.)
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config
  tcl8.6 tcl8.6-dev tcl8.6-doc zlib1g-dev libzstd-dev zstd tcl-vfs libsodium-dev
  libgtest-dev libbenchmark-dev minisign
  tcl-thread tcllib python3 time tmux
  libsqlite3-dev libsqlite3-tcl gnuplot-nox
  debootstrap
)
# The benchmarks also compare installers with makeself's.
if [ "${1:-}" = "--bench" ]; then
  pkgs+=(makeself)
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
