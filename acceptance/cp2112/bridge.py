"""The CP2112 USB-HID to I2C/GPIO bridge as the Linux hid-cp2112 driver
talks to it: feature reports for the GPIO lines and the settings, output
reports that start I2C transfers, input reports that answer them.

Pure state, no I/O: the uhid side hands reports in and sends back what the
methods return, so the protocol can be checked without a kernel."""

import collections
import time

GPIO_CONFIG = 0x02
GPIO_GET = 0x03
GPIO_SET = 0x04
GET_VERSION_INFO = 0x05
SMBUS_CONFIG = 0x06
DATA_READ_REQUEST = 0x10
DATA_WRITE_READ_REQUEST = 0x11
DATA_READ_FORCE_SEND = 0x12
DATA_READ_RESPONSE = 0x13
DATA_WRITE_REQUEST = 0x14
TRANSFER_STATUS_REQUEST = 0x15
TRANSFER_STATUS_RESPONSE = 0x16
CANCEL_TRANSFER = 0x17
LOCK_BYTE = 0x20
USB_CONFIG = 0x21
MANUFACTURER_STRING = 0x22
PRODUCT_STRING = 0x23
SERIAL_STRING = 0x24

STATUS0_IDLE = 0x00
STATUS0_BUSY = 0x01
STATUS0_COMPLETE = 0x02
STATUS0_ERROR = 0x03
STATUS1_TIMEOUT_NACK = 0x00
STATUS1_SUCCESS = 0x05

VENDOR_ID = 0x10C4
PRODUCT_ID = 0xEA90
PART_NUMBER = 0x0C
# Above 1: the driver then uses the write-read request (repeated start).
DEVICE_VERSION = 0x02
GPIO_LINES = 8
READ_CHUNK = 61

# Report sizes, report id included, for the report descriptor.
FEATURE_SIZES = {
    GPIO_CONFIG: 5, GPIO_GET: 2, GPIO_SET: 3, GET_VERSION_INFO: 3,
    SMBUS_CONFIG: 14, LOCK_BYTE: 2, USB_CONFIG: 10,
    MANUFACTURER_STRING: 64, PRODUCT_STRING: 64, SERIAL_STRING: 64,
}
OUTPUT_SIZES = {
    DATA_READ_REQUEST: 4, DATA_WRITE_READ_REQUEST: 21,
    DATA_READ_FORCE_SEND: 3, DATA_WRITE_REQUEST: 64,
    TRANSFER_STATUS_REQUEST: 2, CANCEL_TRANSFER: 2,
}
INPUT_SIZES = {DATA_READ_RESPONSE: 64, TRANSFER_STATUS_RESPONSE: 7}

STRINGS = {
    MANUFACTURER_STRING: "Velmar acceptance",
    PRODUCT_STRING: "CP2112 HID USB-to-SMBus Bridge",
    SERIAL_STRING: "0001",
}


def report_descriptor():
    """A vendor-defined HID report descriptor that declares every report
    of the bridge with its size, so that the HID core accepts them."""
    items = bytearray([0x06, 0x00, 0xFF,  # usage page: vendor defined
                       0x09, 0x01,        # usage 1
                       0xA1, 0x01,        # collection: application
                       0x15, 0x00,        # logical minimum 0
                       0x26, 0xFF, 0x00,  # logical maximum 255
                       0x75, 0x08])       # report size: 8 bits
    for kind, sizes in ((0xB1, FEATURE_SIZES), (0x91, OUTPUT_SIZES),
                        (0x81, INPUT_SIZES)):
        for report_id, size in sorted(sizes.items()):
            items += bytes([0x85, report_id, 0x95, size - 1,
                            0x09, 0x01, kind, 0x02])
    items.append(0xC0)
    return bytes(items)


class Bus:
    """The I2C side: 7-bit addresses to devices with write(data) and
    read(length). An address without a device does not acknowledge."""

    def __init__(self):
        self.devices = {}

    def transfer(self, address, write=b"", read_length=0):
        device = self.devices.get(address)
        if device is None:
            return None
        if write:
            device.write(write)
        return device.read(read_length) if read_length else b""


