#!/usr/bin/env bash
# Builds the runtime, packs the demo application (examples/installer) with
# the standard installer and Tcl's own script library inside (the pack
# tool's default), so it runs without Tcl installed, and installs it into a
# fresh directory.
#
#   bash tools/demo.sh [-j JOBS]
set -euo pipefail
# The job count for building and testing: -j N (default: all cores).
source "$(dirname "$0")/jobs.sh"
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target ovrin ovrin-tclsh
tclsh=build/runtime/ovrin-tclsh
out=build/demo
rm -rf "$out"
mkdir -p "$out"
"$tclsh" tools/ovrin-pack.tcl pack -title "ovrin demo installer" \
  examples/installer "$out/demo-installer"
"$out/demo-installer" --info
"$out/demo-installer" --check
"$out/demo-installer" --target "$out/installed"
echo "installed tree:"
(cd "$out/installed" && find . -type f | sort)
"$out/installed/bin/hello.sh"
# The same application with the wizard (pack -gui): on a desktop it opens
# a window; without a display it installs in text mode, as here.
"$tclsh" tools/ovrin-pack.tcl pack -gui -title "ovrin demo" -version 1.0 \
  -gui-image examples/gui/welcome.png -licence examples/gui/LICENCE.txt \
  -launch bin/hello.sh \
  examples/installer "$out/demo-gui-installer"
env -u DISPLAY -u WAYLAND_DISPLAY "$out/demo-gui-installer" --accept --target "$out/installed-gui"
echo "for the wizard, run on a desktop: $out/demo-gui-installer"
