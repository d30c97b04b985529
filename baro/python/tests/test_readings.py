"""Readings of orvek.baro.GY65 against the C++ library's on the same chip."""

import pytest

from conftest import cpp_readings
from orvek.baro import GY65

# The simulated chip's raw temperature and its 19-bit pressure reading, of
# which each mode gets its top 16 + mode bits: the datasheet's example, a
# warm sensor, and a pressure whose numerator passes 2^31 at mode 0.
RAW = [(27898, 190744), (35000, 190744), (27898, 480000)]
# The pressure command of each mode, as the bus log shows it.
COMMAND = {0: "34", 1: "74", 2: "b4", 3: "f4"}


@pytest.mark.parametrize("mode", [0, 1, 2, 3])
@pytest.mark.parametrize("ut,up", RAW)
def test_each_reading_equals_the_cpp_library(board, mode, ut, up):
    board.set_raw(ut, up)
    want = cpp_readings(1, 0x77, mode, 100000.0, 540.0)
    board.clear_i2c_log()
    with GY65(bus=1, address=0x77, mode=mode) as sensor:
        got = {
            "temperature": sensor.temperature(),
            "pressure": sensor.pressure(),
            "altitude": sensor.altitude(sealevel=100000.0),
            "sealevel": sensor.sealevel_pressure(altitude=540.0),
        }
    assert got == want
    assert type(got["pressure"]) is int and type(got["sealevel"]) is int
    # The mode reached the chip: every pressure conversion used its command.
    log = board.i2c_log()
    assert log.count(f"write 0x77 f4 {COMMAND[mode]}") == 3
    assert log.count("write 0x77 f4 2e") == 4


def test_datasheet_values(board):
    # The comparison above holds only if the C++ side is right.
    board.set_raw(27898, 190744)
    with GY65(bus=1, mode=0) as sensor:
        assert sensor.temperature() == 15.0
        assert sensor.pressure() == 69964
        assert sensor.sealevel_pressure() == 69964
        assert sensor.altitude() == pytest.approx(3016.7363, abs=5e-4)
        # Keywords and positions alike; an int is taken as a float.
        assert sensor.altitude(69964) == 0.0
        assert sensor.sealevel_pressure(0) == 69964


def test_defaults_are_the_cpp_classes(board):
    board.set_raw(27898, 190744)
    want = cpp_readings(1, 0x77, 3, 101325.0, 0.0)
    board.clear_i2c_log()
    with GY65() as sensor:
        assert (sensor.bus, sensor.address, sensor.mode) == (1, 0x77, 3)
        assert sensor.altitude() == want["altitude"]
        assert sensor.sealevel_pressure() == want["sealevel"]
    assert "write 0x77 f4 f4" in board.i2c_log()
