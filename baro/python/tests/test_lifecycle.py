"""close(), the context manager, reuse of the bus, repr and help()."""

import os
import pydoc

import pytest

import orvek.baro
from orvek.baro import GY65, SensorNotFoundError


def open_buses():
    """This process's descriptors of the board's buses."""
    names = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except FileNotFoundError:
            continue
        if target.endswith(("/dev/i2c-0", "/dev/i2c-1")):
            names.append(target)
    return names


def test_close_releases_the_bus_and_refuses_readings(board):
    sensor = GY65(mode=0)
    assert len(open_buses()) == 1
    assert repr(sensor) == "<orvek.baro.GY65 bus=1 address=0x77 mode=0>"
    assert not sensor.closed
    sensor.close()
    assert open_buses() == []
    assert sensor.closed
    assert repr(sensor) == "<orvek.baro.GY65 bus=1 address=0x77 mode=0 closed>"
    for reading in (sensor.temperature, sensor.pressure, sensor.altitude, sensor.sealevel_pressure):
        with pytest.raises(ValueError, match="^I/O operation on a closed GY65$"):
            reading()
    sensor.close()  # again: nothing happens
    # The bus is free for the next object.
    with GY65(mode=0) as again:
        assert again.pressure() == 69964


def test_the_context_manager_closes_also_on_an_exception(board):
    with pytest.raises(KeyError):
        with GY65() as sensor:
            assert open_buses()
            raise KeyError("out")
    assert sensor.closed and open_buses() == []


def test_a_failed_construction_keeps_no_bus_open(board):
    board.set_chip_id(0x54)
    for _ in range(3):
        with pytest.raises(SensorNotFoundError):
            GY65()
    assert open_buses() == []


def test_a_dropped_object_closes_its_bus(board):
    sensor = GY65()
    assert open_buses()
    del sensor
    assert open_buses() == []


def test_help_documents_the_names_and_the_errors():
    text = pydoc.render_doc(orvek.baro, renderer=pydoc.plaintext)
    for signature in (
        "__init__(self: orvek.baro.GY65, bus: int = 1, address: int = 119, mode: int = 3) -> None",
        "altitude(self: orvek.baro.GY65, sealevel: float = 101325.0) -> float",
        "sealevel_pressure(self: orvek.baro.GY65, altitude: float = 0.0) -> int",
        "pressure(self: orvek.baro.GY65) -> int",
        "temperature(self: orvek.baro.GY65) -> float",
    ):
        assert signature in text
    # Each reading names the exception that it raises.
    for method in (GY65.temperature, GY65.pressure, GY65.altitude, GY65.sealevel_pressure):
        assert "Raises NoReadingError" in " ".join(method.__doc__.split())
    assert "SensorNotFoundError" in GY65.__init__.__doc__
    assert "errno" in orvek.baro.SensorNotFoundError.__doc__


def test_the_version_is_the_packages():
    # The project's version, which the Debian packages and gy65-read carry.
    version = os.environ["PROJECT_VERSION"]
    assert orvek.baro.__version__ == version
    assert f"\nVERSION\n    {version}\n" in pydoc.render_doc(orvek.baro, renderer=pydoc.plaintext)
