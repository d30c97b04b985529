#!/usr/bin/python3
"""Logs a reading of a GY-65 sensor every few seconds, one JSON object a line.

    gy65-log.py [--bus 1 | --bus NAME] [--address 0x77] [--mode 3] [--interval 10] [--count N]

Each line holds the time (UTC), the temperature (°C), the pressure (Pa) and
the altitude (m, for the standard sea-level pressure); a reading without
result gives an "error" member instead. The bus is its number or, as
gy65-read -b takes it, its adapter's name ("CP2112 SMBus Bridge on hidraw0"). A sensor that does not identify ends
the program with status 1, a usage error with status 2, Ctrl-C with 130.
"""

import argparse
import datetime
import json
import math
import sys
import time

from orvek.baro import GY65, NoReadingError, SensorNotFoundError, adapter_bus


def reading(sensor: GY65) -> dict[str, object]:
    record: dict[str, object] = {
        "time": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")
    }
    try:
        record["temperature_c"] = round(sensor.temperature(), 1)
        record["pressure_pa"] = sensor.pressure()
        record["altitude_m"] = round(sensor.altitude(), 2)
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


def main() -> int:
    parser = argparse.ArgumentParser(description="Log GY-65 readings as JSON lines.")
    parser.add_argument("-b", "--bus", type=bus, default=1,
                        help="I2C bus: its number, or its adapter's name (1)")
    parser.add_argument("--address", type=integer, default=0x77,
                        help="the sensor's address, 0x03 to 0x77 (0x77)")
    parser.add_argument("--mode", type=int, default=3, help="oversampling setting, 0 to 3 (3)")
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
            print(json.dumps(reading(sensor)), flush=True)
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
