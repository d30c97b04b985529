#!/bin/sh
# Prints why tests were skipped, from a ctest log
# (BUILD_DIR/Testing/Temporary/LastTest.log): each reason once, after the
# number of tests it skipped. A gtest skip prints "FILE:LINE: Skipped" and
# the reason on the next line; velmar_needs prints "skipped: REASON".
#   skip-summary.sh LOG
set -eu
[ $# = 1 ] || { echo "usage: $0 LOG" >&2; exit 2; }
# A skip without a reason is gtest's own, after a failed SetUpTestSuite().
summary=$(sed -n -e '/: Skipped$/{n;s/^$/(none given: see the test output)/;p;}' -e 's/^skipped: //p' "$1" |
  sort | uniq -c | sort -rn)
if [ -n "$summary" ]; then
  echo "skipped tests, by reason:"
  echo "$summary"
else
  echo "no test skipped"
fi
