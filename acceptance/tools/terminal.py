#!/usr/bin/python3
"""A logged-in terminal for the acceptance scenarios: what an operator on
the console would see of the broadcasts that journald and wall send to every
user's terminal.

  terminal.py OUTPUT   opens a pseudo-terminal, enters it in utmp as root's
                       login session (the list that wall and journald's
                       broadcast go by), prints "ready LINE" and then copies
                       everything written to the terminal into OUTPUT until
                       standard input ends; then takes the session out of
                       utmp again.
"""
import os
import select
import struct
import sys
import time

# glibc's struct utmp on i386 (and x86_64): type, pid, line, id, user, host,
# exit status, session, time (32-bit seconds and microseconds), address,
# reserved: 384 bytes.
UTMP = struct.Struct("<hxxi32s4s32s256shhiii16s20s")
UTMP_FILE = "/run/utmp"
USER_PROCESS, DEAD_PROCESS = 7, 8


def record(kind, line, now):
    return UTMP.pack(kind, os.getpid(), line.encode(), line[-4:].encode(), b"root",
                     b"acceptance", 0, 0, 0, int(now), 0, bytes(16), bytes(20))


def main():
    master, slave = os.openpty()
    line = os.ttyname(slave)[len("/dev/"):]
    now = time.time()
    with open(UTMP_FILE, "ab") as utmp:
        at = utmp.tell()
        utmp.write(record(USER_PROCESS, line, now))
    print("ready", line, flush=True)
    with open(sys.argv[1], "wb", buffering=0) as out:
        while True:
            ready, _, _ = select.select([master, sys.stdin], [], [])
            if master in ready:
                out.write(os.read(master, 4096))
            if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
                break
    with open(UTMP_FILE, "r+b") as utmp:
        utmp.seek(at)
        utmp.write(record(DEAD_PROCESS, line, now))


if __name__ == "__main__":
    main()
