#!/bin/sh
# Installs the build's packages, builds the host and board trees and stages
# each install tree under build/stage/<flavour> (DESTDIR, prefix /usr).
#   scripts/build.sh
set -eu
. "$(dirname "$0")/usage.sh"
[ $# -eq 0 ] || usage "$1"
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
for preset in host board; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  rm -rf "build/stage/$preset"
  DESTDIR="$PWD/build/stage/$preset" cmake --install "build/$preset"
done
echo "staged: build/stage/host build/stage/board"
