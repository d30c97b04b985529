#!/bin/sh
# Acceptance on the board: builds the Debian packages (scripts/package.sh),
# checks their install, enabling and purge in a fresh root
# (scripts/package-check.sh), builds the board image from them
# (scripts/image.sh), boots it and runs the
# acceptance suite there (scripts/boot.sh --acceptance). Fails when any step
# fails or the suite reports a failure. Results: build/acceptance/.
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
echo "acceptance flavour: $(($(date +%s) - start)) s"
