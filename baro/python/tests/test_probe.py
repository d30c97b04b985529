"""Why a sensor is not ready, where lowio reaches the bus its own way: the
lowio test double stands in for liblowio.so.0 (LD_LIBRARY_PATH), its buses
named "sim/i2c-N" and its faults set by LOWIO_SIM when a GY65 is made. The
sysfs entries the message looks at are the test's own (run-pytest.sh puts
empty ones in place). The double's one bus is 9, for which the namespace
has no /dev/i2c-9: what the message says must come from lowio alone."""

import errno
import os
import threading
import time

import pytest

from orvek.baro import GY65, SensorNotFoundError

WHERE = "I2C bus {bus} (sim/i2c-{bus})"
NOT_FOUND = "no BMP085-family sensor on " + WHERE + " at address 0x77: "


@pytest.fixture
def sysfs():
    """Makes the entries given below /sys; removes them again."""
    made = []

    def make(path, target=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if target is None:
            os.mkdir(path)
        else:
            os.symlink(target, path)
        made.append(path)

    yield make
    for path in reversed(made):
        if os.path.islink(path):
            os.unlink(path)
        else:
            os.rmdir(path)


@pytest.mark.parametrize(
    "lowio,bus,entries,err,chip_id,message",
    [
        ("chipid=0x54", 9, [], None, 0x54, NOT_FOUND + "chip id 0x54, expected 0x55"),
        ("device=0x76", 9, [], errno.EREMOTEIO, None,
         NOT_FOUND + "writing the register pointer failed: Remote I/O error"),
        # No byte is no identification, not the identification 0x00.
        ("deliver:read=0", 9, [], errno.EIO, None,
         NOT_FOUND + "reading the chip id failed: Input/output error"),
        ("fail:init=EACCES", 9, [], errno.EACCES, None,
         "cannot open " + WHERE + ": Permission denied; an administrator gives a user access "
         "with: adduser USER i2c (then log in again)"),
        ("fail:init=EPERM", 9, [], errno.EPERM, None,
         "cannot open " + WHERE + ": Operation not permitted; an administrator gives a user "
         "access with: adduser USER i2c (then log in again)"),
        ("fail:address=EBUSY", 9,
         [("/sys/bus/i2c/devices/9-0077/driver", "../../../../bus/i2c/drivers/bmp280")],
         errno.EBUSY, None,
         "address 0x77 on " + WHERE + " is busy: the kernel driver bmp280 holds it; to read the "
         "sensor here, unbind it first: echo 9-0077 > /sys/bus/i2c/drivers/bmp280/unbind"),
        ("fail:init=ENOENT", 3, [], errno.ENOENT, None,
         "cannot open " + WHERE + ": No such file or directory; the kernel has no I2C adapter "
         "numbered 3"),
        ("fail:init=ENOENT", 3, [("/sys/class/i2c-adapter/i2c-3", None)], errno.ENOENT, None,
         "cannot open " + WHERE + ": No such file or directory; the kernel has adapter i2c-3, "
         "but no device file for it: modprobe i2c-dev"),
    ],
    ids=["unidentified", "absent", "no-id-byte", "denied", "not-permitted", "busy", "no-adapter",
         "no-device-file"],
)
def test_each_cause_as_lowio_gives_it(monkeypatch, sysfs, lowio, bus, entries, err, chip_id,
                                      message):
    for path, target in entries:
        sysfs(path, target)
    monkeypatch.setenv("LOWIO_SIM", "bus=9 " + lowio)
    with pytest.raises(SensorNotFoundError) as raised:
        GY65(bus=bus, mode=0)
    e = raised.value
    assert str(e) == message.format(bus=bus)
    assert (e.errno, e.chip_id, e.device) == (err, chip_id, f"sim/i2c-{bus}")
    # OSError's own, where a system error is the cause, and its subclass
    # where OSError(errno, ...) is a PermissionError or a FileNotFoundError.
    assert (e.strerror, e.filename) == (
        (os.strerror(err), f"sim/i2c-{bus}") if err else (None, None))
    assert isinstance(e, PermissionError) == (err in (errno.EACCES, errno.EPERM))
    assert isinstance(e, FileNotFoundError) == (err == errno.ENOENT)


def test_a_sensor_that_answers_reads(monkeypatch):
    monkeypatch.setenv("LOWIO_SIM", "bus=9")
    with GY65(bus=9, mode=0) as sensor:
        assert sensor.pressure() > 0


def test_other_threads_run_while_the_probe_asks_the_bus(monkeypatch):
    # The constructor finds another chip; the probe's open of the bus, the
    # second after the constructor's, then takes 2 s.
    delay = 2.0
    monkeypatch.setenv("LOWIO_SIM", f"bus=9 chipid=0x54 delay:init#1={int(delay * 1000)}")
    started, raised = [], []

    def construct():
        started.append(time.monotonic())
        try:
            GY65(bus=9, mode=0)
        except SensorNotFoundError as e:
            raised.append(str(e))

    prober = threading.Thread(target=construct)
    prober.start()
    time.sleep(0.5)
    # Had the probe held the GIL, this thread would run again only after it.
    woke = time.monotonic()
    prober.join()
    assert woke < started[0] + delay
    assert raised == [NOT_FOUND.format(bus=9) + "chip id 0x54, expected 0x55"]
