"""The /dev/uhid event records (linux/uhid.h) that create a HID device in
user space and carry its reports."""

import os
import struct

DESTROY = 1
START = 2
STOP = 3
OPEN = 4
CLOSE = 5
OUTPUT = 6
GET_REPORT = 9
GET_REPORT_REPLY = 10
CREATE2 = 11
INPUT2 = 12
SET_REPORT = 13
SET_REPORT_REPLY = 14

FEATURE_REPORT = 0
OUTPUT_REPORT = 1
INPUT_REPORT = 2

BUS_USB = 0x03
DATA_MAX = 4096
# struct uhid_event: the type and its largest member, uhid_create2_req.
EVENT_SIZE = 4 + 128 + 64 + 64 + 2 + 2 + 4 * 4 + DATA_MAX
EIO = 5


def create2(name, vendor, product, version, descriptor, bus=BUS_USB):
    return struct.pack("<I128s64s64sHHIIII", CREATE2, name.encode(), b"",
                       b"", len(descriptor), bus, vendor, product, version,
                       0) + descriptor


def destroy():
    return struct.pack("<I", DESTROY)


def input2(data):
    return struct.pack("<IH", INPUT2, len(data)) + data


def get_report_reply(request_id, data, err=0):
    return struct.pack("<IIHH", GET_REPORT_REPLY, request_id, err,
                       len(data)) + data


def set_report_reply(request_id, err=0):
    return struct.pack("<IIH", SET_REPORT_REPLY, request_id, err)


def parse(record):
    """Splits an event read from the device into (type, fields)."""
    (kind,) = struct.unpack_from("<I", record)
    if kind == OUTPUT:
        size, rtype = struct.unpack_from("<HB", record, 4 + DATA_MAX)
        return kind, {"data": record[4:4 + size], "rtype": rtype}
    if kind == GET_REPORT:
        request_id, rnum, rtype = struct.unpack_from("<IBB", record, 4)
        return kind, {"id": request_id, "rnum": rnum, "rtype": rtype}
    if kind == SET_REPORT:
        request_id, rnum, rtype, size = struct.unpack_from("<IBBH", record, 4)
        return kind, {"id": request_id, "rnum": rnum, "rtype": rtype,
                      "data": record[12:12 + size]}
    return kind, {}


class Device:
    """An open /dev/uhid: one HID device for as long as it stays open."""

    def __init__(self, path="/dev/uhid"):
        self.fd = os.open(path, os.O_RDWR | os.O_CLOEXEC)

    def send(self, record):
        os.write(self.fd, record)

    def receive(self):
        return parse(os.read(self.fd, EVENT_SIZE))

    def close(self):
        os.close(self.fd)