class Bridge:
    def __init__(self, bus):
        self.bus = bus
        self.direction = 0x00       # 1: output
        self.push_pull = 0x00
        self.special = 0x00
        self.clock_divider = 0x00
        self.latch = 0xFF
        self.inputs = 0xFF          # levels driven from outside
        self.smbus_config = bytes([SMBUS_CONFIG, 0x00, 0x01, 0x86, 0xA0,
                                   0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00])
        self.status = (STATUS0_IDLE, 0x00, 0)
        self.read_data = b""
        # Per line, (wall-clock seconds, level) at each change of level.
        self.trace = [[(time.time(), 1)] for _ in range(GPIO_LINES)]
        self.transfers = collections.deque(maxlen=64)

    # GPIO lines
    def levels(self):
        return (self.latch & self.direction) | (self.inputs & ~self.direction
                                                & 0xFF)

    def _record(self, before):
        after = self.levels()
        now = time.time()
        for line in range(GPIO_LINES):
            if (before ^ after) >> line & 1:
                self.trace[line].append((now, after >> line & 1))

    def drive_input(self, line, level):
        before = self.levels()
        self.inputs = (self.inputs & ~(1 << line)) | (int(bool(level)) << line)
        self._record(before)

    # Feature reports: GET_REPORT answers, None for a report it lacks.
    def get_feature(self, report_id):
        if report_id == GPIO_CONFIG:
            return bytes([GPIO_CONFIG, self.direction, self.push_pull,
                          self.special, self.clock_divider])
        if report_id == GPIO_GET:
            return bytes([GPIO_GET, self.levels()])
        if report_id == GET_VERSION_INFO:
            return bytes([GET_VERSION_INFO, PART_NUMBER, DEVICE_VERSION])
        if report_id == SMBUS_CONFIG:
            return self.smbus_config
        if report_id == LOCK_BYTE:
            return bytes([LOCK_BYTE, 0x00])   # every field programmed
        if report_id == USB_CONFIG:
            return bytes([USB_CONFIG]) + VENDOR_ID.to_bytes(2, "little") + \
                PRODUCT_ID.to_bytes(2, "little") + bytes([50, 0, 1, 0, 0])
        if report_id in STRINGS:
            text = STRINGS[report_id].encode("utf-16-le")
            body = bytes([report_id, len(text) + 2, 0x03]) + text
            return body.ljust(FEATURE_SIZES[report_id], b"\0")
        return None

    # SET_REPORT: True when the report was taken.
    def set_feature(self, data):
        if not data or len(data) < FEATURE_SIZES.get(data[0], 255):
            return False
        report_id = data[0]
        before = self.levels()
        if report_id == GPIO_CONFIG:
            (self.direction, self.push_pull, self.special,
             self.clock_divider) = data[1:5]
        elif report_id == GPIO_SET:
            mask = data[2]
            self.latch = (self.latch & ~mask & 0xFF) | (data[1] & mask)
        elif report_id == SMBUS_CONFIG:
            self.smbus_config = bytes(data[:14])
        elif report_id not in (USB_CONFIG, LOCK_BYTE) and \
                report_id not in STRINGS:
            return False
        self._record(before)
        return True

    # Output reports: returns the input reports to send back, in order.
    def output(self, data):
        if not data:
            return []
        report_id = data[0]
        if report_id == DATA_WRITE_REQUEST and len(data) >= 3:
            self._transfer(data[1] >> 1, bytes(data[3:3 + data[2]]), 0)
        elif report_id == DATA_READ_REQUEST and len(data) >= 4:
            self._transfer(data[1] >> 1, b"", int.from_bytes(data[2:4], "big"))
        elif report_id == DATA_WRITE_READ_REQUEST and len(data) >= 5:
            self._transfer(data[1] >> 1, bytes(data[5:5 + data[4]]),
                           int.from_bytes(data[2:4], "big"))
        elif report_id == TRANSFER_STATUS_REQUEST:
            status0, status1, length = self.status
            return [bytes([TRANSFER_STATUS_RESPONSE, status0, status1,
                           0, 0]) + length.to_bytes(2, "big")]
        elif report_id == DATA_READ_FORCE_SEND and len(data) >= 3:
            wanted = min(int.from_bytes(data[1:3], "big"), READ_CHUNK)
            chunk, self.read_data = self.read_data[:wanted], \
                self.read_data[wanted:]
            status0 = STATUS0_BUSY if self.read_data else STATUS0_COMPLETE
            return [bytes([DATA_READ_RESPONSE, status0, len(chunk)]) +
                    chunk.ljust(READ_CHUNK, b"\0")]
        elif report_id == CANCEL_TRANSFER:
            self.status = (STATUS0_IDLE, 0x00, 0)
            self.read_data = b""
        return []

    def _transfer(self, address, write, read_length):
        received = self.bus.transfer(address, write, read_length)
        self.transfers.append((address, write, read_length, received))
        if received is None:
            self.status = (STATUS0_ERROR, STATUS1_TIMEOUT_NACK, 0)
            self.read_data = b""
        else:
            self.status = (STATUS0_COMPLETE, STATUS1_SUCCESS, len(received))
            self.read_data = received
