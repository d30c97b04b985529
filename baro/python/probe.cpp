// orvek::python::probeChipId: see probe.hpp.
#include "probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <lowio/i2c.h>

namespace orvek::python {

namespace {

constexpr uint8_t kRegChipId = 0xD0;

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

Probe probeChipId(int bus, const char *device, int address) noexcept {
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
  if (!failed(probe, lowio_i2c_address(ctx, address), "select") &&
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

}  // namespace orvek::python
