// orvek::GY65: driver for the GY-65 sensor board, a BMP085-family barometric
// pressure and temperature sensor on an I2C bus.
//
// One object per sensor. The constructor opens the bus, checks the chip
// identification and loads the factory calibration once; every measurement
// then talks to the sensor anew and sleeps through its conversion time on the
// caller's thread. An object is used by one thread at a time.
#ifndef ORVEK_GY65_HPP
#define ORVEK_GY65_HPP

#include <cstdint>
#include <string>

struct lowio_i2c_context;

namespace orvek {

class __attribute__((visibility("default"))) GY65 {
 public:
  // Opens I2C bus @bus, selects @devAddr and reads the chip identification
  // (register 0xD0). When it reads 0x55 the object is ready: the oversampling
  // setting becomes @mode (0..3; larger values mean 3) and the calibration is
  // loaded. Otherwise "Error :: Cannot continue" goes to standard output and
  // the object stays unidentified: its measurements then return the
  // no-reading values documented below. A failed address selection writes
  // "Messed up i2c bus" to standard error and construction goes on.
  GY65(int bus = 1, int devAddr = 0x77, unsigned char mode = 3);
  // Closes the bus, on either condition.
  ~GY65();

  // The object owns its bus context alone.
  GY65(const GY65 &) = delete;
  GY65 &operator=(const GY65 &) = delete;
  GY65(GY65 &&) = delete;
  GY65 &operator=(GY65 &&) = delete;

  // Writes @value into register @reg in one two-byte transfer.
  // @return the status of the transfer: 0 on success, a negative errno value
  //         on failure.
  int i2cWriteReg(unsigned char reg, unsigned char value) noexcept;
  // Reads the big-endian word at @reg (high byte) and @reg + 1; only the low
  // 8 bits of @reg are sent.
  // @return the word, 0..65535; bytes that the bus did not deliver count as 0.
  uint16_t i2cReadReg_16(int reg) noexcept;
  // Reads register @reg; only the low 8 bits of @reg are sent.
  // @return the register's content, 0..255; 0 when the bus delivered nothing.
  uint8_t i2cReadReg_8(int reg) noexcept;

  // The temperature intermediate B5 for the raw temperature @UT, from the
  // calibration alone; sends nothing to the sensor.
  // @return B5; INT32_MIN when the divisor X1 + MD is zero (an unidentified
  //         object, or a calibration no working sensor has), a value no
  //         calibration can otherwise give.
  int32_t computeB5(int32_t UT) noexcept;
  // Runs one temperature conversion (5 ms).
  // @return the raw temperature UT, 0..65535.
  uint16_t getTemperatureRaw() noexcept;
  // Runs one pressure conversion at the oversampling setting (5, 8, 14 or
  // 26 ms for the settings 0 to 3).
  // @return the raw pressure UP, 16 to 19 significant bits by setting.
  uint32_t getPressureRaw() noexcept;
  // Measures the temperature: one temperature conversion.
  // @return degrees Celsius in steps of 0.1; NaN when the calibration gives
  //         no temperature (unidentified object, zero divisor).
  float getTemperature() noexcept;
  // Measures the pressure: one temperature then one pressure conversion.
  // @return pascals; 0 when the calibration or the readings give no pressure
  //         (unidentified object, zero divisor).
  int32_t getPressure() noexcept;
  // Measures the pressure and reduces it to sea level for a sensor at
  // @altitude metres.
  // @return pascals, truncated; 0 when there is no pressure (see
  //         getPressure()) or when the result is not a finite value inside the
  //         signed 32-bit range (from 44330 m upward, and below that for
  //         altitudes too large for the measured pressure).
  int32_t getSealevelPressure(float altitude = 0.0f) noexcept;
  // Measures the pressure and turns it into the sensor's altitude for the
  // sea-level pressure @sealevelPressure in pascals.
  // @return metres; NaN when there is no pressure (see getPressure()); a
  //         zero @sealevelPressure gives -infinity, a negative one NaN.
  float getAltitude(float sealevelPressure = 101325.0f) noexcept;

 private:
  // The steps below are the library's own: hidden, so that they are no part
  // of its ABI and may change in any release.

  // B5 for @UT; false when its divisor is zero.
  __attribute__((visibility("hidden"))) bool b5(int32_t UT, int32_t &B5) const noexcept;
  // One pressure measurement; false when the calibration or the readings
  // give no pressure (a zero divisor).
  __attribute__((visibility("hidden"))) bool measurePressure(int32_t &p) noexcept;

  std::string deviceName;
  int32_t deviceAddress;
  int32_t busNumber;
  lowio_i2c_context *i2cContext;
  uint8_t oversampling = 0;  // 0..3: the constructor holds it there
  // Until the chip identifies, the calibration stays zero, and zero
  // coefficients make every measurement take its no-reading path.
  int16_t AC1 = 0;
  int16_t AC2 = 0;
  int16_t AC3 = 0;
  int16_t B1 = 0;
  int16_t B2 = 0;
  int16_t MB = 0;
  int16_t MC = 0;
  int16_t MD = 0;
  uint16_t AC4 = 0;
  uint16_t AC5 = 0;
  uint16_t AC6 = 0;
};

}  // namespace orvek

#endif  // ORVEK_GY65_HPP
