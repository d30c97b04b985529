#!/usr/bin/python3
"""Logs a reading of a GY-65 sensor every few seconds, one JSON object a line.

    gy65-log.py [--bus 1 | --bus NAME] [--address 0x77] [--mode 3]
                [--sealevel PA | --altitude M] [--interval 10] [--count N]

Each line holds the time (UTC), the temperature (°C), the pressure (Pa), the
altitude (m) and the sea-level pressure (Pa), as gy65-read's JSON has them:
the altitude worked out for the sea-level pressure given (101325 Pa), or the
sea-level pressure worked out for the altitude given. A reading without
result gives an "error" member in place of the values that follow. The bus
is its number or, as gy65-read -b takes it, its adapter's name ("CP2112
SMBus Bridge on hidraw0"). Each line is flushed as it is written. A sensor
that does not identify, or an adapter name that no adapter present has,
ends the program with status 1, a usage error with status 2, Ctrl-C with
130; a reader that closes the pipe ends it as it ends gy65-read, by SIGPIPE.
"""

import argparse
import datetime
import json
import math
import os
import signal
import struct
import sys
import time

from orvek.baro import GY65, NoReadingError, SensorNotFoundError, adapter_bus


def reading(sensor: GY65, sealevel: float, altitude: float | None) -> dict[str, object]:
    """One reading; with @altitude None, the altitude for @sealevel, else
    the sea-level pressure for @altitude."""
    record: dict[str, object] = {
        "time": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")
    }
    try:
        record["temperature_c"] = round(sensor.temperature(), 1)
        record["pressure_pa"] = sensor.pressure()
        if altitude is None:
            record["altitude_m"] = round(sensor.altitude(sealevel), 2)
            record["sealevel_pa"] = round(sealevel)
        else:
            record["altitude_m"] = round(altitude, 2)
            record["sealevel_pa"] = sensor.sealevel_pressure(altitude)
    except NoReadingError as e:
        record["error"] = str(e)
    return record


def integer(text: str) -> int:
    """An integer in C's notation: 0x77, 119."""
    return int(text, 0)


def bus(text: str) -> int | str:
    """A bus as gy65-read -b takes it: a number (the module checks its range),
    else its adapter's name."""
    return int(text, 0) if text[:1] in "0123456789+-" else text


def seconds(text: str) -> float:
    """A number of seconds, 0 or more."""
    value = float(text)
    if not (math.isfinite(value) and value >= 0):
        raise ValueError(text)
    return value


def count(text: str) -> int:
    """A number of readings, 0 or more."""
    value = int(text)
    if value < 0:
        raise ValueError(text)
    return value


def metres(text: str) -> float:
    """A number of metres as the module takes it, a C float: finite there,
    which a number beyond the float's range is not."""
    value: float = struct.unpack("f", struct.pack("f", float(text)))[0]
    if not math.isfinite(value):
        raise ValueError(text)
    return value


def pascals(text: str) -> float:
    """A sea-level pressure: as metres(), and above 0."""
    value = metres(text)
    if not value > 0:
        raise ValueError(text)
    return value


def main() -> int:
    parser = argparse.ArgumentParser(description="Log GY-65 readings as JSON lines.")
    parser.add_argument("-b", "--bus", type=bus, default=1,
                        help="I2C bus: its number, or its adapter's name (1)")
    parser.add_argument("--address", type=integer, default=0x77,
                        help="the sensor's address, 0x03 to 0x77 (0x77)")
    parser.add_argument("--mode", type=int, default=3, help="oversampling setting, 0 to 3 (3)")
    known = parser.add_mutually_exclusive_group()
    known.add_argument("--sealevel", type=pascals, default=101325.0, metavar="PA",
                       help="sea-level pressure for the altitude (101325)")
    known.add_argument("--altitude", type=metres, metavar="M",
                       help="known altitude: the sea-level pressure is worked out instead")
    parser.add_argument("--interval", type=seconds, default=10.0, help="seconds between readings (10)")
    parser.add_argument("--count", type=count, default=0, help="readings to take; 0: no end (0)")
    args = parser.parse_args()

    try:
        # An adapter that is not present may be a bridge unplugged: as a
        # sensor that is not there, status 1.
        number = args.bus if isinstance(args.bus, int) else adapter_bus(args.bus)
    except OSError as e:
        print(f"gy65-log: {e.strerror}", file=sys.stderr)
        return 1
    except ValueError as e:
        parser.error(str(e))
    try:
        sensor = GY65(bus=number, address=args.address, mode=args.mode)
    except SensorNotFoundError as e:
        print(f"gy65-log: {e}", file=sys.stderr)
        return 1
    except ValueError as e:
        # The module's own check of bus, address and mode.
        parser.error(str(e))
    with sensor:
        # On a fixed schedule, so that the time a reading takes adds no drift.
        start = time.monotonic()
        taken = 0
        while args.count == 0 or taken < args.count:
            print(json.dumps(reading(sensor, args.sealevel, args.altitude)), flush=True)
            taken += 1
            if args.count == 0 or taken < args.count:
                time.sleep(max(0.0, start + taken * args.interval - time.monotonic()))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        # The sensor is closed by now; 128 + SIGINT, as the shell reports it.
        sys.exit(130)
    except BrokenPipeError:
        # The reader has gone (| head): nothing more to say, and nowhere to.
        # Python ignores SIGPIPE and so sees EPIPE; the signal that ends a C
        # program there, gy65-read too, ends this one, the sensor closed.
        # Standard output goes nowhere first, so that the flush at exit
        # cannot fail again where the signal is blocked, and the status is
        # then the one that the shell gives for it.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
        sys.exit(128 + signal.SIGPIPE)
