#!/bin/sh
# Acceptance on the board: builds the Debian packages (scripts/package.sh),
# checks their install, enabling and purge in a fresh root
# (scripts/package-check.sh), builds the board image from them
# (scripts/image.sh), boots it and runs the
# acceptance suite there (scripts/boot.sh --acceptance), then the watchdog's
# sequence of boots (scripts/boot.sh --watchdog). Fails when any step fails
# or a suite reports a failure. Results: build/acceptance/ and
# build/acceptance-watchdog/.
#   scripts/acceptance.sh
set -eu
. "$(dirname "$0")/usage.sh"
[ $# -eq 0 ] || usage "$1"
cd "$(dirname "$0")/.."
start=$(date +%s)
scripts/package.sh
scripts/package-check.sh
scripts/image.sh
scripts/boot.sh --acceptance
watchdog_start=$(date +%s)
scripts/boot.sh --watchdog
echo "watchdog acceptance: $(($(date +%s) - watchdog_start)) s"
echo "acceptance flavour: $(($(date +%s) - start)) s"
