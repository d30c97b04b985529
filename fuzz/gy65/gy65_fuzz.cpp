// Fuzzes the sensor arithmetic: any calibration, raw readings and
// oversampling, through the real liborvek-baro on the lowio test double.
// Each result is checked against the second formulation of the compensation
// in the test support's sensor model.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 28)
    return 0;
  const uint16_t ut = static_cast<uint16_t>(data[22] << 8 | data[23]);
  const uint8_t mode = data[27];
  const int oss = mode <= 3 ? mode : 3;
  const uint32_t up =
      static_cast<uint32_t>(data[24] << 16 | data[25] << 8 | data[26]) & ((1u << (16 + oss)) - 1);

  lowio_sim::Sim bus;
  for (int i = 0; i < 22; ++i)
    bus.sensor().poke(static_cast<uint8_t>(0xAA + i), data[i]);
  bus.sensor().set_raw_temperature(ut);
  bus.sensor().set_raw_pressure(up);
  orvek::GY65 gy65(1, 0x77, mode);

  const sensor::Compensation want = sensor::compensate(bus.sensor().calibration(), oss, ut, up);
  const int32_t b5 = gy65.computeB5(ut);
  const float t = gy65.getTemperature();
  const int32_t p = gy65.getPressure();
  const float altitude = gy65.getAltitude(101325.0f);
  const int32_t sealevel = gy65.getSealevelPressure(100.0f);

  if (!want.has_b5) {
    // A zero divisor gives the no-reading values, never a computed one.
    if (b5 != std::numeric_limits<int32_t>::min() || !std::isnan(t) || p != 0 ||
        !std::isnan(altitude) || sealevel != 0)
      abort();
    return 0;
  }
  if (b5 != want.b5)
    abort();
  const float want_t = static_cast<float>(want.t) / 10.0f;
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
