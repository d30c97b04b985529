#!/bin/sh
# Runs pytest on the Python module's tests in a private mount namespace:
#   run-pytest.sh NSRUN PYTHON TEST_FILE [PYTEST_ARGS...]
# nsrun puts placeholders at /dev/i2c-0 and /dev/i2c-1, which each test's
# board covers with its own buses, and a fresh /tmp, where the boards are
# mounted. Needs root and FUSE: velmar_add_test() skips it elsewhere.
set -eu
nsrun=$1 python=$2
shift 2
exec "$nsrun" --bind /dev/null /dev/i2c-0 --bind /dev/null /dev/i2c-1 --tmpfs /tmp -- \
  "$python" -B -m pytest -p no:cacheprovider -v "$@"
