#!/bin/sh
# Acceptance on the board: builds the Debian packages (scripts/package.sh),
# the board image from them (scripts/image.sh), boots it and runs the
# acceptance suite there (scripts/boot.sh --acceptance). Fails when any step
# fails or the suite reports a failure. Results: build/acceptance/.
set -eu
cd "$(dirname "$0")/.."
start=$(date +%s)
scripts/package.sh
scripts/image.sh
scripts/boot.sh --acceptance
echo "acceptance flavour: $(($(date +%s) - start)) s"
