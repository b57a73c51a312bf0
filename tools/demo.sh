#!/usr/bin/env bash
# Builds the runtime, packs the demo application (examples/installer) with
# the standard installer and Tcl's own script library inside, so it runs
# without Tcl installed, and installs it into a fresh directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target ovrin ovrin-tclsh
tclsh=build/runtime/ovrin-tclsh
out=build/demo
rm -rf "$out"
mkdir -p "$out"
library=$(echo 'puts [info library]' | "$tclsh")
"$tclsh" tools/ovrin-pack.tcl pack -title "ovrin demo installer" \
  -tcl-library "$library" examples/installer "$out/demo-installer"
"$out/demo-installer" --info
"$out/demo-installer" --check
"$out/demo-installer" --target "$out/installed"
echo "installed tree:"
(cd "$out/installed" && find . -type f | sort)
"$out/installed/bin/hello.sh"
