#!/bin/sh
# The systemd-analyze security exposure score (0 to 10, lower is safer) of
# each service of a built tree (default build/host), from the copies that the
# unit tests verify.
#   scripts/unit-exposure.sh [TREE]
set -eu
. "$(dirname "$0")/usage.sh"
case ${1:-} in -*) usage "$1" ;; esac
[ $# -le 1 ] || usage "$2"
cd "$(dirname "$0")/.."
tree=${1:-build/host}
for unit in "$tree"/*/unit-check/*.service; do
  [ -f "$unit" ] || { echo "$tree: no units built" >&2; exit 1; }
  score=$(systemd-analyze security --offline=true --no-pager "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for \(.*\): \([0-9.]*\) .*/\2/p')
  printf '%-40s %s\n' "$(basename "$unit")" "$score"
done
