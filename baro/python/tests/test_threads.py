"""Threads: the GIL is free while a reading waits, a close waits for a
reading that another thread takes, and two threads that share one object
get whole readings each."""

import contextlib
import os
import signal
import subprocess
import threading
import time

import pytest

from conftest import cpp_readings
from orvek.baro import GY65


@contextlib.contextmanager
def board_stopped(board):
    """The board stopped, so that a transfer waits for it until the block
    ends. A process of its own resumes the board after 5 s, should this one
    not; it is started first, as no process can start (close its
    descriptors) while the board is stopped."""
    resumer = subprocess.Popen(["sh", "-c", f"sleep 5; kill -CONT {board.pid}"])
    os.kill(board.pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(board.pid, signal.SIGCONT)
        resumer.kill()
        resumer.wait()


def bus_descriptors():
    """This process's descriptors of the board's buses."""
    fds = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").endswith(("/dev/i2c-0", "/dev/i2c-1")):
                fds.add(int(fd))
        except FileNotFoundError:
            pass
    return fds


def wait_in_transfer(thread, fd):
    """Waits until @thread waits in a system call on descriptor @fd: its
    transfer, which the stopped board does not answer."""
    deadline = time.monotonic() + 10
    while True:
        with open(f"/proc/self/task/{thread.native_id}/syscall") as f:
            fields = f.read().split()
        if fields[0] != "running" and int(fields[1], 16) == fd:
            return
        assert time.monotonic() < deadline, "the reading did not reach the bus"
        time.sleep(0.001)


def test_other_threads_run_while_a_reading_waits(board):
    sensor = GY65(mode=3)
    want = sensor.pressure()
    # Should the reading hold the GIL, this thread could not resume the
    # board: the resumer does, a while later.
    with board_stopped(board):
        result = []
        reader = threading.Thread(target=lambda: result.append(sensor.pressure()))
        reader.start()
        spins = 0
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            spins += 1
        # This thread ran all along, and the reading is still waiting.
        waiting = reader.is_alive()
    reader.join()
    assert waiting and spins > 0
    assert result == [want]


def test_close_from_another_thread_waits_for_the_reading(board):
    sensor = GY65(mode=3)
    want = sensor.pressure()
    (bus,) = bus_descriptors()
    result = []
    reader = threading.Thread(target=lambda: result.append(sensor.pressure()))
    closer = threading.Thread(target=sensor.close)
    with board_stopped(board):
        reader.start()
        wait_in_transfer(reader, bus)
        closer.start()
        # A close that went ahead would free the object under the reading.
        closer.join(0.5)
        closing = closer.is_alive()
        still_open = bus_descriptors() == {bus}
    reader.join()
    closer.join()
    assert closing and still_open
    assert result == [want]
    assert sensor.closed and bus_descriptors() == set()
    with pytest.raises(ValueError, match="^I/O operation on a closed GY65$"):
        sensor.pressure()


def test_two_threads_on_one_object_get_whole_readings(board):
    board.set_raw(35000, 190744)
    want = cpp_readings(1, 0x77, 3, 101325.0, 0.0)
    sensor = GY65(mode=3)
    got = {"temperature": [], "pressure": []}

    def read(name, reading):
        for _ in range(15):
            got[name].append(reading())

    threads = [
        threading.Thread(target=read, args=("temperature", sensor.temperature)),
        threading.Thread(target=read, args=("pressure", sensor.pressure)),
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    sensor.close()
    assert got["temperature"] == [want["temperature"]] * 15
    assert got["pressure"] == [want["pressure"]] * 15
