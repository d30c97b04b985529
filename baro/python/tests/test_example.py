"""The example script, examples/gy65-log.py, run as a program."""

import json
import os
import signal
import subprocess
import sys

import pytest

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


@pytest.mark.parametrize(
    "option,value,message",
    [
        ("--interval", "-1", "argument --interval: invalid seconds value: '-1'"),
        ("--interval", "ten", "argument --interval: invalid seconds value: 'ten'"),
        ("--interval", "nan", "argument --interval: invalid seconds value: 'nan'"),
        ("--interval", "inf", "argument --interval: invalid seconds value: 'inf'"),
        ("--count", "-1", "argument --count: invalid count value: '-1'"),
        ("--address", "0x7g", "argument --address: invalid integer value: '0x7g'"),
        # The module's check of its arguments.
        ("--address", "0x78", "address must be 0x03 to 0x77, not 0x78"),
        ("--mode", "7", "mode must be 0 to 3, not 7"),
        ("--bus", "-1", "bus must be 0 to 2147483647, not -1"),
    ],
)
def test_a_usage_error_ends_it_with_status_2_before_any_reading(board, option, value, message):
    r = run(option, value, "--count", "1")
    assert r.returncode == 2
    assert r.stderr.startswith("usage: gy65-log.py [-h] ")
    assert r.stderr.endswith(f"\ngy65-log.py: error: {message}\n")
    # Neither a reading nor the library's console lines.
    assert r.stdout == ""


def test_ctrl_c_ends_it_with_status_130_and_no_traceback(board):
    p = subprocess.Popen(
        [sys.executable, SCRIPT, "--mode", "0", "--interval", "0.05"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        # Python keeps an ignored SIGINT ignored, as a shell's background job has it.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    try:
        assert "pressure_pa" in json.loads(p.stdout.readline())
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=10)
    finally:
        p.kill()
        p.wait()
    assert (p.returncode, err) == (130, "")
    for line in out.splitlines():
        json.loads(line)
