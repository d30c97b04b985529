"""The example script, examples/gy65-log.py, run as a program."""

import json
import os
import subprocess
import sys

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "examples", "gy65-log.py")


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


def test_logs_a_json_line_per_reading(board):
    board.set_raw(35000, 190744)
    r = run("--mode", "0", "--count", "3", "--interval", "0.02")
    assert r.returncode == 0, r.stderr
    lines = [json.loads(line) for line in r.stdout.splitlines()]
    assert len(lines) == 3
    for line in lines:
        assert set(line) == {"time", "temperature_c", "pressure_pa", "altitude_m"}
        assert (line["temperature_c"], line["pressure_pa"]) == (66.4, 78025)


def test_an_absent_sensor_ends_it_with_status_1(board):
    r = run("--address", "0x50", "--count", "1")
    assert r.returncode == 1
    assert r.stderr == (
        "gy65-log: no BMP085-family sensor on I2C bus 1 (/dev/i2c-1) at address 0x50: "
        "writing the register pointer failed: Connection timed out\n")
    assert r.stdout == "Error :: Cannot continue\n"
