// orvek::identified and orvek::probeBus: see probe.hpp.
#include "probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include <lowio/i2c.h>

namespace orvek {

namespace {

constexpr uint8_t kRegChipId = 0xD0;

// What computeB5 gives when its divisor vanishes.
constexpr int32_t kNoB5 = std::numeric_limits<int32_t>::min();

// Records @status as the probe's failure at @step when it is the first one.
// @return whether @status is a failure (a negative errno value).
bool failed(Probe &probe, int status, const char *step) {
  if (status >= 0)
    return false;
  probe.error = -status;
  probe.step = step;
  return true;
}

}  // namespace

bool identified(GY65 &sensor) noexcept {
  return sensor.computeB5(0) != kNoB5 || sensor.computeB5(0xFFFF) != kNoB5;
}

Probe probeBus(int bus, const char *device, int address, bool readChipId) noexcept {
  Probe probe;
  const int fd = open(device, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    failed(probe, -errno, "open");
    return probe;
  }
  close(fd);
  lowio_i2c_context *ctx = lowio_i2c_init(bus);
  if (!ctx) {
    failed(probe, -ENOMEM, "open");
    return probe;
  }
  uint8_t id = 0;
  if (!failed(probe, lowio_i2c_address(ctx, address), "select") && readChipId &&
      !failed(probe, lowio_i2c_write_byte(ctx, kRegChipId), "write") &&
      !failed(probe, lowio_i2c_address(ctx, address), "select")) {
    const int n = lowio_i2c_read(ctx, &id, 1);
    if (!failed(probe, n, "read")) {
      if (n == 1)
        probe.chipId = id;
      else
        failed(probe, -EIO, "read");
    }
  }
  lowio_i2c_stop(ctx);
  return probe;
}

}  // namespace orvek
