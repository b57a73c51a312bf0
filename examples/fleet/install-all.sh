#!/bin/sh
# Installs one installer into several targets unattended and reports each
# install's result from the installer's JSON events, never from its text.
#
#   install-all.sh INSTALLER ANSWER-FILE TARGET...
#
# Each target gets its own run (for hosts: ssh HOST INSTALLER ... the same
# way, with --progress json and the events read from ssh's stderr).  The
# exit status is the number of installs that failed.
set -u
installer=$1
answers=$2
shift 2
failed=0
events=$(mktemp) || exit 1
trap 'rm -f "$events"' EXIT
for target in "$@"; do
    "$installer" --mode unattended --optionfile "$answers" --target "$target" \
        --quiet --progress-to "$events" </dev/null 2>/dev/null
    status=$?
    python3 - "$target" "$status" "$events" <<'PY' || failed=$((failed + 1))
import json, sys
target, status, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
events = [json.loads(line) for line in open(path, encoding="utf-8")]
start = next((e for e in events if e["event"] == "start"), None)
done = next((e for e in events if e["event"] == "done"), None)
error = next((e for e in events if e["event"] == "error"), None)
if done is None or done["status"] != status:
    print(f"{target}: no result (exit status {status})")
    sys.exit(1)
if status == 0:
    print(f"{target}: installed {start['version'] or ''} ({start['files']} files, "
          f"{start['bytes']} bytes) in {done['seconds']} s")
    sys.exit(0)
print(f"{target}: {error['code']} (status {status}): {error['message']}")
sys.exit(1)
PY
done
exit "$failed"
