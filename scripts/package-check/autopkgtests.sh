#!/bin/sh
# Runs the autopkgtests of debian/tests against the installed packages,
# inside a root with the build dependencies: run by scripts/package-check.sh
# with the local repository bound at /srv/debs, the source at /srv/src and
# the account of what was checked at /srv/report.
#   scripts/package-check/autopkgtests.sh
set -eu
. "$(dirname "$0")/../usage.sh"
[ $# -eq 0 ] || usage "$1"
. /srv/src/scripts/package-check/local-repo.sh
cd /srv/src
# shellcheck disable=SC2046
apt_get install $(sed -n 's/^Depends: //p' debian/tests/control | tr -d ,) > /dev/null
failed=""
results=""
for test in $(sed -n 's/^Tests: //p' debian/tests/control); do
  echo "== autopkgtest $test"
  tmp=$(mktemp -d)
  result=passed
  AUTOPKGTEST_TMP=$tmp "debian/tests/$test" || { result=FAILED; failed="$failed $test"; }
  results="${results:+$results, }$test $result"
  rm -rf "$tmp"
done
echo "autopkgtests: $results" >> /srv/report/checked
[ -z "$failed" ] || { echo "autopkgtests failed:$failed" >&2; exit 1; }
echo "autopkgtests: all passed"
