"""Register model of a BMP085 pressure sensor, the device behind the
emulated bridge's I2C bus: chip id, calibration, control register, results."""

# The datasheet's example calibration, in register order AC1..MD.
DATASHEET_CALIBRATION = (408, -72, -14383, 32741, 32757, 23153,
                         6190, 4, -32768, -8711, 2868)

CHIP_ID_REG = 0xD0
CALIBRATION_REG = 0xAA
CONTROL_REG = 0xF4
RESULT_REG = 0xF6
TEMPERATURE_COMMAND = 0x2E


class Bmp085:
    """A sensor with the datasheet's example calibration, UT 27898 and the
    19-bit pressure reading 190744 until told otherwise: 15.0 °C, and
    69964 Pa at oversampling 0 (UP 23843), 69963 Pa at 3."""

    def __init__(self):
        self.regs = bytearray(256)
        self.pointer = 0
        self.ut = 27898
        self.up = 190744  # the 19-bit reading; setting oss keeps 16 + oss bits
        self.regs[CHIP_ID_REG] = 0x55
        self.set_calibration(DATASHEET_CALIBRATION)

    def set_calibration(self, words):
        if len(words) != 11:
            raise ValueError("the calibration has eleven words")
        for i, word in enumerate(words):
            reg = CALIBRATION_REG + 2 * i
            self.regs[reg:reg + 2] = (word & 0xFFFF).to_bytes(2, "big")

    def set_chip_id(self, value):
        self.regs[CHIP_ID_REG] = value & 0xFF

    def write(self, data):
        """One write transfer: the first byte sets the register pointer,
        each further byte is stored there and the pointer advances."""
        if not data:
            return
        self.pointer = data[0]
        for value in data[1:]:
            self._store(self.pointer, value)
            self.pointer = (self.pointer + 1) & 0xFF

    def read(self, length):
        """One read transfer from the register pointer, which advances per
        byte."""
        out = bytearray()
        for _ in range(length):
            out.append(self.regs[self.pointer])
            self.pointer = (self.pointer + 1) & 0xFF
        return bytes(out)

    def _store(self, reg, value):
        self.regs[reg] = value
        if reg != CONTROL_REG:
            return
        if value == TEMPERATURE_COMMAND:
            self.regs[RESULT_REG:RESULT_REG + 2] = \
                (self.ut & 0xFFFF).to_bytes(2, "big")
        elif value & 0x3F == 0x34:
            # As a real chip: the same reading at every setting, with
            # 16 + oss bits of it, aligned to the top of the 24-bit result.
            oss = value >> 6
            word = ((self.up >> (3 - oss)) << (8 - oss)) & 0xFFFFFF
            self.regs[RESULT_REG:RESULT_REG + 3] = word.to_bytes(3, "big")
