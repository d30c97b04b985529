#!/bin/sh
# Builds and runs the shieldwatch measurement in a build tree configured with
# -DVELMAR_BUILD_BENCHMARKS=ON and the tests on:
#   shieldwatch/bench/measure.sh BUILD_DIR [IDLE_SECONDS [RELEASES]]
# Prints the watcher's system calls over an idle period and over one press
# and release, and the latency from a release to the reset script's start.
set -eu
build=$1
shift
cmake --build "$build" --target shieldwatch_measure
exec "$build/shieldwatch/bench/shieldwatch_measure" "$@"
