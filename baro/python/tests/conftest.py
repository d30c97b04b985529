"""Fixtures of the orvek.baro tests: the simulated board at the system's I2C
device paths, and the C++ library's own readings of the same chip.

The tests run in a private mount namespace (run-pytest.sh), where each
board is mounted below the fresh /tmp and its buses are bound over
/dev/i2c-0 and /dev/i2c-1, so that the module opens them through the real
lowio at its real paths.
"""

import ctypes
import os
import signal
import subprocess
import time

import pytest

BOARDSIM = os.environ["BOARDSIM"]
GY65_VALUES = os.environ["GY65_VALUES"]

_libc = ctypes.CDLL(None, use_errno=True)
_MS_BIND = 0x1000
_MNT_DETACH = 2


def _bind(source, target):
    if _libc.mount(source.encode(), target.encode(), None, _MS_BIND, None) != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"bind {source} on {target}: {os.strerror(err)}")


def _unmount(target):
    _libc.umount2(target.encode(), _MNT_DETACH)


class Board:
    """boardsim mounted at DIR/board, its i2c-dev files at /dev/i2c-0 and -1."""

    BUSES = ("/dev/i2c-0", "/dev/i2c-1")

    def __init__(self, directory):
        self.dir = str(directory)
        self.mountpoint = os.path.join(self.dir, "board")
        os.mkdir(self.mountpoint)
        # boardsim unmounts once this end of the pipe closes, however the
        # test process ends.
        watch_read, self._watch = os.pipe()
        self.pid = os.posix_spawn(
            BOARDSIM,
            [BOARDSIM, "--foreground", "--watch-fd=3", self.mountpoint],
            os.environ,
            file_actions=[
                (os.POSIX_SPAWN_DUP2, watch_read, 3),
                (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
            ],
        )
        os.close(watch_read)
        self._bound = []
        try:
            deadline = time.monotonic() + 20
            while not (os.path.ismount(self.mountpoint) and os.path.exists(self.path("sim/i2c"))):
                if os.waitpid(self.pid, os.WNOHANG)[0] == self.pid:
                    self.pid = None
                    raise RuntimeError("boardsim ended before its mount came up")
                if time.monotonic() > deadline:
                    raise RuntimeError("boardsim's mount did not come up")
                time.sleep(0.002)
            for bus in self.BUSES:
                _bind(self.path("dev/" + os.path.basename(bus)), bus)
                self._bound.append(bus)
        except BaseException:
            self.close()
            raise

    def path(self, rel):
        return os.path.join(self.mountpoint, rel)

    def close(self):
        for bus in reversed(self._bound):
            _unmount(bus)
        if self.pid is not None:
            # boardsim unmounts itself on SIGTERM.
            os.kill(self.pid, signal.SIGTERM)
            deadline = time.monotonic() + 10
            while os.waitpid(self.pid, os.WNOHANG)[0] != self.pid:
                if time.monotonic() > deadline:
                    os.kill(self.pid, signal.SIGKILL)
                    os.waitpid(self.pid, 0)
                    break
                time.sleep(0.002)
            self.pid = None
        os.close(self._watch)
        _unmount(self.mountpoint)

    def _control(self, line):
        with open(self.path("sim/i2c"), "w") as f:
            f.write(line + "\n")

    def set_chip_id(self, chip_id):
        self._control(f"chipid {chip_id}")

    def set_raw(self, ut, up):
        """UT, and the 19-bit pressure reading whose top 16 + oss bits a
        conversion at setting oss delivers."""
        self._control(f"raw {ut} {up}")

    def set_calibration(self, *words):
        self._control("calibration " + " ".join(str(w) for w in words))

    def deny(self, bus, denied=True):
        """Opening the bus's device file fails with EACCES, as without the
        group's access."""
        self._control(f"deny {bus} {int(denied)}")

    def i2c_log(self):
        with open(self.path("sim/i2c")) as f:
            return f.read().splitlines()

    def clear_i2c_log(self):
        self._control("clear")


@pytest.fixture
def board(tmp_path):
    b = Board(tmp_path)
    yield b
    b.close()


def cpp_readings(bus, address, mode, sealevel, altitude):
    """What orvek::GY65 reads, in one reading each: temperature, pressure,
    altitude(sealevel), sea-level pressure(altitude)."""
    out = subprocess.run(
        [GY65_VALUES, str(bus), hex(address), str(mode), repr(sealevel), repr(altitude)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    values = dict(line.split(" ", 1) for line in out.splitlines())
    return {
        "temperature": float.fromhex(values["temperature"]),
        "pressure": int(values["pressure"]),
        "altitude": float.fromhex(values["altitude"]),
        "sealevel": int(values["sealevel"]),
    }
