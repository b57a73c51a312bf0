# Sourced by the build scripts: sets jobs from their arguments, -j N or
# -jN (default: all cores), and refuses anything else with the usage line.
jobs="$(nproc)"
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="${2:?-j needs a job count}"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    *) echo "usage: $0 [-j JOBS]" >&2; exit 2 ;;
  esac
done
case "$jobs" in
  '' | *[!0-9]* | 0) echo "$0: the job count must be a positive number" >&2; exit 2 ;;
esac
