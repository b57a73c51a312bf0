#!/bin/sh
# ovrin-pack, as installed by `cmake --install`: the pack tool
# (lib/ovrin/ovrin-pack.tcl and the scripts beside it) run on the test
# shell installed beside this command, which finds the runtime to copy,
# ovrin, beside itself.
here=$(dirname "$(readlink -f "$0")")
exec "$here/ovrin-tclsh" "$here/../lib/ovrin/ovrin-pack.tcl" "$@"
