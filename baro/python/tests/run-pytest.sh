#!/bin/sh
# Runs pytest on the Python module's tests in a private mount namespace:
#   run-pytest.sh NSRUN PYTHON SOURCE_DIR BINARY_DIR TEST_FILE [PYTEST_ARGS...]
# nsrun puts placeholders at /dev/i2c-0 and /dev/i2c-1, which each test's
# board covers with its own buses, a fresh /tmp, where the boards are
# mounted, and empty I2C adapters and clients in sysfs, for the tests to
# fill; the source and build trees, where the tests, the module and the
# tools lie, stay reachable also below that /tmp. Needs root and FUSE:
# velmar_add_test() skips it elsewhere.
set -eu
nsrun=$1 python=$2 source_dir=$3 binary_dir=$4
shift 4
exec "$nsrun" --bind /dev/null /dev/i2c-0 --bind /dev/null /dev/i2c-1 --tmpfs /tmp \
  --tmpfs /sys/class/i2c-adapter --tmpfs /sys/bus/i2c \
  --keep "$source_dir" --keep "$binary_dir" -- \
  "$python" -B -m pytest -p no:cacheprovider -v "$@"
