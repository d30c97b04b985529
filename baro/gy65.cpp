// orvek::GY65: register access, the BMP085 integer compensation and the
// barometric formula, on top of the lowio I2C layer.
#include "orvek/gy65.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include <lowio/i2c.h>

#if defined(__i386__) && !defined(__SSE2_MATH__)
#include <fpu_control.h>
#endif

namespace orvek {

namespace {

constexpr int kRegChipId = 0xD0;
constexpr uint8_t kChipId = 0x55;
constexpr unsigned char kRegControl = 0xF4;
constexpr int kRegResult = 0xF6;
constexpr int kRegResultXlsb = 0xF8;
constexpr unsigned char kCmdTemperature = 0x2E;
// Plus 64 times the oversampling setting.
constexpr unsigned char kCmdPressure = 0x34;
constexpr unsigned kTemperatureWaitUs = 5000;
constexpr unsigned kPressureWaitUs[4] = {5000, 8000, 14000, 26000};

// The compensation is defined on 32-bit two's-complement words that wrap;
// signed overflow is undefined in C++, so every wrapping step runs unsigned.
// Right shifts of negative values are arithmetic in C++20.
int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The i386 board computes on the x87 unit, which keeps excess precision in
// its registers; a volatile store rounds each step to its declared type so
// that the board and the host give the same bits.
float toFloat(float v) {
  volatile float rounded = v;
  return rounded;
}
double toDouble(double v) {
  volatile double rounded = v;
  return rounded;
}

#if defined(__i386__) && !defined(__SSE2_MATH__)
// For a double operation the store is a second rounding: the x87 unit first
// rounds to its 64-bit significand, which can land exactly halfway between two
// doubles when the exact result was not, and the store's tie can then go the
// other way than double arithmetic goes (1.0 - r for r just below -2^-53 does).
// A float result has bits enough to spare for its two roundings to agree.
// Precision control at 53 bits makes the operation round once; only around
// the operation, as libm's pow needs the unit's full precision.
template <class Op>
double roundOnce(double a, double b, Op op) {
  fpu_control_t saved;
  _FPU_GETCW(saved);
  fpu_control_t cw = static_cast<fpu_control_t>((saved & ~_FPU_EXTENDED) | _FPU_DOUBLE);
  _FPU_SETCW(cw);
  // Operands and result pass through these barriers, which keeps the
  // operation between the two control-word loads.
  __asm__ __volatile__("" : "+m"(a), "+m"(b));
  double result = op(a, b);
  __asm__ __volatile__("" : "+m"(result));
  _FPU_SETCW(saved);
  return result;
}
#else
template <class Op>
double roundOnce(double a, double b, Op op) {
  return op(a, b);
}
#endif

}  // namespace

GY65::GY65(int bus, int devAddr, unsigned char mode)
    : deviceName("GY65"),
      deviceAddress(devAddr),
      busNumber(bus),
      i2cContext(lowio_i2c_init(busNumber)) {
  if (lowio_i2c_address(i2cContext, deviceAddress) != 0) {
    static const char kMessage[] = "Messed up i2c bus\n";
    // One write, so the line cannot interleave with another writer's; a
    // failed one is ignored, as the message is all it would report.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
  }
  if (i2cReadReg_8(kRegChipId) != kChipId) {
    std::fputs("Error :: Cannot continue\n", stdout);
    std::fflush(stdout);
    return;
  }
  oversampling = mode <= 3 ? mode : 3;
  // Register order, which is not the order of the fields.
  AC1 = static_cast<int16_t>(i2cReadReg_16(0xAA));
  AC2 = static_cast<int16_t>(i2cReadReg_16(0xAC));
  AC3 = static_cast<int16_t>(i2cReadReg_16(0xAE));
  AC4 = i2cReadReg_16(0xB0);
  AC5 = i2cReadReg_16(0xB2);
  AC6 = i2cReadReg_16(0xB4);
  B1 = static_cast<int16_t>(i2cReadReg_16(0xB6));
  B2 = static_cast<int16_t>(i2cReadReg_16(0xB8));
  MB = static_cast<int16_t>(i2cReadReg_16(0xBA));
  MC = static_cast<int16_t>(i2cReadReg_16(0xBC));
  MD = static_cast<int16_t>(i2cReadReg_16(0xBE));
}

GY65::~GY65() {
  lowio_i2c_stop(i2cContext);
}

int GY65::i2cWriteReg(unsigned char reg, unsigned char value) noexcept {
  const uint8_t data[2] = {reg, value};
  lowio_i2c_address(i2cContext, deviceAddress);
  return lowio_i2c_write(i2cContext, data, 2);
}

uint16_t GY65::i2cReadReg_16(int reg) noexcept {
  // A short or failed read leaves bytes unwritten: they read as zero.
  uint8_t data[2] = {0, 0};
  lowio_i2c_address(i2cContext, deviceAddress);
  lowio_i2c_write_byte(i2cContext, static_cast<uint8_t>(reg & 0xFF));
  lowio_i2c_address(i2cContext, deviceAddress);
  lowio_i2c_read(i2cContext, data, 2);
  return static_cast<uint16_t>(data[0] << 8 | data[1]);
}

uint8_t GY65::i2cReadReg_8(int reg) noexcept {
  uint8_t data = 0;
  lowio_i2c_address(i2cContext, deviceAddress);
  lowio_i2c_write_byte(i2cContext, static_cast<uint8_t>(reg & 0xFF));
  lowio_i2c_address(i2cContext, deviceAddress);
  lowio_i2c_read(i2cContext, &data, 1);
  return data;
}

bool GY65::b5(int32_t UT, int32_t &B5) const noexcept {
  const int32_t X1 = mul(sub(UT, AC6), AC5) >> 15;
  const int32_t divisor = add(X1, MD);
  if (divisor == 0)
    return false;
  // Truncating division, not a shift; |MC * 2048| < 2^27, so no overflow.
  const int32_t X2 = MC * 2048 / divisor;
  B5 = add(X1, X2);
  return true;
}

int32_t GY65::computeB5(int32_t UT) noexcept {
  int32_t B5 = 0;
  return b5(UT, B5) ? B5 : std::numeric_limits<int32_t>::min();
}

uint16_t GY65::getTemperatureRaw() noexcept {
  i2cWriteReg(kRegControl, kCmdTemperature);
  usleep(kTemperatureWaitUs);
  return i2cReadReg_16(kRegResult);
}

uint32_t GY65::getPressureRaw() noexcept {
  i2cWriteReg(kRegControl, static_cast<unsigned char>(kCmdPressure + 64 * oversampling));
  usleep(kPressureWaitUs[oversampling]);
  const uint32_t W = i2cReadReg_16(kRegResult);
  const uint32_t L = i2cReadReg_8(kRegResultXlsb);
  return (W << 8 | L) >> (8 - oversampling);
}

float GY65::getTemperature() noexcept {
  int32_t B5 = 0;
  if (!b5(getTemperatureRaw(), B5))
    return std::numeric_limits<float>::quiet_NaN();
  const int32_t T = add(B5, 8) >> 4;
  return toFloat(toFloat(static_cast<float>(T)) / 10.0f);
}

bool GY65::measurePressure(int32_t &p) noexcept {
  const int32_t UT = getTemperatureRaw();
  const uint32_t UP = getPressureRaw();
  const unsigned oss = oversampling;
  int32_t B5 = 0;
  if (!b5(UT, B5))
    return false;

  const int32_t B6 = sub(B5, 4000);
  const int32_t B6sq = mul(B6, B6) >> 12;
  int32_t X1 = mul(B2, B6sq) >> 11;
  int32_t X2 = mul(AC2, B6) >> 11;
  int32_t X3 = add(X1, X2);
  const int32_t B3 =
      add(static_cast<int32_t>(static_cast<uint32_t>(add(mul(AC1, 4), X3)) << oss), 2) / 4;
  X1 = mul(AC3, B6) >> 13;
  X2 = mul(B1, B6sq) >> 16;
  X3 = add(add(X1, X2), 2) >> 2;
  const uint32_t B4 = AC4 * static_cast<uint32_t>(add(X3, 32768)) >> 15;
  if (B4 == 0)
    return false;
  const uint32_t B7 = (UP - static_cast<uint32_t>(B3)) * (50000u >> oss);
  // B7 * 2 fits 32 bits only below 2^31; above, divide first.
  const uint32_t quotient = B7 < 0x80000000u ? B7 * 2 / B4 : B7 / B4 * 2;

  p = static_cast<int32_t>(quotient);
  X1 = mul(p >> 8, p >> 8);
  X1 = mul(X1, 3038) >> 16;
  X2 = mul(-7357, p) >> 16;
  p = add(p, add(add(X1, X2), 3791) >> 4);
  return true;
}

int32_t GY65::getPressure() noexcept {
  int32_t p = 0;
  return measurePressure(p) ? p : 0;
}

int32_t GY65::getSealevelPressure(float altitude) noexcept {
  int32_t p = 0;
  if (!measurePressure(p))
    return 0;
  const float r = toFloat(altitude / 44330.0f);
  const double b = roundOnce(1.0, static_cast<double>(r), std::minus<>());
  const double f = toDouble(std::pow(b, 5.255));
  const double q =
      roundOnce(static_cast<double>(toFloat(static_cast<float>(p))), f, std::divides<>());
  // Converting a value outside the int32 range (or NaN) is undefined.
  if (!(q > -2147483649.0 && q < 2147483648.0))
    return 0;
  return static_cast<int32_t>(q);
}

float GY65::getAltitude(float sealevelPressure) noexcept {
  int32_t p = 0;
  if (!measurePressure(p))
    return std::numeric_limits<float>::quiet_NaN();
  const float r = toFloat(toFloat(static_cast<float>(p)) / sealevelPressure);
  const double f = toDouble(std::pow(static_cast<double>(r), 0.1903));
  const double a = roundOnce(roundOnce(1.0, f, std::minus<>()), 44330.0, std::multiplies<>());
  return toFloat(static_cast<float>(a));
}

}  // namespace orvek
