#!/bin/sh
# The type stubs against the module itself, and as editors and mypy see them:
#   check-stubs.sh PYTHON STUBTEST PACKAGE_DIR EXAMPLE
# stubtest compares orvek/baro.pyi with the built module, and
# stub_signatures.py its parameters with the module's; mypy --strict
# then takes the example script, and must refuse a misuse that only the
# stubs' types reveal.
set -eu
python=$1 stubtest=$2 package_dir=$3 example=$4
mypy=$(dirname "$stubtest")/mypy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export PYTHONPATH="$package_dir" MYPYPATH="$package_dir"
printf '[mypy]\n' > "$work/mypy.ini"
"$stubtest" --mypy-config-file "$work/mypy.ini" \
  --allowlist "$(dirname "$0")/stubtest-allowlist.txt" orvek.baro
"$python" "$(dirname "$0")/stub_signatures.py" "$package_dir/orvek/baro.pyi"
"$mypy" --strict --no-incremental --cache-dir=/dev/null "$example"
cat > "$work/misuse.py" <<'PY'
from orvek.baro import GY65

def label(sensor: GY65) -> str:
    return sensor.pressure() + " Pa"
PY
if out=$("$mypy" --strict --no-incremental --cache-dir=/dev/null "$work/misuse.py"); then
  echo "mypy took an int for a str: the stubs are not seen"
  exit 1
fi
echo "$out" | grep -q 'Unsupported operand types for + ("int" and "str")' ||
  { echo "$out"; echo "mypy refused the misuse for another reason"; exit 1; }
echo "stubs: ok"
