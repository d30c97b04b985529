#!/usr/bin/python3
"""The board's power key as a uinput device, and a raw reader of event
devices, for the acceptance scenarios.

  powerkey.py device          creates the key device and prints its event
                              node; then reads commands from standard input,
                              one a line: "press", "release", "repeat",
                              "value N" (a key record of value N) or
                              "wait SECONDS"; after each key record a SYN
                              report follows. Prints "sent VALUE NS" (the
                              wall clock in ns right after the write) per
                              record. End of input removes the device.
  powerkey.py read NODE       opens NODE, prints "reading", then reads it
                              until killed and prints each record
                              as "SEC USEC TYPE CODE VALUE SIZE", where SIZE
                              is the byte count of the read that brought it.
"""
import os
import struct
import sys
import time

import evdev
from evdev import ecodes

# The i386 kernel's struct input_event: 32-bit time fields, 16 bytes.
RECORD = struct.Struct("<llHHi")


def device():
    key = evdev.UInput({ecodes.EV_KEY: [ecodes.KEY_POWER]}, name="Velmar power key")
    print(key.device.path, flush=True)
    values = {"press": 1, "release": 0, "repeat": 2}
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "wait":
            time.sleep(float(words[1]))
            continue
        value = int(words[1]) if words[0] == "value" else values[words[0]]
        key.write(ecodes.EV_KEY, ecodes.KEY_POWER, value)
        key.syn()
        print("sent", value, time.time_ns(), flush=True)
    key.close()


def read(node):
    fd = os.open(node, os.O_RDONLY)
    print("reading", flush=True)
    while True:
        # Room for several records: the kernel hands out whole ones only.
        data = os.read(fd, RECORD.size * 8 + 7)
        if not data:
            break
        for offset in range(0, len(data) - len(data) % RECORD.size, RECORD.size):
            sec, usec, type_, code, value = RECORD.unpack_from(data, offset)
            print(sec, usec, type_, code, value, len(data), flush=True)
        if len(data) % RECORD.size:
            print("partial", len(data), flush=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["device"]:
        device()
    elif len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        sys.exit(__doc__)
