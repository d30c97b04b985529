// orvek::identified and orvek::probeBus: see probe.hpp.
#include "probe.hpp"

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
bool failed(Probe &probe, int status, ProbeStep step) {
  if (status >= 0)
    return false;
  probe.error = -status;
  probe.step = step;
  return true;
}

// Whether lowio opened the bus of @ctx, as a transfer before any selection
// tells: it sends nothing, and fails with the open's errno where the open
// failed, else for want of a selection.
bool opened(Probe &probe, lowio_i2c_context *ctx) {
  uint8_t none = 0;
  const int status = lowio_i2c_read(ctx, &none, 0);
  return status == -EDESTADDRREQ || !failed(probe, status, ProbeStep::open);
}

}  // namespace

bool identified(GY65 &sensor) noexcept {
  return sensor.computeB5(0) != kNoB5 || sensor.computeB5(0xFFFF) != kNoB5;
}

Probe probeBus(int bus, int address) noexcept {
  Probe probe;
  probe.bus = bus;
  probe.address = address;
  lowio_i2c_context *ctx = lowio_i2c_init(bus);
  if (!ctx) {
    failed(probe, -ENOMEM, ProbeStep::open);
    return probe;
  }
  uint8_t id = 0;
  if (opened(probe, ctx) && !failed(probe, lowio_i2c_address(ctx, address), ProbeStep::select) &&
      !failed(probe, lowio_i2c_write_byte(ctx, kRegChipId), ProbeStep::write) &&
      !failed(probe, lowio_i2c_address(ctx, address), ProbeStep::select)) {
    const int n = lowio_i2c_read(ctx, &id, 1);
    if (!failed(probe, n, ProbeStep::read)) {
      if (n == 1)
        probe.chipId = id;
      else
        failed(probe, -EIO, ProbeStep::read);
    }
  }
  lowio_i2c_stop(ctx);
  return probe;
}

}  // namespace orvek
