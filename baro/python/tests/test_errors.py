"""The errors of orvek.baro: an absent or unidentified sensor at
construction, and readings that have no result."""

import errno
import math
import os
import pickle
import re

import pytest

from orvek.baro import BusNotFoundError, GY65, NoReadingError, SensorNotFoundError

NOT_FOUND = "no BMP085-family sensor on I2C bus {bus} (/dev/i2c-{bus}) at address 0x{address:02x}: "


@pytest.mark.parametrize(
    "bus,address,chip_id,denied,err,message",
    [
        # The chip answers, with another identification.
        (1, 0x77, 0x54, False, None, NOT_FOUND + "chip id 0x54, expected 0x55"),
        (0, 0x77, 0x00, False, None, NOT_FOUND + "chip id 0x00, expected 0x55"),
        # Nothing at the address: the register pointer's write is not acknowledged.
        (1, 0x50, None, False, errno.ETIMEDOUT,
         NOT_FOUND + "writing the register pointer failed: Connection timed out"),
        # No such bus.
        (5, 0x77, None, False, errno.ENOENT,
         "cannot open I2C bus {bus} (/dev/i2c-{bus}): No such file or directory; "
         "the kernel has no I2C adapter numbered {bus}"),
        # The bus's device file may not be opened.
        (1, 0x77, None, True, errno.EACCES,
         "cannot open I2C bus {bus} (/dev/i2c-{bus}): Permission denied; an administrator "
         "gives a user access with: adduser USER i2c (then log in again)"),
    ],
)
def test_an_absent_sensor_raises_at_construction(board, capfd, bus, address, chip_id, denied, err,
                                                 message):
    if chip_id is not None:
        board.set_chip_id(chip_id)
    if denied:
        board.deny(bus)
    with pytest.raises(SensorNotFoundError) as raised:
        GY65(bus=bus, address=address, mode=0)
    e = raised.value
    assert isinstance(e, OSError)
    assert str(e) == message.format(bus=bus, address=address)
    # Taken by `except PermissionError` and `except FileNotFoundError` as
    # OSError(errno, ...) is, for a denied and a missing bus alone; not by
    # `except TimeoutError`, which is for a program's own timeouts.
    assert isinstance(e, PermissionError) == (err == errno.EACCES)
    assert isinstance(e, FileNotFoundError) == (err == errno.ENOENT)
    assert not isinstance(e, TimeoutError)
    assert (e.device, e.bus, e.address, e.chip_id) == (f"/dev/i2c-{bus}", bus, address, chip_id)
    # OSError's own, as OSError(errno, strerror, filename) sets them.
    if err is None:
        assert (e.errno, e.strerror, e.filename, e.args) == (None, None, None, (str(e),))
    else:
        assert (e.errno, e.strerror, e.filename, e.args) == (
            err, os.strerror(err), f"/dev/i2c-{bus}", (err, os.strerror(err)))
    # The library's own console lines, as it writes them.
    out, stderr = capfd.readouterr()
    assert out == "Error :: Cannot continue\n"
    assert stderr == ("Messed up i2c bus\n" if err in (errno.ENOENT, errno.EACCES) else "")


def test_a_calibration_without_temperatures_raises_at_construction(board):
    # AC5 and MD zero: no raw temperature gives one.
    board.set_calibration(408, -72, -14383, 32741, 0, 23153, 6190, 4, -32768, -8711, 0)
    with pytest.raises(SensorNotFoundError) as raised:
        GY65()
    assert str(raised.value) == (
        "the sensor on I2C bus 1 (/dev/i2c-1) at address 0x77 is not ready: it did not identify "
        "when opened, or its calibration gives no temperature")
    e = raised.value
    assert e.chip_id == 0x55 and (e.errno, e.strerror, e.filename) == (None, None, None)


def test_the_message_survives_a_copy_and_one_made_elsewhere_is_an_oserror(board):
    with pytest.raises(SensorNotFoundError) as raised:
        GY65(bus=5)
    e = pickle.loads(pickle.dumps(raised.value))
    assert str(e) == str(raised.value) and e.filename == "/dev/i2c-5" and e.bus == 5
    assert type(e) is BusNotFoundError
    # An application's own, as in a test of its error path.
    assert str(SensorNotFoundError(errno.ENOENT, "No such file or directory", "/dev/i2c-9")) == (
        "[Errno 2] No such file or directory: '/dev/i2c-9'")


