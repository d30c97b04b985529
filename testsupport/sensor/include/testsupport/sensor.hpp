// Register model of a BMP085 pressure sensor, the device behind the
// simulated I2C bus: chip id, calibration, control register and results;
// and a second formulation of its compensation to check a driver against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace testsupport::sensor {

struct Bmp085Calibration {
  int16_t ac1, ac2, ac3;
  uint16_t ac4, ac5, ac6;
  int16_t b1, b2, mb, mc, md;
};

// The datasheet's example calibration.
inline constexpr Bmp085Calibration kDatasheetCalibration{408,  -72, -14383, 32741, 32757, 23153,
                                                         6190, 4,   -32768, -8711, 2868};

// The datasheet's calibration with AC4 0, so that B4 is 0: a temperature,
// but no pressure.
inline constexpr Bmp085Calibration without_pressure() {
  Bmp085Calibration c = kDatasheetCalibration;
  c.ac4 = 0;
  return c;
}

class Bmp085 {
 public:
  // Chip id 0x55, the datasheet calibration, UT 27898 and UP 23843.
  Bmp085() noexcept;

  void set_chip_id(uint8_t id) noexcept { regs_[0xD0] = id; }
  void set_calibration(const Bmp085Calibration &cal) noexcept;
  // What the next temperature conversion delivers at 0xF6..0xF7.
  void set_raw_temperature(uint16_t ut) noexcept { ut_ = ut; }
  // The UP that every pressure conversion delivers from now on, whatever
  // its setting, at most 16 + oss bits: for a test that gives the driver
  // exact raw values. The conversion places it in 0xF6..0xF8 shifted left
  // by 8 - oss, as the sensor aligns it.
  void set_raw_pressure(uint32_t up) noexcept {
    up_ = up;
    reading_ = false;
  }
  // The pressure as a real chip measures it, a 19-bit value: from now on a
  // conversion at setting oss delivers its top 16 + oss bits (UP = reading
  // >> (3 - oss)), so that every setting gives the same pressure.
  void set_pressure_reading(uint32_t reading) noexcept {
    up_ = reading;
    reading_ = true;
  }
  void poke(uint8_t reg, uint8_t value) noexcept { regs_[reg] = value; }
  // The calibration that registers 0xAA..0xBF hold now.
  Bmp085Calibration calibration() const noexcept;
  uint8_t peek(uint8_t reg) const noexcept { return regs_[reg]; }
  uint8_t pointer() const noexcept { return pointer_; }

  // One write transfer: the first byte sets the register pointer, each
  // further byte is stored at the pointer, which then advances. A command
  // byte stored at 0xF4 runs its conversion at once.
  void write(const uint8_t *data, size_t length) noexcept;
  // One read transfer from the register pointer, which advances per byte.
  void read(uint8_t *data, size_t length) noexcept;

 private:
  void store(uint8_t reg, uint8_t value) noexcept;

  std::array<uint8_t, 256> regs_{};
  uint8_t pointer_ = 0;
  uint16_t ut_ = 27898;
  uint32_t up_ = 23843;
  bool reading_ = false;  // up_ is the 19-bit reading, not the UP itself
};

// What the datasheet's integer compensation gives, computed in 64-bit
// arithmetic with the 32-bit wrap, the floor shifts and the truncating
// divisions made explicit at every step rather than left to the machine.
struct Compensation {
  bool has_b5 = false;                           // X1 + MD is not zero
  bool has_pressure = false;                     // nor is B4
  int64_t b5 = 0, t = 0;                         // t: 0.1 degC
  int64_t b3 = 0, b4 = 0, b7 = 0, pressure = 0;  // pressure: Pa
};
// The compensation of raw readings @ut and @up at oversampling @oss (0..3).
Compensation compensate(const Bmp085Calibration &cal, int oss, int64_t ut, int64_t up);

}  // namespace testsupport::sensor
