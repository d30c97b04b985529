#!/bin/bash
# Installs the test suite's packages and runs the whole suite for every
# flavour: host (g++), host (clang++), ASan+UBSan and the i386 board build;
# then the static analysis (clang-tidy, cppcheck) and the bounded fuzzing runs;
# then the Debian 13 packages for i386 and amd64, each built with its tests
# (as Debian's builders build), linted and checked in fresh trixie roots;
# last the board flavour: the Debian 12 packages, the board image built from
# them, booted in QEMU, and the acceptance suite run on it
# (scripts/acceptance.sh), then the upgrade from the newest release to them
# on a board of its own (scripts/upgrade-acceptance.sh).
#   scripts/test.sh
set -euo pipefail
. "$(dirname "$0")/usage.sh"
[ $# -eq 0 ] || usage "$1"
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
# Every program that some tests run is installed now: a missing one fails
# the configuration (cmake/test-tools.cmake) rather than skipping its tests.
export VELMAR_REQUIRE_TEST_TOOLS=1
log=$(mktemp)
run=$(mktemp)
upgrade=$(mktemp)
trap 'rm -f "$log" "$run" "$upgrade"' EXIT
failed=""
for preset in host host-clang asan board analysis fuzz; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset" 2>&1 | tee "$run" || failed="$failed $preset"
  cat "$run" >> "$log"
  # Everything a test needs is here, so a test reported as skipped either
  # lacks it or failed unseen (ctest reads a gtest suite whose set-up failed
  # as skipped): either way a failure. (The package build inside the
  # acceptance skips as Debian's builders do.) The one exception is the
  # kernel's gpio-sim, which this machine's kernel may lack: its tests run
  # where the machine's kernel has it, and the chip mode meets real lines in
  # the acceptance whatever this kernel lacks.
  skips=$(grep -E '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$run" | grep -vE ' - GpioSim\.' || true)
  if [ -n "$skips" ]; then
    echo "$preset: tests skipped, which the whole suite may not:"
    echo "$skips"
    failed="$failed $preset(skipped)"
  fi
done
# The whole log of each goes to build/packages-trixie-ARCH.log; here what
# the build's tests, lintian and the check found, or the failed tests and
# the log's end.
for arch in i386 amd64; do
  echo "=== trixie $arch packages ==="
  plog=build/packages-trixie-$arch.log
  mkdir -p build
  if { scripts/package.sh --suite trixie --arch "$arch" && scripts/package-check.sh --suite trixie --arch "$arch"; } \
    > "$plog" 2>&1; then
    grep -E ' tests failed out of |^[A-Z]: |^packages for ' "$plog" || true
    sed -n '/^== package-check of/,$p' "$plog"
  else
    sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$plog"
    tail -n 15 "$plog"
    echo "trixie $arch packages: failed (the whole log: $plog)"
    failed="$failed trixie-$arch"
  fi
done
echo "=== acceptance ==="
# Apart: the package build within it runs ctest too, which the total below
# is not about.
scripts/acceptance.sh 2>&1 | tee "$run" || failed="$failed acceptance"
echo "=== upgrade acceptance ==="
scripts/upgrade-acceptance.sh 2>&1 | tee "$upgrade" || failed="$failed upgrade"
# One line for the whole run, from ctest's summary of each flavour.
sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log" |
  awk '{f += $1; t += $2} END {printf "total: %d passed, %d failed\n", t - f, f}'
sed -n 's/^acceptance: \([0-9]* passed, [0-9]* failed\)$/acceptance scenarios: \1/p' "$run"
sed -n 's/^watchdog acceptance: \([0-9]* passed, [0-9]* failed\)$/watchdog acceptance boots: \1/p' "$run"
sed -n 's/^acceptance: \([0-9]* passed, [0-9]* failed\)$/upgrade scenarios: \1/p' "$upgrade"
if [ -n "$failed" ]; then
  echo "FAILED flavours:$failed"
  exit 1
fi
echo "all flavours passed"
