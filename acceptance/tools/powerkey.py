#!/usr/bin/python3
"""The board's power key as a uinput device, and a raw reader of event
devices, for the acceptance scenarios.

  powerkey.py device [mouse]  creates the key device ("Velmar power key",
                              KEY_POWER; with "mouse", "Velmar mouse", whose
                              buttons stand in for the key and which cannot
                              send it) and prints its event node and
                              "created NS" (the monotonic clock in ns once
                              it is there); then reads commands from
                              standard input, one a line: "press", "release", "repeat",
                              "value N" (a key record of value N) or
                              "wait SECONDS"; after each key record a SYN
                              report follows. Prints "sent VALUE NS" (the
                              wall clock in ns right after the write) per
                              record. End of input removes the device.
  powerkey.py probe           on a device of its own (KEY_A), prints what
                              the kernel's evdev does with reads, writes,
                              polls, access modes and the queries of its
                              name and keys, and once the device is gone,
                              a line "NAME RESULT" each
  powerkey.py read NODE       opens NODE, prints "reading", then reads it
                              until killed and prints each record
                              as "SEC USEC TYPE CODE VALUE SIZE", where SIZE
                              is the byte count of the read that brought it.
"""
import errno
import fcntl
import grp
import os
import select
import stat
import struct
import sys
import time

import evdev
from evdev import ecodes

# The i386 kernel's struct input_event: 32-bit time fields, 16 bytes.
RECORD = struct.Struct("<llHHi")


def device(kind):
    if kind == "mouse":
        code = ecodes.BTN_LEFT
        key = evdev.UInput({ecodes.EV_KEY: [code, ecodes.BTN_RIGHT],
                            ecodes.EV_REL: [ecodes.REL_X, ecodes.REL_Y]}, name="Velmar mouse")
    else:
        code = ecodes.KEY_POWER
        key = evdev.UInput({ecodes.EV_KEY: [code]}, name="Velmar power key")
    print(key.device.path, flush=True)
    print("created", time.clock_gettime_ns(time.CLOCK_MONOTONIC), flush=True)
    values = {"press": 1, "release": 0, "repeat": 2}
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "wait":
            time.sleep(float(words[1]))
            continue
        value = int(words[1]) if words[0] == "value" else values[words[0]]
        key.write(ecodes.EV_KEY, code, value)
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


def query(nr, size):
    """evdev's read query NR (EVIOCGNAME 0x06, EVIOCGBIT(EV_KEY) 0x21) with
    a buffer of SIZE bytes, as _IOC(_IOC_READ, 'E', NR, SIZE)."""
    return (2 << 30) | (size << 16) | (ord("E") << 8) | nr


def asked(fd, nr, size):
    """The query's result and the bytes it gave."""
    buf = bytearray(size)
    got = fcntl.ioctl(fd, query(nr, size), buf, True)
    return got, bytes(buf[:got])


def attempt(call):
    """The result of a call: its value, or the name of its errno."""
    try:
        result = call()
        return len(result) if isinstance(result, bytes) else result
    except OSError as error:
        return errno.errorcode[error.errno]


def probe():
    key = evdev.UInput({ecodes.EV_KEY: [ecodes.KEY_A]}, name="velmar-evdev-probe")
    node = key.device.path
    key.device.close()
    info = os.stat(node)
    print("type", "char" if stat.S_ISCHR(info.st_mode) else "other")
    print("mode", oct(stat.S_IMODE(info.st_mode)))
    print("owner", "%d:%s" % (info.st_uid, grp.getgrgid(info.st_gid).gr_name))

    def queue(*values):
        for value in values:
            key.write(ecodes.EV_KEY, ecodes.KEY_A, value)
            key.syn()
        time.sleep(0.2)

    blocking = os.open(node, os.O_RDONLY)
    nonblocking = os.open(node, os.O_RDONLY | os.O_NONBLOCK)
    print("read-empty-nonblock", attempt(lambda: os.read(nonblocking, 16)))
    print("read-zero-empty", attempt(lambda: os.read(blocking, 0)))
    print("read-short-empty", attempt(lambda: os.read(blocking, 8)))
    queue(1, 0)
    print("read-short-queued", attempt(lambda: os.read(blocking, 15)))
    print("read-many", attempt(lambda: os.read(blocking, 1000)))
    print("read-other-reader", attempt(lambda: os.read(nonblocking, 1000)))
    print("read-rest-nonblock", attempt(lambda: os.read(nonblocking, 1000)))

    writer = os.open(node, os.O_WRONLY)
    record = RECORD.pack(0, 0, ecodes.EV_KEY, ecodes.KEY_A, 1)
    report = RECORD.pack(0, 0, ecodes.EV_SYN, ecodes.SYN_REPORT, 0)
    print("write-short", attempt(lambda: os.write(writer, record[:8])))
    print("write-records", attempt(lambda: os.write(writer, record + report)))
    time.sleep(0.2)
    print("read-after-write", attempt(lambda: os.read(nonblocking, 1000)))
    os.read(blocking, 1000)
    readwrite = os.open(node, os.O_RDWR)
    print("open-readwrite", "ok")
    os.close(readwrite)

    got, name = asked(blocking, 0x06, 64)
    print("name-query", "%d/%s" % (got, name.decode().replace("\0", "\\0")))
    got, name = asked(blocking, 0x06, 6)
    print("name-cut", "%d/%s" % (got, name.decode().replace("\0", "\\0")))
    got, bits = asked(blocking, 0x21, 128)
    keys = [code for code in range(got * 8) if bits[code // 8] >> (code % 8) & 1]
    print("key-bits", "%d/%s" % (got, ",".join(map(str, keys))))

    # The injected press left the key down: a release is a change.
    queue(0)
    poller = select.poll()
    poller.register(blocking, select.POLLIN)
    print("poll-queued", poller.poll(0)[0][1])
    key.close()
    time.sleep(0.5)
    print("poll-gone", poller.poll(0)[0][1])
    print("read-gone-queued", attempt(lambda: os.read(blocking, 16)))
    print("read-gone-again", attempt(lambda: os.read(blocking, 16)))
    print("write-gone", attempt(lambda: os.write(writer, record)))
    print("open-gone", attempt(lambda: os.open(node, os.O_RDONLY)))
    print("name-gone", attempt(lambda: asked(blocking, 0x06, 64)[0]))


if __name__ == "__main__":
    if sys.argv[1:2] == ["device"] and sys.argv[2:] in ([], ["mouse"]):
        device(sys.argv[2] if len(sys.argv) == 3 else "key")
    elif sys.argv[1:2] == ["probe"]:
        probe()
    elif len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        sys.exit(__doc__)