def test_readings_without_result_raise(board):
    # AC5 32768, AC6 0: X1 is the raw temperature, and MD cancels it at
    # 27898 alone, where the compensation then divides by zero.
    board.set_calibration(408, -72, -14383, 32741, 32768, 0, 6190, 4, -32768, -8711, -27898)
    board.set_raw(27898, 190744)
    where = "the sensor on I2C bus 1 (/dev/i2c-1) at address 0x77 gave "
    with GY65(mode=0) as sensor:
        with pytest.raises(NoReadingError, match="^" + re.escape(where) + "no temperature") as raised:
            sensor.temperature()
        assert isinstance(raised.value, ValueError)
        with pytest.raises(NoReadingError, match="^" + re.escape(where) + "no pressure"):
            sensor.pressure()
        with pytest.raises(NoReadingError, match="^" + re.escape(where) + "no altitude"):
            sensor.altitude()
        with pytest.raises(NoReadingError, match="^" + re.escape(where) + "no sea-level pressure"):
            sensor.sealevel_pressure()
        # Another raw temperature gives readings again.
        board.set_raw(27000, 190744)
        assert sensor.pressure() > 0


def test_arguments_without_result(board):
    with GY65(mode=0) as sensor:
        # The base of the power is zero from 44330 m upward.
        with pytest.raises(NoReadingError, match=r"for the altitude 44330\.0 m"):
            sensor.sealevel_pressure(altitude=44330.0)
        with pytest.raises(NoReadingError, match=r"for the sea-level pressure -1\.0 Pa"):
            sensor.altitude(sealevel=-1.0)
        # As in C++: a zero sea-level pressure gives minus infinity.
        assert sensor.altitude(sealevel=0.0) == -math.inf


class Index:
    """An integer that is no int, as numpy's are."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize(
    "arguments,message",
    [
        ({"bus": -1}, "bus must be 0 to 2147483647, not -1"),
        ({"bus": 2**31}, "bus must be 0 to 2147483647, not 2147483648"),
        ({"bus": 2**64}, "bus must be 0 to 2147483647, not 18446744073709551616"),
        ({"address": 0x02}, "address must be 0x03 to 0x77, not 0x02"),
        ({"address": 0x78}, "address must be 0x03 to 0x77, not 0x78"),
        ({"address": 0x200}, "address must be 0x03 to 0x77, not 0x200"),
        ({"address": -1}, "address must be 0x03 to 0x77, not -0x1"),
        ({"mode": -1}, "mode must be 0 to 3, not -1"),
        ({"mode": 4}, "mode must be 0 to 3, not 4"),
        ({"mode": 7}, "mode must be 0 to 3, not 7"),
        ({"mode": 256}, "mode must be 0 to 3, not 256"),
        ({"mode": Index(9)}, "mode must be 0 to 3, not 9"),
    ],
)
def test_arguments_out_of_range_raise_before_any_bus_access(board, capfd, arguments, message):
    board.clear_i2c_log()
    with pytest.raises(ValueError) as raised:
        GY65(**arguments)
    assert type(raised.value) is ValueError and str(raised.value) == message
    # Neither the library's console lines nor a transfer: the bus was not opened.
    assert capfd.readouterr() == ("", "")
    assert board.i2c_log() == []


def test_the_ends_of_the_ranges_and_integers_that_are_no_int_are_taken(board):
    # No sensor there, but the bus was asked.
    for arguments in ({"address": 0x03}, {"bus": 2**31 - 1}):
        with pytest.raises(SensorNotFoundError):
            GY65(**arguments)
    board.set_raw(27898, 190744)
    with GY65(bus=Index(1), address=Index(0x77), mode=Index(0)) as sensor:
        assert (sensor.bus, sensor.address, sensor.mode) == (1, 0x77, 0)
        assert sensor.pressure() == 69964
    with GY65(mode=True) as sensor:
        assert sensor.mode == 1


def test_arguments_of_other_types_are_refused():
    for arguments in ({"mode": 1.0}, {"bus": "1"}, {"address": None}):
        with pytest.raises(TypeError):
            GY65(**arguments)
