"""orvek.baro.adapter_bus(), the bus of an I2C adapter by its name, as
gy65-read -b finds it, and gy65-log.py's --bus that takes such a name.

run-pytest.sh gives the tests an empty /sys/class/i2c-adapter of their own,
which each test fills with the adapters it names.
"""

import json
import os
import shutil
import subprocess
import sys

import pytest

from orvek.baro import adapter_bus

ADAPTERS = "/sys/class/i2c-adapter"
SCRIPT = os.path.join(os.path.dirname(__file__), "..", "examples", "gy65-log.py")
BRIDGE = "CP2112 SMBus Bridge on hidraw0"


@pytest.fixture
def adapters():
    """Makes /sys/class/i2c-adapter/i2c-N/name for each {N: name} given."""
    made = []

    def make(names):
        for number, name in names.items():
            path = os.path.join(ADAPTERS, f"i2c-{number}")
            os.mkdir(path)
            made.append(path)
            if name is not None:
                with open(os.path.join(path, "name"), "w") as f:
                    f.write(name + "\n")

    yield make
    for path in made:
        shutil.rmtree(path)


def test_the_bus_of_a_named_adapter(adapters):
    adapters({0: "SMBus I801 adapter at efa0", 1: BRIDGE, 10: "i915 gmbus dpc"})
    assert adapter_bus(BRIDGE) == 1
    assert adapter_bus("i915 gmbus dpc") == 10


def test_an_adapter_not_present_is_file_not_found(adapters):
    adapters({0: "SMBus I801 adapter at efa0", 1: BRIDGE})
    with pytest.raises(FileNotFoundError) as e:
        adapter_bus("CP2112")  # the whole name, no prefix
    assert e.value.strerror == (
        "no I2C adapter named 'CP2112' is present (adapters present: "
        "i2c-0 'SMBus I801 adapter at efa0', i2c-1 'CP2112 SMBus Bridge on hidraw0')")


def test_several_adapters_of_one_name_are_a_value_error(adapters):
    adapters({0: BRIDGE, 1: BRIDGE})
    with pytest.raises(ValueError, match="more than one I2C adapter is named"):
        adapter_bus(BRIDGE)


def test_sysfs_that_cannot_be_read_says_why(adapters):
    adapters({0: None})
    os.mkdir(os.path.join(ADAPTERS, "i2c-0", "name"))  # read(2) gives EISDIR
    with pytest.raises(IsADirectoryError) as e:
        adapter_bus(BRIDGE)
    assert e.value.strerror == (
        f"cannot look up the I2C adapter named '{BRIDGE}': "
        "/sys/class/i2c-adapter/i2c-0/name: Is a directory")


@pytest.mark.parametrize("name", ["", "a\0b"])
def test_a_name_that_no_adapter_can_have_is_refused(name):
    with pytest.raises(ValueError):
        adapter_bus(name)


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


def test_gy65_log_takes_the_adapters_name(board, adapters):
    adapters({0: "SMBus I801 adapter at efa0", 1: BRIDGE})
    board.set_raw(35000, 190744)
    r = run("-b", BRIDGE, "--mode", "0", "--count", "1")
    assert r.returncode == 0, r.stderr
    line = json.loads(r.stdout)
    assert (line["temperature_c"], line["pressure_pa"]) == (66.4, 78025)


def test_gy65_log_with_a_bridge_unplugged_ends_with_status_1(board, adapters):
    adapters({0: "SMBus I801 adapter at efa0"})
    r = run("--bus", BRIDGE, "--count", "1")
    assert r.returncode == 1
    assert r.stderr == (
        f"gy65-log: no I2C adapter named '{BRIDGE}' is present "
        "(adapters present: i2c-0 'SMBus I801 adapter at efa0')\n")
    assert r.stdout == ""


@pytest.mark.parametrize("value", ["1x", ""])
def test_gy65_log_refuses_a_bus_that_is_neither(value):
    r = run("--bus", value, "--count", "1")
    assert r.returncode == 2
    assert r.stderr.endswith(f"error: argument -b/--bus: invalid bus value: '{value}'\n")
