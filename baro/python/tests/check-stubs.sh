#!/bin/sh
# The type stubs against the module itself, and as editors and mypy see them:
#   check-stubs.sh PYTHON STUBTEST PACKAGE_DIR EXAMPLE
# stubtest compares orvek/baro.pyi with the built module, and
# stub_signatures.py its parameters with the module's; mypy --strict
# then takes the example script and a use of what the stubs promise, and
# must refuse each misuse that only the stubs' types reveal.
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
mypy_strict() { "$mypy" --strict --no-incremental --cache-dir=/dev/null "$@"; }
mypy_strict "$example"
# What the stubs promise of the exception's attributes, used unchecked.
cat > "$work/use.py" <<'PY'
from orvek.baro import BusNotFoundError, BusPermissionError, SensorNotFoundError

def where(e: SensorNotFoundError) -> str:
    return e.device + f" bus {e.bus + 0} address {e.address + 0:#04x}"

def denied(e: BusPermissionError) -> tuple[PermissionError, SensorNotFoundError, int]:
    return e, e, e.errno + len(e.strerror + e.filename)

def missing(e: BusNotFoundError) -> tuple[FileNotFoundError, SensorNotFoundError, int]:
    return e, e, e.errno + len(e.strerror + e.filename)
PY
mypy_strict "$work/use.py"
# Each misuse must be refused, for the reason given.
refused() {
  cat > "$work/misuse.py"
  if out=$(mypy_strict "$work/misuse.py"); then
    cat "$work/misuse.py"
    echo "mypy took this misuse: the stubs are not seen, or say too much"
    exit 1
  fi
  echo "$out" | grep -qF "$1" ||
    { echo "$out"; echo "mypy refused the misuse for another reason than: $1"; exit 1; }
}
refused 'Unsupported operand types for + ("int" and "str")' <<'PY'
from orvek.baro import GY65

def label(sensor: GY65) -> str:
    return sensor.pressure() + " Pa"
PY
refused 'Unsupported operand types for + ("None" and "int")' <<'PY'
from orvek.baro import SensorNotFoundError

def next_errno(e: SensorNotFoundError) -> int:
    return e.errno + 1
PY
refused 'Unsupported left operand type for + ("None")' <<'PY'
from orvek.baro import SensorNotFoundError

def reason(e: SensorNotFoundError) -> str:
    return e.strerror + "."
PY
refused 'Unsupported operand types for + ("None" and "int")' <<'PY'
from orvek.baro import SensorNotFoundError

def next_id(e: SensorNotFoundError) -> int:
    return e.chip_id + 1
PY
refused 'Argument 1 to "adapter_bus" has incompatible type "int"; expected "str"' <<'PY'
from orvek.baro import adapter_bus

bus: int = adapter_bus(1)
PY
echo "stubs: ok"
