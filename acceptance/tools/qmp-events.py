#!/usr/bin/env python3
"""Host side of the watchdog acceptance: connects to QEMU's QMP socket,
leaves capabilities negotiation, and appends each event QEMU sends (RESET,
WATCHDOG, SHUTDOWN, ...) as one JSON line to a file, with QEMU's own time
stamp, the host's clock. The guest reads that file on the shared results
folder at its next boot. Ends when QEMU closes the socket.
  qmp-events.py SOCKET FILE"""
import json
import socket
import sys
import time


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: qmp-events.py SOCKET FILE")
    path, out = sys.argv[1], sys.argv[2]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # QEMU waits for this connection before it starts the guest.
    for _ in range(300):
        try:
            sock.connect(path)
            break
        except OSError:
            time.sleep(0.1)
    else:
        sys.exit(f"qmp-events: cannot connect to {path}")
    stream = sock.makefile("rwb", buffering=0)
    stream.readline()  # the greeting
    stream.write(b'{"execute": "qmp_capabilities"}\n')
    with open(out, "a", encoding="utf-8") as events:
        for line in stream:
            message = json.loads(line)
            if "event" in message:
                events.write(json.dumps(message) + "\n")
                events.flush()


main()
