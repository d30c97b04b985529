// Register model of a BMP085: see <testsupport/sensor.hpp>.
#include <testsupport/sensor.hpp>

namespace testsupport::sensor {

// Models the chip as a register array that tests fill and the code under test reads over the bus.
// write() and read() share pointer_: the first byte written sets it, and each further byte written
// or read moves it on by one. A command written to 0xF4 makes store() put the result in 0xF6
// onwards at once, so the raw values must be set before the command.
Bmp085::Bmp085() noexcept {
  set_chip_id(0x55);
  set_calibration(kDatasheetCalibration);
}

void Bmp085::set_calibration(const Bmp085Calibration &cal) noexcept {
  const uint16_t words[11] = {static_cast<uint16_t>(cal.ac1),
                              static_cast<uint16_t>(cal.ac2),
                              static_cast<uint16_t>(cal.ac3),
                              cal.ac4,
                              cal.ac5,
                              cal.ac6,
                              static_cast<uint16_t>(cal.b1),
                              static_cast<uint16_t>(cal.b2),
                              static_cast<uint16_t>(cal.mb),
                              static_cast<uint16_t>(cal.mc),
                              static_cast<uint16_t>(cal.md)};
  for (size_t i = 0; i < 11; ++i) {
    // High byte first: 408 is 0x0198, so 0x01 goes to the even address and 0x98 to the odd one
    // after it.
    regs_[0xAA + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
    regs_[0xAB + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
  }
}

Bmp085Calibration Bmp085::calibration() const noexcept {
  auto word = [this](size_t reg) {
    return static_cast<uint16_t>(regs_[reg] << 8 | regs_[reg + 1]);
  };
  auto s16 = [&word](size_t reg) { return static_cast<int16_t>(word(reg)); };
  return {s16(0xAA), s16(0xAC), s16(0xAE), word(0xB0), word(0xB2), word(0xB4),
          s16(0xB6), s16(0xB8), s16(0xBA), s16(0xBC),  s16(0xBE)};
}

void Bmp085::store(uint8_t reg, uint8_t value) noexcept {
  regs_[reg] = value;
  if (reg != 0xF4)
    return;
  if (value == 0x2E) {
    regs_[0xF6] = static_cast<uint8_t>(ut_ >> 8);
    regs_[0xF7] = static_cast<uint8_t>(ut_ & 0xFF);
  } else if ((value & 0x3F) == 0x34) {
    const unsigned oss = value >> 6;
    // With reading_ set, up_ counts at the finest resolution, oss 3, and loses the bits a coarser
    // setting lacks: 190752 at oss 0 becomes 23844, which the next shift places in 0xF6 and 0xF7,
    // leaving 0xF8 zero.
    const uint32_t up = reading_ ? up_ >> (3 - oss) : up_;
    const uint32_t word = (up << (8 - oss)) & 0xFFFFFF;
    regs_[0xF6] = static_cast<uint8_t>(word >> 16);
    regs_[0xF7] = static_cast<uint8_t>((word >> 8) & 0xFF);
    regs_[0xF8] = static_cast<uint8_t>(word & 0xFF);
  }
}

void Bmp085::write(const uint8_t *data, size_t length) noexcept {
  if (length == 0)
    return;
  pointer_ = data[0];
  for (size_t i = 1; i < length; ++i)
    store(pointer_++, data[i]);
}

void Bmp085::read(uint8_t *data, size_t length) noexcept {
  for (size_t i = 0; i < length; ++i)
    data[i] = regs_[pointer_++];
}

}  // namespace testsupport::sensor
