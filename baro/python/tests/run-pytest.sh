#!/bin/sh
# Runs pytest on the Python module's tests in a private mount namespace:
#   run-pytest.sh NSRUN PYTHON TEST_FILE [PYTEST_ARGS...]
# nsrun puts placeholders at /dev/i2c-0 and /dev/i2c-1, which each test's
# board covers with its own buses, and a fresh /tmp, where the boards are
# mounted. Needs root and FUSE; elsewhere (an ordinary user's package build)
# the test is skipped (status 77) and says why.
set -eu
nsrun=$1 python=$2
shift 2
if [ "$(id -u)" != 0 ]; then
  echo "skipped: needs root (a private mount namespace and the FUSE board)"
  exit 77
fi
if [ ! -c /dev/fuse ]; then
  echo "skipped: needs /dev/fuse for the simulated board"
  exit 77
fi
exec "$nsrun" --bind /dev/null /dev/i2c-0 --bind /dev/null /dev/i2c-1 --tmpfs /tmp -- \
  "$python" -B -m pytest -p no:cacheprovider -v "$@"
