// Fuzzes the sensor arithmetic: any calibration, raw readings and
// oversampling, through the real liborvek-baro on the lowio test double.
// Each result is checked against a second formulation, written plainly in
// 64-bit arithmetic with the 32-bit wrap made explicit at every step.
//
// Input: 22 calibration bytes (0xAA..0xBF), UT (2 bytes), UP (3 bytes,
// big-endian, masked to its setting's width), mode (1 byte).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <orvek/gy65.hpp>
#include <testsupport/lowio_sim.hpp>

using namespace testsupport;

// No conversion waits: they only slow the fuzzer down.
extern "C" __attribute__((visibility("default"))) int usleep(useconds_t) {
  return 0;
}

namespace {

int64_t wrap(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFF));
}
int64_t uwrap(int64_t v) {
  return v & 0xFFFFFFFF;
}
// Floor division by 2^n, as an arithmetic shift of a signed value is.
int64_t shr(int64_t v, int n) {
  return v >= 0 ? v >> n : -((-v + (int64_t{1} << n) - 1) >> n);
}

struct Reference {
  bool has_b5 = false;        // X1 + MD is not zero
  bool has_pressure = false;  // nor is B4
  int64_t b5 = 0, pressure = 0;
};

int64_t s16(const uint8_t *p) {
  return static_cast<int16_t>(p[0] << 8 | p[1]);
}
int64_t u16(const uint8_t *p) {
  return p[0] << 8 | p[1];
}

Reference reference(const uint8_t *cal, int64_t ut, int64_t up, int oss) {
  const int64_t ac1 = s16(cal), ac2 = s16(cal + 2), ac3 = s16(cal + 4);
  const int64_t ac4 = u16(cal + 6), ac5 = u16(cal + 8), ac6 = u16(cal + 10);
  const int64_t b1 = s16(cal + 12), b2 = s16(cal + 14), mc = s16(cal + 18), md = s16(cal + 20);
  Reference r;

  int64_t x1 = shr(wrap((ut - ac6) * ac5), 15);
  const int64_t div = wrap(x1 + md);
  if (div == 0)
    return r;
  r.b5 = wrap(x1 + (mc * 2048) / div);  // C++ division truncates toward zero
  r.has_b5 = true;

  const int64_t b6 = wrap(r.b5 - 4000);
  const int64_t b6sq = shr(wrap(b6 * b6), 12);
  x1 = shr(wrap(b2 * b6sq), 11);
  int64_t x2 = shr(wrap(ac2 * b6), 11);
  int64_t x3 = wrap(x1 + x2);
  const int64_t b3 = wrap(wrap(wrap(ac1 * 4 + x3) * (int64_t{1} << oss)) + 2) / 4;
  x1 = shr(wrap(ac3 * b6), 13);
  x2 = shr(wrap(b1 * b6sq), 16);
  x3 = shr(wrap(x1 + x2 + 2), 2);
  const int64_t b4 = uwrap(ac4 * uwrap(x3 + 32768)) >> 15;
  if (b4 == 0)
    return r;
  const int64_t b7 = uwrap((up - b3) * (50000 >> oss));
  int64_t p = b7 < (int64_t{1} << 31) ? uwrap(b7 * 2) / b4 : uwrap(b7 / b4 * 2);
  p = wrap(p);
  x1 = wrap(shr(p, 8) * shr(p, 8));
  x1 = shr(wrap(x1 * 3038), 16);
  x2 = shr(wrap(-7357 * p), 16);
  r.pressure = wrap(p + shr(wrap(x1 + x2 + 3791), 4));
  r.has_pressure = true;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 28)
    return 0;
  const uint8_t *cal = data;
  const uint16_t ut = static_cast<uint16_t>(data[22] << 8 | data[23]);
  const uint8_t mode = data[27];
  const int oss = mode <= 3 ? mode : 3;
  const uint32_t up =
      static_cast<uint32_t>(data[24] << 16 | data[25] << 8 | data[26]) & ((1u << (16 + oss)) - 1);

  lowio_sim::Sim bus;
  for (int i = 0; i < 22; ++i)
    bus.sensor().poke(static_cast<uint8_t>(0xAA + i), cal[i]);
  bus.sensor().set_raw_temperature(ut);
  bus.sensor().set_raw_pressure(up);
  orvek::GY65 sensor(1, 0x77, mode);

  const Reference want = reference(cal, ut, up, oss);
  const int32_t b5 = sensor.computeB5(ut);
  const float t = sensor.getTemperature();
  const int32_t p = sensor.getPressure();
  const float altitude = sensor.getAltitude(101325.0f);
  const int32_t sealevel = sensor.getSealevelPressure(100.0f);

  if (!want.has_b5) {
    // A zero divisor gives the no-reading values, never a computed one.
    if (b5 != std::numeric_limits<int32_t>::min() || !std::isnan(t) || p != 0 ||
        !std::isnan(altitude) || sealevel != 0)
      abort();
    return 0;
  }
  if (b5 != want.b5)
    abort();
  const float want_t = static_cast<float>(shr(wrap(want.b5 + 8), 4)) / 10.0f;
  if (t != want_t)
    abort();
  if (!want.has_pressure) {
    if (p != 0 || !std::isnan(altitude) || sealevel != 0)
      abort();
    return 0;
  }
  if (p != want.pressure)
    abort();
  return 0;
}
