#!/bin/sh
# Builds and runs the longpressd measurement in an existing build tree
# configured with -DVELMAR_BUILD_BENCHMARKS=ON (and tests on):
#   longpressd/bench/measure.sh BUILD_DIR [IDLE_SECONDS [PRESSES]]
# Prints the system calls of an idle period and the release-to-tool latency.
set -eu
build=$1
shift
cmake --build "$build" --target longpressd_measure
exec "$build/longpressd/bench/longpressd_measure" "$@"
