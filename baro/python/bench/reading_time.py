"""Overhead of the Python binding: the wall time of one pressure reading
from Python (GY65.pressure) against the same reading from C++
(orvek::GY65::getPressure), at each mode, and the CPU time of each, both through the real lowio and
the simulated board. Run in a private mount namespace by the target
baro_python_measure:
    reading_time.py READING_TIME COUNT
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from conftest import Board  # noqa: E402
from orvek.baro import GY65  # noqa: E402

WAITS_US = {0: 10000, 1: 13000, 2: 19000, 3: 31000}


def main(reading_time, count):
    with tempfile.TemporaryDirectory() as directory:
        board = Board(directory)
        try:
            print("mode  waits_us  wall: cpp_us  python_us  python/cpp   cpu: cpp_us  python_us")
            for mode in range(4):
                out = subprocess.run([reading_time, "1", str(mode), str(count)],
                                     check=True, capture_output=True, text=True).stdout
                cpp, cpp_cpu = (float(v) for v in out.split())
                with GY65(bus=1, mode=mode) as sensor:
                    sensor.pressure()
                    start, start_cpu = time.perf_counter(), time.process_time()
                    for _ in range(count):
                        sensor.pressure()
                    py = (time.perf_counter() - start) / count * 1e6
                    py_cpu = (time.process_time() - start_cpu) / count * 1e6
                print(f"{mode:4}  {WAITS_US[mode]:8}  {cpp:12.0f}  {py:9.0f}  {py / cpp:10.3f}"
                      f"  {cpp_cpu:11.1f}  {py_cpu:9.1f}")
        finally:
            board.close()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
