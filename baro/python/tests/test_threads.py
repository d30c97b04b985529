"""Threads: the GIL is free while a reading waits, and two threads that
share one object get whole readings each."""

import os
import signal
import subprocess
import threading
import time

from conftest import cpp_readings
from orvek.baro import GY65


def test_other_threads_run_while_a_reading_waits(board):
    sensor = GY65(mode=3)
    want = sensor.pressure()
    # Should the reading hold the GIL, this thread could not resume the
    # board: this process does, a while later. Started first, as no process
    # can start (close its descriptors) while the board is stopped.
    resumer = subprocess.Popen(["sh", "-c", f"sleep 5; kill -CONT {board.pid}"])
    # With the board stopped, the reading's first transfer waits for it.
    os.kill(board.pid, signal.SIGSTOP)
    try:
        result = []
        reader = threading.Thread(target=lambda: result.append(sensor.pressure()))
        reader.start()
        spins = 0
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            spins += 1
        # This thread ran all along, and the reading is still waiting.
        waiting = reader.is_alive()
    finally:
        os.kill(board.pid, signal.SIGCONT)
        resumer.kill()
        resumer.wait()
    reader.join()
    assert waiting and spins > 0
    assert result == [want]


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
