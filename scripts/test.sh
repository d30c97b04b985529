#!/bin/sh
# Installs the test suite's packages and runs the whole suite for every
# flavour: host (g++), host (clang++), ASan+UBSan and the i386 board build;
# then the static analysis (clang-tidy, cppcheck) and the bounded fuzzing runs.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
failed=""
for preset in host host-clang asan board analysis fuzz; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset" || failed="$failed $preset"
done
if [ -n "$failed" ]; then
  echo "FAILED flavours:$failed"
  exit 1
fi
echo "all flavours passed"
