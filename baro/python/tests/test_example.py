"""The example script, examples/gy65-log.py, run as a program."""

import json
import os
import select
import signal
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "examples", "gy65-log.py")
GY65_LOG = [sys.executable, SCRIPT]
GY65_READ = [os.environ["GY65_READ"]]
# As a user's shell starts the programs, where Python buffers what goes to a
# pipe: not unbuffered, as the environment that runs the tests may ask.
ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}


def run(*args):
    return subprocess.run([*GY65_LOG, *args], capture_output=True, text=True, env=ENVIRONMENT)


@pytest.mark.parametrize(
    "log_options,read_options",
    [
        ([], []),
        (["--sealevel", "90000.4"], ["-p", "90000.4"]),
        (["--altitude", "3016.85"], ["-A", "3016.85"]),
        (["--altitude", "-12.345"], ["-A", "-12.345"]),
    ],
    ids=["standard-sealevel", "sealevel", "altitude", "below-sea-level"],
)
def test_logs_a_json_line_per_reading_with_gy65_reads_values(board, log_options, read_options):
    board.set_raw(35000, 190744)
    r = run("--mode", "0", "--count", "3", "--interval", "0.02", *log_options)
    assert r.returncode == 0, r.stderr
    lines = [json.loads(line) for line in r.stdout.splitlines()]
    read = subprocess.run([*GY65_READ, "--json", "-m", "0", *read_options],
                          capture_output=True, text=True, check=True)
    want = json.loads(read.stdout)
    assert list(want) == ["temperature_c", "pressure_pa", "altitude_m", "sealevel_pa"]
    assert len(lines) == 3
    for line in lines:
        assert list(line) == ["time", *want]
        del line["time"]
        assert line == want


def test_an_absent_sensor_ends_it_with_status_1(board):
    r = run("--address", "0x50", "--count", "1")
    assert r.returncode == 1
    assert r.stderr == (
        "gy65-log: no BMP085-family sensor on I2C bus 1 (/dev/i2c-1) at address 0x50: "
        "writing the register pointer failed: Connection timed out\n")
    assert r.stdout == "Error :: Cannot continue\n"


@pytest.mark.parametrize(
    "args,message",
    [
        (["--interval", "-1"], "argument --interval: invalid seconds value: '-1'"),
        (["--interval", "ten"], "argument --interval: invalid seconds value: 'ten'"),
        (["--interval", "nan"], "argument --interval: invalid seconds value: 'nan'"),
        (["--interval", "inf"], "argument --interval: invalid seconds value: 'inf'"),
        (["--count", "-1"], "argument --count: invalid count value: '-1'"),
        (["--address", "0x7g"], "argument --address: invalid integer value: '0x7g'"),
        (["--sealevel", "0"], "argument --sealevel: invalid pascals value: '0'"),
        (["--sealevel", "nan"], "argument --sealevel: invalid pascals value: 'nan'"),
        # Beyond a C float's range, where the module would take it as infinite.
        (["--sealevel", "1e39"], "argument --sealevel: invalid pascals value: '1e39'"),
        (["--altitude=-1e39"], "argument --altitude: invalid metres value: '-1e39'"),
        (["--altitude", "100", "--sealevel", "90000"],
         "argument --sealevel: not allowed with argument --altitude"),
        # The module's check of its arguments.
        (["--address", "0x78"], "address must be 0x03 to 0x77, not 0x78"),
        (["--mode", "7"], "mode must be 0 to 3, not 7"),
        (["--bus", "-1"], "bus must be 0 to 2147483647, not -1"),
    ],
)
def test_a_usage_error_ends_it_with_status_2_before_any_reading(board, args, message):
    r = run(*args, "--count", "1")
    assert r.returncode == 2
    assert r.stderr.startswith("usage: gy65-log.py [-h] ")
    assert r.stderr.endswith(f"\ngy65-log.py: error: {message}\n")
    # Neither a reading nor the library's console lines.
    assert r.stdout == ""


@pytest.mark.parametrize(
    "program",
    [[*GY65_LOG, "--count", "0", "--interval", "0", "--mode", "0"],
     [*GY65_READ, "-n", "0", "-i", "0", "-m", "0", "--json"]],
    ids=["gy65-log", "gy65-read"],
)
def test_a_reader_that_closes_the_pipe_ends_it_quietly_by_sigpipe(board, program):
    # As `program | head -2`: readings without end, until the reader goes.
    p = subprocess.Popen(program, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         env=ENVIRONMENT)
    try:
        lines = [p.stdout.readline() for _ in range(2)]
        p.stdout.close()
        status = p.wait(timeout=20)
    finally:
        p.kill()
        p.wait()
    stderr = p.stderr.read()
    p.stderr.close()
    assert all("sealevel_pa" in json.loads(line) for line in lines)
    # Killed by the signal, as the shell reports with 141; no traceback.
    assert (status, stderr) == (-signal.SIGPIPE, "")


def test_each_line_comes_at_once_and_ctrl_c_ends_it_with_status_130(board):
    p = subprocess.Popen(
        [*GY65_LOG, "--mode", "0", "--interval", "60"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=ENVIRONMENT,
        # Python keeps an ignored SIGINT ignored, as a shell's background job has it.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    try:
        # The first reading, long before the second is due: not held in a
        # buffer that a pipe's reader waits for.
        assert select.select([p.stdout], [], [], 20)[0], "no line came"
        assert "pressure_pa" in json.loads(p.stdout.readline())
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=10)
    finally:
        p.kill()
        p.wait()
    assert (p.returncode, err, out) == (130, "", "")
