// The BMP085 compensation written a second way: see <testsupport/sensor.hpp>.
#include <testsupport/sensor.hpp>

namespace testsupport::sensor {

namespace {

// The value that a 32-bit signed register holds after @v.
int64_t wrap(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFF));
}
// The value that a 32-bit unsigned register holds after @v.
int64_t uwrap(int64_t v) {
  return v & 0xFFFFFFFF;
}
// Floor division by 2^n, as an arithmetic shift of a signed value is.
int64_t shr(int64_t v, int n) {
  return v >= 0 ? v >> n : -((-v + (int64_t{1} << n) - 1) >> n);
}

}  // namespace

Compensation compensate(const Bmp085Calibration &c, int oss, int64_t ut, int64_t up) {
  Compensation r;
  int64_t x1 = shr(wrap((ut - c.ac6) * c.ac5), 15);
  const int64_t div = wrap(x1 + c.md);
  if (div == 0)
    return r;
  r.b5 = wrap(x1 + (int64_t{c.mc} * 2048) / div);  // C++ division truncates toward zero
  r.has_b5 = true;
  r.t = shr(wrap(r.b5 + 8), 4);

  const int64_t b6 = wrap(r.b5 - 4000);
  const int64_t b6sq = shr(wrap(b6 * b6), 12);
  x1 = shr(wrap(c.b2 * b6sq), 11);
  int64_t x2 = shr(wrap(c.ac2 * b6), 11);
  int64_t x3 = wrap(x1 + x2);
  r.b3 = wrap(wrap(wrap(int64_t{c.ac1} * 4 + x3) * (int64_t{1} << oss)) + 2) / 4;
  x1 = shr(wrap(c.ac3 * b6), 13);
  x2 = shr(wrap(c.b1 * b6sq), 16);
  x3 = shr(wrap(x1 + x2 + 2), 2);
  r.b4 = uwrap(c.ac4 * uwrap(x3 + 32768)) >> 15;
  if (r.b4 == 0)
    return r;
  r.b7 = uwrap((up - r.b3) * (50000 >> oss));
  int64_t p = r.b7 < (int64_t{1} << 31) ? uwrap(r.b7 * 2) / r.b4 : uwrap(r.b7 / r.b4 * 2);
  p = wrap(p);
  x1 = wrap(shr(p, 8) * shr(p, 8));
  x1 = shr(wrap(x1 * 3038), 16);
  x2 = shr(wrap(-7357 * p), 16);
  r.pressure = wrap(p + shr(wrap(x1 + x2 + 3791), 4));
  r.has_pressure = true;
  return r;
}

}  // namespace testsupport::sensor
